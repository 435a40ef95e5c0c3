// The AI provider settings: which provider reads drawings first and its API
// key. The key is stored sealed in the configuration file and never leaves
// the server; the reply tells only whether one is stored.
#pragma once

#include "server/http/http.h"

namespace accesso {

// GET /api/config: {"provider", "has_key", "configurato"}.
http::Risposta api_config(http::Richiesta const& richiesta);
// POST /api/config {"provider", "api_key"}: stores the provider and its key.
http::Risposta api_salva_config(http::Richiesta const& richiesta);

} // namespace accesso
