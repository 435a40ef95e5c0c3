// Reading a vector drawing from its text layer, and the cross-check of a
// model's reading against it, through the real server (and the fake
// provider for the model).
#include <algorithm>
#include <cmath>

#include "test/server/disegni_prova.h"
#include "test/server/lettura_prova.h"

namespace {

using prova::Json;
using prova_lettura::Banco;

// Helvetica with the Windows encoding, where Ø is \330, ± \261 and ° \260.
constexpr char const* HELVETICA
    = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >>";

struct Scritta {
    double x, y;       // baseline start, points from the top-left corner
    std::string testo; // PDF string syntax
    double corpo = 12;
};

// An A4 landscape sheet with the given texts, and nothing else on it.
std::string foglio(std::vector<Scritta> const& scritte)
{
    std::string c;
    for (auto const& s : scritte)
        c += "BT /F1 " + std::to_string(s.corpo) + " Tf " + std::to_string(s.x) + " " + std::to_string(595 - s.y)
            + " Td (" + s.testo + ") Tj ET\n";
    return prova_disegni::pdf({ { 842, 595, c, 0, HELVETICA } });
}

// Callouts as a drawing writes them, with a title-block note and the texts
// that are not dimensions: a reference dimension, a scale, a date, a zone
// label at the border.
std::vector<Scritta> const DISEGNO = {
    { 100, 100, "\\33020 H7" },
    { 300, 200, "25 \\2610,1" },
    { 500, 300, "M6x1" },
    { 200, 400, "Ra 1,6" },
    { 400, 450, "36\\260" },
    { 600, 160, "0,5x45\\260" },
    { 560, 540, "TOLLERANZE GENERALI ISO 2768-m" },
    { 150, 500, "(40)" },
    { 700, 500, "1:2" },
    { 700, 520, "11.8.2020" },
    { 3, 300, "B", 8 },
    // A nominal with stacked deviations: the smaller numbers right of it.
    { 650, 320, "12" },
    { 665, 314, "+0,1", 7 },
    { 665, 323, "-0,05", 7 },
};

Json per_tipo(Json const& quote, std::string const& tipo)
{
    for (auto const& q : quote)
        if (q["tipo"] == tipo)
            return q;
    ADD_FAILURE() << "nessuna quota di tipo " << tipo << " in " << quote.dump();
    return Json::object();
}

// The centre of a stored word, as a model would point at it.
std::pair<double, double> centro_di(Json const& parole, std::string const& testo)
{
    for (auto const& p : parole)
        if (p["testo"] == testo)
            return { p["x_rel"].get<double>() + p["w_rel"].get<double>() / 2,
                p["y_rel"].get<double>() + p["h_rel"].get<double>() / 2 };
    ADD_FAILURE() << "manca la parola " << testo;
    return { 0, 0 };
}

TEST(LetturaDalTesto, LeQuoteDelDisegnoSenzaModello)
{
    Banco b(std::vector<std::string> {});
    auto r = prova_disegni::carica(*b.srv, "flangia.pdf", foglio(DISEGNO));
    ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 200);
    std::string const id = r.json["id"];
    auto l = b.srv->post("/api/rileva-testo/" + id, Json::object());
    ASSERT_EQ(l.stato, 200) << l.corpo;
    auto const& quote = l.json["quote"];
    EXPECT_EQ(quote.size(), 7u) << quote.dump(1);

    auto const d = per_tipo(quote, "Diametro");
    EXPECT_EQ(d["nominale"], 20);
    EXPECT_EQ(d["accoppiamento"], "H7");
    EXPECT_NEAR(d["tol_sup"].get<double>(), 0.021, 1e-12); // from the ISO 286 tables
    EXPECT_EQ(d["tol_origine"], "ISO 286 H7");

    auto const lineari = [&] {
        std::vector<Json> v;
        for (auto const& q : quote)
            if (q["tipo"] == "Lineare")
                v.push_back(q);
        return v;
    }();
    ASSERT_EQ(lineari.size(), 2u);
    EXPECT_EQ(lineari[0]["nominale"], 25); // reading order: 25 is higher on the sheet than 12
    EXPECT_EQ(lineari[0]["tol_inf"], -0.1);
    EXPECT_EQ(lineari[0]["tol_sup"], 0.1);
    EXPECT_EQ(lineari[1]["nominale"], 12);
    EXPECT_EQ(lineari[1]["tol_sup"], 0.1);
    EXPECT_EQ(lineari[1]["tol_inf"], -0.05);

    EXPECT_EQ(per_tipo(quote, "Filettatura")["nominale"], 6);
    EXPECT_EQ(per_tipo(quote, "Rugosità")["tol_sup"], 1.6);
    EXPECT_TRUE(per_tipo(quote, "Rugosità")["nominale"].is_null());
    EXPECT_EQ(per_tipo(quote, "Angolare")["nominale"], 36);
    EXPECT_EQ(per_tipo(quote, "Smusso")["nominale"], 0.5);
    for (auto const& q : quote) {
        EXPECT_TRUE(q["b_x_rel"].is_number()) << q.dump(); // every callout got its balloon
        EXPECT_EQ(q["id"].get<std::string>().size(), 10u);
    }
    EXPECT_EQ(l.json["norma_generale"], "ISO2768-m");
    EXPECT_EQ(l.json["norma_letta"], true);
    EXPECT_GT(l.json["parole_usate"].get<int>(), 10);
    EXPECT_GE(l.json["parole_escluse"].get<int>(), 4); // (40), 1:2, the date, the zone label
    // No provider was configured and none was called.
    EXPECT_EQ(b.fp.ricevute().size(), 0u);
    EXPECT_EQ(b.record(id)["quote"].size(), quote.size());
}

TEST(LetturaDalTesto, SoloITipiScelti)
{
    Banco b(std::vector<std::string> {});
    auto r = prova_disegni::carica(*b.srv, "flangia.pdf", foglio(DISEGNO));
    std::string const id = r.json["id"];
    auto l = b.srv->post("/api/rileva-testo/" + id, { { "tipi", { "Diametro", "Raggio" } }, { "norma", "" } });
    ASSERT_EQ(l.stato, 200);
    ASSERT_EQ(l.json["quote"].size(), 1u);
    EXPECT_EQ(l.json["quote"][0]["tipo"], "Diametro");
    EXPECT_EQ(l.json["norma_generale"], "");
}

TEST(LetturaDalTesto, Rifiuti)
{
    Banco b(std::vector<std::string> {});
    auto scansione = prova_disegni::carica(*b.srv, "scan.png",
        prova_disegni::file_vips(prova_disegni::con_dpi(prova_disegni::immagine_vips(400, 300, 3), 200).get(), ".png"));
    std::string const id = scansione.json["id"];
    struct Caso {
        std::string percorso;
        Json corpo;
        int stato;
        std::string errore;
    };
    Caso const casi[] = {
        { "/api/rileva-testo/" + id, Json::object(), 400,
            "il disegno non ha un testo leggibile (\u00E8 una scansione): leggilo con il modello" },
        { "/api/rileva-testo/0123456789abcdef0123456789abcdef", Json::object(), 404,
            "lavoro non trovato, ricarica il PDF" },
        { "/api/rileva-testo/" + id, { { "tipi", Json::array() } }, 400,
            "seleziona almeno un tipo di elemento da rilevare" },
        { "/api/rileva-testo/" + id, { { "norma", "ISO-9999" } }, 400, "norma sconosciuta: ISO-9999" },
    };
    for (auto const& c : casi) {
        auto r = b.srv->post(c.percorso, c.corpo);
        EXPECT_EQ(r.stato, c.stato) << c.percorso << " " << c.corpo.dump();
        EXPECT_EQ(r.json.value("error", ""), c.errore) << c.corpo.dump();
    }
}

TEST(VerificaDellaLettura, OgniQuotaConfrontataColTestoVicino)
{
    Banco b;
    auto r = prova_disegni::carica(*b.srv, "flangia.pdf", foglio(DISEGNO));
    ASSERT_EQ(r.stato, 200);
    std::string const id = r.json["id"];
    auto const parole = b.srv->get("/api/lavori/" + id + "/testo").json["parole"];
    auto const [dx, dy] = centro_di(parole, "\u00D820");
    auto const [lx, ly] = centro_di(parole, "25");
    auto quota = [](char const* tipo, double nominale, double x, double y) {
        return Json { { "tipo", tipo }, { "nominale", nominale }, { "tol_inf", nullptr }, { "tol_sup", nullptr },
            { "accoppiamento", nullptr }, { "testo_originale", "" }, { "note", "" }, { "x_rel", x }, { "y_rel", y } };
    };
    Json const modello = Json::array({
        quota("Diametro", 20, dx + 0.01, dy + 0.01), // a little off, as models are
        quota("Lineare", 26, lx, ly),                // misread
        quota("Lineare", 10, 0.5, 0.05),             // nothing printed there
    });
    b.fp.copione("anthropic", fake::risposta(prova_lettura::risposta(modello)));
    auto l = b.rileva(id);
    ASSERT_EQ(l.stato, 200) << l.corpo;
    auto const& quote = l.json["quote"];
    ASSERT_EQ(quote.size(), 3u);
    EXPECT_EQ(quote[0]["verifica"]["stato"], "confermata");
    EXPECT_EQ(quote[0]["verifica"]["testo"], "\u00D820 H7");
    // Moved from where the model put it onto its words (the balloon placement
    // then centres it on the lettering it finds there).
    double inizio = 0, fine = 0;
    for (auto const& p : parole) {
        if (p["testo"] == "\u00D820")
            inizio = p["x_rel"].get<double>();
        if (p["testo"] == "H7")
            fine = p["x_rel"].get<double>() + p["w_rel"].get<double>();
    }
    EXPECT_NEAR(quote[0]["x_rel"].get<double>(), (inizio + fine) / 2, 0.015);
    EXPECT_NEAR(quote[0]["y_rel"].get<double>(), dy, 0.005);
    EXPECT_EQ(quote[1]["verifica"]["stato"], "diversa");
    EXPECT_NE(quote[1]["verifica"]["motivo"].get<std::string>().find("25"), std::string::npos);
    EXPECT_EQ(quote[2]["verifica"]["stato"], "non trovata");

    // Correcting the misread value by hand drops its verdict; the others keep theirs.
    Json modificate = quote;
    modificate[1]["nominale"] = 25;
    auto q = b.srv->post("/api/quote/" + id, { { "quote", modificate } });
    ASSERT_EQ(q.stato, 200);
    EXPECT_FALSE(q.json["quote"][1].contains("verifica"));
    EXPECT_EQ(q.json["quote"][0]["verifica"]["stato"], "confermata");
    EXPECT_EQ(q.json["quote"][2]["verifica"]["stato"], "non trovata");
}

TEST(VerificaDellaLettura, NessunaVerificaSenzaTesto)
{
    Banco b;
    auto id = b.lavoro({ { 400, 300 } });
    Json const el = { { "tipo", "Lineare" }, { "nominale", 5 }, { "x_rel", 0.3 }, { "y_rel", 0.4 } };
    b.fp.copione("anthropic", fake::risposta(prova_lettura::risposta(Json::array({ el }))));
    auto l = b.rileva(id);
    ASSERT_EQ(l.stato, 200);
    EXPECT_FALSE(l.json["quote"][0].contains("verifica"));
}

} // namespace

namespace {

// CAD symbol fonts draw Ø, the depth and the characteristics of frames with
// plain letter codes ("n20" in a GD&T font is Ø20): the reading gives their
// signs, while the same letters in a text font stay letters.
TEST(LetturaDalTesto, SegniDeiFontDiSimboli)
{
    std::string const risorse = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /F2 << /Type "
                                "/Font /Subtype /Type1 /BaseFont /AMGDT >> /F3 << /Type /Font /Subtype /Type1 "
                                "/BaseFont /Symbol >> >> >>";
    std::string const contenuto = "BT /F2 12 Tf 100 495 Td (n) Tj /F1 12 Tf (20) Tj ET\n" // Ø20
                                  "BT /F2 12 Tf 300 495 Td (r) Tj /F1 12 Tf ( ) Tj /F2 12 Tf (n) Tj "
                                  "/F1 12 Tf (0,05 A) Tj ET\n"                           // ◎ Ø0,05 A
                                  "BT /F3 12 Tf 100 395 Td (f) Tj /F1 12 Tf (8) Tj ET\n" // φ8, written for Ø8
                                  "BT /F1 12 Tf 300 395 Td (n20) Tj ET\n";               // letters: no callout
    Banco b(std::vector<std::string> {});
    auto r = prova_disegni::carica(*b.srv, "simboli.pdf", prova_disegni::pdf({ { 842, 595, contenuto, 0, risorse } }));
    ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 200);
    auto l = b.srv->post("/api/rileva-testo/" + r.json["id"].get<std::string>(), Json::object());
    ASSERT_EQ(l.stato, 200) << l.corpo;
    auto const& quote = l.json["quote"];
    ASSERT_EQ(quote.size(), 3u) << quote.dump(1);
    std::vector<std::pair<std::string, double>> lette;
    for (auto const& q : quote)
        lette.push_back(
            { q["tipo"], q["nominale"].is_null() ? q["tol_sup"].get<double>() : q["nominale"].get<double>() });
    std::sort(lette.begin(), lette.end());
    std::vector<std::pair<std::string, double>> const attese
        = { { "Concentricit\u00E0", 0.05 }, { "Diametro", 8 }, { "Diametro", 20 } };
    EXPECT_EQ(lette, attese);
}

} // namespace
