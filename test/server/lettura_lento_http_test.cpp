// Reading with an overloaded or silent provider, seen from outside: the
// retries and their waits as the fake provider sees them, and the time-out.
// Slow by nature (the real waits of 2 s and 4 s, and one 150 s time-out).
#include <gtest/gtest.h>

#include "test/server/lettura_prova.h"

namespace {

using prova_lettura::Banco;
using prova_lettura::Json;

// Scripts failing replies into the fake provider, asks the real server for one reading, then
// checks both the HTTP answer and the requests that reached the fake. Replies must be queued
// before `rileva` is called; since that call blocks until the server answers, the arrival times
// can be read straight after it. One test covers refusals that are retried with growing waits, the
// other a provider that stays silent past the time limit.
std::string nessun_motore_unico(std::string const& dettagli)
{
    return "nessun motore configurato \u00E8 riuscito a leggere il disegno (" + dettagli
        + "). Configura anche un altro motore nelle impostazioni per un fallback automatico. Riprova pi\u00F9 tardi.";
}

// Milliseconds between the arrivals of consecutive requests.
std::vector<long long> intervalli(Json const& ricevute)
{
    std::vector<long long> v;
    // Starting at 1 keeps `i - 1` in range: n arrivals give n - 1 waits, and none or one gives an
    // empty list. Arrivals at 100, 2150 and 6200 give 2050 and 4050.
    for (std::size_t i = 1; i < ricevute.size(); ++i)
        v.push_back(ricevute[i]["arrivo_ms"].get<long long>() - ricevute[i - 1]["arrivo_ms"].get<long long>());
    return v;
}

TEST(LetturaLenta, ServizioSovraccaricoRiprovatoDueVolteConAttesaCrescente)
{
    std::string const lineare = R"([{"tipo": "Lineare", "nominale": 10, "x_rel": 0.5, "y_rel": 0.5}])";
    struct Caso {
        std::string provider;
        std::vector<fake::Voce> copione;
        int stato;
        std::string errore;
    };
    const Caso casi[] = {
        { "anthropic", { fake::errore(529), fake::errore(429), fake::risposta(lineare) }, 200, "" },
        { "anthropic", { fake::errore(429), fake::errore(429), fake::errore(429) }, 502,
            nessun_motore_unico(R"(anthropic: Error code: 429 - {"type":"error","error":{"type":"rate_limit_error",)"
                                R"("message":"Number of request tokens has exceeded your per-minute rate limit"}})") },
        { "google", { fake::errore(503), fake::errore(503), fake::errore(503) }, 502,
            nessun_motore_unico(R"(google: Error code: 503 - {"error":{"code":503,"message":"The model is )"
                                R"(overloaded. Please try again later.","status":"UNAVAILABLE"}})") },
    };
    for (auto const& c : casi) {
        // A new fake and server for each case, so the unused fourth reply and the recorded
        // requests don't reach the next one. Only this provider gets a key, so there is no other
        // to fall back on.
        Banco b({ c.provider });
        auto id = b.lavoro({ { 40, 30 } });
        for (auto const& v : c.copione)
            b.fp.copione(c.provider, v);
        b.fp.copione(c.provider, fake::risposta(lineare)); // a fourth attempt would succeed
        auto r = b.rileva(id);
        ASSERT_EQ(r.stato, c.stato) << r.corpo;
        if (c.stato != 200) {
            EXPECT_EQ(r.json["error"], c.errore);
        }
        auto const ricevute = b.fp.ricevute();
        // Must stop the test here: the two waits indexed below exist only with three arrivals.
        ASSERT_EQ(ricevute.size(), 3u) << "three attempts at most";
        auto const attese = intervalli(ricevute);
        EXPECT_GE(attese[0], 2000);
        EXPECT_GE(attese[1], 4000);
        // Needed besides the two lower bounds, which a constant wait of 4 s would also satisfy.
        EXPECT_GT(attese[1], attese[0] + 1000) << "the second wait is the longer one";
    }
}

TEST(LetturaLenta, TempoScadutoSenzaRiprova)
{
    Banco b;
    auto id = b.lavoro({ { 40, 30 } });
    // The 200 s delay outlasts the server's 150 s. The prompt reply queued next would make a
    // second attempt succeed, so a 502 with one request shows there was none.
    b.fp.copione("anthropic", fake::risposta("[]", 200 * 1000));
    b.fp.copione("anthropic", fake::risposta("[]"));
    auto r = b.rileva(id);
    EXPECT_EQ(r.stato, 502);
    EXPECT_EQ(r.json["error"],
        "il servizio non ha risposto entro 150 secondi. Controlla la connessione internet di questo PC, o riprova "
        "pi\u00F9 tardi.");
    EXPECT_EQ(b.fp.ricevute().size(), 1u);
}

} // namespace
