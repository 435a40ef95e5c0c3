// The job store: one JSON record per job under instance/lavori/, one shared
// in-memory copy of each record, one re-entrant lock over all of them, and
// the dimension-record helpers. Callers that change a job follow one
// pattern: carica_lavoro, then, holding blocco(), change it and salva_lavoro.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/comune/comune.h"

namespace lavori {

using comune::Json;

// Where the store keeps its files: `instance` of the data folder. Set once
// at start-up, before any request.
void imposta_cartella(std::filesystem::path const& instance);
std::filesystem::path const& cartella_instance();

// The store's lock (_lavori_lock): re-entrant, one for all jobs.
std::recursive_mutex& blocco();

// instance/lavori/<id>.json and instance/uploads/<id>.png.
std::filesystem::path percorso_lavoro(std::string_view lavoro_id);
std::filesystem::path percorso_immagine(std::string_view lavoro_id);

// Whether an id may name a job: not empty, only 0-9 and a-f.
bool id_valido(std::string_view lavoro_id);

// The shared record of the job, or nullptr when the id is not acceptable or
// no record exists. A record file that cannot be parsed throws
// comune::Fallimento (500) and is left untouched on disk.
std::shared_ptr<Json> carica_lavoro(std::string_view lavoro_id);

// Brings a record read from disk to the current format (in place).
void aggiorna_formato(Json& lavoro);

// Stamps `aggiornato` (the current time, and always later than the value
// it replaces) and writes the whole record atomically. A job removed
// from the store is never written again. Throws comune::Fallimento when the
// disk refuses the write (the previous file stays intact).
void salva_lavoro(Json& lavoro);

// Creates, saves and answers a new job whose image is already written under
// `lavoro_id`. `fogli` is kept only when it is a non-empty list.
// `creato_da` is the logged-in user's display name, when there is one.
std::shared_ptr<Json> nuovo_lavoro(std::string const& nome, int width, int height, Json const& quote,
    std::string const& lavoro_id, Json const& fogli = nullptr, std::optional<std::string> creato_da = std::nullopt);

// Told of every change to the set of stored records: at each save, with the
// record as saved, and when a job leaves the store, with nullptr. It runs
// while the store lock is held, so it sees the saves of one job in order.
// Registration takes the store lock; an observer is never removed.
using Osservatore = void (*)(std::string_view lavoro_id, Json const* lavoro);
void registra_osservatore(Osservatore f);

// Removes a job from the store: its record is never written again. The
// caller moves its files.
void rimuovi_dal_archivio(std::string_view lavoro_id);

// Index (from 0) of the sheet holding pixel row y: the nearest one, the lower
// index on a tie; 0 without sheets.
int foglio_di(Json const& fogli, double y);

// Sheet number (from 1) of a dimension, or nothing for single-sheet jobs and
// dimensions without y_rel.
std::optional<int> numero_foglio(Json const& lavoro, Json const& quota);

// Extra keys merged at the end of every job payload (the job's standard);
// registered by the subsystem that owns them.
using ChiaviAggiuntive = void (*)(Json const& lavoro, Json& payload);
void registra_chiavi_payload(ChiaviAggiuntive f);

// The job payload for the browser. `png` is the image file's bytes; when
// absent they are read from disk (a missing file throws Fallimento 500).
Json dati_lavoro(Json const& lavoro, std::optional<std::string_view> png = std::nullopt);
// The same payload as JSON text, built without copying the Base64 image
// through the JSON tree (the image is most of it).
std::string dati_lavoro_testo(Json const& lavoro, std::optional<std::string_view> png = std::nullopt);

// Gives every dimension without a (non-empty) id a new 10-digit hex id, in place.
Json& assegna_id(Json& quote);
// Copies of the dimensions without misure, rilevato and esito_manuale.
Json senza_misure(Json const& quote);

} // namespace lavori
