#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "server/palloni/interno.h"
#include "server/palloni/palloni.h"

namespace {

using palloni::Immagine;
using palloni::Json;
using palloni::Riquadro;

struct Rett {
    int x0, y0, x1, y1;
};

// A 1-channel 0/255 image with the given rectangles set.
Immagine con_rettangoli(int l, int a, std::vector<Rett> const& rett)
{
    Immagine img(l, a, 1, 0);
    for (auto const& r : rett)
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x)
                img.riga(y)[x] = 255;
    return img;
}

TEST(Palloni, RaggioEMisure)
{
    struct Caso {
        int w, h;
        Json fogli;
        int rb, ra, spessore;
    };
    Json const misti = Json::parse(R"([{"y":0,"w":3307,"h":2339},{"y":2402,"w":2339,"h":1654}])");
    Caso const casi[] = {
        { 2339, 1654, nullptr, 19, 3, 3 },
        { 1000, 700, nullptr, 15, 3, 3 },
        { 3307, 2339, nullptr, 27, 3, 3 },
        // the longest sheet side decides, not the stacked height (4056)
        { 3307, 4056, misti, 27, 3, 3 },
        { 3307, 4056, Json::array(), 33, 4, 3 },
        { 5556, 1000, nullptr, 45, 5, 5 },
    };
    for (auto const& c : casi) {
        int const rb = palloni::raggio_pallone(c.w, c.h, c.fogli);
        EXPECT_EQ(rb, c.rb) << c.w << "x" << c.h;
        EXPECT_EQ(palloni::interno::misure_pallone(rb).ra, c.ra) << rb;
        EXPECT_EQ(palloni::interno::misure_pallone(rb).spessore, c.spessore) << rb;
    }
}

TEST(Palloni, DistanzeDaTestoERiquadro)
{
    EXPECT_DOUBLE_EQ(palloni::interno::distanza_dal_testo(1, 0, 20), 26);
    EXPECT_DOUBLE_EQ(palloni::interno::distanza_dal_testo(0, -1, 20), 12);
    double const s = std::sqrt(0.5);
    EXPECT_NEAR(palloni::interno::distanza_dal_testo(s, s, 20), 1 / std::sqrt(0.5 / 676 + 0.5 / 144), 1e-12);

    EXPECT_DOUBLE_EQ(palloni::interno::uscita_dal_riquadro(1, 0, 10, 5), 10);
    EXPECT_DOUBLE_EQ(palloni::interno::uscita_dal_riquadro(0, -1, 10, 5), 5);
    EXPECT_DOUBLE_EQ(palloni::interno::uscita_dal_riquadro(0.6, 0.8, 10, 5), 6.25);
    EXPECT_DOUBLE_EQ(palloni::interno::uscita_dal_riquadro(1e-10, 1, 10, 5), 5);
}

TEST(Palloni, SegmentoToccaRiquadro)
{
    struct Caso {
        double x0, y0, x1, y1;
        bool tocca;
    };
    Riquadro const r { 10, 10, 20, 20 };
    Caso const casi[] = {
        { 0, 15, 40, 15, true },   // straight across
        { 20, 20, 40, 40, true },  // starts on the corner (edges included)
        { 0, 0, 8, 8, false },     // stops short
        { 12, 30, 12, 21, false }, // ends one pixel below
        // crosses only the corner between two sample points (t = 3/8 and 4/8)
        { 0, 21.5, 32, -10.5, false },
    };
    for (auto const& c : casi)
        EXPECT_EQ(palloni::interno::segmento_tocca_riquadro(c.x0, c.y0, c.x1, c.y1, r), c.tocca)
            << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
}

TEST(Palloni, GrigioEInchiostroConLaFormulaIntera)
{
    struct Caso {
        uint8_t r, g, b;
        int grigio;
        bool inchiostro;
    };
    Caso const casi[] = {
        { 140, 172, 234, 170, false }, // exactly 169.5: rounds up, not ink (fixed point gives 169)
        { 141, 208, 46, 169, true },   // 169.499
        { 169, 169, 169, 169, true },
        { 170, 170, 170, 170, false },
        { 222, 225, 231, 225, false }, // the gap between sheets
        { 0, 0, 0, 0, true },
        { 255, 255, 255, 255, false },
    };
    Immagine rgb(int(std::size(casi)), 1, 3);
    for (std::size_t i = 0; i < std::size(casi); ++i) {
        rgb.pixel[i * 3] = casi[i].r;
        rgb.pixel[i * 3 + 1] = casi[i].g;
        rgb.pixel[i * 3 + 2] = casi[i].b;
    }
    Immagine const g = palloni::interno::grigio(rgb);
    Immagine const dal_rgb = palloni::inchiostro(rgb);
    Immagine const dal_grigio = palloni::inchiostro(g);
    for (std::size_t i = 0; i < std::size(casi); ++i) {
        EXPECT_EQ(g.pixel[i], casi[i].grigio) << i;
        EXPECT_EQ(dal_rgb.pixel[i], casi[i].inchiostro ? 255 : 0) << i;
        EXPECT_EQ(dal_grigio.pixel[i], dal_rgb.pixel[i]) << i;
    }
}

// The long-stroke removal against an expected image drawn by hand: the
// stroke and every ink pixel within one pixel of it disappear.
TEST(Palloni, SoloScritteTogliTrattiLunghi)
{
    struct Caso {
        char const* nome;
        std::vector<Rett> tratti;
        bool tolto;
    };
    Caso const casi[] = {
        { "orizzontale 47", { { 10, 20, 57, 21 } }, true },
        { "orizzontale 46", { { 10, 20, 56, 21 } }, false },
        { "verticale 47", { { 30, 5, 31, 52 } }, true },
        { "verticale 46", { { 30, 5, 31, 51 } }, false },
        { "spezzato 30 + 30", { { 10, 20, 40, 21 }, { 41, 20, 71, 21 } }, false },
        { "spesso 3 x 50", { { 10, 20, 60, 23 } }, true },
    };
    for (auto const& c : casi) {
        // Neighbours: touching each end diagonally, and two pixels clear.
        Rett const primo = c.tratti.front();
        std::vector<Rett> tutto = c.tratti;
        Rett const inizio { primo.x0 - 1, primo.y0 - 1, primo.x0, primo.y0 };
        Rett const fine { primo.x1, primo.y1, primo.x1 + 1, primo.y1 + 1 };
        Rett const lontano { primo.x0 - 3, primo.y1 + 1, primo.x0 - 2, primo.y1 + 2 };
        tutto.insert(tutto.end(), { inizio, fine, lontano });
        Immagine const ink = con_rettangoli(80, 60, tutto);

        std::vector<Rett> const attese = c.tolto ? std::vector<Rett> { lontano } : tutto;
        Immagine const atteso = con_rettangoli(80, 60, attese);
        Immagine const scritte = palloni::interno::solo_scritte(ink);
        EXPECT_EQ(scritte.pixel, atteso.pixel) << c.nome;
    }
}

TEST(Palloni, SoloScritteTieneLeScritteAccanto)
{
    // A 100-pixel frame line and a 10 × 14 digit three pixels below it.
    Immagine const ink = con_rettangoli(120, 40, { { 5, 10, 105, 11 }, { 40, 14, 50, 28 } });
    Immagine const scritte = palloni::interno::solo_scritte(ink);
    EXPECT_EQ(scritte.pixel, con_rettangoli(120, 40, { { 40, 14, 50, 28 } }).pixel);
}

// 400 × 400 lettering image searched at its centre: the window runs from
// 27 to 373 in both directions (346 pixels, not a multiple of 4).
TEST(Palloni, TrovaTestiVicini)
{
    struct Caso {
        char const* nome;
        std::vector<Rett> scritte;
        int quanti;
        std::vector<Riquadro> attesi;
    };
    Caso const casi[] = {
        { "una scritta", { { 210, 195, 250, 211 } }, 3, { { 210, 195, 250, 211 } } },
        { "cifre unite", { { 210, 195, 220, 211 }, { 224, 195, 234, 211 }, { 238, 195, 248, 211 } }, 3,
            { { 210, 195, 248, 211 } } },
        { "puntino 8 x 8", { { 205, 205, 213, 213 } }, 3, {} },
        { "12 x 12 troppo piccolo", { { 205, 205, 217, 217 } }, 3, {} },
        { "13 x 13 basta", { { 205, 205, 218, 218 } }, 3, { { 205, 205, 218, 218 } } },
        { "blocco 100 x 100", { { 180, 180, 280, 280 } }, 3, {} },
        { "titolo di 400 pixel", { { 0, 195, 400, 215 } }, 3, {} },
        // reaches the window's right edge (pixel 372)
        { "sul bordo", { { 210, 195, 372, 211 } }, 3, {} },
        // the merged area ends at window pixel 342: a quarter of the last
        // cell [341.98, 346) is set, so the group does not touch the border
        { "quasi al bordo", { { 210, 195, 364, 211 } }, 3, { { 210, 195, 364, 211 } } },
        // ends at 343: half of the last cell, which counts as set
        { "al bordo per mezza cella", { { 210, 195, 365, 211 } }, 3, {} },
        { "due gruppi, il vicino prima", { { 270, 195, 310, 211 }, { 215, 210, 245, 226 } }, 3,
            { { 215, 210, 245, 226 }, { 270, 195, 310, 211 } } },
        { "al massimo quanti", { { 270, 195, 310, 211 }, { 215, 210, 245, 226 } }, 1, { { 215, 210, 245, 226 } } },
        // gaps of 4 pixels merge, 3 pixels apart after merging stay apart
        { "unite fino a 12 pixel", { { 215, 195, 245, 211 }, { 257, 195, 287, 211 } }, 3, { { 215, 195, 287, 211 } } },
        // rejected groups keep their label: with quanti 1 three labels are tried
        { "due puntini poi la scritta", { { 203, 203, 207, 207 }, { 170, 170, 174, 174 }, { 270, 195, 310, 211 } }, 1,
            { { 270, 195, 310, 211 } } },
        { "tre puntini esauriscono le etichette",
            { { 203, 203, 207, 207 }, { 170, 170, 174, 174 }, { 230, 170, 234, 174 }, { 270, 195, 310, 211 } }, 1, {} },
        // beyond 23 cells (92 pixels) from the seed nothing is searched
        { "troppo lontano", { { 300, 195, 340, 211 } }, 3, {} },
    };
    for (auto const& c : casi) {
        Immagine const img = con_rettangoli(400, 400, c.scritte);
        auto const trovati = palloni::interno::trova_testi_vicini(img, 200.7, 200.2, 19, c.quanti);
        ASSERT_EQ(trovati.size(), c.attesi.size()) << c.nome;
        for (std::size_t i = 0; i < trovati.size(); ++i) {
            Riquadro const& r = trovati[i].riquadro;
            Riquadro const& a = c.attesi[i];
            EXPECT_EQ(r.x0, a.x0) << c.nome;
            EXPECT_EQ(r.y0, a.y0) << c.nome;
            EXPECT_EQ(r.x1, a.x1) << c.nome;
            EXPECT_EQ(r.y1, a.y1) << c.nome;
        }
    }
}

TEST(Palloni, TrovaTestiViciniDistanzaInPixel)
{
    // Window pixels 190-229 merged to 184-235: cell 45 is a quarter set,
    // cell 46 fully. The seed cell is (43, 43), so the nearest set cell is
    // (46, 43), 3 cells away: 9 cells² reported as 144 pixels².
    Immagine const img = con_rettangoli(400, 400, { { 217, 197, 257, 213 } });
    auto const trovati = palloni::interno::trova_testi_vicini(img, 200, 200, 19);
    ASSERT_EQ(trovati.size(), 1u);
    EXPECT_EQ(trovati[0].distanza2, 144);
}

TEST(Palloni, TrovaTestiViciniFinestraTroppoPiccola)
{
    Immagine const img = con_rettangoli(400, 400, { { 0, 0, 20, 20 } });
    EXPECT_TRUE(palloni::interno::trova_testi_vicini(img, -167, 10, 19).empty()); // window 6 wide
    EXPECT_TRUE(palloni::interno::trova_testi_vicini(img, 10, -165, 19).empty()); // window 8 tall
    EXPECT_TRUE(palloni::interno::trova_testi_vicini(img, 1e300, 10, 19).empty());
}

TEST(Palloni, DaRiposizionare)
{
    struct Caso {
        char const* record;
        bool atteso;
    };
    Caso const casi[] = {
        { R"({"pallone_manuale":true,"b_x_rel":0.1,"b_y_rel":0.2,"palloni_v":3})", false },
        { R"({"pallone_manuale":true,"b_x_rel":0.1,"b_y_rel":null,"a_x_rel":0.1,"palloni_v":4})", false },
        { R"({"palloni_v":4})", true },
        { R"({"palloni_v":4,"a_x_rel":null})", true },
        { R"({"palloni_v":4,"a_x_rel":0.3})", false },
        { R"({"palloni_v":3,"a_x_rel":0.3})", true },
        { R"({"a_x_rel":0.3})", true },
        { R"({"pallone_manuale":false,"b_x_rel":0.1,"b_y_rel":0.2,"a_x_rel":0.3,"palloni_v":4})", false },
    };
    for (auto const& c : casi)
        EXPECT_EQ(palloni::da_riposizionare(Json::parse(c.record)), c.atteso) << c.record;
}

} // namespace
