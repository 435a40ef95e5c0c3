// The regions of a sheet without dimensions: the title block from its field
// labels, the frame strip from its zone labels.
#include <gtest/gtest.h>

#include "server/lettura/lettura.h"

namespace {

using comune::Json;

// A stored word of a 2000 × 1400 px sheet, 20 px high.
Json parola(std::string testo, double x, double y)
{
    // 12 px for each byte, so "Scale" is 60 px wide.
    double const w = 12.0 * static_cast<double>(testo.size());
    // Stored as shares of the sheet, which regioni_dei_fogli multiplies back by the 2000 and 1400
    // it is given.
    return { { "testo", testo }, { "x_rel", x / 2000 }, { "y_rel", y / 1400 }, { "w_rel", w / 2000 },
        { "h_rel", 20.0 / 1400 }, { "angolo", 0 }, { "foglio", 1 } };
}

TEST(RegioniDelFoglio, CartiglioEStriscia)
{
    // The defaults also check: a case that names no zone labels expects none to be found.
    struct Caso {
        char const* nome;
        std::vector<Json> parole;
        bool cartiglio;
        std::vector<std::pair<double, double>> dentro = {}, fuori = {}; // points in and out of the title block
        std::size_t colonne = 0, righe = 0;
    };
    // In the first case the labels span x 1500 to 1746 from y 1200. Their usual height of 20 gives
    // a margin of 30, so the box starts at 1440, 1170 and is carried to the corner 2000, 1400. In
    // the second, the stray "Date" has its centre at x 124, more than 700 from the median 1530,
    // and is dropped. In the last, "7" lies outside the edge bands, 80 px wide at the sides and 56
    // px high at top and bottom.
    Caso const casi[] = {
        { "cartiglio in basso a destra",
            { parola("Scale", 1500, 1200), parola("Material", 1650, 1200), parola("Drawn", 1500, 1260),
                parola("Date", 1650, 1260), parola("2024-06-14", 1750, 1260), parola("25", 900, 700) },
            true, { { 1760, 1270 }, { 1990, 1390 } }, { { 900, 700 }, { 1000, 1250 } } },
        { "un'etichetta sperduta non lo allarga",
            { parola("Scale", 1500, 1200), parola("Material", 1650, 1200), parola("Drawn", 1500, 1260),
                parola("Date", 1650, 1260), parola("Date", 100, 1000) },
            true, { { 1700, 1300 } }, { { 110, 1010 }, { 600, 1250 } } },
        { "due etichette non bastano", { parola("Scale", 1500, 1200), parola("Date", 1650, 1260) }, false },
        { "in alto non è un cartiglio",
            { parola("Scale", 1500, 100), parola("Material", 1650, 100), parola("Drawn", 1500, 160) }, false },
        { "etichette di zona",
            { parola("1", 300, 10), parola("2", 800, 10), parola("3", 1300, 1380), parola("A", 8, 400),
                parola("B", 1985, 900), parola("7", 300, 300) },
            false, {}, {}, 3, 2 },
    };
    Json const fogli = Json::array({ { { "y", 0 }, { "w", 2000 }, { "h", 1400 } } });
    for (auto const& c : casi) {
        auto const regioni = lettura::regioni_dei_fogli(Json(c.parole), fogli, 2000, 1400);
        // Must hold before the first entry is read.
        ASSERT_EQ(regioni.size(), 1u) << c.nome;
        auto const& r = regioni[0];
        EXPECT_EQ(r.cartiglio.has_value(), c.cartiglio) << c.nome;
        // A title block that was not found fails these points, while for the outside points below
        // it counts as a pass.
        for (auto [x, y] : c.dentro)
            EXPECT_TRUE(r.cartiglio && r.cartiglio->contiene(x, y)) << c.nome << " " << x << "," << y;
        for (auto [x, y] : c.fuori)
            EXPECT_FALSE(r.cartiglio && r.cartiglio->contiene(x, y)) << c.nome << " " << x << "," << y;
        EXPECT_EQ(r.etichette_colonne.size(), c.colonne) << c.nome;
        EXPECT_EQ(r.etichette_righe.size(), c.righe) << c.nome;
        // Without zone labels the inner area is the whole sheet and starts at 0, so these limits
        // apply only to the zone case. There the label "1" ends at y 30 and "A" at x 20, while "3"
        // starts at y 1380 and "B" at x 1985.
        if (c.colonne) {
            EXPECT_GT(r.interno.y0, 25) << c.nome; // inside the labels of the top edge
            EXPECT_LE(r.interno.y1, 1380) << c.nome;
            EXPECT_GT(r.interno.x0, 15) << c.nome;
            EXPECT_LE(r.interno.x1, 1985) << c.nome;
        }
    }
}

} // namespace
