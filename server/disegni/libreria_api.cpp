// The library endpoints: listing, saving a job's drawing, making a new job
// from an entry, deleting an entry.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "piattaforma/piattaforma.h"
#include "server/accesso/accesso.h"
#include "server/disegni/interno.h"
#include "server/lavori/lavori.h"
#include "server/palloni/palloni.h"
#include "server/tolleranze/tolleranze.h"

namespace disegni {

namespace {

namespace fs = std::filesystem;

constexpr char const* NON_TROVATO = "disegno non trovato in libreria";

std::string testo_di(Json const& voce, char const* chiave)
{
    auto const it = voce.find(chiave);
    return it != voce.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What an entry keeps of a job (run under the store lock by con_lavoro).
Json voce_da_lavoro(Json const& lavoro, std::string const& id, std::string const& nome, std::string const& creato)
{
    Json voce = Json::object();
    voce["id"] = id;
    voce["nome"] = nome;
    voce["creato"] = creato;
    voce["width"] = lavoro.value("width", 0);
    voce["height"] = lavoro.value("height", 0);
    voce["quote"] = lavori::senza_misure(lavoro.value("quote", Json::array()));
    auto const fogli = lavoro.find("fogli");
    voce["fogli"] = fogli != lavoro.end() && fogli->is_array() && !fogli->empty() ? *fogli : Json(nullptr);
    Json const norma = tolleranze::dati_norma(lavoro);
    for (auto const& [chiave, valore] : norma.items())
        voce[chiave] = valore;
    return voce;
}

// Appends the entry to the manifest.
comune::Fatto aggiungi_voce(Json voce)
{
    return interno::manifest().modifica([&](Json& manifest) {
        manifest["disegni"].push_back(std::move(voce));
        return std::monostate {};
    });
}

comune::Risultato<std::optional<Json>> trova_voce(std::string_view disegno_id)
{
    return interno::manifest().con([&](Json const& manifest) -> std::optional<Json> {
        for (auto const& voce : manifest["disegni"])
            if (voce.value("id", Json()) == disegno_id)
                return voce;
        return std::nullopt;
    });
}

// The new job of an entry whose image bytes are `png`, already written
// under `lavoro_id`: balloons placed where needed, the entry's standard
// applied when it has one.
// The answer is a copy of the job's record.
comune::Risultato<Json> lavoro_da_voce(
    Json const& voce, std::string const& png, std::string const& lavoro_id, std::optional<std::string> creato_da)
{
    Json const fogli = voce.value("fogli", Json());
    auto posati = palloni::posiziona_palloni(png, voce.value("quote", Json::array()), fogli);
    if (!posati)
        return posati.errore();
    auto lavoro = lavori::nuovo_lavoro(testo_di(voce, "nome"), voce.value("width", 0), voce.value("height", 0), *posati,
        lavoro_id, fogli, std::move(creato_da));
    std::string const norma = testo_di(voce, "norma_generale");
    if (!lavoro)
        return lavoro;
    // The entry the job came from, so that the batches of one drawing are
    // found again for their trend.
    return lavori::modifica_lavoro(lavoro_id, [&](Json& l) {
        l["disegno_libreria"] = testo_di(voce, "id");
        if (norma.empty())
            return l;
        l["norma_generale"] = norma;
        l["norma_letta"] = voce.value("norma_letta", Json()) == true;
        l["tabella_generale"] = voce.value("tabella_generale", Json());
        tolleranze::applica_norme(l);
        return l;
    });
}

using comune::Impronta;
using comune::impronta_di;

// One summary per entry, sorted by name without regard to case (equal names
// keep the manifest's order).
Json elenco(Json const& manifest)
{
    struct Riga {
        std::string chiave;
        Json riassunto;
    };
    std::vector<Riga> righe;
    for (auto const& voce : manifest["disegni"]) {
        auto const quote = voce.find("quote");
        Json r = { { "id", voce.value("id", Json()) }, { "nome", testo_di(voce, "nome") },
            { "creato", testo_di(voce, "creato") },
            { "n_quote", quote != voce.end() && quote->is_array() ? quote->size() : 0 } };
        righe.push_back({ interno::minuscole(testo_di(voce, "nome")), std::move(r) });
    }
    std::stable_sort(righe.begin(), righe.end(), [](Riga const& a, Riga const& b) { return a.chiave < b.chiave; });
    Json disegni = Json::array();
    for (auto& r : righe)
        disegni.push_back(std::move(r.riassunto));
    return disegni;
}

// The text layer of a library drawing, beside its image; absent for scans.
fs::path percorso_testo_libreria(std::string_view disegno_id)
{
    return cartella_libreria() / (std::string(disegno_id) + ".testo.json");
}

// Copies a text layer file when there is one; false only when it exists and
// could not be written.
bool copia_testo(fs::path const& da, fs::path const& a)
{
    auto testo = comune::leggi_file(da);
    if (!testo)
        return true;
    std::error_code ec;
    fs::create_directories(a.parent_path(), ec);
    return comune::scrivi_atomico(a, *testo).ok();
}

} // namespace

http::Risposta api_libreria(http::Richiesta const&)
{
    // The entries hold every dimension of their drawing, so the manifest of a
    // large library is tens of megabytes: the list is made again only when
    // the file's size or time changed. Every change of the manifest changes
    // its size (an entry more or fewer), or leaves it as it was.
    static std::mutex m;
    static std::optional<Impronta> impronta_fatta;
    static std::string testo_fatto;
    auto const impronta = impronta_di(interno::percorso_manifest());
    {
        std::lock_guard g(m);
        if (impronta && impronta == impronta_fatta)
            return http::json_testo(testo_fatto);
    }
    auto disegni = interno::manifest().con(elenco);
    if (!disegni)
        return http::errore(disegni.errore());
    auto testo = comune::in_testo(Json { { "disegni", std::move(*disegni) } });
    std::lock_guard g(m);
    impronta_fatta = impronta;
    testo_fatto = testo;
    return http::json_testo(std::move(testo));
}

http::Risposta api_libreria_salva(http::Richiesta const& richiesta)
{
    auto const lavoro_id = richiesta.parametro("session_id");
    std::string const id = comune::uuid4_hex();
    auto const nome_dato = richiesta.corpo().value("nome", Json());
    std::string const nome(comune::senza_spazi(nome_dato.is_string() ? nome_dato.get<std::string>() : ""));
    std::string const creato = piattaforma::data_ora_locale();
    auto voce = lavori::con_lavoro(lavoro_id, [&](Json const& l) { return voce_da_lavoro(l, id, nome, creato); });
    if (!voce)
        return http::errore(voce.errore());
    if (nome.empty())
        return http::errore(400, "inserisci un nome per il disegno");
    auto png = lavori::leggi_immagine(lavoro_id);
    if (!png)
        return http::errore(png.errore());
    std::error_code ec;
    fs::create_directories(cartella_libreria(), ec);
    auto const copia = interno::percorso_immagine_libreria(id);
    if (auto scritto = comune::scrivi_atomico(copia, *png); !scritto)
        return http::errore(500, "impossibile copiare l'immagine in libreria: " + scritto.errore().messaggio);
    // An image or text whose entry could not be recorded is not left behind.
    auto togli_copie = [&] {
        fs::remove(copia, ec);
        fs::remove(percorso_testo_libreria(id), ec);
    };
    if (!copia_testo(percorso_testo(lavoro_id), percorso_testo_libreria(id))) {
        togli_copie();
        return http::errore(500, "impossibile copiare il testo del disegno in libreria");
    }
    if (auto aggiunta = aggiungi_voce(std::move(*voce)); !aggiunta) {
        togli_copie();
        return http::errore(aggiunta.errore());
    }
    return http::json({ { "ok", true }, { "id", id } });
}

http::Risposta api_libreria_carica(http::Richiesta const& richiesta)
{
    auto const disegno_id = richiesta.parametro("disegno_id");
    // Entries are made with hex ids; no other text reaches a path.
    if (!comune::solo_esadecimale_minuscolo(disegno_id))
        return http::errore(404, NON_TROVATO);
    // Reserved before the manifest is read: a deletion that removes the
    // entry after this read waits for the job before it removes the image.
    interno::Prenotazione prenotazione(disegno_id);
    auto const trovata = trova_voce(disegno_id);
    if (!trovata)
        return http::errore(trovata.errore());
    auto const& voce = *trovata;
    if (!voce)
        return http::errore(404, NON_TROVATO);
    auto png = comune::leggi_file(interno::percorso_immagine_libreria(disegno_id));
    if (!png)
        return http::errore(404, "immagine del disegno mancante in libreria");
    std::string const lavoro_id = comune::uuid4_hex();
    auto const immagine_lavoro = lavori::percorso_immagine(lavoro_id);
    std::error_code ec;
    fs::create_directories(immagine_lavoro.parent_path(), ec);
    if (auto scritto = comune::scrivi_atomico(immagine_lavoro, *png); !scritto)
        return http::errore(500, "impossibile salvare l'immagine del lavoro: " + scritto.errore().messaggio);
    // A job that could not be recorded leaves no image or text behind.
    auto const senza_lavoro = [&] {
        if (!lavori::copia_lavoro(lavoro_id)) {
            fs::remove(immagine_lavoro, ec);
            fs::remove(percorso_testo(lavoro_id), ec);
        }
    };
    if (!copia_testo(percorso_testo_libreria(disegno_id), percorso_testo(lavoro_id))) {
        senza_lavoro();
        return http::errore(500, "impossibile salvare il testo del disegno");
    }
    std::optional<comune::Risultato<Json>> lavoro;
    try {
        lavoro.emplace(lavoro_da_voce(*voce, *png, lavoro_id, accesso::nome_utente(richiesta)));
    } catch (...) {
        senza_lavoro();
        throw;
    }
    if (!*lavoro) {
        senza_lavoro();
        return http::errore(lavoro->errore());
    }
    return http::json_testo(lavori::dati_lavoro_testo(**lavoro, *png));
}

http::Risposta api_libreria_elimina(http::Richiesta const& richiesta)
{
    auto const disegno_id = richiesta.parametro("disegno_id");
    auto tolta = interno::manifest().modifica([&](Json& manifest) {
        Json resto = Json::array();
        for (auto& voce : manifest["disegni"])
            if (voce.value("id", Json()) != disegno_id)
                resto.push_back(std::move(voce));
        manifest["disegni"] = std::move(resto);
        return std::monostate {};
    });
    if (!tolta)
        return http::errore(tolta.errore());
    if (comune::solo_esadecimale_minuscolo(disegno_id)) {
        interno::attendi_nessuna_prenotazione(disegno_id);
        std::error_code ec;
        fs::remove(interno::percorso_immagine_libreria(disegno_id), ec);
        fs::remove(percorso_testo_libreria(disegno_id), ec);
    }
    return http::json({ { "ok", true } });
}

} // namespace disegni
