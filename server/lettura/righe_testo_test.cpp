// Reading callouts out of a drawing's text layer: lines made of words, and
// the ways drawings write dimensions.
#include <cmath>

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

namespace {

// The ways hole notes, inch drawings, threads and marks write their values:
// the record of the line, the note it keeps and the further dimension it
// writes (a depth).
TEST(RigheDiTesto, NoteDiForiPolliciFilettiESegni)
{
    Json const N = nullptr;
    struct Caso {
        std::string testo;
        char const* tipo; // nullptr: not a dimension
        Json nominale = nullptr, inf = nullptr, sup = nullptr;
        std::string nota = "";
        Json profondita = nullptr; // the depth read as its own dimension
    };
    Caso const casi[] = {
        { "\u2335\u00D85.6 X 90\u00B0", "Diametro", 5.6, N, N, "svasatura 90\u00B0" },
        { "\u2334\u00D86.5 \u21A73.0", "Diametro", 6.5, N, N, "lamatura", 3.0 },
        { "\u00D81,20 \u21A7 1,5mm", "Diametro", 1.2, N, N, "", 1.5 },
        { "6x \u00D83,10 THRU ALL", "Diametro", 3.1, N, N, "6x; THRU ALL" },
        { "4*\u00D84.2", "Diametro", 4.2, N, N, "4x" }, { "\u00D812 TYP", "Diametro", 12, N, N, "TYP" },
        { "\u00D810*", "Diametro", 10, N, N, "*" }, { "R0,16 max.**", "Raggio", 0.16, N, N, "max.; **" },
        { "2 x 45\u00BA", "Smusso", 2, N, N, "45\u00B0" }, { "1 x 60\u00B0", "Smusso", 1, N, N, "60\u00B0" },
        { "45\u02DA", "Angolare", 45 }, { "30\u00B015'", "Angolare", 30.25 }, { ".266", "Lineare", 0.266 },
        { "1/32", "Lineare", 0.03125 }, { "1 1/4", "Lineare", 1.25 }, { "#4-40 UNC-2B", "Filettatura", 0.112 },
        { "M4x0.7-6H", "Filettatura", 4 }, { "6 X M3 X.5", "Filettatura", 3, N, N, "6x" },
        { "\u25A155,10", "Lineare", 55.1, N, N, "quadro" }, { "Ra=6.3", "Rugosit\u00E0", N, N, 6.3 },
        { "\u25CE \u00D80,02 A", "Concentricit\u00E0", N, N, 0.02, "riferimento A" },
        { "\u2316 \u00D80,1 A B C", "Posizione", N, N, 0.1, "riferimento A-B-C" },
        { "\u23E5 0,05", "Planarit\u00E0", N, N, 0.05 }, { "2024-06-14", nullptr }, // a date
        { "11/12/2015", nullptr },                                                  // a date
        { "1/1", nullptr },                                                         // a sheet number
        { "16 places", nullptr },                                                   // a count alone
        { "[12]", nullptr },                                                        // a reference dimension
        { "\u00D825 x 39", nullptr },                                               // a stock size
        { "Down 90\u00B0 R 1,5", nullptr },                                         // a bend note
    };
    for (auto const& c : casi) {
        // Words as the layer gives them: split at the blanks.
        std::vector<std::string> parole;
        std::string parola;
        for (char ch : c.testo + " ") {
            if (ch == ' ') {
                if (!parola.empty())
                    parole.push_back(parola);
                parola.clear();
            } else {
                parola += ch;
            }
        }
        auto const righe = lettura::interno::righe_di(riga_di(parole));
        ASSERT_EQ(righe.size(), 1u) << c.testo;
        auto q = lettura::interno::quota_della_riga(0, righe);
        if (!c.tipo) {
            EXPECT_FALSE(q) << c.testo << " → " << (q ? q->quota.dump() : "");
            continue;
        }
        ASSERT_TRUE(q) << c.testo;
        EXPECT_EQ(q->quota["tipo"], c.tipo) << c.testo;
        if (c.nominale.is_number())
            EXPECT_NEAR(q->quota["nominale"].get<double>(), c.nominale.get<double>(), 1e-9) << c.testo;
        else
            EXPECT_TRUE(q->quota["nominale"].is_null()) << c.testo;
        EXPECT_EQ(q->quota["tol_inf"], c.inf) << c.testo;
        EXPECT_EQ(q->quota["tol_sup"], c.sup) << c.testo;
        EXPECT_EQ(q->quota["note"], c.nota) << c.testo;
        if (c.profondita.is_null()) {
            EXPECT_TRUE(q->altre.empty()) << c.testo;
        } else {
            ASSERT_EQ(q->altre.size(), 1u) << c.testo;
            EXPECT_EQ(q->altre[0]["tipo"], "Lineare");
            EXPECT_EQ(q->altre[0]["nominale"], c.profondita) << c.testo;
        }
    }
}

// ---- signs drawn as lines ----

// A white image where shapes are drawn in ink 2 px wide.
struct Foglio {
    int w = 400, h = 200;
    std::vector<bool> ink = std::vector<bool>(static_cast<std::size_t>(w * h), false);
    void punto(double x, double y)
    {
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                int const px = static_cast<int>(x) + dx, py = static_cast<int>(y) + dy;
                if (px >= 0 && py >= 0 && px < w && py < h)
                    ink[static_cast<std::size_t>(py * w + px)] = true;
            }
    }
    void cerchio(double cx, double cy, double r)
    {
        for (int i = 0; i < 720; ++i)
            punto(cx + r * std::cos(i * M_PI / 360), cy + r * std::sin(i * M_PI / 360));
    }
    void arco(double cx, double cy, double r, double da_gradi, double a_gradi)
    {
        for (double g = da_gradi; g <= a_gradi; g += 0.5)
            punto(cx + r * std::cos(g * M_PI / 180), cy + r * std::sin(g * M_PI / 180));
    }
    void linea(double x0, double y0, double x1, double y1)
    {
        for (int i = 0; i <= 400; ++i)
            punto(x0 + (x1 - x0) * i / 400, y0 + (y1 - y0) * i / 400);
    }
    lettura::interno::Inchiostro sonda() const
    {
        return [this](int x, int y) {
            return x >= 0 && y >= 0 && x < w && y < h && ink[static_cast<std::size_t>(y * w + x)];
        };
    }
};

// A feature control frame of three cells around the words "0,05" (x 100
// to 156) and "A" (172 to 186): the characteristic's cell is x 40 to 88.
void riquadro(Foglio& f)
{
    f.linea(40, 75, 200, 75), f.linea(40, 125, 200, 125);
    for (double x : { 40.0, 88.0, 164.0, 200.0 })
        f.linea(x, 75, x, 125);
}

TEST(RigheDiTesto, SegniDisegnatiDavantiAlNumero)
{
    // The number's box: 40 px high from (100, 80); the sign is drawn in the
    // room of one character before it.
    struct Caso {
        char const* nome;
        void (*disegna)(Foglio&);
        std::vector<std::string> parole;
        char const* testo;
    };
    Caso const casi[] = {
        { "diametro", [](Foglio& f) { f.cerchio(82, 100, 11), f.linea(76, 116, 88, 84); }, { "14,30" }, "\u00D814,30" },
        { "cerchio vuoto", [](Foglio& f) { f.cerchio(82, 100, 11); }, { "14,30" }, "14,30" },
        { "croce di centro",
            [](Foglio& f) { f.cerchio(82, 100, 11), f.linea(66, 100, 98, 100), f.linea(82, 84, 82, 116); }, { "14,30" },
            "14,30" },
        { "tratteggio",
            [](Foglio& f) {
                for (int k = -60; k < 60; k += 6)
                    f.linea(40 + k, 130, 100 + k, 70);
            },
            { "14,30" }, "14,30" },
        { "riquadro di concentricità",
            [](Foglio& f) {
                f.cerchio(30, 100, 16), f.cerchio(30, 100, 8);   // ◎ in the first cell
                f.linea(56, 80, 56, 120);                        // the cell's border
                f.cerchio(82, 100, 9), f.linea(77, 113, 87, 87); // Ø before the tolerance
            },
            { "0,02", "A" }, "\u25CE \u00D80,02 A" },
        { "nulla", [](Foglio&) {}, { "14,30" }, "14,30" },
        { "riquadro di perpendicolarità",
            [](Foglio& f) { riquadro(f), f.linea(64, 86, 64, 114), f.linea(50, 114, 78, 114); }, { "0,05", "A" },
            "\u27C2 0,05 A" },
        { "riquadro di rettilineità", [](Foglio& f) { riquadro(f), f.linea(50, 100, 78, 100); }, { "0,05", "A" },
            "\u23E4 0,05 A" },
        { "riquadro di planarità",
            [](Foglio& f) {
                riquadro(f), f.linea(54, 88, 80, 88), f.linea(48, 112, 74, 112);
                f.linea(54, 88, 48, 112), f.linea(80, 88, 74, 112);
            },
            { "0,05", "A" }, "\u23E5 0,05 A" },
        { "riquadro di parallelismo",
            [](Foglio& f) { riquadro(f), f.linea(56, 114, 64, 86), f.linea(66, 114, 74, 86); }, { "0,05", "A" },
            "\u2225 0,05 A" },
        { "riquadro di circolarità", [](Foglio& f) { riquadro(f), f.cerchio(64, 100, 11); }, { "0,05", "A" },
            "\u25CB 0,05 A" },
        { "riquadro vuoto", [](Foglio& f) { riquadro(f); }, { "0,05", "A" }, "0,05 A" },
        { "parentesi", [](Foglio& f) { f.arco(119, 100, 26, 130, 230), f.arco(151, 100, 26, -50, 50); }, { "14,30" },
            "(14,30)" },
        { "linee di riferimento", [](Foglio& f) { f.linea(94, 60, 94, 140), f.linea(176, 60, 176, 140); }, { "14,30" },
            "14,30" },
    };
    for (auto const& c : casi) {
        Foglio f;
        c.disegna(f);
        std::vector<Parola> parole;
        double x = 100;
        for (auto const& p : c.parole) {
            double const w = 14.0 * static_cast<double>(p.size());
            parole.push_back({ p, x, 80, w, 40, 0, 1 });
            x += w + 16;
        }
        auto const righe = lettura::interno::righe_di(parole, f.sonda());
        ASSERT_EQ(righe.size(), 1u) << c.nome;
        EXPECT_EQ(righe[0].testo, c.testo) << c.nome;
    }
}

TEST(RigheDiTesto, IlTondoDiUnAltraParolaNonESegno)
{
    // The same round shape with a stroke, but inside the box of another
    // word (the loop of an 8 beside a turned number): no sign.
    Foglio f;
    f.cerchio(82, 100, 11), f.linea(76, 116, 88, 84);
    std::vector<Parola> parole = { { "14,30", 100, 80, 70, 40, 0, 1 }, { "18", 70, 60, 24, 80, 90, 1 } };
    auto const righe = lettura::interno::righe_di(parole, f.sonda());
    ASSERT_EQ(righe.size(), 2u);
    for (auto const& r : righe)
        EXPECT_EQ(r.testo.find("\u00D8"), std::string::npos) << r.testo;
}

TEST(RigheDiTesto, ScrittaInclinataInPezzi)
{
    // "Ø20,25" written at about 45°: the layer gives "20", "," and "25" with
    // taller boxes stepping up to the right (as a CAD program's PDF does).
    std::vector<Parola> inclinata = { { "25", 396.3, 402.3, 9.0, 19.1, 0, 1 }, { ",", 394.1, 408.5, 2.3, 15.0, 0, 1 },
        { "20", 385.1, 412.6, 9.0, 19.1, 0, 1 } };
    auto righe = lettura::interno::righe_di(inclinata);
    ASSERT_EQ(righe.size(), 1u);
    EXPECT_EQ(righe[0].testo, "20,25");
    // A count and a value after the room of a drawn sign, turned.
    std::vector<Parola> foro = { { "6x", 378.6, 485.6, 19.3, 8.0, 270, 1 }, { "3,", 397.6, 468.1, 19.3, 6.5, 270, 1 },
        { "10", 404.1, 459.5, 19.3, 8.6, 270, 1 } };
    righe = lettura::interno::righe_di(foro);
    ASSERT_EQ(righe.size(), 1u);
    EXPECT_EQ(righe[0].testo, "6x 3,10");
    // Two dimensions of usual height corner to corner stay two.
    std::vector<Parola> vicine = { { "6", 243.1, 346.9, 6.1, 15.0, 0, 1 }, { "10,75", 245.9, 331.4, 27.4, 15.0, 0, 1 },
        { "47", 343.4, 307.6, 12.2, 15.0, 0, 1 }, { "12", 300, 500, 12.2, 15.0, 0, 1 } };
    righe = lettura::interno::righe_di(vicine);
    EXPECT_EQ(righe.size(), 4u);
}

} // namespace
