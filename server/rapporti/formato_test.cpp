/*
 * Checks the report texts against exact expected results. Each test holds a table of cases and
 * runs through it with EXPECT_EQ, which goes on after a failure, so one run shows every wrong row.
 * Dimension records are built by one helper, or by hand where only the note matters. The rows lean
 * on the edges: ties in rounding, negative zero, exponent forms, missing values and words that
 * only resemble the warnings.
 */
#include "server/rapporti/formato.h"

#include <gtest/gtest.h>

namespace {

using rapporti::Json;

// The deviations go lower first, then upper. A nullptr argument becomes a JSON null, so the key is
// present but holds no number.
Json quota(char const* tipo, Json nominale, Json tinf, Json tsup)
{
    return Json { { "tipo", tipo }, { "nominale", nominale }, { "tol_inf", tinf }, { "tol_sup", tsup } };
}

TEST(Formato, NotazioneGenerale)
{
    struct Caso {
        double v;
        char const* atteso;
    };
    // The rows sit around the limits of the form: 123456 still fits six digits, 1234567 needs an
    // exponent, and 0.0001 is the last power of ten below one written without it.
    const Caso casi[] = {
        { 20.0, "20" },
        { 12.5, "12.5" },
        { 19.9, "19.9" },
        { 12.345678, "12.3457" },
        { 0.30000000000000004, "0.3" },
        { 1234567.0, "1.23457e+06" },
        { 123456.0, "123456" },
        { 999999.5, "1e+06" }, // rounds up into the exponent form
        { 0.0001, "0.0001" },
        { 0.00001234, "1.234e-05" },
        { -0.05, "-0.05" },
        { 0.125, "0.125" },
        { 1.0000005, "1" }, // exact value just below the tie
        { 2.5e-300, "2.5e-300" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(rapporti::notazione_generale(c.v), c.atteso) << c.v;
}

TEST(Formato, Nominale)
{
    struct Caso {
        Json quota;
        char const* atteso;
    };
    // A record without a nominal but with the drawing's text, which has to come back unchanged.
    Json rugosita = quota("Rugosità", nullptr, nullptr, 1.6);
    rugosita["testo_originale"] = "Ra 1.6";
    // 20.0 and the integer 20 must read alike, and the type is matched in any letter case. The
    // last row has neither a nominal nor a drawing text, so the result is empty.
    const Caso casi[] = {
        { quota("Diametro", 20.0, nullptr, nullptr), "\u00d820" },
        { quota("Diametro", 20, nullptr, nullptr), "\u00d820" },
        { quota("Lineare", 12.5, nullptr, nullptr), "12.5" },
        { quota("Lineare", 1234567.0, nullptr, nullptr), "1.23457e+06" },
        { quota("DIAMETRO esterno", 8, nullptr, nullptr), "\u00d88" },
        { rugosita, "Ra 1.6" },
        { quota("Planarità", nullptr, nullptr, 0.05), "" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(rapporti::formatta_nominale(c.quota), c.atteso) << c.quota.dump();
}

TEST(Formato, TolleranzaSingola)
{
    struct Caso {
        Json v;
        char const* atteso;
    };
    // All three zeros, the negative one included, must come out without a sign, while null gives
    // the empty text instead of "0".
    const Caso casi[] = {
        { 0, "0" },
        { 0.0, "0" },
        { -0.0, "0" },
        { nullptr, "" },
        { 0.021, "+0.021" },
        { 0.1, "+0.1" },
        { -0.05, "-0.05" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(rapporti::formatta_tolleranza(c.v), c.atteso) << c.v.dump();
}

TEST(Formato, Decimali)
{
    struct Caso {
        Json v;
        int atteso;
    };
    // 0.30000000000000004 counts as 0.3 because the decimals are taken after rounding to six
    // digits. 0.00001234 is 1.234e-05, so 3 + 5 = 8; 1234567 would give 5 - 6 and stops at 0.
    const Caso casi[] = {
        { nullptr, 0 },
        { 0.119, 3 },
        { 20, 0 },
        { 20.0, 0 },
        { 19.9, 1 },
        { 12.345678, 4 },
        { 0.30000000000000004, 1 },
        { -0.0065, 4 },
        { 0.00001234, 8 },
        { 1234567.0, 0 },
    };
    for (auto const& c : casi)
        EXPECT_EQ(rapporti::decimali(c.v), c.atteso) << c.v.dump();
}

TEST(Formato, NumeroItaliano)
{
    struct Caso {
        double v;
        int dec;
        char const* atteso;
    };
    // 1e21 lies beyond 64-bit integers and must still be written in full. The 20 decimals of 0.1
    // show that the digits come from the exact binary value, not from its short form.
    const Caso casi[] = {
        { 2.675, 2, "2,67" }, // its double lies below 2.675
        { 0.125, 2, "0,12" }, // an exact tie goes to even
        { 0.375, 2, "0,38" },
        { 2.5, 0, "2" },
        { 3.5, 0, "4" },
        { -0.001, 2, "\u22120,00" },
        { -0.0, 1, "\u22120,0" },
        { 19.9, 1, "19,9" },
        { 20, 3, "20,000" },
        { -12.5, 1, "\u221212,5" },
        { 1e21, 0, "1000000000000000000000" },
        { 0.1, 20, "0,10000000000000000555" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(rapporti::numero_it(c.v, c.dec), c.atteso) << c.v << " " << c.dec;
}

TEST(Formato, TolleranzaEIntervallo)
{
    struct Caso {
        Json quota;
        char const* tolleranza;
        char const* intervallo;
    };
    // A missing deviation reads as "0" and leaves the nominal as that limit. The decimals of the
    // interval follow the finest number: 20 with -0.0065 and 0.0065 gives four. A linear dimension
    // with a null nominal keeps its tolerance text but has no interval, whereas roughness and
    // parallelism show only a maximum.
    const Caso casi[] = {
        { quota("Lineare", 20, -0.1, 0.1), "\u00b10,1", "19,9 / 20,1" },
        { quota("Lineare", 20, 0, 0.2), "+0,2 / 0", "20,0 / 20,2" },
        { quota("Lineare", 100, nullptr, 0.2), "+0,2 / 0", "100,0 / 100,2" },
        { quota("Lineare", 20, -0.05, -0.02), "\u22120,02 / \u22120,05", "19,95 / 19,98" },
        { quota("Lineare", 20, -0.1, nullptr), "0 / \u22120,1", "19,9 / 20,0" },
        { quota("Diametro", 20, 0.0, 0.021), "+0,021 / 0", "20,000 / 20,021" },
        { quota("Diametro", 20, -0.02, -0.007), "\u22120,007 / \u22120,02", "19,980 / 19,993" },
        { quota("Lineare", 20, -0.2, 0.1), "+0,1 / \u22120,2", "19,8 / 20,1" },
        { quota("Lineare", 12.5, -0.1, 0.05), "+0,05 / \u22120,1", "12,40 / 12,55" },
        { quota("Lineare", 20, 0, 0), "0 / 0", "20 / 20" },
        { quota("Lineare", 20, -0.0065, 0.0065), "\u00b10,0065", "19,9935 / 20,0065" },
        { quota("Lineare", 20, nullptr, nullptr), "", "" },
        { quota("Lineare", nullptr, -0.1, 0.1), "\u00b10,1", "" },
        { quota("Rugosità", nullptr, nullptr, 3.2), "", "\u2264 3,2" },
        { quota("Rugosità", nullptr, nullptr, nullptr), "", "" },
        { quota("Parallelismo", nullptr, nullptr, 0.02), "", "\u2264 0,02" },
    };
    // Both texts are checked on the same record, because they treat a missing nominal or deviation
    // differently.
    for (auto const& c : casi) {
        EXPECT_EQ(rapporti::tolleranza_report(c.quota), c.tolleranza) << c.quota.dump();
        EXPECT_EQ(rapporti::intervallo_report(c.quota), c.intervallo) << c.quota.dump();
    }
}

TEST(Formato, TestoEsito)
{
    using misure::Esito;
    struct Caso {
        std::optional<Esito> esito;
        std::vector<int> fuori;
        int n_pezzi;
        char const* atteso;
    };
    // The second row names a failed piece but has only one in all, so the list is left out; the
    // third has one failed piece out of three and keeps it.
    const Caso casi[] = {
        { Esito::nok, { 2, 5 }, 6, "NON CONFORME (Pz 2, 5)" },
        { Esito::nok, { 1 }, 1, "NON CONFORME" },
        { Esito::nok, { 3 }, 3, "NON CONFORME (Pz 3)" },
        { Esito::ok, {}, 4, "OK" },
        { std::nullopt, {}, 4, "" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(rapporti::testo_esito(c.esito, c.fuori, c.n_pezzi), c.atteso);
}

TEST(Formato, NotaSenzaAvvisi)
{
    struct Caso {
        Json note;
        char const* atteso;
    };
    // The first two rows lose everything from the warning on, even the second line. "Illeggibile."
    // keeps its word, since that pattern respects letter case, and loses only the point. Inside
    // "sez. C , lato" the blank and comma stay because trimming touches only the ends.
    const Caso casi[] = {
        { "vista A; VERIFICARE \u00b1: letta una sola tolleranza", "vista A" },
        { "vista B verificare \u00b1\nseconda riga", "vista B" },
        { "ILLEGGIBILE", "" },
        { "Illeggibile.", "Illeggibile" },
        { "sez. C ILLEGGIBILE, lato", "sez. C , lato" },
        { "ILLEGGIBILEMENTE", "ILLEGGIBILEMENTE" },   // not the whole word
        { "\u00e8ILLEGGIBILE", "\u00e8ILLEGGIBILE" }, // a letter before it: not a word of its own
        { " -;, nota .", "nota" },
        { "\tnota\n", "\tnota\n" }, // other white space stays
        { "VERIFICARE senza segno", "VERIFICARE senza segno" },
        { nullptr, "" },
    };
    for (auto const& c : casi) {
        Json q = Json::object();
        // The null row leaves the key out altogether, so it covers a record without a note.
        if (!c.note.is_null())
            q["note"] = c.note;
        EXPECT_EQ(rapporti::nota_report(q), c.atteso) << c.note.dump();
    }
}

} // namespace
