// Reading a scan without a model through the real server: a sheet drawn in
// the test (callouts written along and across, a frame and dimension lines,
// the whole sheet turned by a degree, scanner specks) is uploaded as an
// image; its words are recognised, kept with their source, read into
// dimensions, and serve the cross-check of a model's reading.
#include <cairo.h>

#include <cmath>
#include <numbers>
#include <random>

#include "test/server/disegni_prova.h"
#include "test/server/lettura_prova.h"

namespace {

using prova::Json;
using prova_lettura::Banco;

struct Scritta {
    double x, y; // where the writing starts on its baseline, pixels of the upright sheet
    std::string testo;
    int angolo = 0; // counter-clockwise
};

// The callouts and what each reads as.
struct Attesa {
    Scritta scritta;
    std::string tipo;
    double valore;
};
std::vector<Attesa> const CALLOUT = {
    { { 300, 300, "\u00D812" }, "Diametro", 12 },
    { { 900, 300, "25,4" }, "Lineare", 25.4 },
    { { 300, 700, "R5" }, "Raggio", 5 },
    { { 900, 700, "M8" }, "Filettatura", 8 },
    { { 1300, 800, "40", 90 }, "Lineare", 40 },
    { { 600, 950, "12,5 \u00B10,1" }, "Lineare", 12.5 },
};

// A 1600 x 1100 grey sheet at 200 dpi: the callouts in a sans-serif face 4 mm
// high, a frame and two dimension lines, turned by `gradi`, with a few
// hundred specks of noise (a fixed seed: the same sheet every run).
std::string scansione(double gradi)
{
    int const L = 1600, A = 1100;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, L, A);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, L / 2.0, A / 2.0);
    cairo_rotate(cr, gradi * std::numbers::pi / 180);
    cairo_translate(cr, -L / 2.0, -A / 2.0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 3);
    cairo_rectangle(cr, 40, 40, L - 80, A - 80);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2);
    for (double y : { 320.0, 720.0 }) {
        cairo_move_to(cr, 200, y);
        cairo_line_to(cr, 1150, y);
    }
    cairo_stroke(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 42);
    for (auto const& c : CALLOUT) {
        cairo_save(cr);
        cairo_move_to(cr, c.scritta.x, c.scritta.y);
        cairo_rotate(cr, -c.scritta.angolo * std::numbers::pi / 180);
        cairo_show_text(cr, c.scritta.testo.c_str());
        cairo_restore(cr);
    }
    cairo_surface_flush(s);
    immagine::Immagine img(L, A, 3);
    unsigned char const* dati = cairo_image_surface_get_data(s);
    int const passo = cairo_image_surface_get_stride(s);
    for (int y = 0; y < A; ++y)
        for (int x = 0; x < L; ++x) {
            unsigned char const v = dati[y * passo + x * 4 + 1];
            std::fill_n(img.riga(y) + x * 3, 3, v);
        }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    std::mt19937 caso(7);
    for (int k = 0; k < 400; ++k) {
        int const x = int(caso() % L), y = int(caso() % A);
        std::fill_n(img.riga(y) + x * 3, 3, std::uint8_t(caso() % 2 ? 0 : 255));
    }
    return immagine::codifica_png(img);
}

bool trovata(Json const& quote, Attesa const& a)
{
    for (auto const& q : quote) {
        Json const v = q["tipo"] == "Rugosit\u00E0" ? q["tol_sup"] : q["nominale"];
        if (q["tipo"] == a.tipo && v.is_number() && std::abs(v.get<double>() - a.valore) < 1e-9)
            return true;
    }
    return false;
}

TEST(LetturaDellaScansione, QuoteRiconosciuteSenzaModello)
{
    Banco b(std::vector<std::string> {});
    for (double gradi : { 0.0, 1.2, -1.5 }) {
        auto r = prova_disegni::carica(*b.srv, "scansione.png", scansione(gradi));
        ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 200);
        std::string const id = r.json["id"];
        auto l = b.srv->post("/api/rileva-testo/" + id, Json::object());
        ASSERT_EQ(l.stato, 200) << l.corpo;
        EXPECT_EQ(l.json["fonte"], "ocr");
        auto const& quote = l.json["quote"];
        for (auto const& a : CALLOUT)
            EXPECT_TRUE(trovata(quote, a)) << gradi << "\u00B0: " << a.scritta.testo << " in " << quote.dump();
        EXPECT_LE(quote.size(), CALLOUT.size() + 1) << gradi << "\u00B0: " << quote.dump(1);
        EXPECT_GT(l.json["parole_usate"].get<int>(), 0);
        for (auto const& q : quote)
            EXPECT_TRUE(q["b_x_rel"].is_number()) << q.dump(); // every callout got its balloon
        EXPECT_EQ(b.fp.ricevute().size(), 0u);
    }
}

TEST(LetturaDellaScansione, LeParoleRestanoConLaLoroFonte)
{
    Banco b(std::vector<std::string> {});
    auto r = prova_disegni::carica(*b.srv, "scansione.png", scansione(0.8));
    std::string const id = r.json["id"];
    auto t = b.srv->get("/api/lavori/" + id + "/testo");
    ASSERT_EQ(t.stato, 200);
    EXPECT_EQ(t.json["fonte"], "ocr");
    ASSERT_GE(t.json["parole"].size(), CALLOUT.size());
    bool verticale = false;
    for (auto const& p : t.json["parole"]) {
        for (char const* k : { "x_rel", "y_rel", "w_rel", "h_rel" })
            EXPECT_TRUE(p[k].is_number() && p[k] >= 0 && p[k] <= 1) << p.dump();
        EXPECT_EQ(p["foglio"], 1);
        verticale = verticale || (p["testo"] == "40" && p["angolo"] == 90);
    }
    EXPECT_TRUE(verticale) << t.json.dump();
    // Kept: the same words again, and the text reading answers from them.
    EXPECT_EQ(b.srv->get("/api/lavori/" + id + "/testo").json, t.json);
    auto l = b.srv->post("/api/rileva-testo/" + id, Json::object());
    EXPECT_EQ(l.json["fonte"], "ocr");

    // A vector drawing's words say where they come from too.
    auto pdf = prova_disegni::carica(*b.srv, "foglio.pdf",
        prova_disegni::pdf({ { 842, 595, "BT /F1 12 Tf 100 400 Td (25) Tj ET\n", 0,
            "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>" } }));
    auto tp = b.srv->get("/api/lavori/" + pdf.json["id"].get<std::string>() + "/testo");
    EXPECT_EQ(tp.json["fonte"], "testo_pdf");
}

TEST(VerificaDellaLettura, SuUnaScansioneControTestoRiconosciuto)
{
    Banco b;
    auto r = prova_disegni::carica(*b.srv, "scansione.png", scansione(0.5));
    std::string const id = r.json["id"];
    // The model points at the printed "25,4" and "R5", misreading the second.
    Json const modello = Json::array({
        { { "tipo", "Lineare" }, { "nominale", 25.4 }, { "tol_inf", nullptr }, { "tol_sup", nullptr },
            { "x_rel", 960.0 / 1600 }, { "y_rel", 290.0 / 1100 } },
        { { "tipo", "Raggio" }, { "nominale", 6 }, { "tol_inf", nullptr }, { "tol_sup", nullptr },
            { "x_rel", 330.0 / 1600 }, { "y_rel", 690.0 / 1100 } },
    });
    b.fp.copione("anthropic", fake::risposta(prova_lettura::risposta(modello)));
    auto l = b.rileva(id);
    ASSERT_EQ(l.stato, 200) << l.corpo;
    auto const& quote = l.json["quote"];
    ASSERT_EQ(quote.size(), 2u);
    EXPECT_EQ(quote[0]["verifica"]["stato"], "confermata") << quote[0].dump();
    EXPECT_EQ(quote[1]["verifica"]["stato"], "diversa") << quote[1].dump();
    // The recognised words were kept for the next reading.
    EXPECT_EQ(b.srv->get("/api/lavori/" + id + "/testo").json["fonte"], "ocr");
}

} // namespace
