// The HTTP frame: request and reply types, the route table's row type, the
// ordered request hooks and the server, which serves each connection on one
// of a bounded set of worker threads.
// Handlers are plain functions from a request to a reply; they never see the
// HTTP library.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comune/comune.h"

namespace httplib {
struct Request;
}

namespace http {

using comune::Json;

// An uploaded file of a multipart request.
struct FileCaricato {
    std::string nome;      // the file name as the browser sent it
    std::string contenuto; // the whole file
};

class Richiesta {
public:
    Richiesta(httplib::Request const& grezza, std::map<std::string, std::string> parametri);
    // The request with the state slot of its connection's current request,
    // so that what the hooks learn before the body reaches the handler.
    Richiesta(std::shared_ptr<std::any> stato, httplib::Request const& grezza);
    // The same request with a route's path parameters; it shares the
    // request's state slot.
    Richiesta(Richiesta const& base, std::map<std::string, std::string> parametri);

    std::string const& metodo() const;
    std::string const& percorso() const;
    // The client's IP address as text.
    std::string const& indirizzo_client() const;
    // A path parameter of the route, such as "lavoro_id"; empty when absent.
    std::string parametro(std::string const& nome) const;
    // A query-string value; nothing when absent.
    std::optional<std::string> query(std::string const& nome) const;
    // A request header; empty when absent.
    std::string intestazione(std::string const& nome) const;
    // The body parsed as a JSON object; a missing or unparsable body is {},
    // and so is a body not sent as application/json (a form of another web
    // site cannot send that type without the browser asking this server).
    Json const& corpo() const;
    std::string const& corpo_grezzo() const;
    // A file field of a multipart body; nothing when absent.
    std::optional<FileCaricato> file(std::string const& campo) const;
    // A plain field of a multipart body; nothing when absent.
    std::optional<std::string> campo(std::string const& nome) const;

    httplib::Request const& grezza() const { return grezza_; }

    // State that lives exactly as long as this request, shared by the hooks,
    // the handler and the reply hooks (the access check keeps the session and
    // the current user here). Empty at the start of every request.
    std::any& stato() const { return *stato_; }

private:
    httplib::Request const& grezza_;
    std::map<std::string, std::string> parametri_;
    mutable std::optional<Json> corpo_;
    std::shared_ptr<std::any> stato_;
};

// The JSON content type. With the charset parameter the HTTP library does
// not compress the reply: job payloads are tens of megabytes of Base64 that
// would take far longer to compress than to send on a local network.
inline constexpr char const* TIPO_JSON = "application/json; charset=utf-8";

struct Risposta {
    int stato = 200;
    std::string corpo;
    std::string tipo = TIPO_JSON;
    std::vector<std::pair<std::string, std::string>> intestazioni;
    // Sent after `corpo`, in order, straight from where they are kept (a
    // job's cached image) without a copy into the reply.
    std::vector<std::shared_ptr<std::string const>> seguito;
};

// {"error": messaggio} with the error's status.
Risposta errore(comune::Errore const& e);
Risposta errore(int stato, std::string messaggio);
// A JSON reply (UTF-8, non-ASCII characters as they are).
Risposta json(Json const& dati, int stato = 200);
// A JSON reply whose text the caller already built.
Risposta json_testo(std::string testo, int stato = 200);

using Gestore = Risposta (*)(Richiesta const&);

// Who may call a route while logins are on: anybody, any logged-in user, or
// only an administrator. While no user exists every route is open.
enum class Accesso {
    libero,
    login,
    admin,
};

// What a route's body may be: a JSON object (a few megabytes at most) or an
// uploaded file (a drawing's worth). A larger body is refused with 413
// before any of it is read.
enum class Corpo {
    json,
    file,
};
inline constexpr std::size_t MAX_CORPO_JSON = std::size_t { 8 } << 20;
inline constexpr std::size_t MAX_CORPO_FILE = std::size_t { 256 } << 20;

// A row of the route table. Path segments written <name> match one segment
// and become the parameter `name`. A row without a handler answers 404 (its
// part is not built yet). The access column has no default: every row states
// its rule. The body column defaults to JSON; upload routes say `file`.
struct Rotta {
    std::string_view metodo;
    std::string_view percorso;
    Accesso accesso;
    Gestore gestore;
    Corpo corpo = Corpo::json;
};

// A request hook: answers to end the request, or nothing to let it go on.
using Hook = std::function<std::optional<Risposta>(Richiesta const&)>;
// A reply hook: sees every reply before it is sent (a hook's, a handler's or
// an error) and may add headers to it, such as a renewed session cookie.
using HookRisposta = std::function<void(Richiesta const&, Risposta&)>;

struct Impostazioni {
    std::string indirizzo = "0.0.0.0";
    int porta = 5000;            // 0: a free port chosen by the system when bound
    std::string cartella_static; // served under /static/
    // What keeps one device from holding the server for the others: worker
    // threads (a reading waits minutes on the AI provider, so there are
    // many), connections waiting for one, open connections of one client
    // address (the server PC's own loopback address is not counted), and the
    // seconds a request's line and headers may take to arrive in all.
    int lavoratori = 128;
    int coda = 1024;
    int connessioni_per_indirizzo = 32;
    int secondi_intestazione = 20;
};

// Whether `host` (a Host header: a name or address, an optional port) names
// this server: a loopback name or address, an address of `indirizzi` (the
// machine's interfaces), or the machine's `nome_host` (also with ".local").
// Letter case is ignored. A request whose Host names something else comes
// through a name that points here by accident or by a trick (DNS rebinding).
bool host_proprio(std::string_view host, std::span<std::string const> indirizzi, std::string_view nome_host);
// Why a state-changing request (any method but GET, HEAD, OPTIONS) is
// refused as sent by a page of another site: its Origin is not this server's
// address as the request's Host names it ("null" included), or the browser's
// Sec-Fetch-Site says cross-site or same-site. Nothing when it may go on; a
// request without those headers (a script) goes on.
std::optional<std::string> rifiuto_di_origine(
    std::string_view metodo, std::string_view origin, std::string_view sec_fetch_site, std::string_view host);

// Serves until `ferma` is called (from any thread, a signal handler's
// helper thread included).
class Server {
public:
    Server(Impostazioni impostazioni, std::span<Rotta const> rotte);
    ~Server();
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    // Hooks run in the order they were added, before every request, static
    // files included, and before its body is read; the first one that
    // answers ends the request.
    void aggiungi_hook(Hook hook);
    // Reply hooks run in the order they were added, on every reply.
    void aggiungi_hook_risposta(HookRisposta hook);
    // Binds the port; false when it cannot be bound (taken, not allowed).
    bool lega();
    // The port bound (the one chosen by the system for port 0), or the one
    // asked for before lega().
    int porta() const;
    // Serves on the bound port until ferma().
    void servi();
    void ferma();

private:
    struct Stato;
    Stato* stato_;
};

// Matches a decoded `percorso` against a pattern with <name> segments; the
// parameters when it matches.
std::optional<std::map<std::string, std::string>> corrisponde(std::string_view modello, std::string_view percorso);

// The row that serves `metodo` on `percorso`: the first of the table whose
// method equals it and whose pattern matches, as the server routes; nothing
// when none does. The access check finds the row the same way, so the rule
// it applies is the rule of the handler that will run.
Rotta const* trova_rotta(std::span<Rotta const> rotte, std::string_view metodo, std::string_view percorso);

} // namespace http
