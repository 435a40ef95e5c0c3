// Who is making a request. Until logins exist every request has no user,
// and code that stamps names or checks roles reads the user only from here.
#pragma once

#include <optional>
#include <string>

#include "server/comune/comune.h"
#include "server/http/http.h"

namespace accesso {

// The logged-in user of the request (utente_corrente), or nothing when
// logins are off or nobody is logged in.
std::optional<comune::Json> utente_corrente(http::Richiesta const& richiesta);
// The display name of that user (nome_utente), or nothing.
std::optional<std::string> nome_utente(http::Richiesta const& richiesta);
// Whether user accounts exist at all (logins active).
bool utenti_attivi();

} // namespace accesso
