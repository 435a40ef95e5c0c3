#include "server/http/http.h"

#include <atomic>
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

http::Risposta eco(http::Richiesta const& r)
{
    return http::json({ { "id", r.parametro("id") }, { "corpo", r.corpo() }, { "q", r.query("q").value_or("-") } });
}

// The slow requests: each counts itself in and then waits until the test
// lets them all go (a minute at most, so that a failing test cannot hang).
struct Cancello {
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
    cancello.cv.wait_for(g, std::chrono::minutes(1), [] { return cancello.aperto; });
    return http::json({ { "lento", true } });
}

http::Risposta veloce(http::Richiesta const&)
{
    return http::json({ { "veloce", true } });
}

http::Risposta guasto(http::Richiesta const&)
{
    throw comune::Fallimento({ 500, "record illeggibile" });
}

http::Risposta eccezione(http::Richiesta const&)
{
    throw std::runtime_error("segreto interno");
}

constexpr http::Rotta ROTTE[] = {
    { "POST", "/api/eco/<id>", http::Accesso::libero, eco },
    { "GET", "/api/lento", http::Accesso::libero, lento },
    { "GET", "/api/veloce", http::Accesso::libero, veloce },
    { "GET", "/api/guasto", http::Accesso::libero, guasto },
    { "GET", "/api/eccezione", http::Accesso::libero, eccezione },
    { "GET", "/api/futuro", http::Accesso::libero, nullptr },
};

class ServerInProcesso : public ::testing::Test {
protected:
    void SetUp() override
    {
        radice = fs::temp_directory_path() / ("http-statici-" + comune::esadecimale_casuale(4));
        statici = radice / "static";
        fs::create_directories(statici / "css");
        std::ofstream(statici / "app.js") << "console.log(1)";
        std::ofstream(statici / "css" / "stile.css") << "body{}";
        porta = prova::porta_libera();
        server = std::make_unique<http::Server>(http::Impostazioni { "127.0.0.1", porta, statici.string() }, ROTTE);
    }

    void avvia()
    {
        ASSERT_TRUE(server->lega());
        filo = std::thread([this] { server->servi(); });
    }

    void TearDown() override
    {
        server->ferma();
        if (filo.joinable())
            filo.join();
        fs::remove_all(radice);
    }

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
    EXPECT_FALSE(http::corrisponde("/api/lavori/<lavoro_id>", "/api/lavori/abc/quote"));
    EXPECT_FALSE(http::corrisponde("/api/lavori/<lavoro_id>", "/api/lavori/"));
    EXPECT_FALSE(http::corrisponde("/api/lavori", "/api/lavori/x"));
    EXPECT_TRUE(http::corrisponde("/", "/"));
    EXPECT_EQ(http::corrisponde("/api/assistenza/<nome>", "/api/assistenza/a b.zip")->at("nome"), "a b.zip");
}

TEST_F(ServerInProcesso, HookInOrdineIlPrimoCheRispondeChiude)
{
    std::vector<std::string> visti;
    std::mutex m;
    server->aggiungi_hook([&](http::Richiesta const& r) -> std::optional<http::Risposta> {
        std::lock_guard g(m);
        visti.push_back("primo " + r.percorso());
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
    for (unsigned char c : testo)
        out += { '%', CIFRE[c >> 4], CIFRE[c & 15] };
    return out;
}

TEST_F(ServerInProcesso, StaticiSoloFileDentroLaCartella)
{
    std::string const SEGRETO = "contenuto segreto";
    std::ofstream(radice / "segreto.txt") << SEGRETO;
    fs::create_symlink(radice / "segreto.txt", statici / "fuori.txt");
    fs::create_directory_symlink(radice, statici / "su");
    fs::create_symlink(statici / "app.js", statici / "dentro.js");
    avvia();
    auto c = client();
    c.set_url_encode(false); // every spelling reaches the server as written
    std::string const assoluto = (radice / "segreto.txt").string();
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
    int finite_prima = 0;
    for (auto& f : lente)
        if (f.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            ++finite_prima;
    EXPECT_EQ(finite_prima, 0);
    {
        std::lock_guard g(cancello.m);
        cancello.aperto = true;
    }
    cancello.cv.notify_all();
    for (auto& f : lente)
        EXPECT_EQ(f.get(), 200);
}

} // namespace
