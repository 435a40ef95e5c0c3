// The settings page and the guided first setup: reading every setting at
// once, saving the sections of one request together, and the installer.
#include "server/impostazioni/impostazioni.h"

#include <cstdlib>
#include <system_error>

#include "aggiornamenti/aggiornamenti.h"
#include "comune/testo.h"
#include "piattaforma/piattaforma.h"
#include "server/avvio/avvio.h"
#include "server/catalogo/catalogo.h"
#include "server/disegni/disegni.h"

namespace impostazioni {

namespace fs = std::filesystem;
using comune::Json;

namespace {

bool spazio(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A value as text: a text as it is, null as empty, anything else as JSON.
std::string come_testo(Json const& v)
{
    // Text is returned directly because dump would wrap it in quotes. The number 12 becomes "12".
    if (v.is_string())
        return v.get<std::string>();
    return v.is_null() ? std::string() : v.dump();
}

// Runs of white space as one blank, none at the ends.
std::string spazi_ridotti(std::string_view testo)
{
    std::string out;
    bool spazio_in_attesa = false;
    for (char c : testo) {
        if (spazio(c)) {
            // A blank is only remembered here and written when the next visible character arrives.
            // Leading blanks find out empty and are forgotten, and trailing ones are never
            // written: "  Alfa \t srl " gives "Alfa srl".
            spazio_in_attesa = !out.empty();
            continue;
        }
        if (spazio_in_attesa)
            out.push_back(' ');
        spazio_in_attesa = false;
        out.push_back(c);
    }
    return out;
}

// A folder path as pasted: white space and then double quotes cut from both
// ends (the Windows file manager copies paths in quotes).
std::string cartella_pulita(Json const& v)
{
    std::string const testo = come_testo(v);
    std::string_view p = comune::senza_spazi(testo);
    // Quotes go after the outer white space, so blanks inside the quotes stay part of the path. A
    // text made only of quotes ends up empty, which the folder sections take as no folder.
    while (!p.empty() && p.front() == '"')
        p.remove_prefix(1);
    while (!p.empty() && p.back() == '"')
        p.remove_suffix(1);
    return std::string(p);
}

bool chiave_presente(std::string const& provider)
{
    auto const k = avvio::get_key(provider);
    return k && !k->empty();
}

// Update checks and support switch on with the update manifest's address.
bool servizi_in_rete()
{
    // An unset variable and an empty one both mean off.
    char const* v = std::getenv("MORVELLA_AGGIORNAMENTI");
    return v && *v;
}

fs::path percorso_installatore()
{
    return piattaforma::cartella_eseguibile() / NOME_INSTALLATORE;
}

bool installatore_disponibile()
{
    // The error code overload makes an unreadable path count as no installer instead of throwing.
    std::error_code ec;
    return avvio::installato() && fs::is_regular_file(percorso_installatore(), ec);
}

std::optional<std::string> indirizzo_rete()
{
    auto const ip = avvio::indirizzo_lan();
    if (!ip)
        return std::nullopt;
    return "http://" + *ip + ":" + std::to_string(avvio::porta());
}

// Why a section was refused. campo goes back to the page beside the message and need not be the
// section's member name: a missing API key is reported as "chiave", not "provider".
struct Rifiuto {
    std::string campo;
    std::string messaggio;
};

// --- the sections of a save, each on the copy of the configuration ---

std::optional<Rifiuto> sezione_azienda(Json const& corpo, Json& config)
{
    // A value that is not an object is treated as an empty one, so it ends in the refusal for a
    // missing name.
    Json azienda = corpo["azienda"].is_object() ? corpo["azienda"] : Json::object();
    auto const nome = spazi_ridotti(come_testo(azienda.value("nome", Json())));
    if (nome.empty())
        return Rifiuto { "azienda", "scrivi il nome dell'azienda" };
    auto const testo_dettagli = come_testo(azienda.value("dettagli", Json()));
    auto const dettagli = std::string(comune::senza_spazi(testo_dettagli));
    // The whole entry is replaced, so details left out of the request are saved as empty rather
    // than kept from before.
    config[avvio::chiave::AZIENDA] = { { "nome", nome }, { "dettagli", dettagli } };
    return std::nullopt;
}

// Chooses the provider and, when a key is sent, stores it. An empty or absent key leaves the
// stored one alone, so the provider can be changed without typing the key again. With no stored
// key, the request passes only if chiave_facoltativa is the JSON value true; the text "true" is
// not enough.
std::optional<Rifiuto> sezione_provider(Json const& corpo, Json& config)
{
    auto const provider = come_testo(corpo["provider"]);
    // come_testo turns any value into text, so the type is tested on the original value.
    if (!corpo["provider"].is_string() || !catalogo::modello_di(provider))
        return Rifiuto { "provider", "motore sconosciuto" };
    auto const testo_chiave = come_testo(corpo.value("api_key", Json()));
    auto const chiave = std::string(comune::senza_spazi(testo_chiave));
    if (!chiave.empty()) {
        auto& chiavi = config[avvio::chiave::CHIAVI_API];
        if (!chiavi.is_object())
            chiavi = Json::object();
        chiavi[provider] = chiave;
    } else if (!chiave_presente(provider) && corpo.value("chiave_facoltativa", Json()) != true) {
        return Rifiuto { "chiave", "incolla la chiave API" };
    }
    config[avvio::chiave::PROVIDER] = provider;
    return std::nullopt;
}

// An empty path is accepted and clears the setting. Any other must already be a folder, since
// nothing is created here; a missing folder and an unreachable one get the same message.
std::optional<Rifiuto> sezione_cartella_disegni(Json const& corpo, Json& config)
{
    auto const c = cartella_pulita(corpo["cartella_disegni"]);
    std::error_code ec;
    if (!c.empty() && !fs::is_directory(fs::path(c), ec))
        return Rifiuto { "cartella_disegni", "cartella dei disegni non trovata o non accessibile da questo PC: " + c };
    config[avvio::chiave::CARTELLA_DISEGNI] = c;
    return std::nullopt;
}

// Unlike the drawings folder, this one is created when missing, parents included. The table runs
// this section last, so the disk is touched only once the other sections sent have been accepted.
std::optional<Rifiuto> sezione_cartella_certificati(Json const& corpo, Json& config)
{
    auto const c = cartella_pulita(corpo["cartella_certificati"]);
    if (!c.empty()) {
        std::error_code ec;
        fs::create_directories(fs::path(c), ec);
        // Catches a path that exists but is not a folder when creation itself reported no error,
        // so that the message below has a reason to show.
        if (!ec && !fs::is_directory(fs::path(c), ec))
            ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) {
            auto const motivo = comune::motivo_di(ec);
            return Rifiuto { "cartella_certificati",
                "impossibile creare o usare la cartella dei certificati " + c + " (" + motivo + ")" };
        }
    }
    config[avvio::chiave::CARTELLA_CERTIFICATI] = c;
    return std::nullopt;
}

// Ties a member of the request to the function that saves it. The function indexes the constant
// body directly, so it may be called only when that member is present. It writes to config only
// after its own checks pass.
struct Sezione {
    char const* membro;
    std::optional<Rifiuto> (*applica)(Json const& corpo, Json& config);
};

// In this order, whatever the order of the body.
constexpr Sezione SEZIONI[] = {
    { "azienda", sezione_azienda },
    { "provider", sezione_provider },
    { "cartella_disegni", sezione_cartella_disegni },
    { "cartella_certificati", sezione_cartella_certificati },
};

} // namespace

http::Risposta api_impostazioni(http::Richiesta const&)
{
    Json const config = avvio::load_config();
    Json chiavi = Json::object();
    // Each provider in the catalogue gets true or false, so the page can show which keys are set
    // without receiving them.
    for (auto const& p : catalogo::PROVIDER)
        chiavi[std::string(p.id)] = chiave_presente(std::string(p.id));
    // Only a suggestion for the page: it is neither saved nor created here. make_preferred gives
    // it the platform's own separators.
    auto suggerita = avvio::cartella_documenti() / "Pentrafil" / "Certificati";
    std::error_code ec;
    auto const rete = indirizzo_rete();
    // Updates switched on but unable to check a manifest: the settings say why.
    auto const chiave = aggiornamenti::chiave_del_processo(avvio::installato());
    // The last three members go together. With the services off, assistenza and aggiornamenti are
    // false and aggiornamenti_spenti is null. With them on but no usable key, assistenza is true,
    // aggiornamenti is false and aggiornamenti_spenti holds the error message.
    return http::json({
        { "configurato", avvio::vero_config(config, avvio::chiave::CONFIGURATO) },
        { "azienda", avvio::dati_azienda() },
        { "logo", fs::is_regular_file(avvio::percorso_logo(), ec) },
        { "provider", avvio::get_active_provider() },
        { "chiavi", chiavi },
        { "cartella_disegni", avvio::testo_config(config, avvio::chiave::CARTELLA_DISEGNI) },
        { "cartella_certificati", avvio::testo_config(config, avvio::chiave::CARTELLA_CERTIFICATI) },
        { "cartella_certificati_suggerita", suggerita.make_preferred().string() },
        { "indirizzo_rete", rete ? Json(*rete) : Json(nullptr) },
        { "versione", avvio::versione() },
        { "installatore", installatore_disponibile() },
        { "assistenza", servizi_in_rete() },
        { "aggiornamenti", servizi_in_rete() && chiave },
        { "aggiornamenti_spenti", servizi_in_rete() && !chiave ? Json(chiave.errore().messaggio) : Json(nullptr) },
    });
}

http::Risposta api_salva_impostazioni(http::Richiesta const& richiesta)
{
    auto const& corpo = richiesta.corpo();
    // Declared outside the lambda because the error returned through modifica_config has room for
    // a status and a message, but not for the field to point at.
    std::optional<Rifiuto> rifiuto;
    auto salvato = avvio::modifica_config([&](Json& config) -> comune::Fatto {
        for (auto const& s : SEZIONI) {
            // Absent sections are skipped, so a request may carry just one and leave the other
            // settings as they are.
            if (!corpo.contains(s.membro))
                continue;
            // The assignment is intended: it keeps the refusal for the reply and stops at the
            // first one, so a request with two wrong sections reports only the earlier in the
            // table.
            if ((rifiuto = s.applica(corpo, config)))
                return comune::Errore { 400, rifiuto->messaggio };
        }
        // Reached only when every section sent was accepted. The flag can be set here but not
        // cleared: false or an absent member changes nothing.
        if (corpo.value("configurato", Json()) == true)
            config[avvio::chiave::CONFIGURATO] = true;
        return std::monostate {};
    });
    // Tested before the general failure, whose reply would not name the field.
    if (rifiuto)
        return http::json({ { "error", rifiuto->messaggio }, { "campo", rifiuto->campo } }, 400);
    if (!salvato)
        return http::errore(salvato.errore());
    // Done after the save has succeeded, so the list is refreshed against the new folder setting.
    // Sending the member is enough, even with an unchanged path.
    if (corpo.contains("cartella_disegni"))
        disegni::aggiorna_elenco(true);
    return http::json({ { "ok", true } });
}

http::Risposta api_installatore(http::Richiesta const&)
{
    if (!installatore_disponibile())
        return http::errore(404, "installatore non disponibile (Pentrafil non è stato installato con Pentrafil-Setup)");
    // The file can still disappear or be locked after the test above, so a failed read gives the
    // same 404.
    auto dati = comune::leggi_file(percorso_installatore());
    if (!dati)
        return http::errore(404, "installatore non disponibile (Pentrafil non è stato installato con Pentrafil-Setup)");
    auto const ip = avvio::indirizzo_lan();
    // Address and port are joined by an underscore because Windows does not allow a colon in file
    // names. Without a LAN address the bracketed part is left out, and the name is just the
    // prefix, the version and ".exe".
    std::string const nome = "Pentrafil-Setup-" + avvio::versione()
        + (ip ? " (" + *ip + "_" + std::to_string(avvio::porta()) + ")" : std::string()) + ".exe";
    http::Risposta r;
    r.corpo = std::move(*dati);
    r.tipo = "application/octet-stream";
    r.intestazioni.emplace_back("Content-Disposition", "attachment; filename=\"" + nome + "\"");
    return r;
}

} // namespace impostazioni
