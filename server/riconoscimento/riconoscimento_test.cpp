// The parts of the scan reading that need no recogniser: the mending of its
// usual misreadings, the lines the characters form, the skew of the strokes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>

#include "server/riconoscimento/interno.h"

namespace {

using namespace riconoscimento::interno;

TEST(Riconoscimento, LettureMendate)
{
    struct Caso {
        std::string letto;
        bool numero_prima, numero_dopo;
        std::string atteso;
    };
    Caso const casi[] = {
        { "O21", false, false, "\u00D821" }, // a diameter sign stuck to its number
        { "@10", false, false, "\u00D810" },
        { "D16", false, false, "\u00D816" },
        { "O", false, true, "\u00D8" },     // alone before the number
        { "O", false, false, "O" },         // alone, nothing after it
        { "D", false, false, "D" },         // a datum letter
        { "RO,16", false, false, "R0,16" }, // a round letter inside a number is a zero
        { "1O", false, false, "10" },
        { "2*D5.1", false, false, "2*\u00D85.1" }, // after a count
        { "4xO4,2", false, false, "4x\u00D84,2" },
        { "hil", true, false, "h11" },  // a fit's grade after a number
        { "hil", false, false, "hil" }, // not after a number
        { "H7", true, false, "H7" },
        { "js6", true, false, "js6" },
        { "0,29.", false, false, "0,29" },      // a speck after a number
        { "40,02", true, false, "\u00B10,02" }, // a plus-minus sign read as a 4 after a number
        { "40,02", false, false, "40,02" },
        { "max.", false, false, "max." },
        { "medium.", false, false, "medium." },
        { "0,3x45\u00B0", false, false, "0,3x45\u00B0" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(mendata(c.letto, c.numero_prima, c.numero_dopo), c.atteso) << c.letto;
}

Componente carattere(int x, int y, int l, int a)
{
    return { x, y, x + l, y + a, l * a / 3 };
}

TEST(Riconoscimento, RigheLungoXELungoY)
{
    std::vector<Componente> c;
    // "25,4" along x: three upright digits 16 x 28 and a comma.
    c.push_back(carattere(100, 100, 16, 28));
    c.push_back(carattere(120, 100, 16, 28));
    c.push_back(carattere(140, 122, 4, 8));
    c.push_back(carattere(148, 100, 16, 28));
    // "40" written upwards: two digits lying 28 x 16, one above the other.
    c.push_back(carattere(400, 300, 28, 16));
    c.push_back(carattere(400, 280, 28, 16));
    // A lone upright digit, and a lone one lying down.
    c.push_back(carattere(700, 100, 16, 28));
    c.push_back(carattere(700, 500, 28, 16));
    auto const r = regioni(c);
    ASSERT_EQ(r.size(), 4u);
    struct Attesa {
        int x0, y0, verso;
        std::size_t componenti;
    };
    Attesa const attese[] = {
        { 100, 100, 0, 4 },
        { 700, 100, 0, 1 },
        { 400, 280, 90, 2 },
        { 700, 500, 90, 1 },
    };
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].x0, attese[i].x0) << i;
        EXPECT_EQ(r[i].y0, attese[i].y0) << i;
        EXPECT_EQ(r[i].verso, attese[i].verso) << i;
        EXPECT_EQ(r[i].componenti.size(), attese[i].componenti) << i;
    }
    EXPECT_EQ(r[0].altezza, 28);
}

TEST(Riconoscimento, CaratteriENonCaratteri)
{
    EXPECT_TRUE(come_carattere(carattere(0, 0, 16, 28)));
    EXPECT_TRUE(come_carattere({ 0, 0, 4, 8, 20 }));        // a comma
    EXPECT_FALSE(come_carattere({ 0, 0, 2, 2, 3 }));        // a speck
    EXPECT_FALSE(come_carattere({ 0, 0, 40, 40, 110 }));    // a slanted stroke of hatching
    EXPECT_FALSE(come_carattere({ 0, 0, 200, 120, 9000 })); // a large blob
}

// A piece of hatching (a straight diagonal stroke) is no character; a seven,
// whose bar runs along the top, and a ring are.
TEST(Riconoscimento, TrattiDiagonaliNonSonoCaratteri)
{
    struct Caso {
        char const* nome;
        std::function<bool(int, int)> inchiostro; // in a 30 x 30 box
        bool diagonale;
    };
    Caso const casi[] = {
        { "tratteggio", [](int x, int y) { return std::abs(x + y - 29) <= 1; }, true },
        { "tratteggio discendente", [](int x, int y) { return std::abs(x - y) <= 1; }, true },
        { "sette", [](int x, int y) { return y <= 2 || std::abs(x + y - 29) <= 1; }, false },
        { "anello",
            [](int x, int y) {
                int const d = (x - 15) * (x - 15) + (y - 15) * (y - 15);
                return d <= 196 && d >= 144;
            },
            false },
    };
    for (auto const& c : casi) {
        immagine::Immagine img(100, 100, 1, 255);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x)
                if (c.inchiostro(x, y))
                    img.riga(40 + y)[40 + x] = 0;
        auto const a = palloni::analizza_disegno(img);
        auto const k = componenti(a.scritte, 0, 100);
        ASSERT_EQ(k.size(), 1u) << c.nome;
        EXPECT_EQ(tratto_diagonale(k[0], a.scritte), c.diagonale) << c.nome;
    }
}

// A sheet with a frame and a few long lines turned by `gradi`: the skew
// read from the strokes is that angle.
TEST(Riconoscimento, InclinazioneDaiTrattiLunghi)
{
    for (double gradi : { 0.0, 0.6, -1.1, 1.5 }) {
        int const L = 1200, A = 800;
        immagine::Immagine img(L, A, 1, 255);
        double const t = std::tan(gradi * std::numbers::pi / 180);
        auto punto = [&](double x, double y) {
            int const xi = int(std::lround(x)), yi = int(std::lround(y));
            for (int d = 0; d < 3; ++d)
                if (xi >= 0 && yi + d >= 0 && xi < L && yi + d < A)
                    img.riga(yi + d)[xi] = 0;
        };
        for (double y0 : { 60.0, 300.0, 700.0 })
            for (double x = 50; x < 1150; x += 0.5)
                punto(x, y0 + (x - 600) * t);
        for (double x0 : { 60.0, 1100.0 })
            for (double y = 50; y < 750; y += 0.5)
                punto(x0 - (y - 400) * t, y);
        auto const a = palloni::analizza_disegno(img);
        EXPECT_NEAR(inclinazione(a, 0, A) * 180 / std::numbers::pi, gradi, 0.15) << gradi;
    }
}

// A real scan without a frame, whose thin grey strokes break into short
// runs: the skew comes from all its ink (a 1.1° turn, made so by hand).
TEST(Riconoscimento, InclinazioneDiUnaScansioneVera)
{
    std::ifstream f(std::string(PENTRAFIL_SORGENTI) + "/../shared/disegni/odri_puleggia_scan200.png", std::ios::binary);
    ASSERT_TRUE(f) << "../shared/disegni is missing";
    std::string const dati((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto img = immagine::decodifica_png(dati);
    ASSERT_TRUE(img);
    auto const a = palloni::analizza_disegno(*img);
    EXPECT_NEAR(inclinazione(a, 0, img->altezza) * 180 / std::numbers::pi, -1.1, 0.15);
}

} // namespace
