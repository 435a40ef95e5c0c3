/*
 * Draws small synthetic sheets, runs the balloon placement on them and compares the result with
 * geometry worked out by hand. Callouts carry positions relative to the size of the whole image,
 * so the checks multiply by its width and height to get back to pixels. The first tests fix single
 * rules on blank paper or beside one printed number. The later ones use a fuller drawing to show
 * that PNG input, partial analyses and the whole image give identical results. The last two call
 * the anchor computation directly.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "server/palloni/interno.h"
#include "server/palloni/palloni.h"

namespace {

using palloni::Immagine;
using palloni::Json;
using palloni::MM;
using palloni::Riquadro;

// Width and height of the landscape sheet. The expected balloon radius 19 goes with this size; the
// tests on 800 pixel wide sheets expect 15.
constexpr int A4_L = 2339;
constexpr int A4_A = 1654;

// White has luma 255, above the ink threshold of 170, so the sheet starts with neither ink nor
// lettering.
Immagine foglio_bianco(int l = A4_L, int a = A4_A)
{
    return Immagine(l, a, 3, 255);
}

// Half-open rectangle: column x1 and row y1 stay untouched. Nothing is clipped, so callers must
// keep it inside the image. The default 20 is well under the ink threshold of 170.
void riempi(Immagine& img, int x0, int y0, int x1, int y1, uint8_t v = 20)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                img.riga(y)[x * 3 + c] = v;
}

// A printed number: `cifre` glyphs of 10 × 16 pixels, 4 apart, from (x, y).
// Answers its lettering box.
Riquadro stampa_numero(Immagine& img, int x, int y, int cifre = 3)
{
    // The 4 pixel gap is below the merging radius of the lettering search (6), so the glyphs join
    // into one group and are found as one number.
    for (int i = 0; i < cifre; ++i)
        riempi(img, x + i * 14, y, x + i * 14 + 10, y + 16);
    // The last glyph has no gap after it, hence the - 4: three glyphs from x = 1000 end at 1000 +
    // 42 - 4 = 1038.
    return { double(x), double(y), double(x + cifre * 14 - 4), double(y + 16) };
}

// A bare record with no balloon, anchor or `palloni_v`, so the placement has to work on it.
Json quota(std::string id, double x, double y)
{
    return Json { { "id", id }, { "tipo", "Lineare" }, { "x_rel", x }, { "y_rel", y } };
}

// Distance from a point to the box, 0 inside it. On either axis at most one of the two differences
// is positive: for a box from 1000 to 1038, x = 1060 gives dx = 22 and x = 1020 gives 0.
double distanza_riquadro(double x, double y, Riquadro const& r)
{
    double const dx = std::max({ r.x0 - x, 0.0, x - r.x1 });
    double const dy = std::max({ r.y0 - y, 0.0, y - r.y1 });
    return std::hypot(dx, dy);
}

// rb 19, ra 3: the clearance is 3 + 0.08 × 19; the shortest leader 0.2 × 19.
constexpr double MARGINE_A4 = 3 + 0.08 * 19;
// Both lengths are in pixels: the clearance comes to 4.52 and the shortest leader to 3.8.
constexpr double PASSO_CORTO_A4 = 0.2 * 19;

// With no lettering, a default box reaching 4 MM to the side stands in for the text. From x =
// 1169.5 the anchor lies 36.02 further right, at 1205.5; the shortest leader (3.8) and the radius
// (19) then put the balloon's centre at 1228.3.
TEST(Posiziona, FoglioBiancoADestraColGuidaPiuCorta)
{
    Json const quote = Json::array({ quota("a", 0.5, 0.5) });
    Json const r = palloni::posiziona_palloni(foglio_bianco(), quote);
    ASSERT_EQ(r.size(), 1u);
    Json const& q = r[0];
    double const gap = 4 * MM + MARGINE_A4;
    EXPECT_NEAR(q["b_x_rel"].get<double>(), (A4_L / 2.0 + gap + PASSO_CORTO_A4 + 19) / A4_L, 1e-12);
    // The formula above uses MM itself and would follow a change of it; this literal would not.
    // 1228.3 / 2339 = 0.52515.
    EXPECT_NEAR(q["b_x_rel"].get<double>(), 0.52515, 5e-6);
    EXPECT_DOUBLE_EQ(q["b_y_rel"].get<double>(), 0.5);
    EXPECT_NEAR(q["a_x_rel"].get<double>(), (A4_L / 2.0 + gap) / A4_L, 1e-12);
    EXPECT_NEAR(q["a_x_rel"].get<double>(), 0.51540, 5e-6);
    EXPECT_DOUBLE_EQ(q["a_y_rel"].get<double>(), 0.5);
    EXPECT_EQ(q["palloni_v"], 4);
    EXPECT_EQ(q["x_rel"], 0.5); // no lettering: the position stays
    EXPECT_FALSE(q.contains("_box"));
}

// To the right the centre would be 58.8 pixels away and the balloon's edge 77.8, more than the 70
// available. The expected centre is the mirror image, 58.8 pixels to the left.
TEST(Posiziona, SenzaPostoADestraVaASinistra)
{
    // 70 pixels from the right edge the shortest leader to the right (1.4)
    // puts the balloon off the sheet; next best is straight left (1.8).
    double const ax = A4_L - 70.0;
    Json const quote = Json::array({ quota("a", ax / A4_L, 0.5) });
    Json const q = palloni::posiziona_palloni(foglio_bianco(), quote)[0];
    double const gap = 4 * MM + MARGINE_A4;
    EXPECT_NEAR(q["b_x_rel"].get<double>() * A4_L, ax - (gap + PASSO_CORTO_A4 + 19), 1e-9);
    EXPECT_NEAR(q["b_y_rel"].get<double>() * A4_A, A4_A / 2.0, 1e-9);
    EXPECT_NEAR(q["a_x_rel"].get<double>() * A4_L, ax - gap, 1e-9);
}

// The number fills x 1000 to 1038 and y 800 to 816, so the callout's own position must move to its
// centre, (1019, 808), and the anchor and balloon must be measured from that box instead of the
// default one.
TEST(Posiziona, LaQuotaSiAgganciaAlNumeroStampato)
{
    Immagine img = foglio_bianco();
    Riquadro const numero = stampa_numero(img, 1000, 800);
    // The model's point lies 2 mm right of the number's right edge.
    Json const quote = Json::array({ quota("a", (numero.x1 + 2 * MM) / A4_L, 808.0 / A4_A) });
    Json const q = palloni::posiziona_palloni(img, quote)[0];
    EXPECT_DOUBLE_EQ(q["x_rel"].get<double>(), (numero.x0 + numero.x1) / 2 / A4_L);
    EXPECT_DOUBLE_EQ(q["y_rel"].get<double>(), (numero.y0 + numero.y1) / 2 / A4_A);
    // The anchor lies just outside the number's box, the balloon clear of it.
    double const ax = q["a_x_rel"].get<double>() * A4_L;
    double const ay = q["a_y_rel"].get<double>() * A4_A;
    double const bx = q["b_x_rel"].get<double>() * A4_L;
    double const by = q["b_y_rel"].get<double>() * A4_A;
    EXPECT_NEAR(distanza_riquadro(ax, ay, numero), MARGINE_A4, 1e-9);
    // The centre is at least one radius from the box, so the circle does not cover the number.
    EXPECT_GE(distanza_riquadro(bx, by, numero), 19.0);
}

// A number goes to one callout only, the one nearest to it, whatever the order of the records. The
// other takes a different number in reach or, failing that, keeps its own point.
TEST(Posiziona, DueQuoteSulloStessoNumero)
{
    struct Caso {
        char const* nome;
        bool secondo_numero;
    };
    for (auto const& c : { Caso { "un numero solo", false }, Caso { "un altro numero vicino", true } }) {
        Immagine img = foglio_bianco();
        Riquadro const n1 = stampa_numero(img, 1000, 800);
        // The second number starts 112 pixels after the first ends, far beyond the merging radius,
        // so the two remain separate groups.
        Riquadro const n2 = c.secondo_numero ? stampa_numero(img, 1150, 800) : Riquadro {};
        // Listed first, but its point lies farther from the number.
        double const lontano_x = n1.x1 + 5 * MM;
        Json const quote = Json::array({ quota("lontano", lontano_x / A4_L, 808.0 / A4_A),
            quota("vicino", (n1.x0 + n1.x1) / 2 / A4_L + 1 * MM / A4_L, 808.0 / A4_A) });
        Json const r = palloni::posiziona_palloni(img, quote);
        EXPECT_DOUBLE_EQ(r[1]["x_rel"].get<double>(), (n1.x0 + n1.x1) / 2 / A4_L) << c.nome;
        // Results keep the input order, so r[0] is still the farther record. It moves to 1169, the
        // centre of the second number, or stays at its own x.
        double const atteso = c.secondo_numero ? (n2.x0 + n2.x1) / 2 / A4_L : lontano_x / A4_L;
        EXPECT_DOUBLE_EQ(r[0]["x_rel"].get<double>(), atteso) << c.nome;
    }
}

// Sheets stacked in one image: the first covers rows 0 to 599, then come 63 rows belonging to no
// sheet, and the second starts at row 663. The image must be 663 + h2 tall to match.
Json due_fogli(int h2)
{
    return Json::array({ { { "y", 0 }, { "w", 800 }, { "h", 600 } }, { { "y", 663 }, { "w", 800 }, { "h", h2 } } });
}

// The fallback when no candidate fits: the centre goes 2 radii to the right, 400 + 30 = 430. The
// vertical limits cross here, since 663 + 15 = 678 exceeds 692 - 15 = 677, and the lower edge's
// limit wins.
TEST(Posiziona, SenzaCandidatiSulFoglioIlPalloneVaInAltoADestra)
{
    // rb 15; the second sheet is 29 pixels tall, too short for any balloon.
    Immagine const img = foglio_bianco(800, 663 + 29);
    double const ay = 677;
    Json const quote = Json::array({ quota("a", 0.5, ay / img.altezza) });
    Json const q = palloni::posiziona_palloni(img, quote, due_fogli(29))[0];
    EXPECT_NEAR(q["b_x_rel"].get<double>() * 800, 400 + 2 * 15, 1e-9);
    EXPECT_NEAR(q["b_y_rel"].get<double>() * img.altezza, 663 + 29 - 15, 1e-9); // clamped into the sheet
    // In the fallback the anchor is the callout's own point, with no clearance added.
    EXPECT_NEAR(q["a_x_rel"].get<double>() * 800, 400, 1e-9);
    EXPECT_NEAR(q["a_y_rel"].get<double>() * img.altezza, ay, 1e-9);
}

// The callouts sit at row 675 while a balloon's centre may not go above 678, so even a balloon
// straight beside its callout would stick out into the gap.
TEST(Posiziona, IPalloniRestanoSulFoglioDellaQuota)
{
    // A row of callouts just below the top of the second sheet: many would
    // rather go up, into the gap, and must not.
    Immagine const img = foglio_bianco(800, 663 + 600);
    Json quote = Json::array();
    for (int i = 0; i < 8; ++i)
        quote.push_back(quota(std::to_string(i), (100 + 40.0 * i) / 800, (663 + 12.0) / img.altezza));
    Json const r = palloni::posiziona_palloni(img, quote, due_fogli(600));
    for (auto const& q : r) {
        double const by = q["b_y_rel"].get<double>() * img.altezza;
        // The 1e-9 absorbs the rounding of dividing by the image height and multiplying back.
        EXPECT_GE(by, 663 + 15 - 1e-9) << q["id"];
        EXPECT_LE(by, 663 + 600 - 15 + 1e-9) << q["id"];
    }
}

// A hand-placed record is an obstacle for the others but is not itself moved.
TEST(Posiziona, PalloneAManoRestaEVieneEvitato)
{
    // The hand-placed balloon sits exactly where the other record's best
    // candidate would go.
    double const gap = 4 * MM + MARGINE_A4;
    double const bx = A4_L / 2.0 + gap + PASSO_CORTO_A4 + 19;
    Json const manuale = { { "id", "m" }, { "x_rel", 0.2 }, { "y_rel", 0.2 }, { "b_x_rel", bx / A4_L },
        { "b_y_rel", 0.5 }, { "pallone_manuale", true }, { "palloni_v", 3 } };
    Json const quote = Json::array({ manuale, quota("a", 0.5, 0.5) });
    Json const r = palloni::posiziona_palloni(foglio_bianco(), quote);
    // The whole record must come back unchanged; even its `palloni_v` stays 3 instead of being
    // raised to 4.
    EXPECT_EQ(r[0], manuale);
    double const dx = r[1]["b_x_rel"].get<double>() * A4_L - bx;
    double const dy = r[1]["b_y_rel"].get<double>() * A4_A - A4_A / 2.0;
    // Two balloons touch at 2 × 19 = 38 pixels; the distance asked for here is 43.7, so a visible
    // space remains between them.
    EXPECT_GE(std::hypot(dx, dy), 2.3 * 19);
}

TEST(Posiziona, APariPenalitaVinceLaDirezionePrecedente)
{
    // A 16 x 16 plus sign: a square box whose corners hold no ink. A
    // hand-placed balloon on the up-right candidate rules out every
    // direction near it; down-right (k = 4) and up-left (k = 12) are left
    // with exactly the same penalty (1.2 + 0.4), and the earlier one stays.
    Immagine img = foglio_bianco();
    riempi(img, 1000, 807, 1016, 809);
    riempi(img, 1007, 800, 1009, 816);
    double const cx = 1008;
    double const cy = 808;
    // Repeats the placement's sum along one direction: the way out of the box from its centre, the
    // clearance, the shortest leader, the radius. Image y grows downwards, so -45 points up and
    // right and 45 down and right.
    auto centro = [&](double gradi) {
        double const r = gradi * (3.14159265358979323846 / 180.0);
        double const ux = std::cos(r);
        double const uy = std::sin(r);
        double const d = palloni::interno::uscita_dal_riquadro(ux, uy, 8, 8) + MARGINE_A4 + PASSO_CORTO_A4 + 19;
        return palloni::Punto { cx + ux * d, cy + uy * d };
    };
    palloni::Punto const ostacolo = centro(-45);
    Json const manuale = { { "id", "m" }, { "x_rel", 0.2 }, { "y_rel", 0.2 }, { "b_x_rel", ostacolo.x / A4_L },
        { "b_y_rel", ostacolo.y / A4_A }, { "pallone_manuale", true } };
    Json const quote = Json::array({ manuale, quota("a", cx / A4_L, cy / A4_A) });
    Json const q = palloni::posiziona_palloni(img, quote)[1];
    // The callout already lies on the centre of the plus sign's box, so snapping leaves it where
    // it was.
    EXPECT_DOUBLE_EQ(q["x_rel"].get<double>(), cx / A4_L);
    palloni::Punto const atteso = centro(45);
    EXPECT_NEAR(q["b_x_rel"].get<double>() * A4_L, atteso.x, 1e-9);
    EXPECT_NEAR(q["b_y_rel"].get<double>() * A4_A, atteso.y, 1e-9);
}

// Two reasons to leave a record alone: it already has a balloon of the current version, or it has
// no position. Fields the placement knows nothing about, such as `misure`, must survive too.
TEST(Posiziona, CosaNonVienePosizionato)
{
    Json const attuale = { { "id", "c" }, { "x_rel", 0.3 }, { "y_rel", 0.3 }, { "b_x_rel", 0.31 }, { "b_y_rel", 0.3 },
        { "a_x_rel", 0.305 }, { "a_y_rel", 0.3 }, { "palloni_v", 4 },
        { "misure", { { "1", { { "rilevato", "2" } } } } } };
    Json const senza_posizione = { { "id", "n" }, { "x_rel", nullptr }, { "y_rel", 0.4 } };
    Json const quote = Json::array({ attuale, senza_posizione });
    // Nothing needs placing: the copies equal the input, whatever the image.
    EXPECT_EQ(palloni::posiziona_palloni(foglio_bianco(), quote), quote);
    // With nothing to place, even bytes that are no image give a successful answer.
    auto const da_png = palloni::posiziona_palloni(std::string_view("non è un PNG"), quote);
    ASSERT_TRUE(da_png.ok());
    EXPECT_EQ(*da_png, quote);
}

// An older `palloni_v` without the manual flag means the stored balloon and anchor are discarded
// and computed afresh: the result is the same 0.52515 as for a bare record, not the old 0.9. A
// missing `x_rel` counts like a null one.
TEST(Posiziona, VecchiaVersioneRiposizionataInputIntatto)
{
    Json const vecchia = { { "id", "v" }, { "x_rel", 0.5 }, { "y_rel", 0.5 }, { "b_x_rel", 0.9 }, { "b_y_rel", 0.9 },
        { "a_x_rel", 0.8 }, { "a_y_rel", 0.8 }, { "palloni_v", 3 }, { "_box", { 1, 2, 3, 4 } } };
    Json const senza_posizione = { { "id", "n" }, { "y_rel", 0.4 } };
    Json const quote = Json::array({ vecchia, senza_posizione });
    Json const prima = quote;
    Json const r = palloni::posiziona_palloni(foglio_bianco(), quote);
    EXPECT_EQ(quote, prima);
    EXPECT_EQ(r[1], senza_posizione);
    EXPECT_EQ(r[0]["palloni_v"], 4);
    EXPECT_NEAR(r[0]["b_x_rel"].get<double>(), 0.52515, 5e-6);
    EXPECT_FALSE(r[0].contains("_box"));
}

// A drawing with a frame, lines, hatching and numbers, and callouts near them.
struct Disegno {
    Immagine img;
    Json quote;
};

Disegno disegno_di_prova()
{
    Disegno d { foglio_bianco(), Json::array() };
    riempi(d.img, 40, 40, A4_L - 40, 43);
    riempi(d.img, 40, A4_A - 43, A4_L - 40, A4_A - 40);
    riempi(d.img, 40, 40, 43, A4_A - 40);
    riempi(d.img, A4_L - 43, 40, A4_L - 40, A4_A - 40);
    for (int i = 0; i < 30; ++i) {
        // Five rows of six numbers: i = 7 falls in column 1, row 1, at (520, 460).
        int const x = 200 + (i % 6) * 320;
        int const y = 200 + (i / 6) * 260;
        riempi(d.img, x - 60, y + 30, x + 120, y + 32); // a dimension line under the number
        Riquadro const n = stampa_numero(d.img, x, y, 2 + i % 3);
        double const fuori = (i % 4) * MM; // the model is up to 3 mm off
        // The point starts from the middle of the number's bottom edge and moves right and down by
        // `fuori`, so even with an offset of 0 snapping has to move it up by 8 pixels.
        d.quote.push_back(quota(std::to_string(i), ((n.x0 + n.x1) / 2 + fuori) / A4_L, (n.y1 + fuori) / A4_A));
    }
    return d;
}

TEST(Posiziona, DeterministicoESenzaSovrapposizioni)
{
    Disegno const d = disegno_di_prova();
    Json const prima = palloni::posiziona_palloni(d.img, d.quote);
    Json const seconda = palloni::posiziona_palloni(d.img, d.quote);
    // Comparing the dumped text also catches differences in key order or in the last digits of a
    // number.
    EXPECT_EQ(prima.dump(), seconda.dump());
    auto const da_png = palloni::posiziona_palloni(immagine::codifica_png(d.img), d.quote);
    ASSERT_TRUE(da_png.ok());
    EXPECT_EQ(da_png->dump(), prima.dump());
    // Every callout snapped onto its number; no two balloons overlap.
    for (std::size_t i = 0; i < prima.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            double const dx = (prima[i]["b_x_rel"].get<double>() - prima[j]["b_x_rel"].get<double>()) * A4_L;
            double const dy = (prima[i]["b_y_rel"].get<double>() - prima[j]["b_y_rel"].get<double>()) * A4_A;
            EXPECT_GE(std::hypot(dx, dy), 2 * 19) << i << " " << j;
        }
        double const y = prima[i]["y_rel"].get<double>() * A4_A;
        // The vertical centre of the number in row i / 6, 16 pixels tall: for i = 7 it is 200 +
        // 260 + 8 = 468.
        EXPECT_DOUBLE_EQ(y, 200 + int(i / 6) * 260 + 8) << i;
    }
}

// Three sheets of the test drawing stacked 63 pixels apart, with vertical
// strokes of 30 to 80 pixels at every height, so that any band of rows cuts
// some of them, and the callouts of the middle sheet only.
struct TreFogli {
    Immagine img;
    Json quote = Json::array();
    Json fogli = Json::array();
};

TreFogli tre_fogli()
{
    Disegno const d = disegno_di_prova();
    TreFogli t { Immagine(A4_L, 3 * A4_A + 2 * 63, 3, 255) };
    for (int k = 0; k < 3; ++k) {
        int const y = k * (A4_A + 63);
        // One copy fills a whole sheet because both images have the same width and channels and
        // their rows follow one another without padding.
        std::copy(d.img.pixel.begin(), d.img.pixel.end(), t.img.riga(y));
        t.fogli.push_back({ { "y", y }, { "w", A4_L }, { "h", A4_A } });
        for (int i = 0; i < 120; ++i) {
            int const lunga = 30 + i % 51, cima = y + 60 + i * 12;
            riempi(t.img, 60 + i * 17, cima, 62 + i * 17, std::min(cima + lunga, y + A4_A - 60));
        }
    }
    for (auto q : d.quote) {
        // From a height relative to one sheet to one relative to the stack of 5088 rows: back to
        // pixels, down by 1717 to the middle sheet, then divided again. Row 216 becomes 1933 /
        // 5088 = 0.3799. The width is shared, so `x_rel` stays valid.
        q["y_rel"] = (A4_A + 63 + q["y_rel"].get<double>() * A4_A) / t.img.altezza;
        t.quote.push_back(std::move(q));
    }
    return t;
}

// Reading only the rows the callouts need must not change the outcome, so each case is compared
// with the placement on the decoded image.
TEST(Posiziona, DalPngSoloLeRigheLetteStessoRisultato)
{
    TreFogli const t = tre_fogli();
    std::string const png = immagine::codifica_png(t.img);
    struct Caso {
        char const* nome;
        Json quote;
    };
    // The first two and last two callouts belong to the top and bottom rows of numbers, about 1040
    // pixels apart, so their bands of rows differ.
    Json alto = Json::array({ t.quote[0], t.quote[1] }), basso = Json::array({ t.quote[28], t.quote[29] });
    Caso const casi[] = { { "foglio di mezzo", t.quote }, { "in alto", alto }, { "in basso", basso } };
    for (auto const& c : casi) {
        auto const da_png = palloni::posiziona_palloni(png, c.quote, t.fogli);
        ASSERT_TRUE(da_png.ok()) << c.nome;
        EXPECT_EQ(da_png->dump(), palloni::posiziona_palloni(t.img, c.quote, t.fogli).dump()) << c.nome;
    }
    // An analysis made for some callouts holds the rows of those only; the whole image's holds all.
    auto const per_alto = palloni::analizza_per(png, alto, t.fogli),
               intera = palloni::analizza_per(png, nullptr, nullptr);
    ASSERT_TRUE(per_alto.ok() && intera.ok());
    EXPECT_TRUE(palloni::copre(*per_alto, alto, t.fogli));
    EXPECT_FALSE(palloni::copre(*per_alto, basso, t.fogli));
    EXPECT_TRUE(palloni::copre(*intera, t.quote, t.fogli));
    EXPECT_EQ(palloni::posiziona_palloni(*intera, t.quote, t.fogli).dump(),
        palloni::posiziona_palloni(t.img, t.quote, t.fogli).dump());
    // Here callouts do need placing, so a truncated PNG must be reported as an error instead of
    // being ignored.
    auto const guasto = palloni::posiziona_palloni(png.substr(0, 5000), t.quote, t.fogli);
    ASSERT_FALSE(guasto.ok());
    EXPECT_EQ(guasto.errore().stato, 500);
    EXPECT_EQ(guasto.errore().messaggio, "immagine del lavoro non leggibile");
}

// Analysing a band with some rows around it must give exactly the masks of the whole image inside
// the band and zeros outside.
TEST(Posiziona, AnalisiDiUnaFasciaComeQuellaIntera)
{
    TreFogli const t = tre_fogli();
    palloni::Analisi const intera = palloni::analizza_disegno(t.img);
    // A vertical run is removed only from TRATTO_LUNGO pixels up, and it also erases the row next
    // to its end. Whether a pixel at the band's edge survives thus depends on rows up to
    // TRATTO_LUNGO away; with fewer guard rows a long stroke cut by the crop could pass for
    // lettering.
    int const guardia = palloni::interno::TRATTO_LUNGO + 1;
    // The first and third bands touch the top and bottom of the image, where the guard rows are
    // cut short by the clamping below.
    std::pair<int, int> const fasce[] = { { 0, 700 }, { 1800, 2500 }, { 2000, t.img.altezza }, { 95, 1301 } };
    for (auto const& [y0, y1] : fasce) {
        int const g0 = std::max(0, y0 - guardia), g1 = std::min(t.img.altezza, y1 + guardia);
        auto const fascia = immagine::ritaglia(t.img, 0, g0, t.img.larghezza, g1 - g0);
        palloni::Analisi const a = palloni::interno::analizza_righe(fascia, g0, y0, y1, t.img.altezza);
        ASSERT_EQ(a.larghezza, intera.larghezza);
        ASSERT_EQ(a.altezza, intera.altezza);
        for (auto [m, m_intera] :
            { std::pair { &a.inchiostro, &intera.inchiostro }, { &a.scritte, &intera.scritte } }) {
            // The masks have the size of the whole image even when one band was analysed, so row
            // numbers mean the same in both.
            ASSERT_EQ(m->parole.size(), m_intera->parole.size());
            for (int y = 0; y < a.altezza; ++y) {
                auto const riga = [&](palloni::Maschera const& x) {
                    auto const inizio = x.parole.begin() + std::ptrdiff_t(std::size_t(y) * x.parole_per_riga);
                    return std::vector<std::uint64_t>(inizio, inizio + std::ptrdiff_t(x.parole_per_riga));
                };
                auto const attesa
                    = y >= y0 && y < y1 ? riga(*m_intera) : std::vector<std::uint64_t>(m->parole_per_riga, 0);
                ASSERT_EQ(riga(*m), attesa) << y0 << "-" << y1 << " riga " << y;
            }
        }
    }
}

// The anchor leaves the text towards the balloon but stops one radius short of its centre. In the
// case "vicino" the balloon is at 1060, 41 pixels from the box centre 1019: the clearance would
// put the anchor at 1042.52, but 41 - 19 = 22 limits it to 1041.
TEST(AncoraVerso, FuoriDalTestoVersoIlPallone)
{
    Immagine img = foglio_bianco();
    Riquadro const n = stampa_numero(img, 1000, 800);
    double const cx = (n.x0 + n.x1) / 2;
    double const cy = (n.y0 + n.y1) / 2;
    Json const q = quota("a", cx / A4_L, cy / A4_A);
    struct Caso {
        char const* nome;
        double bx, by;
        double ax, ay;
    };
    Caso const casi[] = {
        { "a destra", n.x1 + 100, cy, n.x1 + MARGINE_A4, cy },
        { "sopra", cx, n.y0 - 100, cx, n.y0 - MARGINE_A4 },
        // closer than rb to the box centre: the anchor is the centre
        { "sul testo", cx + 10, cy, cx, cy },
        // the anchor never lies inside the balloon
        { "vicino", n.x1 + 22, cy, cx + (n.x1 + 22 - cx - 19), cy },
    };
    for (auto const& c : casi) {
        auto const a = palloni::interno::ancora_verso(img, q, c.bx, c.by, nullptr);
        EXPECT_NEAR(a.x, c.ax, 1e-9) << c.nome;
        EXPECT_NEAR(a.y, c.ay, 1e-9) << c.nome;
    }
}

// Here the centre must lie inside the number's box. At x = 980 it is 20 pixels short of it, so the
// default box applies exactly as on blank paper.
TEST(AncoraVerso, SenzaScritteIlRiquadroPredefinito)
{
    Immagine img = foglio_bianco();
    // A number whose box does not hold the callout's centre is not used.
    stampa_numero(img, 1000, 800);
    struct Caso {
        char const* nome;
        double cx, cy;
    };
    for (auto const& c : { Caso { "carta bianca", 500, 500 }, Caso { "accanto al numero", 1000 - 20, 808 } }) {
        Json const q = quota("a", c.cx / A4_L, c.cy / A4_A);
        // The balloon is straight above, so the default box is left through its top and its half
        // height, 1.8 MM, counts instead of the 4 MM half width.
        auto const a = palloni::interno::ancora_verso(img, q, c.cx, c.cy - 100, nullptr);
        EXPECT_NEAR(a.x, c.cx, 1e-9) << c.nome;
        EXPECT_NEAR(a.y, c.cy - 1.8 * MM - MARGINE_A4, 1e-9) << c.nome;
    }
}

} // namespace
