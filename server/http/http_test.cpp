#include "server/http/http.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <httplib.h>
#include <gtest/gtest.h>

#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using comune::Json;

http::Risposta eco(http::Richiesta const& r)
{
    return http::json({ { "id", r.parametro("id") }, { "corpo", r.corpo() }, { "q", r.query("q").value_or("-") } });
}

http::Risposta lento(http::Richiesta const&)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return http::json({ { "lento", true } });
}

http::Risposta veloce(http::Richiesta const&) { return http::json({ { "veloce", true } }); }

http::Risposta guasto(http::Richiesta const&) { throw comune::Fallimento({ 500, "record illeggibile" }); }

http::Risposta eccezione(http::Richiesta const&) { throw std::runtime_error("segreto interno"); }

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
        statici = fs::temp_directory_path() / ("http-statici-" + comune::esadecimale_casuale(4));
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
        fs::remove_all(statici);
    }

    httplib::Client client() const { return httplib::Client("127.0.0.1", porta); }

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
    std::vector<std::string> const attesi = {
        "primo /static/app.js", "primo /static/css/stile.css", "secondo /static/css/stile.css"
    };
    EXPECT_EQ(visti, attesi);
}

TEST_F(ServerInProcesso, CorpiEErrori)
{
    avvia();
    auto c = client();
    struct Caso { std::string corpo; Json atteso; };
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
    struct Errore { char const* percorso; int stato; char const* messaggio; };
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

TEST_F(ServerInProcesso, RichiesteLenteNonFermanoLeAltre)
{
    avvia();
    std::vector<std::future<int>> lente;
    for (int i = 0; i < 50; ++i)
        lente.push_back(std::async(std::launch::async, [this] {
            auto r = client().Get("/api/lento");
            return r ? r->status : 0;
        }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // While fifty slow requests are in flight, a fast one completes before any of them.
    auto r = client().Get("/api/veloce");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    int finite_prima = 0;
    for (auto& f : lente)
        if (f.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            ++finite_prima;
    EXPECT_EQ(finite_prima, 0);
    for (auto& f : lente)
        EXPECT_EQ(f.get(), 200);
}

} // namespace
