// Who is making a request and whether they may: the login session held by
// the browser in a signed cookie, the rights of the two roles, the access
// check that runs before every request, and the endpoints for logging in and
// managing users. While no user exists everything is open.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "comune/comune.h"
#include "server/http/http.h"

namespace accesso {

// The session cookie and its lifetime (DURATA_ACCESSO, in hours): a session
// lapses this long after the last request that carried it.
inline constexpr char const* COOKIE_ACCESSO = "pentrafil_accesso";
inline constexpr int DURATA_ACCESSO = 12;

// Path prefixes that need no login (API_SENZA_ACCESSO). The first also
// covers /api/accesso/password, whose handler checks the login itself.
inline constexpr std::array<std::string_view, 3> API_SENZA_ACCESSO = {
    "/api/accesso",
    "/api/versione-pagina",
    "/api/licenze-terze-parti",
};

enum class Confronto {
    prefisso, // the path begins with the rule's path
    intero,   // the path is the rule's path
};

// A pair of method ("*" for every method) and path reserved to
// administrators.
struct Regola {
    std::string_view metodo;
    std::string_view percorso;
    Confronto confronto;
};

// Operations reserved to administrators (SOLO_ADMIN). The drawing folder's
// entry is the folder setting alone: opening a drawing from the folder
// (POST /api/cartella/apri) is an operator's daily work, as are uploading and
// browsing the server's disks, which reach the same files.
inline constexpr Regola SOLO_ADMIN[] = {
    { "POST", "/api/impostazioni", Confronto::prefisso },
    { "POST", "/api/config", Confronto::prefisso },
    { "POST", "/api/logo", Confronto::prefisso },
    { "DELETE", "/api/logo", Confronto::prefisso },
    { "POST", "/api/cartella", Confronto::intero },
    { "DELETE", "/api/lavori/", Confronto::prefisso },
    { "DELETE", "/api/clienti/", Confronto::prefisso },
    { "DELETE", "/api/libreria/", Confronto::prefisso },
    { "POST", "/api/aggiornamento/installa", Confronto::prefisso },
    // the trash: deleted jobs, restoring one, emptying it
    { "*", "/api/cestino", Confronto::prefisso },
    { "*", "/api/utenti", Confronto::prefisso },
};

// Whether the path begins with one of API_SENZA_ACCESSO.
bool senza_accesso(std::string_view percorso);
// The rule of the two tables alone: libero outside /api/ and on the exempt
// prefixes, admin on a SOLO_ADMIN pair, login otherwise.
http::Accesso accesso_per_regole(std::string_view metodo, std::string_view percorso);
// What the access check demands of a request: the stricter of the access
// column of the route that will serve it and the rule of the tables; the
// tables alone when no route serves it.
http::Accesso accesso_richiesto(std::span<http::Rotta const> rotte, std::string_view metodo, std::string_view percorso);

// The key that signs session cookies: the store's, read once at start-up.
void imposta_chiave(std::string chiave);

// The logged-in user of the request: the store's record, or nothing when
// logins are off, nobody is logged in, or the session names a user who is
// gone, disabled, or whose token changed since; the store's 500 when its
// file cannot be read. Computed once per request.
comune::Risultato<std::optional<comune::Json>> utente_della_richiesta(http::Richiesta const& richiesta);
// The same for a handler behind the access check (utente_corrente): the
// check has already answered the store's 500 for this request, so here it
// reads as nobody.
std::optional<comune::Json> utente_corrente(http::Richiesta const& richiesta);
// The name of that user (nome_utente), or nothing.
std::optional<std::string> nome_utente(http::Richiesta const& richiesta);
// Whether user accounts exist at all (logins on).
bool utenti_attivi();

// The refusal of the check (risposta_accesso): `codice` with {"error":
// testo, "accesso": true} and the header X-Pentrafil-Accesso, "entra" for
// 401 (log in) and "admin" otherwise (rights).
http::Risposta risposta_accesso(std::string testo, int codice);

// The first request hook (controlla_accesso): nothing lets the request
// through, otherwise the refusal. `rotte` is the server's route table.
std::optional<http::Risposta> controlla_accesso(http::Richiesta const& richiesta, std::span<http::Rotta const> rotte);
// The reply hook: stores a session changed by the handler, or renews a
// valid one with a fresh signed time and expiry.
void rinnova_sessione(http::Richiesta const& richiesta, http::Risposta& risposta);

// GET /api/accesso: {"attivi", "utente", "nomi"}.
http::Risposta api_accesso(http::Richiesta const& richiesta);
// POST /api/accesso {"id", "password"}: logs in.
http::Risposta api_entra(http::Richiesta const& richiesta);
// DELETE /api/accesso: logs out.
http::Risposta api_esci(http::Richiesta const& richiesta);
// POST /api/accesso/password {"attuale", "nuova"}: one's own password.
http::Risposta api_password(http::Richiesta const& richiesta);
// GET /api/utenti: {"utenti", "ruoli", "min_password"}.
http::Risposta api_utenti(http::Richiesta const& richiesta);
// POST /api/utenti {"nome", "ruolo", "password"}: a new user; the first one
// is an administrator and is logged in by the reply.
http::Risposta api_crea_utente(http::Richiesta const& richiesta);
// POST /api/utenti/<uid> {"nome", "ruolo", "password", "attivo"}.
http::Risposta api_modifica_utente(http::Richiesta const& richiesta);
// DELETE /api/utenti/<uid>.
http::Risposta api_elimina_utente(http::Richiesta const& richiesta);

} // namespace accesso
