/*
 * Checks the fake provider over real loopback HTTP, as a client would see it. Tests start their
 * own server on a free port, script it through the C++ methods or the control routes, send
 * requests with invia and compare the JSON that comes back. No state passes between tests, since
 * queues and records belong to the server object.
 */
#include "test/fake/fake_provider.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

using fake::Json;

struct Risposta {
    int stato = 0;
    Json corpo;
};

Risposta invia(
    fake::FakeProvider const& fp, std::string const& percorso, Json const& corpo, httplib::Headers intestazioni = {})
{
    httplib::Client c("127.0.0.1", fp.porta());
    auto r = c.Post(percorso.c_str(), intestazioni, corpo.dump(), "application/json");
    // A failed connection yields status 0 and a null body, so the caller's expectations fail
    // instead of the program crashing.
    if (!r)
        return {};
    return { r->status, Json::parse(r->body, nullptr, false) };
}

const std::string ANTHROPIC = "/v1/messages";
const std::string GOOGLE = "/v1beta/models/gemini-flash-latest:generateContent";
const httplib::Headers CHIAVE_A = { { "x-api-key", "k" } };
const httplib::Headers CHIAVE_G = { { "x-goog-api-key", "k" } };

TEST(FakeProvider, ErroriNelleFormeDeiProvider)
{
    struct Caso {
        std::string provider;
        int stato;
        std::string campo; // where the provider writes the error's kind
        std::string tipo;
    };
    const Caso casi[] = {
        { "anthropic", 529, "type", "overloaded_error" },
        { "anthropic", 429, "type", "rate_limit_error" },
        { "anthropic", 401, "type", "authentication_error" },
        { "google", 503, "status", "UNAVAILABLE" },
        { "google", 429, "status", "RESOURCE_EXHAUSTED" },
    };
    // A new server per case, so an entry left unused by one case cannot answer the next.
    for (auto const& c : casi) {
        fake::FakeProvider fp;
        fp.copione(c.provider, { c.stato, "", 0, {}, 0 });
        bool a = c.provider == "anthropic";
        auto r = invia(fp, a ? ANTHROPIC : GOOGLE, { { "model", "m" } }, a ? CHIAVE_A : CHIAVE_G);
        EXPECT_EQ(r.stato, c.stato) << c.provider;
        EXPECT_EQ(r.corpo["error"][c.campo], c.tipo) << c.provider;
        if (a)
            EXPECT_EQ(r.corpo["type"], "error");
        else
            EXPECT_EQ(r.corpo["error"]["code"], c.stato);
    }
}

TEST(FakeProvider, CodeDistintePerProviderPoiPredefinitoPoi500)
{
    fake::FakeProvider fp;
    fp.copione("anthropic", { 200, "uno", 0, {}, 0 });
    fp.copione("google", { 200, "due", 0, {}, 0 });
    auto a = invia(fp, ANTHROPIC, { { "model", "claude" } }, CHIAVE_A);
    EXPECT_EQ(a.corpo["content"][0]["text"], "uno");
    EXPECT_EQ(a.corpo["model"], "claude");
    auto g = invia(fp, GOOGLE, Json::object(), CHIAVE_G);
    EXPECT_EQ(g.corpo["candidates"][0]["content"]["parts"][0]["text"], "due");
    // The only Anthropic entry was used up above and no default is set yet, hence the 500.
    EXPECT_EQ(invia(fp, ANTHROPIC, Json::object(), CHIAVE_A).stato, 500);
    fp.predefinito({ 200, "[]", 0, {}, 0 });
    EXPECT_EQ(invia(fp, GOOGLE, Json::object(), CHIAVE_G).corpo["candidates"][0]["content"]["parts"][0]["text"], "[]");
}

TEST(FakeProvider, SenzaChiaveRifiutaSenzaConsumareIlCopione)
{
    fake::FakeProvider fp;
    fp.copione("anthropic", { 200, "ok", 0, {}, 0 });
    // The missing key must leave the queue alone: the next request can read "ok" only if the
    // single entry is still there.
    EXPECT_EQ(invia(fp, ANTHROPIC, Json::object()).stato, 401);
    EXPECT_EQ(invia(fp, ANTHROPIC, Json::object(), CHIAVE_A).corpo["content"][0]["text"], "ok");
}

TEST(FakeProvider, CopioneERicevuteViaHttp)
{
    fake::FakeProvider fp;
    auto s = invia(fp, "/__copione", { { "google", { { { "stato", 200 }, { "testo", "[1]" } } } } });
    EXPECT_EQ(s.stato, 200);
    invia(fp, GOOGLE, { { "contents", "x" } }, CHIAVE_G);
    httplib::Client c("127.0.0.1", fp.porta());
    auto r = c.Get("/__ricevute");
    ASSERT_TRUE(r);
    auto j = Json::parse(r->body);
    // Exactly one record, although the script was also sent by POST: control requests are not
    // recorded.
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["percorso"], GOOGLE);
    EXPECT_EQ(j[0]["intestazioni"]["x-goog-api-key"], "k");
    EXPECT_EQ(j[0]["corpo"]["contents"], "x");
    // Cleared over HTTP and checked through the C++ method, which shows that both work on the same
    // state.
    invia(fp, "/__azzera", Json::object());
    EXPECT_TRUE(fp.ricevute().empty());
}

} // namespace
