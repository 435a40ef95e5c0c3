// The job archive: reopening a stored job and the cheap check by which
// every open browser learns whether a job changed since its last copy.
#pragma once

#include "server/comune/comune.h"
#include "server/http/http.h"

namespace archivio {

// GET /api/lavori/<lavoro_id>: re-places out-of-date balloons, then answers
// the job payload.
http::Risposta api_lavoro(http::Richiesta const& richiesta);

// GET /api/lavori/<lavoro_id>/quote?dopo=<aggiornato>: {"cambiato": false}
// when the job was not saved after `dopo` (compared exactly), otherwise the
// job's changing data with "cambiato" true.
http::Risposta api_cambiato(http::Richiesta const& richiesta);

// DELETE /api/lavori/<lavoro_id>: moves the job's record and image into
// instance/eliminati/, drops its preview, then purges trash entries older
// than GIORNI_ELIMINATI days. The job is never saved again.
http::Risposta api_elimina(http::Richiesta const& richiesta);

// Days a deleted job's files stay in the trash.
inline constexpr int GIORNI_ELIMINATI = 30;

} // namespace archivio
