// The HTTP layer over cpp-httplib: requests and replies, the route match,
// the hooks, the one catch-all of the dispatcher.
#include "server/http/http.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "piattaforma/piattaforma.h"

namespace http {

namespace fs = std::filesystem;

// --- request and reply ---

Richiesta::Richiesta(httplib::Request const& grezza, std::map<std::string, std::string> parametri)
    : grezza_(grezza)
    , parametri_(std::move(parametri))
    , stato_(std::make_shared<std::any>())
{
}

Richiesta::Richiesta(Richiesta const& base, std::map<std::string, std::string> parametri)
    : grezza_(base.grezza_)
    , parametri_(std::move(parametri))
    , corpo_(base.corpo_)
    , stato_(base.stato_)
{
}

std::string const& Richiesta::metodo() const
{
    return grezza_.method;
}
std::string const& Richiesta::percorso() const
{
    return grezza_.path;
}
std::string const& Richiesta::indirizzo_client() const
{
    return grezza_.remote_addr;
}

std::string Richiesta::parametro(std::string const& nome) const
{
    auto it = parametri_.find(nome);
    return it == parametri_.end() ? std::string() : it->second;
}

std::optional<std::string> Richiesta::query(std::string const& nome) const
{
    if (!grezza_.has_param(nome.c_str()))
        return std::nullopt;
    return grezza_.get_param_value(nome.c_str());
}

std::string Richiesta::intestazione(std::string const& nome) const
{
    return grezza_.get_header_value(nome.c_str());
}

Json const& Richiesta::corpo() const
{
    if (!corpo_)
        corpo_ = comune::oggetto_da_testo(grezza_.body);
    return *corpo_;
}

std::string const& Richiesta::corpo_grezzo() const
{
    return grezza_.body;
}

std::optional<FileCaricato> Richiesta::file(std::string const& campo) const
{
    auto it = grezza_.files.find(campo);
    if (it == grezza_.files.end() || it->second.filename.empty())
        return std::nullopt;
    return FileCaricato { it->second.filename, it->second.content };
}

std::optional<std::string> Richiesta::campo(std::string const& nome) const
{
    auto it = grezza_.files.find(nome);
    if (it != grezza_.files.end() && it->second.filename.empty())
        return it->second.content;
    if (grezza_.has_param(nome.c_str()))
        return grezza_.get_param_value(nome.c_str());
    return std::nullopt;
}

Risposta errore(comune::Errore const& e)
{
    return json({ { "error", e.messaggio } }, e.stato);
}

Risposta errore(int stato, std::string messaggio)
{
    return errore(comune::Errore { stato, std::move(messaggio) });
}

Risposta json(Json const& dati, int stato)
{
    return json_testo(comune::in_testo(dati), stato);
}

Risposta json_testo(std::string testo, int stato)
{
    Risposta r;
    r.stato = stato;
    r.corpo = std::move(testo);
    r.tipo = TIPO_JSON;
    return r;
}

std::optional<std::map<std::string, std::string>> corrisponde(std::string_view modello, std::string_view percorso)
{
    std::map<std::string, std::string> parametri;
    while (!modello.empty() || !percorso.empty()) {
        if (modello.empty() || percorso.empty() || modello[0] != '/' || percorso[0] != '/')
            return std::nullopt;
        modello.remove_prefix(1);
        percorso.remove_prefix(1);
        auto const fm = modello.find('/');
        auto const fp = percorso.find('/');
        auto const seg_m = modello.substr(0, fm);
        auto const seg_p = percorso.substr(0, fp);
        if (seg_m.size() > 2 && seg_m.front() == '<' && seg_m.back() == '>') {
            if (seg_p.empty())
                return std::nullopt;
            parametri[std::string(seg_m.substr(1, seg_m.size() - 2))] = std::string(seg_p);
        } else if (seg_m != seg_p) {
            return std::nullopt;
        }
        modello = fm == std::string_view::npos ? std::string_view() : modello.substr(fm);
        percorso = fp == std::string_view::npos ? std::string_view() : percorso.substr(fp);
    }
    return parametri;
}

namespace {

// Whether the pattern matches, segment by segment as corrisponde does, but
// without building the parameters: the access check runs it on every row
// for every request.
bool stessa_forma(std::string_view modello, std::string_view percorso)
{
    while (!modello.empty() || !percorso.empty()) {
        if (modello.empty() || percorso.empty() || modello[0] != '/' || percorso[0] != '/')
            return false;
        modello.remove_prefix(1);
        percorso.remove_prefix(1);
        auto const fm = std::min(modello.find('/'), modello.size());
        auto const fp = std::min(percorso.find('/'), percorso.size());
        auto const seg_m = modello.substr(0, fm);
        auto const seg_p = percorso.substr(0, fp);
        bool const parametro = seg_m.size() > 2 && seg_m.front() == '<' && seg_m.back() == '>';
        if (parametro ? seg_p.empty() : seg_m != seg_p)
            return false;
        modello.remove_prefix(fm);
        percorso.remove_prefix(fp);
    }
    return true;
}

} // namespace

Rotta const* trova_rotta(std::span<Rotta const> rotte, std::string_view metodo, std::string_view percorso)
{
    for (auto const& rotta : rotte)
        if (rotta.metodo == metodo && stessa_forma(rotta.percorso, percorso))
            return &rotta;
    return nullptr;
}

// --- the server ---

namespace {

// One thread per connection, so one per request in flight: a reading that
// waits minutes on the AI provider must never hold up the others, so the
// library's fixed pool is not used. The counter
// lives apart from the queue, which the library deletes at shutdown while
// late threads may still be finishing.
struct Contatore {
    std::mutex m;
    std::condition_variable cv;
    int attivi = 0;
};

class ThreadPerRichiesta : public httplib::TaskQueue {
public:
    ThreadPerRichiesta()
        : contatore_(std::make_shared<Contatore>())
    {
    }

    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard g(contatore_->m);
            ++contatore_->attivi;
        }
        std::thread([c = contatore_, fn = std::move(fn)] {
            fn();
            std::lock_guard g(c->m);
            --c->attivi;
            c->cv.notify_all();
        }).detach();
    }

    void shutdown() override
    {
        std::unique_lock g(contatore_->m);
        contatore_->cv.wait_for(g, std::chrono::seconds(3), [&] { return contatore_->attivi == 0; });
    }

private:
    std::shared_ptr<Contatore> contatore_;
};

struct TipoFile {
    std::string_view estensione;
    std::string_view tipo;
};

constexpr TipoFile TIPI_FILE[] = {
    { ".js", "text/javascript; charset=utf-8" },
    { ".mjs", "text/javascript; charset=utf-8" },
    { ".css", "text/css; charset=utf-8" },
    { ".html", "text/html; charset=utf-8" },
    { ".svg", "image/svg+xml" },
    { ".png", "image/png" },
    { ".jpg", "image/jpeg" },
    { ".ico", "image/x-icon" },
    { ".woff2", "font/woff2" },
    { ".json", TIPO_JSON },
    { ".txt", "text/plain; charset=utf-8" },
};

std::string tipo_di(fs::path const& p)
{
    auto const est = p.extension().string();
    for (auto const& t : TIPI_FILE)
        if (est == t.estensione)
            return std::string(t.tipo);
    return "application/octet-stream";
}

// Whether the path of a request target, as sent, writes a slash or a
// backslash percent-encoded: such a name means to hide a folder change.
bool barra_codificata(std::string_view target)
{
    target = target.substr(0, target.find('?'));
    for (auto i = target.find('%'); i != std::string_view::npos && i + 2 < target.size(); i = target.find('%', i + 1)) {
        char const a = target[i + 1], b = static_cast<char>(std::tolower(static_cast<unsigned char>(target[i + 2])));
        if ((a == '2' && b == 'f') || (a == '5' && b == 'c'))
            return true;
    }
    return false;
}

std::string ora_locale()
{
    std::tm const tm = piattaforma::tempo_locale(std::time(nullptr));
    char testo[32];
    std::strftime(testo, sizeof testo, "%d/%m/%Y %H:%M:%S", &tm);
    return testo;
}

} // namespace

struct Server::Stato {
    Impostazioni impostazioni;
    std::span<Rotta const> rotte;
    std::vector<Hook> hook;
    std::vector<HookRisposta> hook_risposta;
    httplib::Server server;
    mutable std::mutex stampa;

    std::optional<Risposta> file_statico(Richiesta const& r) const;
    Risposta instrada(Richiesta const& r) const;
    void rifinisci(Richiesta const& r, Risposta& risposta) const;
    void gestisci(httplib::Request const& req, httplib::Response& res) const;
};

std::optional<Risposta> Server::Stato::file_statico(Richiesta const& r) const
{
    std::string_view percorso = r.percorso();
    if (r.metodo() != "GET" || !percorso.starts_with("/static/") || impostazioni.cartella_static.empty())
        return std::nullopt;
    auto const completo = comune::dentro_cartella(impostazioni.cartella_static, percorso.substr(8));
    std::error_code ec;
    if (barra_codificata(r.grezza().target) || !completo || !fs::is_regular_file(*completo, ec))
        return errore(404, "file non trovato");
    auto dati = comune::leggi_file(*completo);
    if (!dati)
        return errore(404, "file non trovato");
    Risposta risposta;
    risposta.corpo = std::move(*dati);
    risposta.tipo = tipo_di(*completo);
    return risposta;
}

Risposta Server::Stato::instrada(Richiesta const& r) const
{
    if (auto const* rotta = trova_rotta(rotte, r.metodo(), r.percorso())) {
        if (!rotta->gestore)
            return errore(404, "funzione non disponibile");
        Richiesta con_parametri(r, *corrisponde(rotta->percorso, r.percorso()));
        return rotta->gestore(con_parametri);
    }
    if (auto f = file_statico(r))
        return std::move(*f);
    return errore(404, "risorsa non trovata");
}

void Server::Stato::rifinisci(Richiesta const& r, Risposta& risposta) const
{
    try {
        for (auto const& h : hook_risposta)
            h(r, risposta);
    } catch (std::exception const& e) {
        {
            std::lock_guard g(stampa);
            std::cout << "errore interno su " << r.metodo() << " " << r.percorso() << ": " << e.what() << std::endl;
        }
        risposta = errore(500, "errore interno del server");
    }
}

void Server::Stato::gestisci(httplib::Request const& req, httplib::Response& res) const
{
    Richiesta richiesta(req, {});
    Risposta risposta;
    try {
        std::optional<Risposta> da_hook;
        for (auto const& h : hook)
            if ((da_hook = h(richiesta)))
                break;
        risposta = da_hook ? std::move(*da_hook) : instrada(richiesta);
    } catch (comune::Fallimento const& f) {
        risposta = errore(f.errore());
    } catch (std::exception const& e) {
        {
            std::lock_guard g(stampa);
            std::cout << "errore interno su " << req.method << " " << req.path << ": " << e.what() << std::endl;
        }
        risposta = errore(500, "errore interno del server");
    }
    rifinisci(richiesta, risposta);
    res.status = risposta.stato;
    for (auto const& [k, v] : risposta.intestazioni)
        res.set_header(k.c_str(), v);
    res.set_content(std::move(risposta.corpo), risposta.tipo.c_str());
}

Server::Server(Impostazioni impostazioni, std::span<Rotta const> rotte)
    : stato_(new Stato)
{
    // Large requests (a drawing's pages rendered, a job image decoded) free
    // hundreds of megabytes that must not stay with the process.
    piattaforma::prepara_allocatore();
    stato_->impostazioni = std::move(impostazioni);
    stato_->rotte = rotte;
    auto& s = stato_->server;
    s.new_task_queue = [] { return new ThreadPerRichiesta; };
    // Small JSON replies on kept-alive connections must not wait for the
    // delayed-ACK timer.
    s.set_tcp_nodelay(true);
    // The library's default lets a second server share the port.
    s.set_socket_options(
        [](socket_t sock) { piattaforma::socket_di_ascolto_esclusivo(static_cast<std::intptr_t>(sock)); });
    auto gestore = [this](httplib::Request const& req, httplib::Response& res) { stato_->gestisci(req, res); };
    s.Get(".*", gestore);
    s.Post(".*", gestore);
    s.Delete(".*", gestore);
    s.Put(".*", gestore);
    s.Patch(".*", gestore);
    s.set_logger([this](httplib::Request const& req, httplib::Response const& res) {
        std::lock_guard g(stato_->stampa);
        std::cout << ora_locale() << " " << req.remote_addr << " " << req.method << " " << req.path << " " << res.status
                  << std::endl;
    });
}

Server::~Server()
{
    delete stato_;
}

void Server::aggiungi_hook(Hook hook)
{
    stato_->hook.push_back(std::move(hook));
}

void Server::aggiungi_hook_risposta(HookRisposta hook)
{
    stato_->hook_risposta.push_back(std::move(hook));
}

bool Server::lega()
{
    if (!stato_->server.bind_to_port(stato_->impostazioni.indirizzo.c_str(), stato_->impostazioni.porta))
        return false;
    // Twenty tablets saving at once must not find the door shut.
    piattaforma::allarga_coda_di_ascolto(stato_->impostazioni.porta, 512);
    return true;
}

void Server::servi()
{
    stato_->server.listen_after_bind();
}

void Server::ferma()
{
    stato_->server.stop();
}

} // namespace http
