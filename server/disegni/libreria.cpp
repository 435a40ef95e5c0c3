// The drawing library's files: the manifest (pure ASCII, written whole and
// atomically under its own lock), the images beside it, setting a damaged
// manifest aside, and the reservations that keep an image on disk while a
// job is being made from it.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "server/disegni/interno.h"
#include "server/lavori/lavori.h"

namespace disegni {

namespace {

namespace fs = std::filesystem;

using interno::percorso_manifest;

// Why a parsed manifest is not one, or nothing when it is.
std::optional<std::string> difetto(Json const& file)
{
    if (file.is_discarded())
        return "non è JSON valido";
    if (!file.is_object())
        return "non è un oggetto JSON";
    auto const it = file.find("disegni");
    if (it == file.end())
        return std::nullopt;
    if (!it->is_array())
        return "\"disegni\" non è un elenco";
    if (!std::all_of(it->begin(), it->end(), [](Json const& d) { return d.is_object(); }))
        return "\"disegni\" contiene voci che non sono disegni";
    return std::nullopt;
}

enum class StatoManifest { assente, letto, danneggiato, illeggibile };
struct Manifest {
    StatoManifest stato = StatoManifest::assente;
    Json dati = Json { { "disegni", Json::array() } };
    std::string motivo;
};

Manifest leggi_manifest()
{
    Manifest m;
    std::error_code ec;
    if (!fs::exists(percorso_manifest(), ec))
        return m;
    auto testo = comune::leggi_file(percorso_manifest());
    if (!testo) {
        m.stato = StatoManifest::illeggibile;
        return m;
    }
    Json file = Json::parse(*testo, nullptr, false);
    if (auto motivo = difetto(file)) {
        m.stato = StatoManifest::danneggiato;
        m.motivo = *motivo;
        return m;
    }
    m.stato = StatoManifest::letto;
    if (!file.contains("disegni"))
        file["disegni"] = Json::array();
    m.dati = std::move(file);
    return m;
}

comune::Errore errore_di_lettura(Manifest const& m)
{
    if (m.stato == StatoManifest::illeggibile)
        return { 500, "impossibile leggere l'indice della libreria " + percorso_manifest().string() };
    return { 500,
        "l'indice della libreria " + percorso_manifest().string() + " è danneggiato (" + m.motivo
            + "): il prossimo salvataggio in libreria lo metterà da parte" };
}

// How many jobs are being made from each entry's image right now.
struct Prenotazioni {
    std::mutex m;
    std::condition_variable liberato;
    std::map<std::string, int, std::less<>> in_uso;
};

Prenotazioni& prenotazioni()
{
    static Prenotazioni p;
    return p;
}

} // namespace

fs::path cartella_libreria()
{
    return lavori::cartella_instance() / "libreria";
}

Json carica_libreria()
{
    auto m = leggi_manifest();
    if (m.stato == StatoManifest::danneggiato || m.stato == StatoManifest::illeggibile)
        throw comune::Fallimento(errore_di_lettura(m));
    return std::move(m.dati);
}

void salva_libreria(Json const& dati)
{
    std::error_code ec;
    fs::create_directories(cartella_libreria(), ec);
    if (auto scritto = comune::scrivi_atomico(percorso_manifest(), comune::in_testo(dati, true)); !scritto)
        throw comune::Fallimento({ 500, "salvataggio della libreria non riuscito: " + scritto.errore().messaggio });
}

namespace interno {

fs::path percorso_manifest()
{
    return cartella_libreria() / "manifest.json";
}

std::mutex& blocco_libreria()
{
    static std::mutex m;
    return m;
}

comune::Risultato<Json> manifest_da_cambiare()
{
    auto m = leggi_manifest();
    if (m.stato == StatoManifest::assente || m.stato == StatoManifest::letto)
        return std::move(m.dati);
    if (m.stato == StatoManifest::illeggibile)
        return errore_di_lettura(m);
    auto accanto = comune::metti_da_parte(percorso_manifest());
    if (!accanto)
        return comune::Errore { 500,
            "l'indice della libreria " + percorso_manifest().string()
                + " è danneggiato e non si è potuto metterlo da parte: " + accanto.errore().messaggio };
    return comune::Errore { 500,
        "l'indice della libreria era danneggiato (" + m.motivo + ") ed è stato messo da parte in " + accanto->string()
            + ": ripeti l'operazione per iniziare un nuovo indice" };
}

fs::path percorso_immagine_libreria(std::string_view disegno_id)
{
    return cartella_libreria() / (std::string(disegno_id) + ".png");
}

Prenotazione::Prenotazione(std::string disegno_id)
    : id_(std::move(disegno_id))
{
    auto& p = prenotazioni();
    std::lock_guard g(p.m);
    ++p.in_uso[id_];
}

Prenotazione::~Prenotazione()
{
    auto& p = prenotazioni();
    {
        std::lock_guard g(p.m);
        if (auto it = p.in_uso.find(id_); it != p.in_uso.end() && --it->second == 0)
            p.in_uso.erase(it);
    }
    p.liberato.notify_all();
}

void attendi_nessuna_prenotazione(std::string_view disegno_id)
{
    auto& p = prenotazioni();
    std::unique_lock g(p.m);
    p.liberato.wait(g, [&] { return !p.in_uso.contains(disegno_id); });
}

} // namespace interno

} // namespace disegni
