// The text layer of vector drawings kept beside their job, through the real
// server: upload, GET /api/lavori/<id>/testo, deletion.
#include <cmath>

#include "test/server/disegni_prova.h"

namespace {

using namespace prova_disegni;
using prova::Json;

// The name F1 must match the Tf operator in the page content. No encoding is given because the
// words written here are plain ASCII.
constexpr char const* HELVETICA = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// A page with two words: one written left to right at (x, y) from the
// bottom-left corner, one turned a quarter counter-clockwise (a vertical
// dimension, read from the right).
PaginaPdf pagina_con_testo(double l, double a, std::string const& orizzontale, std::string const& verticale)
{
    // PDF measures y upwards from the bottom edge, so a - 100 puts the baseline 100 pt below the
    // top: 495 on a sheet 595 high. The matrix 0 1 -1 0 turns the second word to run upwards from
    // x = 300 at mid-height. Both texts go unescaped into PDF strings, so a parenthesis or
    // backslash would need its own escape.
    std::string const c = "BT /F1 20 Tf 100 " + std::to_string(a - 100) + " Td (" + orizzontale + ") Tj ET\n"
        + "BT /F1 20 Tf 0 1 -1 0 300 " + std::to_string(a / 2) + " Tm (" + verticale + ") Tj ET";
    return { l, a, c, 0, HELVETICA };
}

// Gives the first word whose text matches exactly, so a text printed more than once yields only
// its earliest entry. A missing word is recorded as a failure without stopping the test.
Json parola(Json const& parole, std::string const& testo)
{
    for (auto const& p : parole)
        if (p["testo"] == testo)
            return p;
    ADD_FAILURE() << "manca la parola " << testo << " in " << parole.dump();
    return Json::object();
}

// One server is started for the whole suite and shared by its tests, so jobs from earlier tests
// may still be there. Each test therefore works through the id its own upload returned.
class TestoPdf : public ::testing::Test {
protected:
    static void SetUpTestSuite() { srv_ = new prova::ServerDiProva(); }
    static void TearDownTestSuite() { delete srv_; }
    static prova::ServerDiProva* srv_;
};
prova::ServerDiProva* TestoPdf::srv_ = nullptr;

TEST_F(TestoPdf, LeParoleDeiFogliScelti)
{
    // Two A4 landscape sheets: the second word list must land below the
    // first sheet and the gap.
    auto const file = pdf({ pagina_con_testo(842, 595, "25H7", "12,5"), pagina_con_testo(842, 595, "M6x1", "R3") });
    auto r = carica(*srv_, "due.pdf", file, "[1,2]");
    ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 300);
    std::string const id = r.json["id"];
    // Positions are fractions of the whole image with both sheets stacked, so they are multiplied
    // by its size to get pixels.
    double const H = r.json["height"], W = r.json["width"];
    auto t = srv_->get("/api/lavori/" + id + "/testo");
    ASSERT_EQ(t.stato, 200);
    auto const& parole = t.json["parole"];
    ASSERT_EQ(parole.size(), 4u) << parole.dump();

    auto const h7 = parola(parole, "25H7");
    EXPECT_EQ(h7["foglio"], 1);
    EXPECT_EQ(h7["angolo"], 0);
    // 100 pt from the left at 200/72 px per point.
    EXPECT_NEAR(h7["x_rel"].get<double>() * W, 100 * 200.0 / 72, 3);
    // Baseline 100 pt from the top: the box's top is about one font size above it.
    double const cima = h7["y_rel"].get<double>() * H;
    // The font is 20 pt high, so the top must lie between 75 and 100 pt from the edge, about 208
    // to 278 px.
    EXPECT_GT(cima, (100 - 25) * 200.0 / 72);
    EXPECT_LT(cima, 100 * 200.0 / 72);

    auto const v = parola(parole, "12,5");
    EXPECT_EQ(v["angolo"], 90);
    // The two fractions refer to different lengths, so they are compared only after conversion to
    // pixels.
    EXPECT_GT(v["h_rel"].get<double>() * H, v["w_rel"].get<double>() * W); // a vertical box

    auto const m6 = parola(parole, "M6x1");
    EXPECT_EQ(m6["foglio"], 2);
    double const inizio_foglio2 = r.json["fogli"][1]["y"];
    // Both sheets have the same layout, so taking away the second sheet's offset must give the
    // height found on the first, within rounding.
    EXPECT_NEAR(m6["y_rel"].get<double>() * H - inizio_foglio2, cima, 1.5);
    EXPECT_TRUE(std::filesystem::exists(srv_->instance() / "testi" / (id + ".json")));

    // Deleting the job takes its text into the trash with it.
    ASSERT_EQ(srv_->del("/api/lavori/" + id).stato, 200);
    EXPECT_FALSE(std::filesystem::exists(srv_->instance() / "testi" / (id + ".json")));
    EXPECT_TRUE(std::filesystem::exists(srv_->instance() / "eliminati" / (id + ".testo.json")));
    EXPECT_EQ(srv_->get("/api/lavori/" + id + "/testo").stato, 404);
}

TEST_F(TestoPdf, ScansioniEPaginaSenzaTesto)
{
    struct Caso {
        char const* nome;
        std::string contenuto;
    };
    Caso const casi[] = {
        { "vuoto.pdf", pdf({ { 595, 842 } }) },
        { "scan.png", file_vips(con_dpi(immagine_vips(400, 300, 3), 200).get(), ".png") },
    };
    for (auto const& c : casi) {
        auto r = carica(*srv_, c.nome, c.contenuto);
        ASSERT_EQ(r.stato, 200) << c.nome;
        std::string const id = r.json["id"];
        auto t = srv_->get("/api/lavori/" + id + "/testo");
        EXPECT_EQ(t.stato, 200);
        // A job without text still answers 200 with an empty list, and no file is stored for it;
        // 404 is kept for ids that match no job.
        EXPECT_EQ(t.json, Json({ { "parole", Json::array() } })) << c.nome;
        EXPECT_FALSE(std::filesystem::exists(srv_->instance() / "testi" / (id + ".json"))) << c.nome;
    }
    EXPECT_EQ(srv_->get("/api/lavori/0123456789abcdef0123456789abcdef/testo").stato, 404);
    // %2F is an encoded slash: an id that climbs out of the folder must be answered like an
    // unknown one.
    EXPECT_EQ(srv_->get("/api/lavori/..%2F..%2Fconfig/testo").stato, 404);
}

TEST_F(TestoPdf, UnDisegnoVeroTieneLeSueQuote)
{
    auto r = carica(*srv_, "puleggia.pdf", prova::leggi(prova::disegni() / "odri_puleggia_gdt_a4.pdf"));
    ASSERT_EQ(r.stato, 200);
    auto t = srv_->get("/api/lavori/" + r.json["id"].get<std::string>() + "/testo");
    auto const& parole = t.json["parole"];
    EXPECT_GT(parole.size(), 50u);
    for (auto const& p : parole) {
        for (char const* k : { "x_rel", "y_rel" }) {
            // The small margin lets a word's corner fall slightly outside the sheet.
            EXPECT_GE(p[k].get<double>(), -0.01) << p.dump();
            EXPECT_LE(p[k].get<double>(), 1.01) << p.dump();
        }
    }
    EXPECT_EQ(parola(parole, "CHAMFER")["angolo"], 0);
    // Words keep the drawing's own spelling, decimal comma included, so the search is for the text
    // and not for a number.
    EXPECT_EQ(parola(parole, "5,50")["angolo"], 90);
}

TEST_F(TestoPdf, LaLibreriaConservaIlTesto)
{
    auto r = carica(*srv_, "puleggia.pdf", prova::leggi(prova::disegni() / "odri_puleggia_gdt_a4.pdf"));
    ASSERT_EQ(r.stato, 200);
    std::string const id = r.json["id"];
    auto const parole = srv_->get("/api/lavori/" + id + "/testo").json["parole"];
    auto salvato = srv_->post("/api/libreria/salva/" + id, { { "nome", "Puleggia" } });
    ASSERT_EQ(salvato.stato, 200) << salvato.corpo;
    std::string const disegno = salvato.json["id"];
    auto nuovo = srv_->post("/api/libreria/carica/" + disegno);
    ASSERT_EQ(nuovo.stato, 200) << nuovo.corpo.substr(0, 200);
    std::string const nuovo_id = nuovo.json["id"];
    EXPECT_NE(nuovo_id, id);
    // Loading from the library opens a new job under a new id, and its words must equal the first
    // job's in text, position and order.
    EXPECT_EQ(srv_->get("/api/lavori/" + nuovo_id + "/testo").json["parole"], parole);
    ASSERT_EQ(srv_->del("/api/libreria/" + disegno).stato, 200);
    EXPECT_FALSE(std::filesystem::exists(srv_->instance() / "libreria" / (disegno + ".testo.json")));
}

} // namespace
