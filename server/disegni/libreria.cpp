// The drawing library's files: the manifest's register (pure ASCII, a
// damaged file set aside), the images beside it, and the reservations that keep an image on disk while a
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
    // A parse that failed without throwing gives a discarded value, so this test comes first to
    // report bad JSON as such and not as a wrong type.
    if (file.is_discarded())
        return "non è JSON valido";
    if (!file.is_object())
        return "non è un oggetto JSON";
    // A missing list is no defect, because manifest_del_file adds an empty one.
    auto const it = file.find("disegni");
    if (it == file.end())
        return std::nullopt;
    if (!it->is_array())
        return "\"disegni\" non è un elenco";
    // Readers call value() on each entry, which throws on anything but an object. An empty list
    // passes.
    if (!std::all_of(it->begin(), it->end(), [](Json const& d) { return d.is_object(); }))
        return "\"disegni\" contiene voci che non sono disegni";
    return std::nullopt;
}

Json vuoto()
{
    return Json { { "disegni", Json::array() } };
}

Json manifest_del_file(Json file)
{
    // trova_voce and elenco index "disegni" on a const manifest, where a missing key is undefined
    // behaviour, so the key must exist from here on.
    if (!file.contains("disegni"))
        file["disegni"] = Json::array();
    return file;
}

std::optional<std::string> in_file(Json const& manifest)
{
    return comune::in_testo(manifest, true);
}

comune::Errore errore(comune::Guaio guaio, fs::path const& file, std::string const& dettaglio)
{
    using comune::Guaio;
    switch (guaio) {
    case Guaio::illeggibile:
        return { 500, "impossibile leggere l'indice della libreria " + file.string() };
    case Guaio::danneggiato:
        return { 500,
            "l'indice della libreria " + file.string() + " è danneggiato (" + dettaglio
                + "): il prossimo salvataggio in libreria lo metterà da parte" };
    case Guaio::non_messo_da_parte:
        return { 500,
            "l'indice della libreria " + file.string()
                + " è danneggiato e non si è potuto metterlo da parte: " + dettaglio };
    // Here `file` is where the damaged index was moved, while in the cases above it is the index
    // itself.
    case Guaio::messo_da_parte:
        return { 500,
            "l'indice della libreria era danneggiato (" + dettaglio + ") ed è stato messo da parte in " + file.string()
                + ": ripeti l'operazione per iniziare un nuovo indice" };
    case Guaio::non_scritto:
    case Guaio::non_eliminato:
        break;
    }
    return { 500, "salvataggio della libreria non riuscito: " + dettaglio };
}

// How many jobs are being made from each entry's image right now.
struct Prenotazioni {
    std::mutex m;
    std::condition_variable liberato;
    // An id is present only while its count is above zero, so absence means free. The transparent
    // comparator lets a string_view be looked up without building a string. Guarded by `m`.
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

namespace interno {

fs::path percorso_manifest()
{
    return cartella_libreria() / "manifest.json";
}

comune::Registro& manifest()
{
    static comune::Registro r(comune::Forma {
        .percorso = percorso_manifest,
        .vuoto = vuoto,
        .difetto = difetto,
        .valore = manifest_del_file,
        .in_file = in_file,
        .errore = errore,
        .se_danneggiato = comune::SeDanneggiato::ferma,
    });
    return r;
}

// The id enters the path unchecked: callers pass a fresh uuid4_hex or test for lower-case hex
// first.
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

// With two jobs on one image the count goes from 2 to 1, and the second release erases the key.
// All waiters are woken because they share one condition variable but may wait for different ids.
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

// Call it after the entry has left the manifest: a reservation taken later then finds no entry and
// never reads the image. There is no timeout, so a thread holding a reservation on the same id
// would block forever.
void attendi_nessuna_prenotazione(std::string_view disegno_id)
{
    auto& p = prenotazioni();
    std::unique_lock g(p.m);
    p.liberato.wait(g, [&] { return !p.in_uso.contains(disegno_id); });
}

} // namespace interno

} // namespace disegni
