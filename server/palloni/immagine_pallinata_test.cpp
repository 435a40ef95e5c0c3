#include <array>
#include <string>

#include <cairo.h>
#include <gtest/gtest.h>

#include "server/palloni/interno.h"
#include "server/palloni/palloni.h"

namespace {

using palloni::Immagine;
using palloni::Json;

constexpr int L = 2339; // rb 19, ra 3, line width 3
constexpr int A = 1654;
constexpr std::array<uint8_t, 3> FONDO = { 200, 210, 220 };
constexpr std::array<uint8_t, 3> SCURO = { 33, 33, 38 };
constexpr std::array<uint8_t, 3> BIANCO = { 255, 255, 255 };
constexpr std::array<uint8_t, 3> VERDE = { 23, 128, 74 };
constexpr std::array<uint8_t, 3> ROSSO = { 198, 50, 45 };

Immagine fondo(int l = L, int a = A)
{
    Immagine img(l, a, 3);
    for (std::size_t i = 0; i < img.pixel.size(); i += 3)
        for (std::size_t c = 0; c < 3; ++c)
            img.pixel[i + c] = FONDO[c];
    return img;
}

std::array<uint8_t, 3> pixel(Immagine const& img, int x, int y)
{
    uint8_t const* p = img.riga(y) + x * 3;
    return { p[0], p[1], p[2] };
}

// A placed record: callout at (x, y), anchor at (ax, y), balloon at (bx, by), in pixels.
Json placed(double x, double y, double ax, double bx, double by, double l = L, double a = A)
{
    return { { "x_rel", x / l }, { "y_rel", y / a }, { "b_x_rel", bx / l }, { "b_y_rel", by / a },
        { "a_x_rel", ax / l }, { "a_y_rel", y / a }, { "palloni_v", 4 } };
}

TEST(Disegno, ScalaUnoAlCentroMemorizzato)
{
    Immagine img = fondo();
    palloni::disegna_palloni(img, Json::array({ placed(1000, 800, 1060, 1100, 800) }));
    EXPECT_EQ(pixel(img, 1100 - 12, 800), SCURO);  // fill
    EXPECT_EQ(pixel(img, 1100, 800 - 18), BIANCO); // outline, inside the edge
    EXPECT_EQ(pixel(img, 1100 + 17, 800), BIANCO);
    EXPECT_EQ(pixel(img, 1100 + 20, 800), FONDO); // radius 19
    EXPECT_EQ(pixel(img, 1100, 800 + 20), FONDO);
    EXPECT_EQ(pixel(img, 1070, 800), SCURO); // leader
    EXPECT_EQ(pixel(img, 1070, 802), FONDO); // 3 pixels wide
    EXPECT_EQ(pixel(img, 1000, 800), FONDO); // nothing at the callout
}

TEST(Disegno, ScalaDiStampaSpostaInFuori)
{
    // rb 19 at scale 1.25: radius 24, moved 5 pixels away from the leader's
    // start, unless that brings it within 48 pixels of a balloon drawn before.
    Immagine img = fondo();
    Json const quote = Json::array({ placed(1000, 800, 1060, 1100, 800), placed(1000, 840, 1060, 1100, 840) });
    palloni::disegna_palloni(img, quote, palloni::SCALA_PALLONI_STAMPA);
    EXPECT_EQ(pixel(img, 1105 + 22, 797), BIANCO); // first: centre 1105
    EXPECT_EQ(pixel(img, 1105 + 25, 797), FONDO);
    EXPECT_EQ(pixel(img, 1100 + 22, 842), BIANCO); // second: stays at 1100
    EXPECT_EQ(pixel(img, 1100 + 25, 842), FONDO);
}

TEST(Disegno, ColoriDegliEsiti)
{
    struct Caso {
        char const* nome;
        Json esiti;
        std::array<std::array<uint8_t, 3>, 3> colori;
    };
    Caso const casi[] = {
        { "ok, nok, nessuno", Json::array({ "OK", "NOK", nullptr }), { VERDE, ROSSO, SCURO } },
        { "elenco corto", Json::array({ "NOK" }), { ROSSO, SCURO, SCURO } },
        { "senza esiti", nullptr, { SCURO, SCURO, SCURO } },
    };
    for (auto const& c : casi) {
        Immagine img = fondo();
        Json quote = Json::array();
        for (int i = 0; i < 3; ++i)
            quote.push_back(placed(500 + 300 * i, 800, 560 + 300 * i, 600 + 300 * i, 800));
        palloni::disegna_palloni(img, quote, 1.0, nullptr, c.esiti);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pixel(img, 600 + 300 * i - 12, 800), c.colori[std::size_t(i)]) << c.nome << " " << i;
    }
}

// The pixels of the square of half-side 30 around (x, y).
std::vector<uint8_t> zona(Immagine const& img, int x, int y)
{
    return immagine::ritaglia(img, x - 30, y - 30, 60, 60).pixel;
}

TEST(Disegno, INumeriSonoLePosizioniNellElenco)
{
    Json const q = placed(1000, 800, 1060, 1100, 800);
    Json const senza = { { "x_rel", nullptr }, { "y_rel", 0.5 } };
    Immagine con_buco = fondo();
    palloni::disegna_palloni(con_buco, Json::array({ senza, senza, senza, q }));
    Immagine quarto = fondo();
    palloni::disegna_palloni(quarto, Json::array({ senza, Json::object(), senza, q }));
    Immagine primo = fondo();
    palloni::disegna_palloni(primo, Json::array({ q }));
    EXPECT_EQ(zona(con_buco, 1100, 800), zona(quarto, 1100, 800));
    EXPECT_NE(zona(con_buco, 1100, 800), zona(primo, 1100, 800));
    // Nothing is drawn for the records without a position.
    EXPECT_EQ(zona(con_buco, L / 2, A / 2), zona(fondo(), L / 2, A / 2));
}

TEST(Disegno, SenzaAncoraLaGuidaParteDallEllisse)
{
    // A hand-placed balloon stored without an anchor, straight right of its
    // callout: the leader starts 1.3 × rb = 24.7 pixels right of the centre.
    Immagine img = fondo();
    Json const q = { { "x_rel", 1000.0 / L }, { "y_rel", 800.0 / A }, { "b_x_rel", 1100.0 / L },
        { "b_y_rel", 800.0 / A }, { "pallone_manuale", true } };
    palloni::disegna_palloni(img, Json::array({ q }));
    EXPECT_EQ(pixel(img, 1000 + 24 - 4, 800), FONDO); // before the dot (radius 3)
    EXPECT_EQ(pixel(img, 1000 + 25, 800), SCURO);
}

TEST(Disegno, UnPngPerFoglioTagliatoAiFogli)
{
    // Two sheets, the second narrower; one balloon next to the first sheet's
    // bottom edge grows into the gap at print scale and is cut there.
    Json const fogli = Json::parse(R"([{"y":0,"w":1200,"h":700},{"y":763,"w":900,"h":500}])");
    int const W = 1200;
    int const H = 763 + 500;
    Immagine img = fondo(W, H);
    for (int y = 700; y < 763; ++y)
        for (int x = 0; x < W; ++x)
            std::copy_n(std::array<uint8_t, 3> { 222, 225, 231 }.data(), 3, img.riga(y) + x * 3);
    Json const quote
        = Json::array({ placed(600, 640, 600, 600, 700 - 15, W, H), placed(400, 900, 440, 470, 900, W, H) });
    auto const png = palloni::genera_immagine_pallinata(immagine::codifica_png(img), quote, 1.25, fogli);
    ASSERT_TRUE(png.ok());
    ASSERT_EQ(png->size(), 2u);

    Immagine atteso = img;
    palloni::disegna_palloni(atteso, quote, 1.25, fogli);
    for (std::size_t i = 0; i < 2; ++i) {
        auto const foglio = immagine::decodifica_png((*png)[i]);
        ASSERT_TRUE(foglio);
        Json const& f = fogli[i];
        EXPECT_EQ(foglio->larghezza, f["w"].get<int>());
        EXPECT_EQ(foglio->altezza, f["h"].get<int>());
        EXPECT_EQ(foglio->pixel, immagine::ritaglia(atteso, 0, f["y"], f["w"], f["h"]).pixel) << i;
    }
    // The first balloon really reached past the sheet's edge.
    EXPECT_NE(pixel(atteso, 600, 705), pixel(img, 600, 705));
}

TEST(Disegno, SenzaFogliUnSoloPng)
{
    Immagine const img = fondo(600, 400);
    Json const quote = Json::array({ { { "x_rel", 0.5 }, { "y_rel", 0.5 } } });
    auto const png = palloni::genera_immagine_pallinata(immagine::codifica_png(img), quote);
    ASSERT_TRUE(png.ok());
    ASSERT_EQ(png->size(), 1u);
    auto const tutto = immagine::decodifica_png(png->front());
    ASSERT_TRUE(tutto);
    EXPECT_EQ(tutto->larghezza, 600);
    EXPECT_NE(tutto->pixel, img.pixel); // the record was placed and drawn
    EXPECT_FALSE(palloni::genera_immagine_pallinata("non è un PNG", quote).ok());
}

TEST(Disegno, FontCercatoPerNomeOIncorporato)
{
    auto const dejavu = palloni::interno::cerca_in_cartelle("dejavusans-bold.ttf", { "/usr/share/fonts" });
    if (!dejavu)
        GTEST_SKIP() << "DejaVu fonts not installed";
    EXPECT_EQ(dejavu->filename(), "DejaVuSans-Bold.ttf");
    EXPECT_FALSE(palloni::interno::cerca_in_cartelle("nessuno.ttf", { "/usr/share/fonts" }));

    cairo_font_face_t* ft
        = palloni::interno::carica_faccia({ "nessuno.ttf", "DejaVuSans-Bold.ttf" }, { "/usr/share/fonts" });
    EXPECT_EQ(cairo_font_face_get_type(ft), CAIRO_FONT_TYPE_FT);
    cairo_font_face_t* incorporato = palloni::interno::carica_faccia({ "nessuno.ttf" }, {});
    EXPECT_EQ(cairo_font_face_get_type(incorporato), CAIRO_FONT_TYPE_TOY);

    // The built-in face still draws the number in white inside the balloon.
    Immagine img = fondo();
    palloni::interno::disegna_con_font(
        img, Json::array({ placed(1000, 800, 1060, 1100, 800) }), 1.0, nullptr, nullptr, incorporato);
    int bianchi = 0;
    for (int y = 792; y < 808; ++y)
        for (int x = 1094; x < 1106; ++x)
            bianchi += pixel(img, x, y) == BIANCO;
    EXPECT_GT(bianchi, 5);
}

} // namespace
