/*
 * Checks how tolerances are computed, prepared, flagged and reported, by running the public
 * functions of tolleranze on small JSON values. Most tests walk a table of cases: each input is
 * parsed afresh, passed to the function and compared with the expected outcome, and the input is
 * printed on failure. No state passes from one case to the next, so rows can be added or moved
 * freely. The expected numbers come from the norme lookups themselves, so a change in those tables
 * shows up here too.
 */
#include "server/tolleranze/tolleranze.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using comune::Json;

// Spelt out again because the constant in tolleranze.cpp sits in an unnamed namespace and cannot
// be reached from here; a change of wording must be made in both, and in the "lato A" case below.
constexpr char const* AVVISO = "VERIFICARE ±: letta una sola tolleranza, controlla se sul disegno è ±";

// Builds a job with a single dimension. A null table leaves tabella_generale out altogether
// instead of storing a null.
Json lavoro_con(Json quota, std::string norma, Json tabella = nullptr)
{
    Json l = { { "quote", Json::array({ std::move(quota) }) }, { "norma_generale", std::move(norma) } };
    if (!tabella.is_null())
        l["tabella_generale"] = std::move(tabella);
    return l;
}

TEST(ApplicaNorme, TolleranzaDiOgniQuota)
{
    // Every case gets this table, but only those under CARTIGLIO use it: 6.01 lies in the row from
    // 6 to 30 and gets ±0.2, while 40 lies beyond the last row and gets nothing.
    Json const tabella = Json::parse("[[0.5, 6, 0.1], [6, 30, 0.2]]");
    struct Caso {
        char const* quota;
        char const* norma;
        char const* atteso; // tol_inf, tol_sup and tol_origine after applying
    };
    // Under ISO2768-m a length of 25 gets ±0.2 and under ISO2768-f ±0.1, so the result shows which
    // standard was used. The written ±0.1 in the first row differs from the standard's ±0.2, so an
    // unwanted recomputation would be noticed. At nominal 600 the fit H7 gives nothing; the second
    // such row also starts with computed values, which must be cleared.
    const Caso casi[] = {
        // a written tolerance is kept whatever the standard
        { R"({"tipo":"Lineare","nominale":25,"tol_inf":-0.1,"tol_sup":0.1})", "ISO2768-m",
            R"({"tol_inf":-0.1,"tol_sup":0.1})" },
        { R"({"tipo":"Lineare","nominale":25,"tol_inf":null,"tol_sup":0.3})", "ISO2768-m",
            R"({"tol_inf":null,"tol_sup":0.3})" },
        { R"({"tipo":"Lineare","nominale":25,"tol_inf":null,"tol_sup":null})", "ISO2768-m",
            R"({"tol_inf":-0.2,"tol_sup":0.2,"tol_origine":"ISO 2768-m"})" },
        // computed tolerances are recomputed under the new standard, or removed
        { R"({"tipo":"Lineare","nominale":25,"tol_inf":-0.2,"tol_sup":0.2,"tol_origine":"ISO 2768-m"})", "ISO2768-f",
            R"({"tol_inf":-0.1,"tol_sup":0.1,"tol_origine":"ISO 2768-f"})" },
        { R"({"tipo":"Lineare","nominale":25,"tol_inf":-0.2,"tol_sup":0.2,"tol_origine":"ISO 2768-m"})", "",
            R"({"tol_inf":null,"tol_sup":null})" },
        // a typed value arriving with tol_origine is recomputed
        { R"({"tipo":"Lineare","nominale":25,"tol_inf":-0.05,"tol_sup":0.05,"tol_origine":"ISO 2768-m"})", "ISO2768-m",
            R"({"tol_inf":-0.2,"tol_sup":0.2,"tol_origine":"ISO 2768-m"})" },
        // a fit wins over every standard, even when it gives nothing
        { R"({"tipo":"Diametro","nominale":20,"accoppiamento":"H7"})", "ISO2768-m",
            R"({"tol_inf":0.0,"tol_sup":0.021,"tol_origine":"ISO 286 H7"})" },
        { R"({"tipo":"Diametro","nominale":20,"accoppiamento":" h6 "})", "",
            R"({"tol_inf":-0.013,"tol_sup":0.0,"tol_origine":"ISO 286 h6"})" },
        { R"({"tipo":"Diametro","nominale":600,"accoppiamento":"H7"})", "ISO2768-m", R"({})" },
        { R"({"tipo":"Diametro","nominale":600,"accoppiamento":"H7","tol_inf":0,"tol_sup":0.07,"tol_origine":"ISO 286 H7"})",
            "ISO2768-m", R"({"tol_inf":null,"tol_sup":null})" },
        { R"({"tipo":"Diametro","nominale":20,"accoppiamento":"  "})", "ISO2768-m",
            R"({"tol_inf":-0.2,"tol_sup":0.2,"tol_origine":"ISO 2768-m"})" },
        // angles: general standard yes, title-block table no
        { R"({"tipo":"Angolare","nominale":30})", "ISO2768-m",
            R"({"tol_inf":-1.0,"tol_sup":1.0,"tol_origine":"ISO 2768-m"})" },
        { R"({"tipo":"Angolare","nominale":30})", "CARTIGLIO", R"({})" },
        { R"({"tipo":"Lineare","nominale":6.01})", "CARTIGLIO",
            R"({"tol_inf":-0.2,"tol_sup":0.2,"tol_origine":"Tabella a cartiglio"})" },
        { R"({"tipo":"Raggio","nominale":40})", "CARTIGLIO", R"({})" },
        // never a computed tolerance
        { R"({"tipo":"Filettatura","nominale":10})", "ISO2768-m", R"({})" },
        { R"({"tipo":"Rugosità","nominale":null,"tol_sup":1.6})", "ISO2768-m", R"({"tol_sup":1.6})" },
        { R"({"tipo":"Lineare","nominale":null})", "ISO2768-m", R"({})" },
        { R"({"tipo":"Lineare","nominale":"25"})", "ISO2768-m", R"({})" },
        { R"({"tipo":"Lineare"})", "ISO2768-m", R"({})" },
        { R"({"tipo":"lineare","nominale":25})", "ISO2768-m", R"({})" },
        { R"({"tipo":"Lineare","nominale":25})", "ISO2768-x", R"({})" },
        { R"({"tipo":"Lineare","nominale":25})", "__auto", R"({})" },
    };
    for (auto const& c : casi) {
        Json l = lavoro_con(Json::parse(c.quota), c.norma, tabella);
        tolleranze::applica_norme(l);
        Json const& q = l["quote"][0];
        Json ottenuto = Json::object();
        for (char const* k : { "tol_inf", "tol_sup", "tol_origine" }) {
            // Only members that exist are copied, so the comparison tells two outcomes apart: {}
            // for a dimension never given a tolerance, nulls for one whose computed values were
            // cleared.
            if (q.contains(k))
                ottenuto[k] = q[k];
        }
        // Numbers are compared exactly, without a margin, so the computed doubles must equal
        // parsed decimals such as 0.021.
        EXPECT_EQ(ottenuto, Json::parse(c.atteso)) << c.quota << " sotto " << c.norma;
    }
}

// Elements that are not objects must survive in their places, as must members the function does
// not use. The nominal -25 gets the same tol_sup as 25.
TEST(ApplicaNorme, AltriCampiEQuoteStraneRestano)
{
    Json l = {
        { "norma_generale", "ISO2768-m" },
        { "quote",
            Json::array({ "non un oggetto", Json::parse(R"({"tipo":"Lineare","nominale":-25,"id":"abc","extra":[1]})"),
                nullptr }) },
    };
    tolleranze::applica_norme(l);
    EXPECT_EQ(l["quote"][0], "non un oggetto");
    EXPECT_EQ(l["quote"][1]["extra"], Json::array({ 1 }));
    EXPECT_EQ(l["quote"][1]["tol_sup"], 0.2);
    EXPECT_TRUE(l["quote"][2].is_null());

    // A job without quote comes back unchanged; no empty list is added.
    Json senza_quote = { { "norma_generale", "ISO2768-m" } };
    EXPECT_EQ(tolleranze::applica_norme(senza_quote), Json({ { "norma_generale", "ISO2768-m" } }));
}

TEST(PreparaQuoteRilevate, AccoppiamentiEScostamenti)
{
    struct Caso {
        char const* quota;
        char const* atteso; // accoppiamento, tol_inf and tol_sup after preparing
    };
    // The nominal decides as much as the fit: H7 is kept at 20 but dropped at 600, and dropping it
    // leaves the model's deviations alone. The case with "(2-0,5)" needs the delimiter j because
    // its text has a closing parenthesis followed by a quote, which would end a plain raw string.
    // The number 7 as accoppiamento is not a string and so reads as no fit.
    const Caso casi[] = {
        // the text's fit wins, the model's deviations go
        { R"({"tipo":"Diametro","nominale":20,"testo_originale":"Ø20 H7","tol_inf":-0.01,"tol_sup":0.01})",
            R"({"accoppiamento":"H7","tol_inf":null,"tol_sup":null})" },
        { R"({"tipo":"Diametro","nominale":20,"testo_originale":"Ø20 H7","accoppiamento":"g6"})",
            R"({"accoppiamento":"H7","tol_inf":null,"tol_sup":null})" },
        // deviations written in numbers stay
        { R"({"tipo":"Diametro","nominale":20,"testo_originale":"Ø20 H7 +0,021/0","tol_inf":0,"tol_sup":0.021})",
            R"({"accoppiamento":"H7","tol_inf":0,"tol_sup":0.021})" },
        { R"({"tipo":"Diametro","nominale":20,"testo_originale":"Ø20 js6 ± 0,0065","tol_inf":-0.0065,"tol_sup":0.0065})",
            R"({"accoppiamento":"js6","tol_inf":-0.0065,"tol_sup":0.0065})" },
        { R"({"tipo":"Diametro","nominale":20,"testo_originale":"Ø20 g6 -0,007 -0,020","tol_inf":-0.02,"tol_sup":-0.007})",
            R"({"accoppiamento":"g6","tol_inf":-0.02,"tol_sup":-0.007})" },
        // a hyphen after a digit is no written deviation
        { R"j({"tipo":"Diametro","nominale":20,"testo_originale":"Ø20 H7 (2-0,5)","tol_inf":-0.1,"tol_sup":0.1})j",
            R"({"accoppiamento":"H7","tol_inf":null,"tol_sup":null})" },
        // the model's fit when the text has none, trimmed
        { R"({"tipo":"Diametro","nominale":20,"testo_originale":"Ø20","accoppiamento":" H7 ","tol_inf":-0.1,"tol_sup":0.1})",
            R"({"accoppiamento":"H7","tol_inf":null,"tol_sup":null})" },
        // a fit the tables give nothing for is dropped
        { R"({"tipo":"Diametro","nominale":null,"testo_originale":"","accoppiamento":"H7"})",
            R"({"accoppiamento":null})" },
        { R"({"tipo":"Diametro","nominale":600,"testo_originale":"Ø600 H7","tol_inf":-0.1,"tol_sup":0.1})",
            R"({"accoppiamento":null,"tol_inf":-0.1,"tol_sup":0.1})" },
        { R"({"tipo":"Diametro","nominale":20,"testo_originale":"Ø20 a11","accoppiamento":""})",
            R"({"accoppiamento":null})" },
        { R"({"tipo":"Filettatura","nominale":10,"testo_originale":"M10x1 6g","accoppiamento":null})",
            R"({"accoppiamento":null})" },
        { R"({"tipo":"Lineare","nominale":20,"testo_originale":"20","accoppiamento":7,"tol_inf":-0.1,"tol_sup":0.1})",
            R"({"accoppiamento":null,"tol_inf":-0.1,"tol_sup":0.1})" },
    };
    for (auto const& c : casi) {
        Json quote = Json::array({ Json::parse(c.quota) });
        tolleranze::prepara_quote_rilevate(quote);
        Json const atteso = Json::parse(c.atteso);
        // Only the members named in atteso are checked. operator[] on the non-const element adds a
        // null for a missing one, so here, unlike in ApplicaNorme, absent and null count as equal.
        for (auto const& [k, v] : atteso.items())
            EXPECT_EQ(quote[0][k], v) << c.quota << " campo " << k;
    }
}

TEST(SegnalaToleranzaDubbia, SoloSeLettaUnaSolaTolleranza)
{
    struct Caso {
        char const* quota;
        char const* nota; // the note afterwards, or nullptr when it stays absent
    };
    // A missing deviation counts like a null one, as in the "20 -0,2" row. A slash or ± in the
    // text rules the warning out, and a note with "verificare" in lower case is left alone. The
    // Rugosità and Planarità rows have a lone tol_sup but no warning, because of their type; the
    // k6 row has none because of its fit.
    const Caso casi[] = {
        { R"({"tipo":"Lineare","nominale":20,"testo_originale":"20 +0,2","tol_inf":null,"tol_sup":0.2})", AVVISO },
        { R"({"tipo":"Lineare","nominale":20,"testo_originale":"20 -0,2","tol_inf":-0.2})", AVVISO },
        { R"({"tipo":"Lineare","nominale":20,"testo_originale":"20 +0,2","tol_sup":0.2,"note":"  lato A "})",
            // only the ends are trimmed
            "lato A  VERIFICARE ±: letta una sola tolleranza, controlla se sul disegno è ±" },
        { R"({"tipo":"Lineare","nominale":20,"testo_originale":"20 +0,2/0","tol_inf":null,"tol_sup":0.2})", nullptr },
        { R"({"tipo":"Lineare","nominale":20,"testo_originale":"20 ±0,2","tol_inf":null,"tol_sup":0.2})", nullptr },
        { R"({"tipo":"Lineare","nominale":20,"testo_originale":"20 +0,2","tol_sup":0.2,"note":"da verificare"})",
            "da verificare" },
        { R"({"tipo":"Lineare","nominale":20,"testo_originale":"20","tol_inf":-0.2,"tol_sup":0.2})", nullptr },
        { R"({"tipo":"Lineare","nominale":20,"testo_originale":"20","tol_inf":null,"tol_sup":null})", nullptr },
        { R"({"tipo":"Rugosità","nominale":null,"testo_originale":"Ra 1,6","tol_sup":1.6})", nullptr },
        { R"({"tipo":"Planarità","nominale":null,"testo_originale":"0,02","tol_sup":0.02})", nullptr },
        { R"({"tipo":"Diametro","nominale":20,"testo_originale":"Ø20 k6","accoppiamento":"k6","tol_sup":0.015})",
            nullptr },
    };
    for (auto const& c : casi) {
        Json q = Json::parse(c.quota);
        tolleranze::segnala_tolleranza_dubbia(q);
        // A null nota asks for the member to be absent, not merely empty, so an unwanted write to
        // the note is caught.
        if (c.nota)
            EXPECT_EQ(q.value("note", Json()), c.nota) << c.quota;
        else
            EXPECT_FALSE(q.contains("note")) << c.quota;
        // The input is parsed again because q may have been changed; Json() as default makes a
        // missing deviation equal to a null one.
        Json const prima = Json::parse(c.quota);
        EXPECT_EQ(q.value("tol_inf", Json()), prima.value("tol_inf", Json())) << c.quota;
        EXPECT_EQ(q.value("tol_sup", Json()), prima.value("tol_sup", Json())) << c.quota;
    }
}

TEST(PreparaQuoteRilevate, AvvisoDopoLaSceltaDellAccoppiamento)
{
    // The model read a fit the tables do not know: it is dropped, and then
    // the single tolerance is doubtful.
    Json quote = Json::parse(
        R"([{"tipo":"Lineare","nominale":20,"testo_originale":"20 +0,2","accoppiamento":"X9","tol_sup":0.2}])");
    // The text "20 +0,2" holds no fit, so the model's X9 is tried and dropped. If it were set to
    // null only after the doubt check, no warning would appear.
    tolleranze::prepara_quote_rilevate(quote);
    EXPECT_TRUE(quote[0]["accoppiamento"].is_null());
    EXPECT_EQ(quote[0]["note"], AVVISO);
}

TEST(QuotaLibera, SecondoLOrigine)
{
    struct Caso {
        char const* quota;
        bool libera;
    };
    // "ISO 2768-m" and "ISO 286 H7" share their first five characters, so the whole prefix has to
    // be compared. Empty, null and absent origins all read as an empty string and give false.
    const Caso casi[] = {
        { R"({"tol_origine":"ISO 2768-m"})", true },
        { R"({"tol_origine":"Tabella a cartiglio"})", true },
        { R"({"tol_origine":"ISO 286 H7"})", false },
        { R"({"tol_origine":""})", false },
        { R"({"tol_origine":null})", false },
        { R"({})", false },
    };
    for (auto const& c : casi)
        EXPECT_EQ(tolleranze::quota_libera(Json::parse(c.quota)), c.libera) << c.quota;
}

TEST(DatiNorma, ValoriPredefiniti)
{
    struct Caso {
        char const* lavoro;
        char const* atteso;
    };
    // The three keys are present whatever the job holds. A null norma_generale becomes an empty
    // string, and the string "si" does not pass for true.
    const Caso casi[] = {
        { R"({})", R"({"norma_generale":"","norma_letta":false,"tabella_generale":null})" },
        { R"({"norma_generale":"ISO2768-m","norma_letta":true,"tabella_generale":[[0.5,6,0.1]]})",
            R"({"norma_generale":"ISO2768-m","norma_letta":true,"tabella_generale":[[0.5,6,0.1]]})" },
        { R"({"norma_generale":null,"norma_letta":"si"})",
            R"({"norma_generale":"","norma_letta":false,"tabella_generale":null})" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(tolleranze::dati_norma(Json::parse(c.lavoro)), Json::parse(c.atteso)) << c.lavoro;

    // The overload with a payload merges into what is there: id must survive beside the new keys.
    Json payload = { { "id", "x" } };
    tolleranze::dati_norma(Json::parse(R"({"norma_generale":"CARTIGLIO"})"), payload);
    EXPECT_EQ(payload["id"], "x");
    EXPECT_EQ(payload["norma_generale"], "CARTIGLIO");
}

} // namespace
