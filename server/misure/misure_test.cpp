/*
 * These tests pin how a measured value is read, judged against its dimension's tolerances and
 * counted in a job summary. They climb the same path as the code: number parsing first, then the
 * outcome of one entry, the outcome of a dimension over its pieces, and last the job totals. Most
 * are tables of cases run in a loop, and a failure in them usually prints the JSON of its case.
 * The small builders shape dimension and measurement records in memory, so no job has to be stored
 * and the tests share no changing state.
 */
#include "server/misure/misure.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using misure::Esito;
using misure::Json;

// Typed as optionals so that the tables can hold "no outcome" beside the two real ones and compare
// directly with what esito_misura and esito_complessivo give.
constexpr std::optional<Esito> OK = Esito::ok;
constexpr std::optional<Esito> NOK = Esito::nok;
constexpr std::optional<Esito> NESSUNO = std::nullopt;

TEST(NumeroRilevato, Grammatica)
{
    struct Caso {
        Json valore;
        std::optional<double> atteso;
    };
    double const inf = std::numeric_limits<double>::infinity();
    // The rows go from accepted forms to refused ones. Text is taken whole or not at all: "12,3
    // mm" gives nothing rather than 12.3. Overflow and underflow still count as numbers, so
    // "1e999" is infinity and not an empty result.
    const Caso casi[] = {
        { nullptr, std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "20", 20.0 },
        { "20,05", 20.05 },
        { "  20.05\t", 20.05 },
        { "-0,5", -0.5 },
        { "+3", 3.0 },
        { ",5", 0.5 },
        { "5.", 5.0 },
        { "1e3", 1000.0 },
        { "1,5E-2", 0.015 },
        { "2e+1", 20.0 },
        { 12.5, 12.5 },
        { 7, 7.0 },
        { "1e999", inf },
        { "-1e999", -inf },
        { "1e-999", 0.0 },
        { "12,3 mm", std::nullopt }, // a unit
        { "1.234,5", std::nullopt }, // thousands separator: 1.234.5
        { "1,234,5", std::nullopt },
        { "12 13", std::nullopt }, // two numbers
        { "12-13", std::nullopt },
        { "abc", std::nullopt },
        { "inf", std::nullopt },
        { "nan", std::nullopt },
        { "0x1A", std::nullopt },
        { ".", std::nullopt },
        { "-", std::nullopt },
        { "+-3", std::nullopt },
        { "--3", std::nullopt },
        { "1e", std::nullopt },
        { "1e+", std::nullopt },
        { "e5", std::nullopt },
        { "1_000", std::nullopt },
        { "١٢", std::nullopt }, // non-ASCII digits
        { true, std::nullopt },
        { Json::array({ 1 }), std::nullopt },
    };
    for (auto const& c : casi) {
        auto const v = misure::numero_rilevato(c.valore);
        // Stops the test on a mismatch, because the comparison below dereferences both optionals
        // and is guarded by v alone.
        ASSERT_EQ(v.has_value(), c.atteso.has_value()) << c.valore.dump();
        if (v) {
            // Exact equality is meant: parsing must give the same double as the literal, and
            // infinity compares equal to itself where a difference would give NaN.
            EXPECT_EQ(*v, *c.atteso) << c.valore.dump();
        }
    }
}

TEST(NumeroRilevato, NegativoCheSiAnnullaTieneIlSegno)
{
    auto const v = misure::numero_rilevato("-1e-999");
    ASSERT_TRUE(v);
    // Negative zero compares equal to zero, so only the sign bit can show that the minus survived
    // the underflow.
    EXPECT_TRUE(std::signbit(*v));
}

// A null argument is stored as a member with value null, not left out, so these cases exercise the
// null form of a missing nominal or tolerance.
Json quota(char const* tipo, Json nominale, Json tinf, Json tsup)
{
    return Json { { "id", "q1" }, { "tipo", tipo }, { "nominale", nominale }, { "tol_inf", tinf },
        { "tol_sup", tsup } };
}

// Here null leaves the key out, unlike in quota. An entry without "rilevato" and one whose
// "rilevato" is an empty string are therefore different inputs, and both appear in the tables.
Json misura_di(Json rilevato, Json manuale = nullptr)
{
    Json m = Json::object();
    if (!rilevato.is_null())
        m["rilevato"] = rilevato;
    if (!manuale.is_null())
        m["esito_manuale"] = manuale;
    return m;
}

TEST(EsitoMisura, Regole)
{
    struct Caso {
        Json quota;
        Json misura;
        std::optional<Esito> atteso;
    };
    // Limits 19.9 to 20.1. The rows around them also pin the margin: 5e-10 beyond a limit still
    // passes, 2e-9 beyond it does not.
    Json const simmetrica = quota("Lineare", 20, -0.1, 0.1);
    // The absent lower tolerance counts as zero, which gives 20 to 20.2. That is why 19.99 is NOK
    // instead of being unbounded below.
    Json const solo_sup = quota("Lineare", 20, nullptr, 0.2);
    Json const libera = quota("Lineare", 20, nullptr, nullptr);
    Json const rugosita = quota("Rugosità", nullptr, nullptr, 3.2);
    Json const rugosita_senza = quota("Rugosità", nullptr, nullptr, nullptr);
    // If the nominal counted, the range would be -5 to 5.05 and 0.06 would pass. The expected NOK
    // shows that 0.05 is used as the limit itself.
    Json const planarita = quota("Planarità", 5, -10, 0.05); // nominal and tol_inf play no part
    Json const senza_nominale = quota("Lineare", nullptr, -0.1, 0.1);
    const Caso casi[] = {
        { simmetrica, misura_di("19.9"), OK },
        { simmetrica, misura_di("20.1"), OK },
        { simmetrica, misura_di("19.8999999995"), OK },
        { simmetrica, misura_di("20.1000000005"), OK },
        { simmetrica, misura_di("19.899"), NOK },
        { simmetrica, misura_di("19.899999998"), NOK },
        { simmetrica, misura_di("20.1001"), NOK },
        { simmetrica, misura_di("20.100000002"), NOK },
        { simmetrica, misura_di("20,05"), OK },
        { simmetrica, misura_di("  20.05  "), OK },
        { simmetrica, misura_di("20,05 mm"), NESSUNO },
        { simmetrica, misura_di(""), NESSUNO },
        { simmetrica, Json::object(), NESSUNO },
        { simmetrica, misura_di("20", "NOK"), NOK },
        { simmetrica, misura_di("25", "OK"), OK },
        { simmetrica, misura_di(nullptr, "OK"), OK },
        { simmetrica, misura_di("25", "NO"), NOK }, // not a manual outcome: the value decides
        { simmetrica, misura_di("25", "ok"), NOK }, // only the exact upper-case texts
        { solo_sup, misura_di("20"), OK },
        { solo_sup, misura_di("20.2"), OK },
        { solo_sup, misura_di("19.99"), NOK },
        { solo_sup, misura_di("20.21"), NOK },
        { libera, misura_di("20"), NESSUNO },
        { libera, misura_di("20", "OK"), OK },
        { senza_nominale, misura_di("20"), NESSUNO },
        { rugosita, misura_di("3.2"), OK },
        { rugosita, misura_di("3.2000000005"), OK },
        { rugosita, misura_di("3.3"), NOK },
        { rugosita, misura_di("0"), OK },
        { rugosita_senza, misura_di("1"), NESSUNO },
        { rugosita_senza, misura_di("1", "NOK"), NOK },
        { planarita, misura_di("0.05"), OK },
        { planarita, misura_di("-20"), OK },
        { planarita, misura_di("0.06"), NOK },
        { quota("Lineare", 20, -0.1, 0.1), misura_di(20.0), OK },
    };
    for (auto const& c : casi)
        EXPECT_EQ(misure::esito_misura(c.quota, c.misura), c.atteso) << c.quota.dump() << " " << c.misura.dump();
}

// Builds a dimension with limits 19.9 to 20.1 whose list position i becomes piece key i + 1. A
// null slot writes no key, which is how a piece not yet measured looks.
Json con_pezzi(std::vector<Json> misure_pezzi)
{
    Json q = quota("Lineare", 20, -0.1, 0.1);
    q["misure"] = Json::object();
    for (std::size_t i = 0; i < misure_pezzi.size(); ++i)
        if (!misure_pezzi[i].is_null())
            q["misure"][std::to_string(i + 1)] = misure_pezzi[i];
    return q;
}

TEST(EsitoComplessivo, TrePezzi)
{
    Json const ok = misura_di("20");
    Json const nok = misura_di("21");
    struct Caso {
        Json quota;
        int n_pezzi;
        std::optional<Esito> esito;
        std::vector<int> fuori;
    };
    // One NOK settles the dimension even while other pieces are missing, whereas OK needs each
    // counted piece to be OK. Otherwise the outcome stays empty.
    const Caso casi[] = {
        { con_pezzi({ ok, nok, nullptr }), 3, NOK, { 2 } },
        { con_pezzi({ ok, ok, ok }), 3, OK, {} },
        { con_pezzi({ ok, nullptr, ok }), 3, NESSUNO, {} },
        { con_pezzi({ nok, ok, nok }), 3, NOK, { 1, 3 } },
        { con_pezzi({ ok, ok, nok }), 2, OK, {} }, // piece 3 is beyond the count
        { con_pezzi({ ok }), 2, NESSUNO, {} },
    };
    for (auto const& c : casi) {
        auto const r = misure::esito_complessivo(c.quota, c.n_pezzi);
        EXPECT_EQ(r.esito, c.esito) << c.quota.dump();
        EXPECT_EQ(r.pezzi_fuori, c.fuori) << c.quota.dump();
    }
}

TEST(Misurata, ValoreSenzaTolleranzaContaMaSenzaEsito)
{
    struct Caso {
        Json quota;
        bool misurata;
    };
    // A readable value counts as measured even with no tolerance to judge it. A manual outcome
    // counts without any value, while unreadable or empty text does not.
    Json libera = quota("Lineare", 20, nullptr, nullptr);
    libera["misure"] = { { "1", misura_di("20,1") } };
    Json testo = quota("Lineare", 20, -0.1, 0.1);
    testo["misure"] = { { "1", misura_di("circa 20") } };
    Json manuale = quota("Filettatura", nullptr, nullptr, nullptr);
    manuale["misure"] = { { "1", misura_di(nullptr, "NOK") } };
    Json vuota = quota("Lineare", 20, -0.1, 0.1);
    vuota["misure"] = { { "1", misura_di("") } };
    const Caso casi[] = {
        { libera, true },
        { testo, false },
        { manuale, true },
        { vuota, false },
        { quota("Lineare", 20, -0.1, 0.1), false },
    };
    for (auto const& c : casi)
        EXPECT_EQ(misure::misurata(c.quota, 1), c.misurata) << c.quota.dump();
}

TEST(Misura, PezzoComeNumeroOTesto)
{
    Json q = con_pezzi({ misura_di("20"), misura_di("21") });
    EXPECT_EQ(misure::misura(q, 2)["rilevato"], "21");
    // The piece may come as a number or as its decimal text; both must reach the same entry.
    EXPECT_EQ(misure::misura(q, Json("2"))["rilevato"], "21");
    // A piece without an entry and a dimension without "misure" both give an empty object, so
    // callers need no separate test for absence.
    EXPECT_EQ(misure::misura(q, 3), Json::object());
    EXPECT_EQ(misure::misura(quota("Lineare", 1, 0, 0), 1), Json::object());
}

TEST(Riepilogo, ContaMisureENok)
{
    Json lavoro = {
        { "id", "ab" },
        { "nome", "pezzo.pdf" },
        { "creato", 1.5 },
        { "aggiornato", 2.5 },
        { "n_pezzi", 3 },
        { "meta", { { "cliente", "Rossi" } } },
        { "quote", Json::array() },
    };
    // The count of 3 measured comes from the two values here plus the manual outcome of piece 3 in
    // q2. The 2 NOK are the 25 and that same manual outcome.
    Json q1 = con_pezzi({ misura_di("20"), misura_di("25") }); // one value, one NOK
    Json q2 = quota("Filettatura", nullptr, nullptr, nullptr);
    q2["misure"] = { { "3", misura_di(nullptr, "NOK") }, { "4", misura_di(nullptr, "NOK") } }; // piece 4 not counted
    lavoro["quote"] = { q1, q2, quota("Lineare", 1, 0, 0), quota("Lineare", 2, 0, 0) };
    Json const r = misure::riepilogo_lavoro(lavoro);
    // Four dimensions by three pieces make 12 expected measurements, whether filled or not. Fields
    // absent from the job take their defaults: "in_corso", null or empty text.
    Json const atteso = {
        { "id", "ab" },
        { "nome", "pezzo.pdf" },
        { "aggiornato", 2.5 },
        { "creato", 1.5 },
        { "stato", "in_corso" },
        { "concluso_il", nullptr },
        { "cliente", "Rossi" },
        { "commessa", "" },
        { "codice", "" },
        { "n_quote", 4 },
        { "n_pezzi", 3 },
        { "n_misure", 12 },
        { "n_rilevate", 3 },
        { "n_nok", 2 },
    };
    EXPECT_EQ(r, atteso);
}

} // namespace
