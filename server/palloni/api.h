// The balloon endpoint: a hand move of one balloon of a stored job, or its
// return to automatic placement. Kept apart from palloni.h so that the
// placement algorithms do not depend on the HTTP layer.
#pragma once

#include "server/http/http.h"

namespace palloni {

// POST /api/pallone/<lavoro_id>: a hand move of one balloon, or its return
// to automatic placement.
http::Risposta api_pallone(http::Richiesta const& richiesta);

} // namespace palloni
