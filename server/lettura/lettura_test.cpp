/*
 * Checks the steps of a reading one by one: which types go without a nominal, how failures are
 * classified and retried, how a model's reply is cleaned and parsed, how JSON is posted, and how
 * edited dimensions are merged with the saved ones. Failures travel as plain texts, so the wording
 * the client tests expect ("Request timed out.", "Connection error: ", "Error code: 400 - ") is
 * the wording the retry and classification tests start from. The client tests talk to a scripted
 * fake server, or to a port that refuses connections.
 */
#include "server/lettura/lettura.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/lettura/interno.h"
#include "test/fake/fake_provider.h"

namespace {

using lettura::Guasto;
using lettura::Risultato;

TEST(Lettura, TipiSenzaNominaleSonoFinituraETolleranzeGeometriche)
{
    struct Caso {
        std::string_view tipo;
        bool senza;
    };
    const Caso casi[] = {
        { "Lineare", false }, { "Smusso", false }, { "Filettatura", false }, { "Rugosit\u00E0", true },
        { "Planarit\u00E0", true }, { "Oscillazione", true }, { "rugosit\u00E0", false }, // names compare exactly
        { "Rugosita\u0300", false }, // a decomposed accent is another name
    };
    for (auto const& c : casi)
        EXPECT_EQ(catalogo::senza_nominale(c.tipo), c.senza) << c.tipo;
    // Pins the first and last entries as well, so a reordered list fails here even when every
    // lookup above still passes.
    EXPECT_EQ(catalogo::TIPI_SENZA_NOMINALE.front(), "Rugosit\u00E0");
    EXPECT_EQ(catalogo::TIPI_SENZA_NOMINALE.back(), "Oscillazione");
}

// A call that fails with the given texts in turn, then succeeds.
struct Copione {
    std::vector<std::string> guasti;
    int chiamate = 0;
    Risultato<std::string> operator()()
    {
        // The index is taken before the count goes up, so the texts are handed out from the first
        // to the last, one per call.
        if (chiamate < static_cast<int>(guasti.size()))
            return Guasto { guasti[chiamate++] };
        // The success is counted too: a list of two texts ends with 3 calls, an empty one with 1.
        ++chiamate;
        return std::string("[]");
    }
};

// The arguments 3 and 2 passed below are the most attempts and the first wait, which then doubles.
// Three 429 failures therefore give 3 calls but only the waits 2 and 4, as none follows the last
// attempt. A failure that is not retriable ends after 1 call with no wait.
TEST(Lettura, RiprovaSoloSuiGuastiRitentabiliConAttesaCrescente)
{
    std::string const sovraccarico = R"(Error code: 529 - {"type":"error","error":{"type":"overloaded_error"}})";
    struct Caso {
        std::vector<std::string> guasti;
        int chiamate;
        std::vector<double> attese;
        bool riuscita;
    };
    const Caso casi[] = {
        { {}, 1, {}, true },
        { { sovraccarico }, 2, { 2 }, true },
        { { "Error code: 429 - rate", "Error code: 429 - rate", "Error code: 429 - rate" }, 3, { 2, 4 }, false },
        { { "Error code: 503 - UNAVAILABLE", "RATE LIMIT reached" }, 3, { 2, 4 }, true },
        { { "Error code: 401 - invalid x-api-key" }, 1, {}, false },
        { { "Request timed out." }, 1, {}, false }, // one attempt already took the whole time limit
        { { "Connection error: Couldn't connect to server" }, 1, {}, false },
    };
    for (auto const& c : casi) {
        Copione copione { c.guasti };
        // The waits are recorded here instead of slept, so the test takes no real time.
        std::vector<double> attese;
        // Passed by reference, so that the calls are counted in this object and not in a copy that
        // the callee might keep.
        auto r = lettura::interno::chiama_con_retry(std::ref(copione), 3, 2, [&](double s) { attese.push_back(s); });
        EXPECT_EQ(copione.chiamate, c.chiamate) << testing::PrintToString(c.guasti);
        EXPECT_EQ(attese, c.attese) << testing::PrintToString(c.guasti);
        // Stops the test on a mismatch, since the error read below exists only in a failed result.
        ASSERT_EQ(r.ok(), c.riuscita);
        if (!r.ok()) {
            // The last text is the right one to expect because each failing case uses up its whole
            // list; a case with texts left over would need another check.
            EXPECT_EQ(r.errore().testo, c.guasti.back()); // the last failure, unchanged
        }
    }
}

// The two answers differ on timeouts, which are temporary but not worth another attempt at once.
// No row is retriable without being temporary too, and mixed case such as "Rate Limit" or
// "TIMEOUT" must still match.
TEST(Lettura, GuastiTemporanei)
{
    struct Caso {
        std::string testo;
        bool ritentabile;
        bool temporaneo;
    };
    const Caso casi[] = {
        { "Error code: 529 - Overloaded", true, true },
        { "503 UNAVAILABLE", true, true },
        { "Error code: 429 - RESOURCE_EXHAUSTED", true, true },
        { "Rate Limit", true, true },
        { "Request timed out.", false, true },
        { "Read TIMEOUT", false, true },
        { "Error code: 401 - invalid x-api-key", false, false },
        { "risposta non in formato JSON valido", false, false },
    };
    for (auto const& c : casi) {
        EXPECT_EQ(lettura::interno::errore_e_ritentabile(Guasto { c.testo }), c.ritentabile) << c.testo;
        EXPECT_EQ(lettura::interno::errore_e_temporaneo(Guasto { c.testo }), c.temporaneo) << c.testo;
    }
}

TEST(Lettura, RecintoTolto)
{
    struct Caso {
        std::string testo;
        std::string atteso;
    };
    // The opening and closing marks are handled apart: with "Ecco:" in front the opening fence
    // stays, yet the closing one goes. In the fifth row one labelled fence and then one bare fence
    // leave the front, and three of the six closing marks leave the end. Unicode blanks around the
    // text are trimmed like plain ones.
    const Caso casi[] = {
        { "```json\n[1]\n```", "[1]" },
        { "  ```\n[1]\n```\n", "[1]" },
        { "```JSON\n[1]\n```", "JSON\n[1]" }, // the label is removed only in lower case
        { "Ecco:\n```json\n[1]\n```", "Ecco:\n```json\n[1]" },
        { "```json```json[1]``````", "json[1]```" }, // each mark at most once
        { "\u00A0```json [1] ```\u3000", "[1]" },
        { "[1]", "[1]" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(lettura::interno::senza_recinto(c.testo), c.atteso) << c.testo;
}

TEST(Lettura, PosizioniNumeriche)
{
    struct Caso {
        lettura::Json valore;
        std::optional<double> atteso;
    };
    // Text counts as a number only when the whole of it is one, apart from blanks around it. "nan"
    // is refused although common parsers accept it, and an empty text gives no value rather than
    // 0.
    const Caso casi[] = {
        { 0.5, 0.5 },
        { 1, 1.0 },
        { " 0.25 ", 0.25 },
        { "1e-1", 0.1 },
        { "abc", std::nullopt },
        { "0.5x", std::nullopt },
        { "", std::nullopt },
        { nullptr, std::nullopt },
        { lettura::Json::array({ 0.5 }), std::nullopt },
        { "nan", std::nullopt },
    };
    for (auto const& c : casi)
        EXPECT_EQ(lettura::interno::numero(c.valore), c.atteso) << c.valore.dump();
}

// Covers three ways a post fails: no answer in time, a refusal that repeats the key, and a key
// holding a line break. The first two take their replies from the fake in the order queued, so the
// calls must keep that order.
TEST(Lettura, ClientTempoScadutoENessunaChiaveNeiGuasti)
{
    fake::FakeProvider fp;
    std::string const chiave = "sk-segretissima-123";
    fake::Voce eco = fake::errore(400);
    // The refusal echoes the key back, which is what makes the masking below observable.
    eco.corpo = lettura::Json { { "error", "chiave rifiutata: " + chiave } };
    fp.copione("anthropic", fake::risposta("[]", 2000));
    fp.copione("anthropic", eco);
    lettura::interno::Intestazioni const intestazioni = { { "x-api-key", chiave } };
    auto const url = fp.url() + "/v1/messages";

    // The limit of 300 runs out before the reply queued with 2000 arrives; the later calls allow
    // 5000.
    auto scaduta = lettura::interno::invia_json(url, intestazioni, "{}", 300, chiave);
    ASSERT_FALSE(scaduta.ok());
    EXPECT_EQ(scaduta.errore().testo, "Request timed out.");

    auto rifiutata = lettura::interno::invia_json(url, intestazioni, "{}", 5000, chiave);
    ASSERT_FALSE(rifiutata.ok());
    EXPECT_EQ(rifiutata.errore().testo, R"(Error code: 400 - {"error":"chiave rifiutata: ***"})");

    auto a_capo = lettura::interno::invia_json(url, { { "x-api-key", "k\r\nX-Altro: 1" } }, "{}", 5000, "");
    ASSERT_FALSE(a_capo.ok());
    // Both requests counted are the earlier calls, the timed-out one included.
    EXPECT_EQ(fp.ricevute().size(), 2u); // a key that would split the header is never sent
}

TEST(Lettura, ClientNessunServizioInAscolto)
{
    // A port bound and never listened on refuses connections, and no other
    // program can take it meanwhile (a port freed by a closed server can be
    // taken by another test's server running beside this one).
    int const presa = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(presa, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which.
    sockaddr_in indirizzo {};
    indirizzo.sin_family = AF_INET;
    indirizzo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t lunghezza = sizeof indirizzo;
    ASSERT_EQ(::bind(presa, reinterpret_cast<sockaddr*>(&indirizzo), sizeof indirizzo), 0);
    ASSERT_EQ(::getsockname(presa, reinterpret_cast<sockaddr*>(&indirizzo), &lunghezza), 0);
    // The port comes back in network byte order and must be converted before it goes into the URL.
    int const porta = ntohs(indirizzo.sin_port);
    auto r = lettura::interno::invia_json(
        "http://127.0.0.1:" + std::to_string(porta) + "/v1/messages", {}, "{}", 5000, "");
    ASSERT_FALSE(r.ok());
    // Only the prefix is checked, as what follows it describes the system's own failure.
    EXPECT_TRUE(r.errore().testo.starts_with("Connection error: ")) << r.errore().testo;
    EXPECT_FALSE(lettura::interno::errore_e_temporaneo(r.errore()));
    ::close(presa);
}

// Without the right to delete, a saved dimension missing from the arriving list is put back; with
// it, the arriving list stands as it is.
TEST(Lettura, OperatoreNonCancellaQuote)
{
    auto q = [](char const* id) { return lettura::Json { { "id", id }, { "tipo", "Lineare" } }; };
    lettura::Json const salvate = { q("a"), q("b"), q("c"), q("d") };
    struct Caso {
        lettura::Json arrivate;
        bool puo_cancellare;
        std::vector<std::string> ordine;
    };
    // In the second row "a" and "b" return before "c", and "d" comes right after it, ahead of the
    // new "x". The empty lists are spelled Json::array() because bare braces would give a null
    // value.
    const Caso casi[] = {
        { { q("a"), q("c"), q("d") }, false, { "a", "b", "c", "d" } }, // back at its former place
        { { q("c"), q("x") }, false, { "a", "b", "c", "d", "x" } },
        { { q("d"), q("c"), q("b"), q("a") }, false, { "d", "c", "b", "a" } }, // reordering is allowed
        { lettura::Json::array(), false, { "a", "b", "c", "d" } },
        { { q("a"), q("c"), q("d") }, true, { "a", "c", "d" } },
        { lettura::Json::array(), true, {} },
    };
    for (auto const& c : casi) {
        std::vector<std::string> ordine;
        for (auto const& r : lettura::interno::unisci_quote(salvate, c.arrivate, c.puo_cancellare))
            ordine.push_back(r["id"]);
        EXPECT_EQ(ordine, c.ordine) << c.arrivate.dump() << " " << c.puo_cancellare;
    }
}

} // namespace

namespace {

// The model's text out of a Google reply: a part marked "thought": true is
// left out; a mark of another type (a malformed reply) is no thought, and
// no failure.
TEST(RispostaGoogle, PensieriLasciatiFuori)
{
    // The texts of the kept parts are joined with nothing between them: "[1" and ",2]" make
    // "[1,2]".
    auto const t = lettura::interno::testo_google(R"({"candidates": [{"content": {"parts": [
        {"text": "pensiero", "thought": true}, {"text": "[1", "thought": "sì"}, {"text": ",2]", "thought": false}
    ]}}]})");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, "[1,2]");
}

} // namespace
