// The reading without a model on real drawings, through the real server:
// signs drawn as lines instead of written, inclined writing cut into pieces,
// hole notes with a depth, single and stacked deviations, tolerance frames,
// and the numbers of the title block, the frame and the notes left out.
#include <cmath>

#include "test/server/disegni_prova.h"
#include "test/server/lettura_prova.h"

namespace {

using prova::Json;
using prova_lettura::Banco;

// A callout the reading must give: type, value (the nominal, or the
// maximum for types without one), the written deviations (null: none
// checked), a word its note holds, and how many times exactly it is there.
struct Attesa {
    char const* tipo;
    double valore;
    Json inf = nullptr, sup = nullptr;
    char const* nota = "";
    int volte = 1;
};

struct Caso {
    char const* disegno;
    std::vector<Attesa> presenti;
    std::vector<double> assenti; // values that are no callout (title block, dates, notes)
    std::size_t quante = 0;      // how many callouts in all (0: not checked)
};

Json valore(Json const& q)
{
    return q["nominale"].is_null() ? q["tol_sup"] : q["nominale"];
}

bool vicino(Json const& a, double b)
{
    return a.is_number() && std::abs(a.get<double>() - b) < 1e-9;
}

TEST(LetturaDalTestoDisegniVeri, OgniRichiamoComeLoScriveIlDisegno)
{
    Json const N = nullptr;
    Caso const casi[] = {
        { "bcn3d_dissipatore_a4.pdf",
            {
                { "Diametro", 14.3 },                // the Ø drawn as lines
                { "Diametro", 20.25 },               // inclined, in three pieces
                { "Diametro", 3.1, N, N, "6x" },     // a count, then the drawn Ø, inclined
                { "Diametro", 13.5, 0.0, 0.027 },    // a fit with stacked deviations
                { "Diametro", 6.5, 0.0, 0.1 },       // stacked deviations
                { "Smusso", 0.3, N, N, "60\u00B0" }, // "0,30 x 60°"
                { "Filettatura", 6 },
            },
            { 6082, 2015, 93, 401 }, 27 },
        { "odri_puleggia_gdt_a4.pdf",
            {
                { "Concentricit\u00E0", 0.02, N, N, "riferimento A", 3 }, // sign and Ø of the frame drawn
                { "Diametro", 1.2 },
                { "Lineare", 1.5 }, // the depth after the drawn sign
                { "Diametro", 3.99, -0.02, 0.0, "", 2 },
                { "Diametro", 9.14, -0.02, 0.02 },
            },
            { 7075, 2020 }, 24 },
        { "amr_albero_motore_a3.pdf",
            {
                { "Lineare", 150, -0.22, 0.0 }, // one deviation beside the fit: the other is nought
                { "Diametro", 30, -0.02, 0.0 },
                { "Diametro", 10, 0.0, 0.018 }, // the reference Ø10* is left out, as its note says
                { "Raggio", 0.16, N, N, "max.", 2 },
                { "Angolare", 45, N, N, "", 2 },
            },
            { 0.543, 37 }, 26 },
        { "ender3_piastra_y_a4.pdf",
            {
                { "Diametro", 4.2, N, N, "4x" }, // "4*" then the drawn Ø
                { "Diametro", 7.2, N, N, "2x" },
            },
            { 6061, 1804 }, 25 }, // and the zone labels 1-4, a, b of the frame
        { "metalboop_piastra_base_a4.pdf",
            {
                { "Filettatura", 3, N, N, "6x" }, // "6 X M3 X.5"
                { "Lineare", 20.72 },
            },
            { 2024, 11 }, 9 }, // the dates of the title block
    };
    Banco b(std::vector<std::string> {});
    for (auto const& c : casi) {
        auto r = prova_disegni::carica(*b.srv, c.disegno, prova::leggi(prova::disegni() / c.disegno));
        ASSERT_EQ(r.stato, 200) << c.disegno << " " << r.corpo.substr(0, 200);
        auto l = b.srv->post("/api/rileva-testo/" + r.json["id"].get<std::string>(), Json::object());
        ASSERT_EQ(l.stato, 200) << c.disegno << " " << l.corpo;
        auto const& quote = l.json["quote"];
        for (auto const& a : c.presenti) {
            int volte = 0;
            for (auto const& q : quote) {
                if (q["tipo"] != a.tipo || !vicino(valore(q), a.valore))
                    continue;
                ++volte;
                if (!a.inf.is_null()) {
                    EXPECT_TRUE(vicino(q["tol_inf"], a.inf.get<double>())) << c.disegno << " " << q.dump();
                    EXPECT_TRUE(vicino(q["tol_sup"], a.sup.get<double>())) << c.disegno << " " << q.dump();
                }
                EXPECT_NE(q["note"].get<std::string>().find(a.nota), std::string::npos) << c.disegno << " " << q.dump();
            }
            EXPECT_EQ(volte, a.volte) << c.disegno << ": " << a.tipo << " " << a.valore;
        }
        for (double v : c.assenti) {
            for (auto const& q : quote) {
                EXPECT_FALSE(vicino(valore(q), v)) << c.disegno << ": " << q.dump();
            }
        }
        if (c.quante) {
            EXPECT_EQ(quote.size(), c.quante) << c.disegno;
        }
    }
}

} // namespace
