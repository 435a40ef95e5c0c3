// Large drawings through POST /api/upload: slow, run with the "lento" label.
#include "test/server/disegni_prova.h"

namespace {

using namespace prova_disegni;

TEST(CaricamentoGrande, ImmagineSenzaRisoluzioneLimitataAlLatoMassimo)
{
    prova::ServerDiProva srv;
    // 20000 × 5000 without resolution: only the 9400-pixel bound applies.
    std::string const png = file_vips(immagine_vips(20000, 5000, 1).get(), ".png[compression=1]");
    auto r = carica(srv, "lunga.png", png);
    ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 200);
    EXPECT_EQ(r.json["width"], 9400);
    EXPECT_EQ(r.json["height"], 2350);
    auto const img = immagine_di(r.json);
    EXPECT_LT(pixel(img, 100, 100)[0], 40);    // inside the black square (2350 × 587)
    EXPECT_EQ(pixel(img, 9000, 2000)[0], 255); // paper
}

TEST(CaricamentoGrande, TreFogliA1Impilati)
{
    prova::ServerDiProva srv;
    auto r = carica(srv, "tre_fogli_a1.pdf", prova::leggi(prova::disegni() / "tre_fogli_a1.pdf"), "[1,2,3]");
    ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 200);
    EXPECT_EQ(r.json["pagine_pdf"], prova::Json::parse("[1,2,3]"));
    auto const& f = r.json["fogli"];
    ASSERT_EQ(f.size(), 3u);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(f[i]["y"], f[i - 1]["y"].get<int>() + f[i - 1]["h"].get<int>() + 63);
    EXPECT_EQ(r.json["height"], f[2]["y"].get<int>() + f[2]["h"].get<int>());
    auto const img = immagine_di(r.json);
    EXPECT_EQ(img.altezza, r.json["height"]);
    EXPECT_EQ(pixel(img, 10, f[0]["h"].get<int>() + 30), (std::array<int, 3> { 222, 225, 231 }));
}

} // namespace
