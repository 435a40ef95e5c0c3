/*
 * Exercises the HTTP frame at two levels: its pure functions through tables of cases, and a real
 * server on loopback driven by the HTTP library's client or by raw sockets. Both server fixtures
 * route through one table whose handlers echo, throw, answer at once or block. The blocking
 * handlers and the tests meet through process-wide gates, each a mutex, a condition variable, a
 * count and a flag that nothing resets, so one gate serves one test per process run. A server must
 * be bound before its port is read, serves on a thread of its own, and must be told to stop before
 * that thread is joined.
 */
#include "server/http/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using comune::Json;

// Sends back what the handler received, so that a test can check decoding and parsing from the
// outside. An absent q comes back as "-", which keeps it apart from a q sent with an empty value.
http::Risposta eco(http::Richiesta const& r)
{
    return http::json({ { "id", r.parametro("id") }, { "corpo", r.corpo() }, { "q", r.query("q").value_or("-") } });
}

// The slow requests: each counts itself in and then waits until the test
// lets them all go (a minute at most, so that a failing test cannot hang).
struct Cancello {
    // Guards dentro and aperto; cv is notified both when a request arrives and when the gate
    // opens, so each waiter checks its own condition again.
    std::mutex m;
    std::condition_variable cv;
    int dentro = 0;
    bool aperto = false;
};
Cancello cancello;

http::Risposta lento(http::Richiesta const&)
{
    std::unique_lock g(cancello.m);
    ++cancello.dentro;
    cancello.cv.notify_all();
    // Waiting releases the mutex, which is what lets all the slow requests be inside at once. The
    // result is ignored: after a timeout the handler still replies 200.
    cancello.cv.wait_for(g, std::chrono::minutes(1), [] { return cancello.aperto; });
    return http::json({ { "lento", true } });
}

http::Risposta veloce(http::Richiesta const&)
{
    return http::json({ { "veloce", true } });
}

http::Risposta guasto(http::Richiesta const&)
{
    // The dispatcher's edge under test: a throw below a handler becomes its error reply.
    throw comune::Fallimento({ 500, "record illeggibile" });
}

// Throws something other than comune::Fallimento. CorpiEErrori expects a generic message for it,
// so the text of an unexpected exception must not reach the client.
http::Risposta eccezione(http::Richiesta const&)
{
    throw std::runtime_error("segreto interno");
}

// A handler that holds its worker until the test lets it go.
struct Fermo {
    std::mutex m;
    std::condition_variable cv;
    int dentro = 0;
    bool via = false;
};
// The one gate shared by trattenuto and the test, built on first use; the language makes that
// first use safe from several worker threads at once.
Fermo& fermo()
{
    static Fermo f;
    return f;
}

http::Risposta trattenuto(http::Richiesta const&)
{
    auto& f = fermo();
    std::unique_lock g(f.m);
    ++f.dentro;
    f.cv.notify_all();
    // Unlike lento this has no time limit: the worker is held until via is set. As via then stays
    // true, requests that come later pass straight through.
    f.cv.wait(g, [&] { return f.via; });
    return http::json({ { "trattenuto", true } });
}

// A span does not own its rows, so the table has static storage and outlives every server built on
// it. The row with a null handler is there to tell a known but unbuilt route from an unknown path:
// both answer 404, with different messages.
constexpr http::Rotta ROTTE[] = {
    { "GET", "/api/trattenuto", http::Accesso::libero, trattenuto },
    { "POST", "/api/eco/<id>", http::Accesso::libero, eco },
    { "GET", "/api/lento", http::Accesso::libero, lento },
    { "GET", "/api/veloce", http::Accesso::libero, veloce },
    { "GET", "/api/guasto", http::Accesso::libero, guasto },
    { "GET", "/api/eccezione", http::Accesso::libero, eccezione },
    { "GET", "/api/futuro", http::Accesso::libero, nullptr },
};

// Builds a folder of static files and a server for each test, but does not start it: a test first
// adds its hooks or files and then calls avvia().
class ServerInProcesso : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The random suffix keeps apart the folders of test processes that run at the same time.
        radice = fs::temp_directory_path() / ("http-statici-" + comune::esadecimale_casuale(4));
        statici = radice / "static";
        fs::create_directories(statici / "css");
        std::ofstream(statici / "app.js") << "console.log(1)";
        std::ofstream(statici / "css" / "stile.css") << "body{}";
        // Port 0: the system picks a free one when the server binds, so no
        // other program can take it in between.
        server = std::make_unique<http::Server>(http::Impostazioni { "127.0.0.1", 0, statici.string() }, ROTTE);
    }

    // The port is read only after lega(), because until then porta() returns the 0 that was asked
    // for. It is stored before the thread starts, so clients made afterwards have the real one.
    void avvia()
    {
        ASSERT_TRUE(server->lega());
        porta = server->porta();
        filo = std::thread([this] { server->servi(); });
    }

    void TearDown() override
    {
        // servi() returns only after ferma(), so joining first would wait forever. The thread is
        // joinable only if avvia() got as far as starting it. The folder goes last, when nothing
        // serves from it any more.
        server->ferma();
        if (filo.joinable())
            filo.join();
        fs::remove_all(radice);
    }

    // A new client on each call, so that threads calling this at the same time do not share a
    // connection.
    httplib::Client client() const { return httplib::Client("127.0.0.1", porta); }

    fs::path radice; // holds static/ and whatever lies beside it
    fs::path statici;
    int porta = 0;
    std::unique_ptr<http::Server> server;
    std::thread filo;
};

TEST(Http, Corrisponde)
{
    EXPECT_EQ(http::corrisponde("/api/lavori/<lavoro_id>/quote", "/api/lavori/abc/quote")->at("lavoro_id"), "abc");
    // A pattern must cover the whole path, and a parameter needs at least one character: one
    // segment too many fails, and so does the empty segment after "lavori/".
    EXPECT_FALSE(http::corrisponde("/api/lavori/<lavoro_id>", "/api/lavori/abc/quote"));
    EXPECT_FALSE(http::corrisponde("/api/lavori/<lavoro_id>", "/api/lavori/"));
    EXPECT_FALSE(http::corrisponde("/api/lavori", "/api/lavori/x"));
    EXPECT_TRUE(http::corrisponde("/", "/"));
    EXPECT_EQ(http::corrisponde("/api/assistenza/<nome>", "/api/assistenza/a b.zip")->at("nome"), "a b.zip");
}

TEST(Http, NomiDelServer)
{
    std::vector<std::string> const indirizzi = { "192.168.1.20", "fe80::1", "127.0.0.1" };
    struct Caso {
        char const* host;
        bool proprio;
    };
    // The port plays no part: the machine's name passes with 8080 as well as with none. Loopback
    // addresses pass even when not in the list, but only as complete addresses: one followed by a
    // domain is just a foreign name, and three numbers instead of four are refused.
    Caso const casi[] = {
        { "192.168.1.20:5000", true },
        { "192.168.1.20", true },
        { "[fe80::1]:5000", true },
        { "localhost:5000", true },
        { "LOCALHOST.:5000", true },
        { "pc.localhost", true },
        { "127.0.0.2:5000", true },
        { "[::1]:5000", true },
        { "Officina-PC:8080", true },
        { "officina-pc.local", true },
        { "192.168.1.21:5000", false },
        { "127.0.0.1.pagina-estranea.example", false },
        { "127.0.0", false },
        { "officina-pc.pagina-estranea.example", false },
        { "pagina-estranea.example:5000", false },
        { "", false },
    };
    for (auto const& c : casi)
        EXPECT_EQ(http::host_proprio(c.host, indirizzi, "officina-pc"), c.proprio) << c.host;
    // With no machine name known, the empty name must not turn into a match for any host.
    EXPECT_FALSE(http::host_proprio("qualcosa", indirizzi, ""));
}

TEST(Http, OriginiDiAltriSiti)
{
    struct Caso {
        char const* metodo;
        char const* origin;
        char const* sito;
        char const* host;
        bool rifiutata;
    };
    // Either header is enough to refuse: a matching Origin does not outweigh cross-site. The port
    // counts here, so a page on port 8080 is foreign to a Host on 5000, while letter case does
    // not. An Origin with an empty Host has nothing to match and is refused. GET and HEAD pass
    // whatever the headers say.
    Caso const casi[] = {
        { "POST", "http://pagina-estranea.example", "", "127.0.0.1:5000", true },
        { "DELETE", "http://pagina-estranea.example", "", "127.0.0.1:5000", true },
        { "PUT", "null", "", "127.0.0.1:5000", true },
        { "POST", "http://192.168.1.20:8080", "", "192.168.1.20:5000", true },
        { "POST", "", "cross-site", "127.0.0.1:5000", true },
        { "POST", "", "Same-Site", "127.0.0.1:5000", true },
        { "POST", "http://127.0.0.1:5000", "cross-site", "127.0.0.1:5000", true },
        { "POST", "http://127.0.0.1:5000", "", "", true },
        { "POST", "http://192.168.1.20:5000", "same-origin", "192.168.1.20:5000", false },
        { "POST", "HTTP://LocalHost:5000", "", "localhost:5000", false },
        { "POST", "", "none", "127.0.0.1:5000", false },
        { "POST", "", "", "127.0.0.1:5000", false },
        { "GET", "http://pagina-estranea.example", "cross-site", "127.0.0.1:5000", false },
        { "HEAD", "null", "", "127.0.0.1:5000", false },
    };
    for (auto const& c : casi)
        EXPECT_EQ(http::rifiuto_di_origine(c.metodo, c.origin, c.sito, c.host).has_value(), c.rifiutata)
            << c.metodo << " " << c.origin << " " << c.sito << " " << c.host;
}

TEST_F(ServerInProcesso, HookInOrdineIlPrimoCheRispondeChiude)
{
    std::vector<std::string> visti;
    // The hooks run on the server's worker threads, so the list they share needs a lock.
    std::mutex m;
    server->aggiungi_hook([&](http::Richiesta const& r) -> std::optional<http::Risposta> {
        std::lock_guard g(m);
        visti.push_back("primo " + r.percorso());
        // Only the presence of "blocca" matters, not its value. The second request lacks it and so
        // goes through both hooks.
        if (r.percorso() == "/static/app.js" && r.query("blocca"))
            return http::errore(401, "accesso richiesto");
        return std::nullopt;
    });
    server->aggiungi_hook([&](http::Richiesta const& r) -> std::optional<http::Risposta> {
        std::lock_guard g(m);
        visti.push_back("secondo " + r.percorso());
        return std::nullopt;
    });
    avvia();
    auto c = client();
    auto r = c.Get("/static/app.js?blocca=1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(Json::parse(r->body)["error"], "accesso richiesto");
    r = c.Get("/static/css/stile.css");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "body{}");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/css; charset=utf-8");
    // Three entries for two requests: the first hook answered the first request, so the second
    // hook never saw it.
    std::vector<std::string> const attesi
        = { "primo /static/app.js", "primo /static/css/stile.css", "secondo /static/css/stile.css" };
    EXPECT_EQ(visti, attesi);
}

TEST_F(ServerInProcesso, CorpiEErrori)
{
    avvia();
    auto c = client();
    struct Caso {
        std::string corpo;
        Json atteso;
    };
    // Text that is empty, unparsable or valid JSON but not an object reaches the handler as {},
    // and the request still succeeds with 200. The accented letter checks that UTF-8 survives the
    // way in and out.
    Caso const casi[] = {
        { R"({"a":"è"})", Json::parse(R"({"a":"è"})") },
        { "", Json::object() },
        { "{non json", Json::object() },
        { "[1,2,3]", Json::object() },
    };
    for (auto const& caso : casi) {
        auto r = c.Post("/api/eco/x%20y?q=1", caso.corpo, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        auto j = Json::parse(r->body);
        EXPECT_EQ(j["corpo"], caso.atteso) << caso.corpo;
        EXPECT_EQ(j["id"], "x y"); // the path arrives decoded
        EXPECT_EQ(j["q"], "1");
    }
    struct Errore {
        char const* percorso;
        int stato;
        char const* messaggio;
    };
    Errore const errori[] = {
        { "/api/guasto", 500, "record illeggibile" },
        { "/api/eccezione", 500, "errore interno del server" },
        { "/api/futuro", 404, "funzione non disponibile" },
        { "/api/sconosciuta", 404, "risorsa non trovata" },
        { "/static/../http_test.cpp", 404, "file non trovato" },
        { "/static/manca.js", 404, "file non trovato" },
    };
    for (auto const& e : errori) {
        auto r = c.Get(e.percorso);
        ASSERT_TRUE(r) << e.percorso;
        EXPECT_EQ(r->status, e.stato) << e.percorso;
        EXPECT_EQ(Json::parse(r->body)["error"], e.messaggio) << e.percorso;
    }
}

// Percent-encodes every character, as a client hiding a name would.
std::string codificato(std::string const& testo)
{
    static constexpr char CIFRE[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: where char is signed, a byte above 127 would give a negative
    // index into CIFRE. For example '/' is 0x2F, so its halves 2 and 15 give "%2F".
    for (unsigned char c : testo)
        out += { '%', CIFRE[c >> 4], CIFRE[c & 15] };
    return out;
}

TEST_F(ServerInProcesso, StaticiSoloFileDentroLaCartella)
{
    std::string const SEGRETO = "contenuto segreto";
    std::ofstream(radice / "segreto.txt") << SEGRETO;
    fs::create_symlink(radice / "segreto.txt", statici / "fuori.txt");
    // This link leads to the parent of the static folder, so one link serves both outcomes:
    // su/segreto.txt resolves outside and is refused, su/static/app.js resolves back inside and is
    // served.
    fs::create_directory_symlink(radice, statici / "su");
    fs::create_symlink(statici / "app.js", statici / "dentro.js");
    avvia();
    auto c = client();
    c.set_url_encode(false); // every spelling reaches the server as written
    std::string const assoluto = (radice / "segreto.txt").string();
    // The variants that add their own slash or %2F differ in how the absolute path follows the
    // prefix; substr(1) drops the path's leading slash because %2F already stands for it.
    std::string const rifiutati[] = {
        "/static/" + assoluto, // //tmp/...: an absolute path after the prefix
        "/static" + assoluto,
        "/static/" + codificato(assoluto),
        "/static/%2F" + assoluto.substr(1),
        "/static/../segreto.txt",
        "/static/css/../../segreto.txt",
        "/static/%2e%2e/segreto.txt",
        "/static/..%2fsegreto.txt",
        "/static/..%2Fsegreto.txt",
        "/static/..%5csegreto.txt",
        "/static/..\\segreto.txt",
        "/static/C:" + assoluto, // a drive letter
        "/static/C:%5C..%5Csegreto.txt",
        "/static/fuori.txt",      // a link to a file outside
        "/static/su/segreto.txt", // a link to a folder outside
        "/static/app.js%00.png",  // NUL
        "/static/./app.js",       // dot segments, even inside
        "/static/css/./stile.css",
        "/static/css%2Fstile.css", // an encoded slash, even inside
        "/static/css",             // not a regular file
        "/static/css/",
        "/static/",
    };
    for (auto const& percorso : rifiutati) {
        auto r = c.Get(percorso);
        ASSERT_TRUE(r) << percorso;
        EXPECT_EQ(r->status, 404) << percorso;
        // Checked besides the status, since a 404 that carried the file's text would still give it
        // away.
        EXPECT_EQ(r->body.find(SEGRETO), std::string::npos) << percorso;
    }
    struct Servito {
        char const* percorso;
        char const* corpo;
    };
    Servito const serviti[] = {
        { "/static/css/stile.css", "body{}" }, { "/static/dentro.js", "console.log(1)" }, // a link that stays inside
        { "/static/app.js?v=123", "console.log(1)" },
        { "/static/su/static/app.js", "console.log(1)" }, // out and back: resolved, it is inside
    };
    for (auto const& s : serviti) {
        auto r = c.Get(s.percorso);
        ASSERT_TRUE(r) << s.percorso;
        EXPECT_EQ(r->status, 200) << s.percorso;
        EXPECT_EQ(r->body, s.corpo) << s.percorso;
    }
}

TEST_F(ServerInProcesso, RichiesteLenteNonFermanoLeAltre)
{
    avvia();
    // std::launch::async forces a thread for each request; a deferred one would not start until
    // get(), and the count of fifty would never be reached. Fifty fits in the 128 default workers
    // with room for the fast request. It exceeds the 32 connections allowed per address, but
    // loopback is not counted.
    std::vector<std::future<int>> lente;
    for (int i = 0; i < 50; ++i)
        lente.push_back(std::async(std::launch::async, [this] {
            auto r = client().Get("/api/lento");
            return r ? r->status : 0;
        }));
    {
        std::unique_lock g(cancello.m);
        ASSERT_TRUE(cancello.cv.wait_for(g, std::chrono::minutes(1), [] { return cancello.dentro == 50; }))
            << cancello.dentro << " slow requests arrived";
    }
    // While fifty slow requests are being served, a fast one completes.
    auto r = client().Get("/api/veloce");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // A zero wait only polls. If a slow request had already finished, the fast reply would not
    // prove that the two were served side by side.
    int finite_prima = 0;
    for (auto& f : lente)
        if (f.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            ++finite_prima;
    EXPECT_EQ(finite_prima, 0);
    {
        // The flag changes under the mutex, so a handler cannot check it, find it false and then
        // miss the notification before it sleeps.
        std::lock_guard g(cancello.m);
        cancello.aperto = true;
    }
    cancello.cv.notify_all();
    for (auto& f : lente)
        EXPECT_EQ(f.get(), 200);
}

// A raw connection from loopback address `da`, which the server counts as
// another device; receives wait at most a minute.
struct Socket {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    Socket(char const* da, int porta)
    {
        timeval attesa { 60, 0 };
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &attesa, sizeof attesa);
        // The local port stays 0, so the system picks one; binding before connecting is what sets
        // the source address the server sees.
        sockaddr_in locale {}, server {};
        locale.sin_family = server.sin_family = AF_INET;
        ::inet_pton(AF_INET, da, &locale.sin_addr);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        server.sin_port = htons(static_cast<uint16_t>(porta));
        ::bind(s, reinterpret_cast<sockaddr*>(&locale), sizeof locale);
        ::connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server);
    }
    // The object owns its descriptor and a copy would close it a second time, so the tests keep it
    // in place or behind a unique_ptr.
    ~Socket() { ::close(s); }
    bool invia(std::string const& t) const
    {
        // Without MSG_NOSIGNAL, sending to a connection the server has closed could raise SIGPIPE
        // and end the test process; with it the call fails and this returns false. A partial send
        // counts as failure too.
        return ::send(s, t.data(), t.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(t.size());
    }
    // Whether the server ended the connection (without a reply); with
    // `subito`, only looked at, never waited for.
    bool chiusa(bool subito = false) const
    {
        char c;
        auto const n = ::recv(s, &c, 1, subito ? MSG_DONTWAIT : 0);
        // Zero means an orderly close and ECONNRESET an abrupt one. A byte received, a timeout or,
        // with `subito`, nothing to read yet all mean "not closed"; a byte received is consumed.
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    // Reads until the server closes, so the request should ask for "Connection: close"; on a
    // connection kept open this would return only after the receive timeout.
    std::string risposta() const
    {
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};

// A running server with the limits a test chooses, stopped when it goes out of scope. Whatever
// address and port the caller set are replaced, and imp.porta ends up holding the port really
// bound.
struct ServerLimitato {
    http::Impostazioni imp;
    std::unique_ptr<http::Server> server;
    std::thread filo;
    explicit ServerLimitato(http::Impostazioni i)
        : imp(std::move(i))
    {
        imp.indirizzo = "127.0.0.1";
        imp.porta = 0;
        server = std::make_unique<http::Server>(imp, ROTTE);
        EXPECT_TRUE(server->lega());
        imp.porta = server->porta();
        filo = std::thread([this] { server->servi(); });
    }
    ~ServerLimitato()
    {
        server->ferma();
        filo.join();
    }
};

// A request whose head comes a byte at a time is dropped at the head's
// deadline, however steadily the bytes come.
TEST(Limiti, TestaLentaChiusaAllaScadenza)
{
    http::Impostazioni imp;
    imp.secondi_intestazione = 1;
    ServerLimitato srv(imp);
    Socket lento("127.0.0.2", srv.imp.porta);
    // The last header has no line end, so the head stays incomplete and each "a" sent later only
    // lengthens that header's value.
    ASSERT_TRUE(lento.invia("GET /api/veloce HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lento: "));
    bool chiusa = false;
    // Three hundred bytes, one every tenth of a second: half a minute of a
    // head that never ends, far past the deadline.
    for (int i = 0; i < 300 && !chiusa; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The close may show on either side: as an end of stream when reading or as a failed send.
        chiusa = lento.chiusa(true) || !lento.invia("a");
    }
    EXPECT_TRUE(chiusa);
    // Whole requests go on being served.
    auto r = httplib::Client("127.0.0.1", srv.imp.porta).Get("/api/veloce");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// Past its workers and its queue the server closes new connections at once,
// and serves again once the workers are free.
TEST(Limiti, CodaPienaChiudeLeConnessioni)
{
    http::Impostazioni imp;
    // Two workers and two places in the queue take four connections, so the fifth is the first to
    // be turned away. Each comes from a different address, which leaves the per-address limit out
    // of it.
    imp.lavoratori = 2;
    imp.coda = 2;
    ServerLimitato srv(imp);
    auto& f = fermo();
    std::vector<std::unique_ptr<Socket>> occupate;
    auto richiesta = [&](char const* da) {
        auto s = std::make_unique<Socket>(da, srv.imp.porta);
        s->invia("GET /api/trattenuto HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return s;
    };
    // Both workers held by a request each.
    occupate.push_back(richiesta("127.0.0.2"));
    occupate.push_back(richiesta("127.0.0.3"));
    {
        std::unique_lock g(f.m);
        // Both requests must be inside the handler before more connect; otherwise one could still
        // occupy a place in the queue and the count of four would not hold.
        f.cv.wait(g, [&] { return f.dentro == 2; });
    }
    // Two wait in the queue; the next finds it full.
    occupate.push_back(richiesta("127.0.0.4"));
    occupate.push_back(richiesta("127.0.0.5"));
    auto const di_troppo = richiesta("127.0.0.6");
    // A blocking look, because the server may take a moment to close; if it never did, the receive
    // timeout would make this false.
    EXPECT_TRUE(di_troppo->chiusa());
    {
        std::lock_guard g(f.m);
        f.via = true;
        f.cv.notify_all();
    }
    // All four are answered, the two that waited in the queue included: they reach the handler
    // after via is set and do not block.
    for (auto const& s : occupate)
        EXPECT_NE(s->risposta().find("\"trattenuto\":true"), std::string::npos);
    auto r = httplib::Client("127.0.0.1", srv.imp.porta).Get("/api/veloce");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

} // namespace
