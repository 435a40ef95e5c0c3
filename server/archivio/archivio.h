// The job archive: the lists of stored jobs (with their filters), the start
// screen's figures and per-customer rows, the non-conformities of the open
// jobs, the drawing previews, closing and reopening, reopening a job for
// editing and the cheap check by which every open browser learns whether a
// job changed since its last copy, deletion into the trash, and the report
// data stored in a job.
#pragma once

#include <memory>
#include <vector>

#include "comune/comune.h"
#include "server/http/http.h"

namespace archivio {

using comune::Json;

// The preview fits within ANTEPRIMA_LARGHEZZA × 2·ANTEPRIMA_LARGHEZZA pixels.
inline constexpr int ANTEPRIMA_LARGHEZZA = 480;
inline constexpr int ANTEPRIMA_QUALITA = 82;
// Seconds a browser may keep a preview.
inline constexpr int ANTEPRIMA_CACHE_S = 86400;
// Days a deleted job's files stay in the trash.
inline constexpr int GIORNI_ELIMINATI = 30;

// GET /api/lavori?stato&q&cliente&dal&al&limite: {"lavori": summaries,
// "totale": how many matched before `limite`}.
http::Risposta api_lavori(http::Richiesta const& richiesta);

// GET /api/dashboard: the start screen's counts and one row per customer
// named in the jobs.
http::Risposta api_dashboard(http::Richiesta const& richiesta);

// GET /api/dashboard/cambiato?dopo=<versione>: {"cambiato": false} while
// nothing the start screen shows changed since that mark (no job is read),
// else {"cambiato": true, "versione"}. A screen asks for the mark before it
// loads what it shows, so that a change made meanwhile moves it on.
http::Risposta api_cambio_archivio(http::Richiesta const& richiesta);

// GET /api/nc: one row per NOK measurement of the open jobs, newest job first.
http::Risposta api_nc(http::Richiesta const& richiesta);

// GET /api/lavori/<lavoro_id>/anteprima: the first sheet as a JPEG within
// 480 × 960 pixels, cached in instance/anteprime/ until the job image is newer.
// An unknown job gets a plain-text 404.
http::Risposta api_anteprima(http::Richiesta const& richiesta);

// POST /api/lavori/<lavoro_id>/stato {"stato": "in_corso" | "concluso"}:
// closing stamps concluso_il and concluso_da, reopening clears them.
http::Risposta api_stato(http::Richiesta const& richiesta);

// POST /api/lavori/<lavoro_id>/meta {"cliente"?, "commessa"?, "codice"?,
// "versione"?}: the report details as they are typed. Only the keys given
// change (each as text, null giving ""), so that two devices typing two
// different fields keep both; answers {"ok", "meta", "aggiornato"}.
http::Risposta api_meta(http::Richiesta const& richiesta);

// GET /api/lavori/<lavoro_id>: re-places out-of-date balloons, then answers
// the job payload.
http::Risposta api_lavoro(http::Richiesta const& richiesta);

// GET /api/lavori/<lavoro_id>/quote?dopo=<aggiornato>: {"cambiato": false}
// when the job was not saved after `dopo` (compared exactly), otherwise the
// job's changing data with "cambiato" true.
http::Risposta api_cambiato(http::Richiesta const& richiesta);

// GET /api/lavori-uguali?nome&byte|kb: {"lavori": [{"id", "nome",
// "aggiornato", "n_quote"}]}, the open jobs made from a drawing of exactly
// that file name and size (bytes, or kB as the drawing lists round them),
// the latest saved first. Without a name or a size the list is empty.
http::Risposta api_stesso_disegno(http::Richiesta const& richiesta);

// DELETE /api/lavori/<lavoro_id>: moves the job's record and image into
// instance/eliminati/, drops its preview, then purges trash entries older
// than GIORNI_ELIMINATI days. The job is never saved again.
http::Risposta api_elimina(http::Richiesta const& richiesta);

// GET /api/cestino: {"cestino": [{"id", "nome", "cliente", "n_quote",
// "eliminato", "scade"}], "giorni"}, the deleted jobs, latest first, with
// the time of deletion and the time the purge may remove them.
http::Risposta api_cestino(http::Richiesta const& richiesta);

// POST /api/cestino/<lavoro_id>/ripristina: moves the job's record, image
// and text layer back; the job is listed and opens again as it was.
http::Risposta api_ripristina(http::Richiesta const& richiesta);

// DELETE /api/cestino: removes everything in the trash; {"ok", "tolti": the
// number of jobs removed}.
http::Risposta api_svuota_cestino(http::Richiesta const& richiesta);

} // namespace archivio
