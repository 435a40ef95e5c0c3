// Private pieces of the access check shared by its files and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "comune/comune.h"
#include "server/http/http.h"

namespace accesso::interno {

// Base64url without padding, as the cookie's parts are written.
std::string base64url(std::string_view dati);

// The session contents {"utente", "firma"} signed with `chiave` at time
// `ora`: "<contents>.<time>.<signature>", Base64url and digits only.
std::string cookie_firmato(comune::Json const& sessione, long long ora, std::string_view chiave);
// The contents of a cookie value, or nothing when it is not one signed with
// `chiave` (tampered, foreign, truncated) or was signed more than
// DURATA_ACCESSO hours before `ora`.
std::optional<comune::Json> leggi_cookie(std::string_view valore, long long ora, std::string_view chiave);
// The value of the session cookie in a Cookie header, or nothing.
std::optional<std::string_view> valore_cookie(std::string_view intestazione);
// The Set-Cookie header that stores `valore` for DURATA_ACCESSO hours from
// `ora`, or that removes the cookie when `valore` is nothing.
std::string intestazione_cookie(std::optional<std::string> const& valore, long long ora);

// The session of the request: nothing for no valid cookie.
std::optional<comune::Json> sessione(http::Richiesta const& r);
// Logs the request's browser in as `utente` (a record of the store): the
// reply carries the new cookie and the current user is computed again.
void accedi(http::Richiesta const& r, comune::Json const& utente);
// Empties the session: the reply removes the cookie. The 500 of a refused
// write of the ended sessions' file leaves the session as it was.
comune::Fatto esci(http::Richiesta const& r);

} // namespace accesso::interno
