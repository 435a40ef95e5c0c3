// The job store: one JSON record per job under instance/lavori/, one
// in-memory copy of each record behind one lock, and the dimension-record
// helpers.
//
// A record is reached only through con_lavoro, modifica_lavoro,
// elimina_lavoro and per_ogni_lavoro. Each holds the store's lock for
// exactly the call of the function it is given, and that function works on
// the record and nothing else: no file reads, no image decoding, no other
// lock, no call back into the store. Images are decoded and payloads built
// before or after, on what the function copied out.
//
// A change is on disk when modifica_lavoro answers. Changes of one job that
// arrive while its file is being written are applied in memory at once and
// written together by the next write of the whole record (group commit);
// each caller is answered after the write that holds its change.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "comune/comune.h"

namespace lavori {

using comune::Json;

// The nominal resolution of every job image, in dots per inch: drawings are
// opened at it, and lengths in millimetres on the image are taken at it.
inline constexpr double DPI = 200;

// Where the store keeps its files: `instance` of the data folder. Set once
// at start-up, before any request.
void imposta_cartella(std::filesystem::path const& instance);
std::filesystem::path const& cartella_instance();

// instance/lavori/<id>.json and instance/uploads/<id>.png.
std::filesystem::path percorso_lavoro(std::string_view lavoro_id);
std::filesystem::path percorso_immagine(std::string_view lavoro_id);

// Whether an id may name a job: not empty, only 0-9 and a-f.
bool id_valido(std::string_view lavoro_id);

// The errors of the store's lookups, written once here: 404 "lavoro non
// trovato" (an id that is not acceptable, no record, a deleted job), 404
// "quota non trovata (forse eliminata da un altro dispositivo)", and the
// 500 of a job image that is missing or does not decode.
comune::Errore lavoro_non_trovato();
// The most dimensions a job holds, and the 400 that refuses a list beyond it.
constexpr std::size_t MAX_QUOTE = 2000;
comune::Errore troppe_quote();
comune::Errore quota_non_trovata();
comune::Errore immagine_mancante();
comune::Errore immagine_non_leggibile();

namespace dettaglio {

// A borrowed callable run on the record under the lock; it answers whether
// its change is kept.
class Azione {
public:
    template <typename F>
    explicit Azione(F& f)
        : dati_(&f)
        , chiama_([](void* d, Json& l) -> bool { return (*static_cast<F*>(d))(l); })
    {
    }
    bool operator()(Json& l) const { return chiama_(dati_, l); }

private:
    void* dati_;
    bool (*chiama_)(void*, Json&);
};

std::optional<comune::Errore> leggi(std::string_view lavoro_id, Azione azione);
std::optional<comune::Errore> modifica(std::string_view lavoro_id, Azione azione);
std::optional<comune::Errore> elimina(std::string_view lavoro_id, Azione azione);
std::vector<std::string> id_salvati();

// T for a function answering T or comune::Risultato<T>.
template <typename R> struct Valore {
    using tipo = R;
};
template <typename T> struct Valore<comune::Risultato<T>> {
    using tipo = T;
};
template <typename F, typename A> using ValoreDi = typename Valore<std::invoke_result_t<F&, A>>::tipo;

} // namespace dettaglio

// Runs fn(Json const& lavoro) on the job's record under the store lock and
// answers its value, or the lookup's error: lavoro_non_trovato, or 500 for
// a record file that cannot be read or parsed (left untouched on disk).
// `fn` may answer a comune::Risultato of its own. The record may hold
// changes whose write is still running (their callers are not answered
// yet).
template <typename F>
comune::Risultato<dettaglio::ValoreDi<F, Json const&>> con_lavoro(std::string_view lavoro_id, F&& fn)
{
    using T = dettaglio::ValoreDi<F, Json const&>;
    std::optional<comune::Risultato<T>> esito;
    auto azione = [&](Json& l) {
        esito.emplace(fn(std::as_const(l)));
        return true;
    };
    if (auto e = dettaglio::leggi(lavoro_id, dettaglio::Azione(azione)))
        return *e;
    return std::move(*esito);
}

// Brings a deleted job back: under the store lock `fn()` moves its files
// back from the trash; when it succeeds the id names a job again and the
// store's observers see its record. An id the store or the job folder
// already has answers 400 "esiste già un lavoro con questo codice" and fn
// does not run; fn's error is answered as it is.
std::optional<comune::Errore> ripristina_lavoro(std::string_view lavoro_id, std::function<comune::Fatto()> const& fn);

// A copy of the job's record, for work done outside the lock.
comune::Risultato<Json> copia_lavoro(std::string_view lavoro_id);

// Runs fn(Json& lavoro) on the job's record under the store lock and saves
// the whole record; answers fn's value once the file on disk holds the
// change. Before fn runs, `aggiornato` is stamped with the current time,
// always later than the value it replaces, so fn's reply may carry it and
// every save of a job has its own growing value. When fn answers an error
// (a comune::Risultato), nothing is saved and `aggiornato` is put back; fn
// must then have left the record as it found it, and the same when it
// throws. A write the disk refuses answers 500, and the record is read
// again from its file, which the failed write left as it was.
template <typename F>
comune::Risultato<dettaglio::ValoreDi<F, Json&>> modifica_lavoro(std::string_view lavoro_id, F&& fn)
{
    using T = dettaglio::ValoreDi<F, Json&>;
    std::optional<comune::Risultato<T>> esito;
    auto azione = [&](Json& l) {
        esito.emplace(fn(l));
        return esito->ok();
    };
    if (auto e = dettaglio::modifica(lavoro_id, dettaglio::Azione(azione)))
        return *e;
    return std::move(*esito);
}

// Removes a job from the store: writes of it still running end first, then
// fn(Json const& lavoro) runs under the lock (it moves the job's files).
// When fn answers an error the job stays; otherwise its record is never
// written or answered again.
template <typename F>
comune::Risultato<dettaglio::ValoreDi<F, Json const&>> elimina_lavoro(std::string_view lavoro_id, F&& fn)
{
    using T = dettaglio::ValoreDi<F, Json const&>;
    std::optional<comune::Risultato<T>> esito;
    auto azione = [&](Json& l) {
        esito.emplace(fn(std::as_const(l)));
        return esito->ok();
    };
    if (auto e = dettaglio::elimina(lavoro_id, dettaglio::Azione(azione)))
        return *e;
    return std::move(*esito);
}

// Calls fn(Json const& lavoro) for every stored job, in the order of their
// ids, each call under the lock; a record file that cannot be read or
// parsed is skipped (it fails only the requests that open it).
template <typename F> void per_ogni_lavoro(F&& fn)
{
    for (auto const& id : dettaglio::id_salvati()) {
        auto azione = [&](Json& l) {
            fn(std::as_const(l));
            return true;
        };
        (void)dettaglio::leggi(id, dettaglio::Azione(azione));
    }
}

// The dimension of the record whose id equals `qid` (a null qid names
// none), or quota_non_trovata.
comune::Risultato<Json*> quota_per_id(Json& lavoro, Json const& qid);

// The bytes of the job's image file, or immagine_mancante.
comune::Risultato<std::string> leggi_immagine(std::string_view lavoro_id);

// Creates and saves a new job whose image is already written under
// `lavoro_id`, and answers a copy of its record. `fogli` is kept only when
// it is a non-empty list; `creato_da` is the logged-in user's display name,
// when there is one; the members of `altri_campi` (an object) are added at
// the end. The record is written once, whole.
comune::Risultato<Json> nuovo_lavoro(std::string const& nome, int width, int height, Json const& quote,
    std::string const& lavoro_id, Json const& fogli = nullptr, std::optional<std::string> creato_da = std::nullopt,
    Json const& altri_campi = Json::object());

// Brings a record read from disk to the current format (in place).
void aggiorna_formato(Json& lavoro);

// Index (from 0) of the sheet holding pixel row y: the nearest one, the lower
// index on a tie; 0 without sheets.
int foglio_di(Json const& fogli, double y);

// Sheet number (from 1) of a dimension, or nothing for single-sheet jobs and
// dimensions without y_rel.
std::optional<int> numero_foglio(Json const& lavoro, Json const& quota);

// Told of every change the store makes to a record: with the record as
// changed in memory, at each change that is kept (before its write), and
// with nullptr when the job leaves the store or a refused write drops what
// memory held (the record on disk is then the one that counts). It runs
// under the store lock, so it sees the changes of one job in order; it may
// take no lock but a leaf lock of its own, and never calls the store.
using Osservatore = void (*)(std::string_view lavoro_id, Json const* lavoro);
void registra_osservatore(Osservatore f);

// Extra keys merged at the end of every job payload (the job's standard);
// registered by the subsystem that owns them.
using ChiaviAggiuntive = void (*)(Json const& lavoro, Json& payload);
void registra_chiavi_payload(ChiaviAggiuntive f);

// The job payload for the browser, from a copy of the record and the bytes
// of its image file.
Json dati_lavoro(Json const& lavoro, std::string_view png);
// The same payload as JSON text, built without copying the Base64 image
// through the JSON tree (the image is most of it).
std::string dati_lavoro_testo(Json const& lavoro, std::string_view png);
// The same payload's text before and after the image's Base64, for a reply
// that sends the Base64 from where it is kept.
std::pair<std::string, std::string> dati_lavoro_intorno(Json const& lavoro);

// Gives every dimension without a (non-empty) id a new 10-digit hex id, in place.
Json& assegna_id(Json& quote);
// Copies of the dimensions without misure, rilevato and esito_manuale.
Json senza_misure(Json const& quote);

} // namespace lavori
