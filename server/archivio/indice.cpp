// The archive's index: one entry per job (its summary, its search keys and,
// for an open job, its non-conformities), so that the lists, the dashboard
// and /api/nc never walk the records. The store's observer replaces a job's
// entry at every save and drops it at deletion, under the store lock that
// also guards the index. Entries of unchanged record files are kept on
// disk between runs, keyed by the file's size and modification time.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "server/archivio/interno.h"
#include "server/avvio/avvio.h"
#include "server/clienti/clienti.h"
#include "server/lavori/lavori.h"
#include "server/misure/misure.h"

namespace archivio::interno {

namespace {

namespace fs = std::filesystem;

// Changes whenever an entry's content would: bump it with riepilogo_lavoro
// or the NC rows.
constexpr int VERSIONE_INDICE = 1;
// A file changed this recently may change again within the file system's
// time resolution without its stamp changing: it is not kept on disk.
constexpr double SECONDI_RECENTI = 5;
constexpr unsigned MAX_FILI = 8;

struct Indice {
    // A leaf lock: taken inside the store's lock by the observer, and never
    // held while calling the store or taking another lock.
    std::mutex m;
    std::map<std::string, std::shared_ptr<Voce const>, std::less<>> voci;
};

// Guarded by its own lock.
Indice& indice()
{
    static Indice i;
    return i;
}

// Moves at every change the start screen shows: a job saved, created,
// deleted or restored, the trash emptied.
std::atomic<unsigned long long>& generazione()
{
    static std::atomic<unsigned long long> g { 0 };
    return g;
}

fs::path percorso_cache()
{
    return lavori::cartella_instance() / "riepiloghi.json";
}

std::string versione_cache()
{
    return std::to_string(VERSIONE_INDICE) + "/" + avvio::versione();
}

// The store's observer.
void lavoro_cambiato(std::string_view lavoro_id, Json const* lavoro)
{
    std::shared_ptr<Voce const> nuova;
    try {
        if (lavoro)
            nuova = voce_di(*lavoro);
    } catch (...) {
        // A record the summary cannot read is left out, as a damaged file
        // is; the save itself goes on.
    }
    ++generazione();
    auto& i = indice();
    std::lock_guard g(i.m);
    if (nuova)
        i.voci.insert_or_assign(std::string(lavoro_id), std::move(nuova));
    else if (auto it = i.voci.find(lavoro_id); it != i.voci.end())
        // Forgotten: a deleted job's file is gone from the folder, and a
        // job whose write was refused is read again from its file.
        i.voci.erase(it);
}

using comune::Impronta;
using comune::impronta_di;

bool recente(fs::path const& file)
{
    std::error_code ec;
    auto const quando = fs::last_write_time(file, ec);
    return ec || fs::file_time_type::clock::now() - quando < std::chrono::duration<double>(SECONDI_RECENTI);
}

// An entry from a job's summary and NC rows.
std::shared_ptr<Voce> voce_da(Json const& riepilogo, Json const& nc)
{
    auto v = std::make_shared<Voce>();
    v->id = campo(riepilogo, "id");
    v->riepilogo_testo = comune::in_testo(riepilogo);
    v->stato = campo(riepilogo, "stato");
    v->cliente = campo(riepilogo, "cliente");
    v->chiave_cliente = clienti::chiave_nome(v->cliente);
    v->testo_ricerca = clienti::chiave_nome(campo(riepilogo, "nome") + " " + v->cliente + " "
        + campo(riepilogo, "commessa") + " " + campo(riepilogo, "codice"));
    v->aggiornato = numero_di(riepilogo, "aggiornato");
    v->creato = numero_di(riepilogo, "creato");
    v->concluso_il = numero_di(riepilogo, "concluso_il");
    v->n_misure = static_cast<long long>(numero_di(riepilogo, "n_misure"));
    v->n_rilevate = static_cast<long long>(numero_di(riepilogo, "n_rilevate"));
    v->n_nok = static_cast<long long>(numero_di(riepilogo, "n_nok"));
    if (nc.is_array() && !nc.empty()) {
        auto const testo = comune::in_testo(nc);
        v->nc_testo = testo.substr(1, testo.size() - 2);
    }
    return v;
}

// The disk copy: a first line {"versione": ...}, then one line per entry,
// {"id", "byte", "mtime", "riepilogo", "nc"}, read one at a time so that no
// large tree is ever built. Id → that entry's line.
struct Cache {
    std::string testo;
    std::map<std::string, std::string_view, std::less<>> righe;
};

Cache leggi_cache()
{
    Cache c;
    auto testo = comune::leggi_file(percorso_cache());
    if (!testo)
        return c;
    c.testo = std::move(*testo);
    std::string_view resto = c.testo;
    auto const prima = resto.substr(0, resto.find('\n'));
    Json const intestazione = Json::parse(prima, nullptr, false);
    if (!intestazione.is_object() || intestazione.value("versione", Json()) != versione_cache())
        return {};
    resto.remove_prefix(std::min(resto.size(), prima.size() + 1));
    constexpr std::string_view INIZIO = "{\"id\":\"";
    while (!resto.empty()) {
        auto const riga = resto.substr(0, resto.find('\n'));
        resto.remove_prefix(std::min(resto.size(), riga.size() + 1));
        if (riga.starts_with(INIZIO) && riga.size() > INIZIO.size() + 32)
            c.righe.emplace(std::string(riga.substr(INIZIO.size(), 32)), riga);
    }
    return c;
}

// The entry kept on disk for the file, when its stamp still matches.
std::shared_ptr<Voce> voce_da_cache(Cache const& cache, std::string const& id, Impronta const& impronta)
{
    auto const it = cache.righe.find(id);
    if (it == cache.righe.end())
        return nullptr;
    Json const riga = Json::parse(it->second, nullptr, false);
    if (!riga.is_object() || riga.value("byte", Json()) != impronta.first
        || riga.value("mtime", Json()) != impronta.second || !riga.contains("riepilogo")
        || riga.value("id", Json()) != id)
        return nullptr;
    auto v = voce_da(riga["riepilogo"], riga.value("nc", Json::array()));
    v->impronta = impronta;
    return v;
}

// The entry of one record file: from the disk copy when its stamp still
// matches, else read from the file. Nothing for a file that cannot be read.
std::shared_ptr<Voce const> voce_da_file(
    std::string const& id, fs::path const& file, Cache const& cache, bool& dalla_cache)
{
    // The stamp is taken before the file is read: a change in between gives
    // an entry newer than its stamp, which the next start reads again.
    auto const impronta = impronta_di(file);
    if (!impronta)
        return nullptr;
    if (auto v = voce_da_cache(cache, id, *impronta)) {
        dalla_cache = true;
        return v;
    }
    auto testo = comune::leggi_file(file);
    if (!testo)
        return nullptr;
    Json record = Json::parse(*testo, nullptr, false);
    if (!record.is_object())
        return nullptr;
    std::string().swap(*testo); // the file text is not kept alive
    lavori::aggiorna_formato(record);
    auto v = std::const_pointer_cast<Voce>(voce_di(record));
    if (!recente(file))
        v->impronta = impronta;
    return v;
}

// The job ids of the record files of instance/lavori/, in order.
std::vector<std::string> leggi_cartella()
{
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(lavori::cartella_instance() / "lavori", ec), fine; !ec && it != fine;
         it.increment(ec)) {
        auto const nome = it->path().filename().string();
        if (nome.ends_with(".json") && lavori::id_valido(nome.substr(0, nome.size() - 5)))
            out.emplace_back(nome.substr(0, nome.size() - 5));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The same, read again only when the folder changed since the last read.
// Every save renames a file in it, so a change always moves the folder's
// time; a read is reused only when the folder had been still for a while
// before it, since a change within the file system's time resolution could
// leave that time as it was.
std::shared_ptr<std::vector<std::string> const> file_dei_lavori()
{
    struct Elenco {
        std::mutex m;
        fs::file_time_type cartella_alla_lettura;
        bool riutilizzabile = false;
        std::shared_ptr<std::vector<std::string> const> id;
    };
    static Elenco elenco;
    std::error_code ec;
    auto const cartella = lavori::cartella_instance() / "lavori";
    auto const ora = fs::file_time_type::clock::now();
    auto const tempo = fs::last_write_time(cartella, ec);
    {
        std::lock_guard g(elenco.m);
        if (!ec && elenco.riutilizzabile && tempo == elenco.cartella_alla_lettura)
            return elenco.id;
    }
    auto letti = std::make_shared<std::vector<std::string> const>(leggi_cartella());
    std::lock_guard g(elenco.m);
    elenco.cartella_alla_lettura = tempo;
    elenco.riutilizzabile = !ec && ora - tempo > std::chrono::duration<double>(SECONDI_RECENTI);
    elenco.id = letti;
    return letti;
}

fs::path percorso_record(std::string const& id)
{
    return lavori::percorso_lavoro(id);
}

void scrivi_cache()
{
    std::string testo = comune::in_testo(Json { { "versione", versione_cache() } }) + "\n";
    {
        std::lock_guard g(indice().m);
        for (auto const& [id, v] : indice().voci) {
            if (!v->impronta)
                continue;
            testo += "{\"id\":\"" + id + "\",\"byte\":" + std::to_string(v->impronta->first)
                + ",\"mtime\":" + std::to_string(v->impronta->second) + ",\"riepilogo\":" + v->riepilogo_testo
                + ",\"nc\":[" + v->nc_testo + "]}\n";
        }
    }
    // A copy that cannot be written only costs the next start some time.
    (void)comune::scrivi_atomico(percorso_cache(), testo);
}

// Reads every record file not already in the index, several at once, and
// keeps the entries on disk for the next start. Saves and deletions that
// happen meanwhile reach the index through the observer, and an entry read
// from a file never replaces one they made.
void costruisci()
{
    lavori::registra_osservatore(lavoro_cambiato);
    auto const elenco = file_dei_lavori();
    auto const& file = *elenco;
    Cache const cache = leggi_cache();
    std::atomic<std::size_t> prossimo { 0 };
    std::atomic<bool> letti_dai_record { false };
    auto lavora = [&] {
        for (std::size_t n; (n = prossimo++) < file.size();) {
            auto const& id = file[n];
            bool dalla_cache = false;
            auto v = voce_da_file(id, percorso_record(id), cache, dalla_cache);
            if (!dalla_cache)
                letti_dai_record = true;
            if (!v)
                continue;
            std::lock_guard g(indice().m);
            auto& i = indice();
            i.voci.try_emplace(id, std::move(v));
        }
    };
    unsigned const fili = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_FILI);
    {
        std::vector<std::jthread> gruppo;
        for (unsigned n = 1; n < fili; ++n)
            gruppo.emplace_back(lavora);
        lavora();
    }
    if (letti_dai_record || cache.righe.size() != file.size())
        scrivi_cache();
}

void pronto()
{
    static std::once_flag costruito;
    std::call_once(costruito, costruisci);
}

} // namespace

std::shared_ptr<Voce const> voce_di(Json const& lavoro)
{
    return voce_da(misure::riepilogo_lavoro(lavoro), concluso(lavoro) ? Json::array() : righe_nc(lavoro));
}

std::string versione_archivio()
{
    pronto();
    // A new run starts from another mark, so a count equal by chance to one
    // of the last run is not taken for it.
    static std::string const avvio = comune::esadecimale_casuale(4);
    std::error_code ec;
    auto const registro = clienti::percorso_clienti();
    auto const quando = fs::last_write_time(registro, ec);
    long long const tempo = ec ? 0 : static_cast<long long>(quando.time_since_epoch().count());
    auto const byte = ec ? 0 : fs::file_size(registro, ec);
    return avvio + "." + std::to_string(generazione().load()) + "." + std::to_string(tempo) + "."
        + std::to_string(ec ? 0 : byte);
}

void segna_cambio_archivio()
{
    ++generazione();
}

std::vector<std::shared_ptr<Voce const>> voci()
{
    pronto();
    // The views list exactly the record files that are there now: a job put
    // back from the trash by hand is read and listed, one whose file is gone
    // is not.
    auto const elenco = file_dei_lavori();
    auto const& file = *elenco;
    std::vector<std::string> nuovi;
    {
        std::lock_guard g(indice().m);
        for (auto const& id : file)
            if (!indice().voci.contains(id))
                nuovi.push_back(id);
    }
    for (auto const& id : nuovi) {
        bool dalla_cache = false;
        if (auto v = voce_da_file(id, percorso_record(id), Cache {}, dalla_cache)) {
            std::lock_guard g(indice().m);
            indice().voci.try_emplace(id, std::move(v));
        }
    }
    std::vector<std::shared_ptr<Voce const>> out;
    out.reserve(file.size());
    std::lock_guard g(indice().m);
    for (auto const& id : file)
        if (auto it = indice().voci.find(id); it != indice().voci.end())
            out.push_back(it->second);
    return out;
}

} // namespace archivio::interno
