// The HTTP layer over cpp-httplib: requests and replies, the route match,
// the hooks, the one catch-all of the dispatcher.
#include "server/http/http.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iostream>
#include <mutex>
#include <tuple>

#include <httplib.h>

#include "piattaforma/piattaforma.h"
#include "server/http/interno.h"

namespace http {

namespace fs = std::filesystem;
using namespace interno;

// --- request and reply ---

Richiesta::Richiesta(httplib::Request const& grezza, std::map<std::string, std::string> parametri)
    : grezza_(grezza)
    , parametri_(std::move(parametri))
    , stato_(std::make_shared<std::any>())
{
}

Richiesta::Richiesta(std::shared_ptr<std::any> stato, httplib::Request const& grezza)
    : grezza_(grezza)
    , stato_(stato ? std::move(stato) : std::make_shared<std::any>())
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

namespace {

char minuscolo(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool uguali_senza_maiuscole(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return minuscolo(x) == minuscolo(y); });
}

// The media type of a Content-Type value, without its parameters.
bool e_json(std::string_view tipo)
{
    return uguali_senza_maiuscole(comune::senza_spazi(tipo.substr(0, tipo.find(';'))), "application/json");
}

} // namespace

Json const& Richiesta::corpo() const
{
    if (!corpo_)
        corpo_ = e_json(grezza_.get_header_value("Content-Type")) ? comune::oggetto_da_testo(grezza_.body)
                                                                  : Json::object();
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

namespace {

// The host part of a Host header: without the port, an IPv6 literal
// without its brackets, in lower case.
std::string solo_host(std::string_view host)
{
    if (host.starts_with('[')) {
        host = host.substr(1, host.find(']') - 1);
    } else if (auto const c = host.find(':'); c != std::string_view::npos && host.find(':', c + 1) == host.npos) {
        host = host.substr(0, c);
    }
    std::string out;
    for (char c : host)
        out += minuscolo(c);
    if (out.ends_with('.'))
        out.pop_back(); // "localhost." is the same name
    return out;
}

// Whether `h` is an IPv4 address of the loopback network, written as four
// numbers (a name that merely begins with "127." is not one).
bool ipv4_loopback(std::string_view h)
{
    int parti = 0;
    bool primo_127 = false;
    while (parti < 4) {
        auto const fine = std::min(h.find('.'), h.size());
        auto const numero = h.substr(0, fine);
        if (numero.empty() || numero.size() > 3
            || !std::ranges::all_of(numero, [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (parti == 0)
            primo_127 = numero == "127";
        ++parti;
        if (fine == h.size())
            break;
        h.remove_prefix(fine + 1);
    }
    return parti == 4 && primo_127 && h.find('.') == std::string_view::npos;
}

} // namespace

bool host_proprio(std::string_view host, std::span<std::string const> indirizzi, std::string_view nome_host)
{
    auto const h = solo_host(host);
    if (h.empty())
        return false;
    if (h == "localhost" || h.ends_with(".localhost") || ipv4_loopback(h) || h == "::1")
        return true;
    for (auto const& a : indirizzi)
        if (uguali_senza_maiuscole(a, h))
            return true;
    if (nome_host.empty())
        return false;
    return uguali_senza_maiuscole(h, nome_host) || uguali_senza_maiuscole(h, std::string(nome_host) + ".local");
}

std::optional<std::string> rifiuto_di_origine(
    std::string_view metodo, std::string_view origin, std::string_view sec_fetch_site, std::string_view host)
{
    if (metodo == "GET" || metodo == "HEAD" || metodo == "OPTIONS")
        return std::nullopt;
    std::string const testo = "richiesta rifiutata: arriva da una pagina di un altro sito";
    auto const sito = comune::senza_spazi(sec_fetch_site);
    if (uguali_senza_maiuscole(sito, "cross-site") || uguali_senza_maiuscole(sito, "same-site"))
        return testo;
    if (origin.empty())
        return std::nullopt;
    if (!uguali_senza_maiuscole(comune::senza_spazi(origin), "http://" + std::string(comune::senza_spazi(host))))
        return testo;
    return std::nullopt;
}

// --- the server ---

namespace {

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

// The reply's body as `corpo` then each piece of `seguito`, written to the
// socket from where each piece lies.
void manda_a_pezzi(httplib::Response& res, Risposta risposta)
{
    auto pezzi = std::make_shared<std::vector<std::shared_ptr<std::string const>>>();
    pezzi->push_back(std::make_shared<std::string const>(std::move(risposta.corpo)));
    for (auto& p : risposta.seguito)
        pezzi->push_back(std::move(p));
    std::size_t totale = 0;
    for (auto const& p : *pezzi)
        totale += p->size();
    res.set_content_provider(totale, risposta.tipo, [pezzi](std::size_t da, std::size_t, httplib::DataSink& sink) {
        for (auto const& p : *pezzi) {
            if (da < p->size())
                return sink.write(p->data() + da, p->size() - da);
            da -= p->size();
        }
        return false;
    });
}

// --- connections ---

// The request being served on this worker thread, from its head being read
// to its reply being written: the hooks run before the body and the handler
// after it share its state slot.
struct Contesto {
    httplib::Request* grezza = nullptr;
    Flusso* flusso = nullptr;
    std::shared_ptr<std::any> stato;
    bool chiudi = false; // the connection ends after this reply
};
thread_local Contesto* contesto = nullptr;

// A request that announces a body (its length, or chunks).
bool ha_corpo(httplib::Request const& r)
{
    return r.get_header_value<std::uint64_t>("Content-Length") > 0 || r.has_header("Transfer-Encoding");
}

// The refusal of a body over its route's limit.
Risposta troppo_grande(std::size_t limite)
{
    return errore(413, "richiesta troppo grande: al massimo " + std::to_string(limite >> 20) + " MB");
}

} // namespace

struct Server::Stato {
    class ServerHttp : public httplib::Server {
    public:
        explicit ServerHttp(Stato& s)
            : stato_(s)
        {
        }

    private:
        bool process_and_close_socket(socket_t sock) override;
        void servi_connessione(socket_t sock);
        bool attendi_richiesta(std::intptr_t s, int millisecondi);
        Stato& stato_;
    };

    Impostazioni impostazioni;
    std::span<Rotta const> rotte;
    std::vector<Hook> hook;
    std::vector<HookRisposta> hook_risposta;
    ServerHttp server { *this };
    Conteggio conteggio;
    mutable std::mutex stampa;
    // The machine's addresses, read again when a Host names none of them
    // (an address given by the network after the start).
    mutable std::mutex nomi_lock;
    mutable std::vector<std::string> indirizzi;
    mutable std::string nome_host;
    mutable Orologio::time_point nomi_letti {};

    bool nome_proprio(std::string_view host) const;
    std::optional<Risposta> prima_del_corpo(Richiesta const& r) const;
    bool rispondi_prima(httplib::Request const& req, httplib::Response& res) const;
    bool corpo_troppo_grande(httplib::Request const& req, httplib::Response& res) const;
    std::optional<Risposta> file_statico(Richiesta const& r) const;
    Risposta instrada(Richiesta const& r) const;
    void rifinisci(Richiesta const& r, Risposta& risposta) const;
    void scrivi(Risposta risposta, httplib::Response& res) const;
    void gestisci(httplib::Request const& req, httplib::Response& res) const;
    void stampa_errore(httplib::Request const& req, char const* cosa) const;
};

bool Server::Stato::ServerHttp::process_and_close_socket(socket_t sock)
{
    auto const s = static_cast<std::intptr_t>(sock);
    switch (fase) {
    case Fase::ammetti: {
        std::string indirizzo;
        std::tie(indirizzo, std::ignore) = piattaforma::indirizzo_socket(s, true);
        ammessa = is_running()
            && (da_questo_pc(indirizzo)
                || stato_.conteggio.entra(sock, indirizzo, stato_.impostazioni.connessioni_per_indirizzo));
        return true;
    }
    case Fase::servi:
        try {
            servi_connessione(sock);
        } catch (std::exception const& e) {
            std::lock_guard g(stato_.stampa);
            std::cout << "connessione chiusa: " << e.what() << std::endl;
        }
        [[fallthrough]];
    case Fase::chiudi_ammessa:
        stato_.conteggio.esce(sock);
        [[fallthrough]];
    case Fase::chiudi:
        break;
    }
    piattaforma::chiudi_socket(s);
    return true;
}

bool Server::Stato::ServerHttp::attendi_richiesta(std::intptr_t s, int millisecondi)
{
    constexpr int PASSO_MS = 250;
    for (int atteso = 0; atteso < millisecondi && is_running(); atteso += PASSO_MS) {
        int const esito = piattaforma::attendi_socket(s, false, std::min(PASSO_MS, millisecondi - atteso));
        if (esito != 0)
            return esito > 0;
    }
    return false;
}

void Server::Stato::ServerHttp::servi_connessione(socket_t sock)
{
    auto const& imp = stato_.impostazioni;
    auto const s = static_cast<std::intptr_t>(sock);
    constexpr int ATTESA_MS = 5000; // each wait for bytes, and between kept-alive requests
    constexpr int RICHIESTE_PER_CONNESSIONE = 100;
    Flusso flusso(sock, ATTESA_MS);
    bool letto_tutto = true;
    for (int i = 0; i < RICHIESTE_PER_CONNESSIONE && is_running(); ++i) {
        // Between requests a kept-alive connection waits for the next one,
        // in short steps so that a server being stopped lets it go.
        if (i > 0 && !flusso.dati_in_attesa() && !attendi_richiesta(s, ATTESA_MS))
            break;
        flusso.nuova_richiesta(Orologio::now() + std::chrono::seconds(imp.secondi_intestazione));
        Contesto c;
        c.flusso = &flusso;
        struct Corrente {
            explicit Corrente(Contesto* c) { contesto = c; }
            ~Corrente() { contesto = nullptr; }
            Corrente(Corrente const&) = delete;
            Corrente& operator=(Corrente const&) = delete;
        } corrente(&c);
        bool chiusa = false;
        bool const ultima = i + 1 == RICHIESTE_PER_CONNESSIONE;
        bool const ok = process_request(flusso, ultima, chiusa, [&](httplib::Request& req) {
            c.grezza = &req;
            c.stato = std::make_shared<std::any>();
            flusso.corpo(0);
        });
        letto_tutto = !c.chiudi;
        if (!ok || chiusa || c.chiudi)
            break;
    }
    // A body left unread is taken off the line for a moment, so that the
    // client reads the reply rather than a reset connection.
    piattaforma::chiudi_invio_socket(s);
    if (!letto_tutto) {
        char scarto[16384];
        auto const fine = Orologio::now() + std::chrono::seconds(2);
        for (std::size_t tolti = 0; tolti < (std::size_t { 4 } << 20) && Orologio::now() < fine;) {
            if (piattaforma::attendi_socket(s, false, 500) <= 0)
                break;
            auto const n = piattaforma::ricevi_da_socket(s, scarto, sizeof scarto);
            if (n <= 0)
                break;
            tolti += static_cast<std::size_t>(n);
        }
    }
}

bool Server::Stato::nome_proprio(std::string_view host) const
{
    std::lock_guard g(nomi_lock);
    if (host_proprio(host, indirizzi, nome_host))
        return true;
    // Read again at most once a second: a foreign name must not make every
    // request enumerate the interfaces.
    auto const ora = Orologio::now();
    if (ora - nomi_letti < std::chrono::seconds(1))
        return false;
    nomi_letti = ora;
    indirizzi = piattaforma::indirizzi_locali();
    nome_host = piattaforma::nome_host();
    return host_proprio(host, indirizzi, nome_host);
}

// What is decided before the body is read: the server's own name, the
// sender's site, the hooks (the access check first), the body's size.
std::optional<Risposta> Server::Stato::prima_del_corpo(Richiesta const& r) const
{
    auto const host = r.intestazione("Host");
    if (!host.empty() && !nome_proprio(host))
        return errore(403, "richiesta rifiutata: «" + solo_host(host) + "» non è un indirizzo di questo server");
    if (auto rifiuto = rifiuto_di_origine(r.metodo(), r.intestazione("Origin"), r.intestazione("Sec-Fetch-Site"), host))
        return errore(403, std::move(*rifiuto));
    for (auto const& h : hook)
        if (auto risposta = h(r))
            return risposta;
    auto const* rotta = trova_rotta(rotte, r.metodo(), r.percorso());
    auto const limite = rotta && rotta->corpo == Corpo::file ? MAX_CORPO_FILE : MAX_CORPO_JSON;
    if (r.grezza().get_header_value<std::uint64_t>("Content-Length") > limite)
        return troppo_grande(limite);
    if (contesto && contesto->flusso)
        contesto->flusso->corpo(limite);
    return std::nullopt;
}

// The library's hook before the body: true when the request was answered.
bool Server::Stato::rispondi_prima(httplib::Request const& req, httplib::Response& res) const
{
    Richiesta richiesta(contesto ? contesto->stato : nullptr, req);
    std::optional<Risposta> risposta;
    try {
        risposta = prima_del_corpo(richiesta);
    } catch (comune::Fallimento const& f) {
        risposta = errore(f.errore());
    } catch (std::exception const& e) {
        stampa_errore(req, e.what());
        risposta = errore(500, "errore interno del server");
    }
    if (!risposta)
        return false;
    // A body that will not be read cannot stay on a kept-alive connection.
    if (ha_corpo(req) && contesto && contesto->grezza) {
        contesto->chiudi = true;
        contesto->grezza->headers.erase("Connection");
        contesto->grezza->set_header("Connection", "close");
    }
    rifinisci(richiesta, *risposta);
    scrivi(std::move(*risposta), res);
    return true;
}

// The library's hook on a reply of 400 or more: true when it is the reply
// to a body that the stream cut at its route's limit (a chunked body, whose
// size no header told), which then gets the refusal a long Content-Length
// gets instead of the library's bare 400. The rest of the body stays unread.
bool Server::Stato::corpo_troppo_grande(httplib::Request const& req, httplib::Response& res) const
{
    if (!contesto || !contesto->flusso || !contesto->flusso->corpo_oltre_il_limite())
        return false;
    contesto->chiudi = true;
    if (contesto->grezza) {
        contesto->grezza->headers.erase("Connection");
        contesto->grezza->set_header("Connection", "close");
    }
    Richiesta richiesta(contesto->stato, req);
    Risposta risposta = troppo_grande(contesto->flusso->limite_del_corpo());
    rifinisci(richiesta, risposta);
    res = httplib::Response();
    scrivi(std::move(risposta), res);
    return true;
}

void Server::Stato::stampa_errore(httplib::Request const& req, char const* cosa) const
{
    std::lock_guard g(stampa);
    std::cout << "errore interno su " << req.method << " " << req.path << ": " << cosa << std::endl;
}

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
        stampa_errore(r.grezza(), e.what());
        risposta = errore(500, "errore interno del server");
    }
}

void Server::Stato::scrivi(Risposta risposta, httplib::Response& res) const
{
    res.status = risposta.stato;
    for (auto const& [k, v] : risposta.intestazioni)
        res.set_header(k.c_str(), v);
    if (risposta.seguito.empty()) {
        res.set_content(std::move(risposta.corpo), risposta.tipo.c_str());
        return;
    }
    manda_a_pezzi(res, std::move(risposta));
}

// The handler, once the body is read: the hooks have let the request through.
void Server::Stato::gestisci(httplib::Request const& req, httplib::Response& res) const
{
    Richiesta richiesta(contesto ? contesto->stato : nullptr, req);
    Risposta risposta;
    try {
        risposta = instrada(richiesta);
    } catch (comune::Fallimento const& f) {
        risposta = errore(f.errore());
    } catch (std::exception const& e) {
        stampa_errore(req, e.what());
        risposta = errore(500, "errore interno del server");
    }
    rifinisci(richiesta, risposta);
    scrivi(std::move(risposta), res);
}

Server::Server(Impostazioni impostazioni, std::span<Rotta const> rotte)
    : stato_(new Stato)
{
    // Large requests (a drawing's pages rendered, a job image decoded) free
    // hundreds of megabytes that must not stay with the process.
    piattaforma::prepara_allocatore();
    // Every connection is an open file: the default limit of some systems
    // (1024) is less than a busy department's browsers and a flood need.
    piattaforma::alza_limite_file_aperti();
    stato_->impostazioni = std::move(impostazioni);
    stato_->rotte = rotte;
    auto& s = stato_->server;
    auto const& imp = stato_->impostazioni;
    s.new_task_queue = [&imp] { return nuovi_lavoratori(imp.lavoratori, imp.coda); };
    // Small JSON replies on kept-alive connections must not wait for the
    // delayed-ACK timer.
    s.set_tcp_nodelay(true);
    // The library's default lets a second server share the port.
    s.set_socket_options(
        [](socket_t sock) { piattaforma::socket_di_ascolto_esclusivo(static_cast<std::intptr_t>(sock)); });
    // The largest body of any route; each route's own limit is applied
    // before reading (prima_del_corpo).
    s.set_payload_max_length(std::max(MAX_CORPO_JSON, MAX_CORPO_FILE));
    s.set_pre_routing_handler([this](httplib::Request const& req, httplib::Response& res) {
        return stato_->rispondi_prima(req, res) ? httplib::Server::HandlerResponse::Handled
                                                : httplib::Server::HandlerResponse::Unhandled;
    });
    // A client that waits for leave to send its body gets the answer to its
    // head first: a refusal is sent without the body ever coming.
    s.set_expect_100_continue_handler([this](httplib::Request const& req, httplib::Response& res) {
        return stato_->rispondi_prima(req, res) ? res.status : 100;
    });
    s.set_error_handler(
        httplib::Server::HandlerWithResponse([this](httplib::Request const& req, httplib::Response& res) {
            return stato_->corpo_troppo_grande(req, res) ? httplib::Server::HandlerResponse::Handled
                                                         : httplib::Server::HandlerResponse::Unhandled;
        }));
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
    auto& imp = stato_->impostazioni;
    if (imp.porta == 0) {
        int const scelta = stato_->server.bind_to_any_port(imp.indirizzo.c_str());
        if (scelta <= 0)
            return false;
        imp.porta = scelta;
    } else if (!stato_->server.bind_to_port(imp.indirizzo.c_str(), imp.porta)) {
        return false;
    }
    // Twenty tablets saving at once must not find the door shut.
    piattaforma::allarga_coda_di_ascolto(stato_->impostazioni.porta, 512);
    return true;
}

int Server::porta() const
{
    return stato_->impostazioni.porta;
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
