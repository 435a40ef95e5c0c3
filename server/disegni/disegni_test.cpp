#include "server/disegni/disegni.h"
#include "server/disegni/interno.h"

#include <gtest/gtest.h>

namespace {

using disegni::Json;

TEST(Disegni, EstensioniAccettate)
{
    struct Caso {
        std::string_view nome;
        bool disegno, immagine;
    };
    const Caso casi[] = {
        { "tavola.pdf", true, false },
        { "TAVOLA.PDF", true, false },
        { "scansione.TIFF", true, true },
        { "foto.JpEg", true, true },
        { "a.tif", true, true },
        { "disegno.bmp", false, false },
        { "pdf", false, false },
        { "archivio.pdf.zip", false, false },
    };
    for (auto const& c : casi) {
        EXPECT_EQ(disegni::e_disegno(c.nome), c.disegno) << c.nome;
        EXPECT_EQ(disegni::e_immagine(c.nome), c.immagine) << c.nome;
    }
}

TEST(Disegni, PagineScelte)
{
    struct Caso {
        Json valore;
        int n;
        std::optional<std::vector<int>> scelte; // nothing: none chosen
        std::string errore;                     // empty: valid
    };
    const Caso casi[] = {
        { nullptr, 3, std::nullopt, "" },
        { "", 3, std::nullopt, "" },
        { "[3, 1, 3]", 3, std::vector { 1, 3 }, "" },
        { Json::array({ 2.9, "1", " 3 " }), 3, std::vector { 1, 2, 3 }, "" }, // fractions cut, texts of whole numbers
        { "[]", 3, std::nullopt, "scegli almeno un foglio" },
        { "[0]", 3, std::nullopt, "il PDF ha 3 fogli" },
        { "[4]", 3, std::nullopt, "il PDF ha 3 fogli" },
        { "[1e300]", 3, std::nullopt, "il PDF ha 3 fogli" },
        { "[\"99999999999999999999999\"]", 3, std::nullopt, "il PDF ha 3 fogli" },
        { "non json", 3, std::nullopt, "elenco dei fogli non valido" },
        { "3", 3, std::nullopt, "elenco dei fogli non valido" },
        { "{\"a\": 1}", 3, std::nullopt, "elenco dei fogli non valido" },
        { "[\"1.5\"]", 3, std::nullopt, "elenco dei fogli non valido" },
        { "[null]", 3, std::nullopt, "elenco dei fogli non valido" },
        { "[[1]]", 3, std::nullopt, "elenco dei fogli non valido" },
        // the invalid element wins over the range, the range over the count
        { "[0, \"x\"]", 3, std::nullopt, "elenco dei fogli non valido" },
        { "[1,2,3,4,5,6,7,8,9,10,11,12,13,0]", 20, std::nullopt, "il PDF ha 20 fogli" },
        { "[1,2,3,4,5,6,7,8,9,10,11,12,13]", 20, std::nullopt,
            "si possono aprire al massimo 12 fogli insieme: aprili in più lavori" },
        { "[1,2,3,4,5,6,7,8,9,10,11,12,12]", 20, std::vector { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, "" },
    };
    for (auto const& c : casi) {
        auto r = disegni::pagine_scelte(c.valore, c.n);
        if (!c.errore.empty()) {
            ASSERT_FALSE(r) << c.valore.dump();
            EXPECT_EQ(r.errore().stato, 400);
            EXPECT_EQ(r.errore().messaggio, c.errore) << c.valore.dump();
            continue;
        }
        ASSERT_TRUE(r) << c.valore.dump() << ": " << r.errore().messaggio;
        EXPECT_EQ(*r, c.scelte) << c.valore.dump();
    }
}

TEST(Disegni, UnioneDeiFogli)
{
    // 100 × 50 in red, 80 × 40 in blue: 100 × 153, the second at y 113.
    std::vector<immagine::Immagine> fogli;
    fogli.emplace_back(100, 50, 3, 0);
    fogli.emplace_back(80, 40, 3, 0);
    for (std::size_t i = 0; i < fogli[0].pixel.size(); i += 3)
        fogli[0].pixel[i] = 255;
    for (std::size_t i = 2; i < fogli[1].pixel.size(); i += 3)
        fogli[1].pixel[i] = 255;
    auto u = disegni::unisci_fogli(std::move(fogli));
    EXPECT_EQ(u.immagine.larghezza, 100);
    EXPECT_EQ(u.immagine.altezza, 153);
    EXPECT_EQ(u.fogli, Json::parse(R"([{"y":0,"w":100,"h":50},{"y":113,"w":80,"h":40}])"));
    auto pixel = [&](int x, int y) {
        uint8_t const* p = u.immagine.riga(y) + x * 3;
        return std::array<uint8_t, 3> { p[0], p[1], p[2] };
    };
    std::array<uint8_t, 3> const rosso { 255, 0, 0 }, blu { 0, 0, 255 }, stacco { 222, 225, 231 };
    struct Sonda {
        int x, y;
        std::array<uint8_t, 3> colore;
    };
    const Sonda sonde[] = {
        { 0, 0, rosso }, { 99, 49, rosso },       // first sheet's corners
        { 0, 50, stacco }, { 99, 112, stacco },   // the gap
        { 0, 113, blu }, { 79, 152, blu },        // second sheet's corners
        { 80, 113, stacco }, { 99, 152, stacco }, // right of the narrower sheet
    };
    for (auto const& s : sonde)
        EXPECT_EQ(pixel(s.x, s.y), s.colore) << s.x << "," << s.y;
}

} // namespace
