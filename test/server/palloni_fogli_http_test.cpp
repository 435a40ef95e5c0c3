// Balloons placed sheet by sheet, as a reading prepares them while its other
// sheets are still out, against the placement of the whole list at once, on
// a real two-sheet drawing brought in through the upload: the lettering
// search of a callout near a sheet's edge reaches across the gap into the
// next sheet, and the balloons must not depend on which sheet was prepared
// first, or at all.
#include <cstdio>
#include <memory>
#include <vector>

#include "server/palloni/palloni.h"
#include "test/server/disegni_prova.h"

namespace {

using prova::Json;

// Callouts over one sheet of the job image: a coarse grid over the sheet and
// a fine one in the bands along its top and bottom edges, where a search
// window reaches the neighbouring sheet.
Json callout_del_foglio(Json const& f, double W, double H, int foglio)
{
    double const y0 = f["y"], h = f["h"], w = f["w"];
    Json quote = Json::array();
    auto aggiungi = [&](double x, double y) {
        quote.push_back({ { "id", "f" + std::to_string(foglio) + "-" + std::to_string(quote.size()) },
            { "tipo", "Lineare" }, { "nominale", 10 }, { "x_rel", x / W }, { "y_rel", y / H } });
    };
    for (double y = y0 + 120; y < y0 + h - 120; y += 330)
        for (double x = 150; x < w - 150; x += 330)
            aggiungi(x, y);
    for (double d = 10; d < 260; d += 45)
        for (double x = 90; x < w - 90; x += 170) {
            aggiungi(x + 40, y0 + d);
            aggiungi(x, y0 + h - d);
        }
    return quote;
}

Json unite(std::vector<Json> const& parti)
{
    Json tutte = Json::array();
    for (auto const& p : parti)
        tutte.insert(tutte.end(), p.begin(), p.end());
    return tutte;
}

TEST(PalloniPerFoglio, PreparatiFoglioPerFoglioComeLaPosaIntera)
{
    prova::ServerDiProva srv;
    auto r = prova_disegni::carica(
        srv, "staffa.pdf", prova::leggi(prova::disegni() / "amr_staffa_centrale_a2_2fogli.pdf"), "[1,2]");
    ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 200);
    Json const fogli = r.json["fogli"];
    ASSERT_EQ(fogli.size(), 2u);
    auto const img = prova_disegni::immagine_di(r.json);
    auto const analisi = std::make_shared<palloni::Analisi const>(palloni::analizza_disegno(img));
    double const W = img.larghezza, H = img.altezza;
    std::vector<Json> const parti = { callout_del_foglio(fogli[0], W, H, 1), callout_del_foglio(fogli[1], W, H, 2) };
    Json const tutte = unite(parti);
    Json const attese = palloni::posiziona_palloni(*analisi, tutte, fogli);

    // Each sheet placed on its own gives other balloons near the gap: the
    // case the preparation must get right (shown, not required, of this drawing).
    Json const da_soli = unite({ palloni::posiziona_palloni(*analisi, parti[0], fogli),
        palloni::posiziona_palloni(*analisi, parti[1], fogli) });
    std::size_t diversi = 0;
    for (std::size_t i = 0; i < attese.size(); ++i)
        diversi += attese[i] != da_soli[i];
    std::printf("%zu callouts, %zu placed otherwise when each sheet is placed alone\n", attese.size(), diversi);

    struct Caso {
        char const* nome;
        std::vector<std::vector<std::size_t>> ordine; // the sheets prepared at each step
    };
    std::vector<Caso> const casi = {
        { "nothing prepared", {} },
        { "in sheet order", { { 0 }, { 1 } } },
        { "second sheet first", { { 1 }, { 0 } } },
        { "only the second sheet", { { 1 } } },
        { "both at once", { { 0, 1 } } },
        { "each sheet twice", { { 1 }, { 0 }, { 1 }, { 0 } } },
    };
    for (auto const& c : casi) {
        palloni::PosaPreparata posa(analisi, fogli);
        for (auto const& passo : c.ordine) {
            std::vector<Json> insieme;
            for (auto k : passo)
                insieme.push_back(parti[k]);
            posa.prepara(unite(insieme));
        }
        Json const posate = posa.posiziona(tutte);
        ASSERT_EQ(posate.size(), attese.size()) << c.nome;
        for (std::size_t i = 0; i < attese.size(); ++i)
            ASSERT_EQ(posate[i], attese[i]) << c.nome << ", callout " << i;
    }
}

} // namespace
