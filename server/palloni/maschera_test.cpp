#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "server/palloni/interno.h"
#include "server/palloni/palloni.h"

namespace {

using palloni::Immagine;
using palloni::Maschera;

// A 1-channel picture of scattered set pixels (values 1 to 255, not only
// 255), 200 wide so that rows span four words and end inside the last one.
Immagine sparso(int l = 200, int a = 9)
{
    Immagine img(l, a, 1, 0);
    std::mt19937 caso(3);
    for (auto& p : img.pixel)
        p = caso() % 3 == 0 ? uint8_t(1 + caso() % 255) : 0;
    return img;
}

std::uint64_t conta_a_mano(Immagine const& img, long x0, long y0, long x1, long y1)
{
    std::uint64_t n = 0;
    for (long y = y0; y < y1; ++y)
        for (long x = x0; x < x1; ++x)
            n += img.riga(int(y))[x] != 0;
    return n;
}

TEST(Maschera, ConteggiEsattiAiBordiDellaParola)
{
    Immagine const img = sparso();
    Maschera const m = palloni::interno::in_maschera(img);
    struct Caso {
        long x0, y0, x1, y1;
    };
    const Caso casi[] = {
        { 0, 0, 200, 9 },   // everything
        { 0, 0, 1, 1 },     // one pixel
        { 63, 0, 64, 9 },   // last bit of a word
        { 64, 0, 65, 9 },   // first bit of the next
        { 63, 2, 65, 5 },   // across one boundary
        { 0, 0, 64, 9 },    // one whole word
        { 1, 0, 63, 9 },    // inside one word, both ends cut
        { 5, 1, 130, 8 },   // three words, whole middle word
        { 60, 3, 199, 4 },  // up to the last pixel but one
        { 191, 0, 200, 9 }, // the last, partial word
        { 128, 0, 192, 9 }, // the whole third word
        { 10, 4, 10, 9 },   // no width
        { 10, 4, 50, 4 },   // no height
    };
    for (auto const& c : casi)
        EXPECT_EQ(palloni::interno::conta(m, c.x0, c.y0, c.x1, c.y1), conta_a_mano(img, c.x0, c.y0, c.x1, c.y1))
            << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
}

TEST(Maschera, OgniRettangoloDiUnaPiccolaImmagine)
{
    Immagine const img = sparso(130, 4);
    Maschera const m = palloni::interno::in_maschera(img);
    for (long x0 = 0; x0 <= img.larghezza; ++x0)
        for (long x1 = x0; x1 <= img.larghezza; ++x1)
            ASSERT_EQ(palloni::interno::conta(m, x0, 1, x1, 4), conta_a_mano(img, x0, 1, x1, 4)) << x0 << " " << x1;
}

TEST(Maschera, RigheRicopiateComeByte)
{
    Immagine const img = sparso();
    Maschera const m = palloni::interno::in_maschera(img);
    struct Caso {
        int y, x0, n;
    };
    const Caso casi[] = { { 0, 0, 200 }, { 8, 63, 2 }, { 4, 100, 100 }, { 3, 0, 0 } };
    for (auto const& c : casi) {
        std::vector<uint8_t> riga(std::size_t(c.n), 7);
        palloni::interno::copia_riga(m, c.y, c.x0, c.n, riga.data());
        for (int i = 0; i < c.n; ++i)
            ASSERT_EQ(riga[std::size_t(i)], img.riga(c.y)[c.x0 + i] ? 255 : 0) << c.y << " " << c.x0 + i;
    }
}

// The lettering by the rules read directly, on bytes: runs of at least 47
// ink pixels along rows and columns, widened by the 3 × 3 maximum, removed.
Immagine scritte_a_mano(Immagine const& ink)
{
    int const l = ink.larghezza;
    int const a = ink.altezza;
    auto nero = [&](int x, int y) { return ink.riga(y)[x] != 0; };
    Immagine linee(l, a, 1, 0);
    for (int y = 0; y < a; ++y)
        for (int x = 0; x < l; ++x) {
            int fine = x;
            while (fine < l && nero(fine, y))
                ++fine;
            for (int i = x; fine - x >= 47 && i < fine; ++i)
                linee.riga(y)[i] = 1;
            x = fine;
        }
    for (int x = 0; x < l; ++x)
        for (int y = 0; y < a; ++y) {
            int fine = y;
            while (fine < a && nero(x, fine))
                ++fine;
            for (int i = y; fine - y >= 47 && i < fine; ++i)
                linee.riga(i)[x] = 1;
            y = fine;
        }
    Immagine scritte(l, a, 1, 0);
    for (int y = 0; y < a; ++y)
        for (int x = 0; x < l; ++x) {
            bool vicino = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int const vx = x + dx, vy = y + dy;
                    vicino = vicino || (vx >= 0 && vy >= 0 && vx < l && vy < a && linee.riga(vy)[vx]);
                }
            scritte.riga(y)[x] = nero(x, y) && !vicino ? 255 : 0;
        }
    return scritte;
}

// Strokes of 40 to 60 pixels across and down (some just at 46, 47, 48),
// dots and small blocks, the image edges included, and strokes along the
// boundaries of the 64-pixel words with ink touching them.
Immagine tratti_a_caso(int l, int a, unsigned seme)
{
    Immagine ink(l, a, 1, 0);
    std::mt19937 caso(seme);
    auto punto = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < l && y < a)
            ink.riga(y)[x] = 255;
    };
    for (int k = 0; k < 40; ++k) {
        int const x = int(caso() % unsigned(l + 20)) - 10;
        int const y = int(caso() % unsigned(a + 20)) - 10;
        int const lungo = k % 4 == 0 ? 46 + int(caso() % 3) : 40 + int(caso() % 21);
        switch (caso() % 4) {
        case 0:
            for (int i = 0; i < lungo; ++i)
                punto(x + i, y);
            break;
        case 1:
            for (int i = 0; i < lungo; ++i)
                punto(x, y + i);
            break;
        case 2:
            punto(x, y);
            break;
        default:
            for (int i = 0; i < 25; ++i)
                punto(x + i % 5, y + i / 5);
        }
    }
    // On each word boundary b: a stroke down column b − 1 with a dot just
    // right of it, and one down column b with a dot just left of it.
    for (int b = 64; b < l; b += 64)
        for (int i = 0; i < 50; ++i) {
            punto(b - 1, 5 + i);
            punto(b, 60 + i);
            punto(b, 20);
            punto(b - 1, 80);
        }
    return ink;
}

TEST(Maschera, ScritteComeDalleRegole)
{
    struct Caso {
        int l, a;
        unsigned seme;
    };
    const Caso casi[] = {
        { 150, 120, 1 }, // three words a row, the last one partial
        { 128, 100, 2 }, // rows of whole words
        { 65, 140, 3 },  // one bit into the second word
        { 64, 64, 4 },
        { 1, 90, 5 },  // a single column
        { 200, 1, 6 }, // a single row
        { 300, 200, 7 },
    };
    for (auto const& c : casi) {
        Immagine const ink = tratti_a_caso(c.l, c.a, c.seme);
        Immagine const attese = scritte_a_mano(ink);
        Immagine const ottenute = palloni::interno::solo_scritte(ink);
        ASSERT_EQ(ottenute.larghezza, c.l);
        ASSERT_EQ(ottenute.altezza, c.a);
        ASSERT_EQ(ottenute.canali, 1);
        int diverse = 0;
        for (std::size_t i = 0; i < attese.pixel.size(); ++i)
            diverse += attese.pixel[i] != ottenute.pixel[i];
        EXPECT_EQ(diverse, 0) << c.l << " x " << c.a;
    }
}

// The ink mask of an RGB picture sets the pixels the ink image sets.
TEST(Maschera, InchiostroComeLImmagine)
{
    Immagine rgb(131, 7, 3, 255);
    std::mt19937 caso(9);
    for (auto& p : rgb.pixel)
        p = uint8_t(120 + caso() % 110); // around the threshold
    Immagine const attese = palloni::inchiostro(rgb);
    Immagine const ottenute = palloni::interno::in_immagine(palloni::interno::maschera_inchiostro(rgb));
    EXPECT_EQ(ottenute.pixel, attese.pixel);
}

// Blocks of "digits" near the corners and the middle of a 600 × 500 picture:
// the search in the mask finds exactly what the search in the image finds,
// also where the window is clipped by the picture's edges.
TEST(Maschera, RicercaNellaMascheraComeNellImmagine)
{
    Immagine scritte(600, 500, 1, 0);
    auto blocco = [&](int x0, int y0, int l, int a) {
        for (int y = y0; y < y0 + a; ++y)
            for (int x = x0; x < x0 + l; ++x)
                scritte.riga(y)[x] = 255;
    };
    for (int i = 0; i < 3; ++i) {
        blocco(20 + i * 14, 15, 10, 16);
        blocco(290 + i * 14, 240, 10, 16);
        blocco(540 + i * 14, 470, 10, 16);
    }
    blocco(300, 280, 30, 14);
    Maschera const m = palloni::interno::in_maschera(scritte);
    struct Punto {
        double x, y;
    };
    const Punto punti[]
        = { { 30, 20 }, { 300.6, 250.2 }, { 310, 275 }, { 560, 480 }, { 599, 499 }, { 5, 5 }, { -100, 250 } };
    for (auto const& p : punti) {
        auto const da_immagine = palloni::interno::trova_testi_vicini(scritte, p.x, p.y, 19, 3);
        auto const da_maschera = palloni::interno::trova_testi_vicini(m, p.x, p.y, 3);
        ASSERT_EQ(da_maschera.size(), da_immagine.size()) << p.x << "," << p.y;
        for (std::size_t i = 0; i < da_immagine.size(); ++i) {
            EXPECT_EQ(da_maschera[i].distanza2, da_immagine[i].distanza2);
            EXPECT_EQ(da_maschera[i].riquadro.x0, da_immagine[i].riquadro.x0);
            EXPECT_EQ(da_maschera[i].riquadro.y0, da_immagine[i].riquadro.y0);
            EXPECT_EQ(da_maschera[i].riquadro.x1, da_immagine[i].riquadro.x1);
            EXPECT_EQ(da_maschera[i].riquadro.y1, da_immagine[i].riquadro.y1);
        }
    }
}

} // namespace
