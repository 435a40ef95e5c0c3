// The support package: diagnostics, the ZIP and its folder.
#include <algorithm>
#include <deque>
#include <fstream>

#include <zip.h>

#include "piattaforma/piattaforma.h"
#include "server/assistenza/assistenza.h"
#include "server/assistenza/interno.h"
#include "server/avvio/avvio.h"
#include "server/clienti/clienti.h"
#include "server/lavori/lavori.h"
#include "server/rapporti/nomi_file.h"

#ifndef PENTRAFIL_INDIRIZZO_ASSISTENZA
#define PENTRAFIL_INDIRIZZO_ASSISTENZA ""
#endif

namespace assistenza {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PREFISSO_PACCHETTO = "Assistenza Pentrafil";

fs::path percorso_log()
{
    return avvio::cartella_instance() / "app.log";
}

Json cartella_in_diagnostica(Json const& config, char const* chiave)
{
    auto it = config.find(chiave);
    if (it == config.end() || !it->is_string() || it->get_ref<std::string const&>().empty())
        return nullptr;
    std::error_code ec;
    auto const percorso = it->get<std::string>();
    return { { "percorso", percorso }, { "raggiungibile", fs::is_directory(percorso, ec) } };
}

Json conteggio_lavori()
{
    int totale = 0, in_corso = 0, con_piu_fogli = 0;
    lavori::per_ogni_lavoro([&](Json const& l) {
        ++totale;
        in_corso += l.value("stato", "") != "concluso";
        auto f = l.find("fogli");
        con_piu_fogli += f != l.end() && f->is_array() && !f->empty();
    });
    return { { "totale", totale }, { "in_corso", in_corso }, { "con_piu_fogli", con_piu_fogli } };
}

Json aggiornamenti_in_diagnostica()
{
    auto const s = interno::servizio_aggiornamenti().stato();
    auto const& nuova = s["nuova"];
    return { { "attivo", s["attivo"] }, { "controllato", s["controllato"] }, { "errore", s["errore"] },
        { "errore_installazione", s["errore_installazione"] },
        { "nuova", nuova.is_object() ? nuova.value("versione", Json(nullptr)) : Json(nullptr) } };
}

std::string azienda_o_cliente()
{
    auto const nome = interno::nome_azienda();
    return nome.empty() ? "cliente" : nome;
}

std::string righe_crlf(std::vector<std::string> const& righe)
{
    std::string out;
    for (std::size_t i = 0; i < righe.size(); ++i)
        out += (i ? "\r\n" : "") + righe[i];
    return out;
}

std::string testo_richiesta(std::string const& descrizione, std::string const& contatto, Json const* lavoro)
{
    return righe_crlf({ "Richiesta di assistenza Pentrafil " + avvio::versione() + " - "
            + piattaforma::ora_locale("%d/%m/%Y %H:%M"),
        "Azienda: " + azienda_o_cliente(), "Contatto: " + (contatto.empty() ? std::string("-") : contatto), "",
        "Problema:", descrizione, "", "Lavoro allegato: " + (lavoro ? lavoro->value("nome", "") : std::string("no")) });
}

std::string impostazioni_senza_chiavi()
{
    Json config = avvio::load_config();
    Json chiavi = Json::object();
    if (auto keys = config.find(avvio::chiave::CHIAVI_API); keys != config.end() && keys->is_object())
        for (auto const& [provider, valore] : keys->items())
            if (auto k = avvio::get_key(provider); k && !k->empty())
                chiavi[provider] = "(inserita)";
    config[avvio::chiave::CHIAVI_API] = chiavi;
    return senza_chiavi(config.dump(2, ' ', false, Json::error_handler_t::replace));
}

// The last MAX_LOG bytes of the log, mended and masked; nothing without a log.
std::optional<std::string> coda_del_log()
{
    std::ifstream in(percorso_log(), std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    auto const dimensione = static_cast<std::size_t>(in.tellg());
    auto const da = dimensione > MAX_LOG ? dimensione - MAX_LOG : 0;
    std::string byte(dimensione - da, '\0');
    in.seekg(static_cast<std::streamoff>(da));
    in.read(byte.data(), static_cast<std::streamsize>(byte.size()));
    byte.resize(static_cast<std::size_t>(in.gcount()));
    return senza_chiavi(interno::utf8_riparato(byte));
}

// The entries in their order: the texts held here until the archive is
// closed (libzip reads them only then), the job image as a file.
struct Voce {
    std::string nome;
    std::string testo;
    fs::path file;
};

std::vector<Voce> voci(std::string const& descrizione, std::string const& contatto, Json const* lavoro)
{
    std::vector<Voce> v;
    v.push_back({ "richiesta.txt", testo_richiesta(descrizione, contatto, lavoro), {} });
    v.push_back(
        { "diagnostica.json", senza_chiavi(diagnostica().dump(2, ' ', false, Json::error_handler_t::replace)), {} });
    v.push_back({ "impostazioni_senza_chiavi.json", impostazioni_senza_chiavi(), {} });
    if (auto log = coda_del_log())
        v.push_back({ "app.log", std::move(*log), {} });
    if (lavoro) {
        auto const id = lavoro->value("id", "");
        v.push_back({ "lavoro/" + id + ".json", lavoro->dump(1, ' ', false, Json::error_handler_t::replace), {} });
        std::error_code ec;
        auto const png = avvio::cartella_instance() / "uploads" / (id + ".png");
        if (lavori::id_valido(id) && fs::is_regular_file(png, ec))
            v.push_back({ "lavoro/" + id + ".png", {}, png });
    }
    return v;
}

std::optional<std::string> scrivi_zip(fs::path const& percorso, std::vector<Voce> const& v)
{
    int codice = 0;
    zip_t* z = zip_open(percorso.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &codice);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, codice);
        std::string testo = zip_error_strerror(&e);
        zip_error_fini(&e);
        return testo;
    }
    for (auto const& voce : v) {
        zip_source_t* s = voce.file.empty() ? zip_source_buffer(z, voce.testo.data(), voce.testo.size(), 0)
                                            : zip_source_file(z, voce.file.c_str(), 0, -1);
        zip_int64_t indice = s ? zip_file_add(z, voce.nome.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (indice < 0) {
            zip_source_free(s);
            std::string testo = zip_strerror(z);
            zip_discard(z);
            return testo;
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(indice), ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(z) != 0) {
        std::string testo = zip_strerror(z);
        zip_discard(z);
        return testo;
    }
    return std::nullopt;
}

bool nome_di_pacchetto(std::string const& nome)
{
    return nome.starts_with(PREFISSO_PACCHETTO) && nome.ends_with(".zip");
}

// Keeps the newest PACCHETTI_TENUTI packages, by modification time.
void togli_vecchi_pacchetti()
{
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> pacchetti;
    for (auto const& voce : fs::directory_iterator(cartella_assistenza(), ec))
        if (nome_di_pacchetto(voce.path().filename().string()))
            pacchetti.emplace_back(fs::last_write_time(voce.path(), ec), voce.path());
    std::sort(pacchetti.begin(), pacchetti.end());
    for (std::size_t i = 0; i + PACCHETTI_TENUTI < pacchetti.size(); ++i)
        fs::remove(pacchetti[i].second, ec);
}

} // namespace

namespace interno {

std::string indirizzo_assistenza()
{
    return PENTRAFIL_INDIRIZZO_ASSISTENZA;
}

std::string nome_azienda()
{
    return avvio::dati_azienda().value("nome", "");
}

std::optional<std::string> percorso_edge()
{
    // Until the certificates' own search lands, the same programs it runs.
    for (auto const* nome : { "msedge", "chromium", "chromium-browser", "google-chrome" })
        if (auto p = piattaforma::trova_programma(nome))
            return p->string();
    return std::nullopt;
}

} // namespace interno

fs::path cartella_assistenza()
{
    return avvio::cartella_dati() / "assistenza";
}

namespace {

// How many customers are registered; the register's error as text when it
// cannot be read, since a support package is most needed just then.
Json n_clienti()
{
    auto const elenco = clienti::carica_clienti();
    return elenco ? Json(elenco->size()) : Json(elenco.errore().messaggio);
}

} // namespace

Json diagnostica()
{
    auto const config = avvio::load_config();
    auto const spazio = piattaforma::spazio_libero(avvio::cartella_dati());
    auto const motore = config.find(avvio::chiave::PROVIDER);
    auto const edge = interno::percorso_edge();
    auto const rete = avvio::indirizzo_lan();
    auto chiave_inserita = [](char const* p) {
        auto k = avvio::get_key(p);
        return k && !k->empty();
    };
    return {
        { "versione", avvio::versione() },
        { "data", piattaforma::ora_locale("%d/%m/%Y %H:%M") },
        { "programma", avvio::installato() ? piattaforma::eseguibile().string() : std::string("sorgenti") },
        { "windows", piattaforma::descrizione_sistema() },
        { "runtime", "C++ " + std::to_string(__cplusplus) + ", " + __VERSION__ },
        { "cartella_dati", avvio::cartella_dati().string() },
        { "spazio_libero_mb", spazio ? Json(*spazio / 1048576) : Json(nullptr) },
        { "azienda", interno::nome_azienda() },
        { "motore", motore != config.end() ? *motore : Json(nullptr) },
        { "chiavi_inserite",
            { { "anthropic", chiave_inserita("anthropic") }, { "google", chiave_inserita("google") } } },
        { "cartella_disegni", cartella_in_diagnostica(config, avvio::chiave::CARTELLA_DISEGNI) },
        { "cartella_certificati", cartella_in_diagnostica(config, avvio::chiave::CARTELLA_CERTIFICATI) },
        { "edge", edge ? Json(*edge) : Json(nullptr) },
        { "porta", avvio::porta() },
        { "indirizzo_rete", rete ? Json(*rete) : Json(nullptr) },
        { "lavori", conteggio_lavori() },
        { "clienti", n_clienti() },
        { "aggiornamenti", aggiornamenti_in_diagnostica() },
    };
}

comune::Risultato<fs::path, std::string> crea_pacchetto(
    std::string const& descrizione, std::string const& contatto, std::shared_ptr<Json const> const& lavoro)
{
    std::error_code ec;
    fs::create_directories(cartella_assistenza(), ec);
    if (ec)
        return ec.message();
    auto const nome = rapporti::nome_valido(std::string(PREFISSO_PACCHETTO) + " - " + azienda_o_cliente() + " - "
                              + piattaforma::ora_locale("%Y-%m-%d %H-%M-%S"),
                          120)
        + ".zip";
    auto const percorso = cartella_assistenza() / nome;
    if (auto errore = scrivi_zip(percorso, voci(descrizione, contatto, lavoro.get())))
        return *errore;
    togli_vecchi_pacchetti();
    return percorso;
}

std::optional<fs::path> pacchetto_valido(std::string_view nome)
{
    auto const ultimo = nome.find_last_of("/\\");
    auto const file = std::string(ultimo == std::string_view::npos ? nome : nome.substr(ultimo + 1));
    if (!nome_di_pacchetto(file) || file.find('\0') != std::string::npos)
        return std::nullopt;
    auto const percorso = cartella_assistenza() / file;
    std::error_code ec;
    if (percorso.filename() != file || !fs::is_regular_file(percorso, ec))
        return std::nullopt;
    return percorso;
}

} // namespace assistenza
