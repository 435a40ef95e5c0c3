// Which tolerance every dimension of a job carries. A tolerance written on
// the drawing (or typed by the user) is kept; a dimension with an ISO 286
// fit gets the fit's deviations; any other dimension of a type a general
// standard covers gets the tolerance of the job's standard or title-block
// table. Computed tolerances carry `tol_origine` and are recomputed from
// scratch every time. Also: preparing freshly read dimensions, the job's
// standard fields, and the endpoints of the standards.
#pragma once

#include <string_view>

#include "comune/comune.h"
#include "server/http/http.h"

namespace tolleranze {

using comune::Json;

// The standard choice with which a reading asks for the drawing's own.
inline constexpr std::string_view NORMA_AUTO = "__auto";

// Prepares the dimensions of one sheet as the model returned them, in
// place: the fit found in the text (else the model's), dropped when the
// tables give nothing for it; the model's deviations cleared for a fit the
// text does not write in numbers; doubtful one-sided tolerances flagged.
// Answers the same list.
Json& prepara_quote_rilevate(Json& quote);

// Adds the "VERIFICARE ±" warning to the note of a dimension with exactly
// one tolerance, no fit, and neither "/" nor "±" in its text (the ± was
// probably misread). The tolerance is not changed.
void segnala_tolleranza_dubbia(Json& quota);

// Recomputes every computed tolerance of the job in place (under the
// caller's store lock) and answers the job.
Json& applica_norme(Json& lavoro);

// Whether the dimension's tolerance is the drawing's general tolerance: a
// non-empty `tol_origine` that does not begin with "ISO 286".
bool quota_libera(Json const& quota);

// {norma_generale (empty for none), norma_letta, tabella_generale (or null)}.
Json dati_norma(Json const& lavoro);
// The same keys merged into a job payload (registered with the job store).
void dati_norma(Json const& lavoro, Json& payload);

// GET /api/norme: the standards offered to the user and the example table.
http::Risposta api_norme(http::Richiesta const& richiesta);
// GET /api/tolleranza: the tolerance a dimension would get; nothing stored.
http::Risposta api_tolleranza(http::Richiesta const& richiesta);
// POST /api/lavori/<lavoro_id>/norma: chooses the job's standard (and table).
http::Risposta api_norma(http::Richiesta const& richiesta);

} // namespace tolleranze
