// Reading callouts out of a drawing's text layer: lines made of words, and
// the ways drawings write dimensions.
#include <gtest/gtest.h>

#include "server/lettura/interno.h"

namespace {

using comune::Json;
using lettura::interno::Parola;

// One line of words 20 px high starting at (100, 100), each word followed by
// a blank of 8 px (an average character is 10 px wide).
std::vector<Parola> riga_di(std::vector<std::string> const& parole, int angolo = 0)
{
    std::vector<Parola> out;
    double x = 100;
    for (auto const& p : parole) {
        double const w = 10.0 * static_cast<double>(p.size());
        if (angolo == 90)
            out.push_back({ p, 100, 400 - x - w, 20, w, 90, 1 }); // read bottom to top
        else
            out.push_back({ p, x, 100, w, 20, 0, 1 });
        x += w + 8;
    }
    return out;
}

std::optional<Json> quota_di(std::vector<Parola> const& parole)
{
    auto const righe = lettura::interno::righe_di(parole);
    for (std::size_t i = 0; i < righe.size(); ++i)
        if (auto q = lettura::interno::quota_della_riga(i, righe))
            return q->quota;
    return std::nullopt;
}

TEST(RigheDiTesto, ComeIDisegniScrivonoLeQuote)
{
    Json const N = nullptr;
    struct Caso {
        std::vector<std::string> parole;
        char const* tipo; // nullptr: not a dimension
        Json nominale = nullptr, inf = nullptr, sup = nullptr, accoppiamento = nullptr;
    };
    Caso const casi[] = {
        { { "\u00D820", "H7" }, "Diametro", 20, N, N, "H7" }, { { "\u230010,5" }, "Diametro", 10.5, N, N, N },
        { { "25", "\u00B10,05" }, "Lineare", 25, -0.05, 0.05, N },
        { { "12", "+0,1/-0,05" }, "Lineare", 12, -0.05, 0.1, N }, { { "40", "0/-0.1" }, "Lineare", 40, -0.1, 0, N },
        { { "30", "h7", "(-0,021/0)" }, "Lineare", 30, -0.021, 0, "h7" },
        { { "3,99", "-0,02" }, "Lineare", 3.99, -0.02, N, N }, // a lone deviation: its side only
        { { "M6x1" }, "Filettatura", 6, N, N, N }, { { "4x", "M12", "threaded", "holes" }, "Filettatura", 12, N, N, N },
        { { "R0,5" }, "Raggio", 0.5, N, N, N }, { { "Ra", "1,6" }, "Rugosità", N, N, 1.6, N },
        { { "Rz", "20" }, "Rugosità", N, N, 20, N }, { { "36\u00B0" }, "Angolare", 36, N, N, N },
        { { "0,5x45\u00B0" }, "Smusso", 0.5, N, N, N }, { { "2", "x", "0,3x45" }, "Smusso", 0.3, N, N, N },
        { { "2x45\u00B0" }, "Smusso", 2, N, N, N }, { { "4", "x", "CHAMFER", "0,2" }, "Smusso", 0.2, N, N, N },
        { { "1,5mm" }, "Lineare", 1.5, N, N, N }, { { "(40)" }, nullptr }, // a reference dimension
        { { "11.8.2020" }, nullptr },                                      // a date
        { { "1:2" }, nullptr },                                            // a scale
        { { "0" }, nullptr },                                              // a stacked deviation alone
        { { "Center", "Pulley" }, nullptr }, { { "MATERIAL" }, nullptr },
        { { "25", "2" }, nullptr }, // two numbers are not a tolerance
    };
    for (auto const& c : casi) {
        std::string nome;
        for (auto const& p : c.parole)
            nome += p + " ";
        for (int angolo : { 0, 90 }) {
            auto q = quota_di(riga_di(c.parole, angolo));
            if (!c.tipo) {
                EXPECT_FALSE(q) << nome << "→ " << (q ? q->dump() : "");
                continue;
            }
            ASSERT_TRUE(q) << nome << angolo;
            EXPECT_EQ((*q)["tipo"], c.tipo) << nome;
            EXPECT_EQ((*q)["nominale"], c.nominale) << nome;
            EXPECT_EQ((*q)["tol_inf"], c.inf) << nome;
            EXPECT_EQ((*q)["tol_sup"], c.sup) << nome;
            EXPECT_EQ((*q)["accoppiamento"], c.accoppiamento) << nome;
        }
    }
}

// Stored words of a damaged record: a member of the wrong type counts as
// missing, and an angle or sheet out of any range as 0, never converted out
// of range.
TEST(RigheDiTesto, ParoleDiUnRecordGuasto)
{
    auto const parole = lettura::interno::parole_da_json(Json::parse(R"([
        {"testo": "20", "x_rel": 0.5, "y_rel": "0.5", "angolo": 1e300, "foglio": -1e300},
        {"testo": 7}, "parola", {"testo": "H7", "angolo": 90.0, "foglio": 2}
    ])"),
        1000, 800);
    ASSERT_EQ(parole.size(), 2u);
    EXPECT_EQ(parole[0].x, 500);
    EXPECT_EQ(parole[0].y, 0);
    EXPECT_EQ(parole[0].angolo, 0);
    EXPECT_EQ(parole[0].foglio, 0);
    EXPECT_EQ(parole[1].angolo, 90);
    EXPECT_EQ(parole[1].foglio, 2);
}

TEST(RigheDiTesto, ParoleSpezzateEDeviazioniImpilate)
{
    // "R0" ",50" split at a kerning step: one word again.
    std::vector<Parola> spezzata = { { "R0", 100, 100, 20, 20, 0, 1 }, { ",50", 120.5, 100, 25, 20, 0, 1 } };
    auto r = quota_di(spezzata);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["nominale"], 0.5);

    // 3,99 with -0,02 beside it and 0 stacked above the deviation.
    std::vector<Parola> impilata
        = { { "3,99", 100, 100, 40, 20, 0, 1 }, { "-0,02", 146, 100, 50, 20, 0, 1 }, { "0", 170, 86, 10, 20, 0, 1 } };
    auto d = quota_di(impilata);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)["tol_inf"], -0.02);
    EXPECT_EQ((*d)["tol_sup"], 0);

    // A nominal with two smaller deviations after it, one above the other.
    std::vector<Parola> due
        = { { "12", 100, 100, 20, 20, 0, 1 }, { "+0,1", 124, 96, 28, 12, 0, 1 }, { "-0,05", 124, 108, 35, 12, 0, 1 } };
    auto t = quota_di(due);
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)["tol_sup"], 0.1);
    EXPECT_EQ((*t)["tol_inf"], -0.05);
}

TEST(RigheDiTesto, NormaScrittaPerEsteso)
{
    EXPECT_EQ(lettura::interno::nome_norma_in_chiaro("General tolerance DIN ISO 2768 - medium."),
        "General tolerance DIN ISO 2768-m.");
    EXPECT_EQ(lettura::interno::nome_norma_in_chiaro("ISO 2768 very coarse"), "ISO 2768-v");
    EXPECT_EQ(lettura::interno::nome_norma_in_chiaro("ISO 2768-mK"), "ISO 2768-mK");
    EXPECT_EQ(lettura::interno::nome_norma_in_chiaro("DIN 7168 mittel"), "DIN 7168 mittel");
}

} // namespace
