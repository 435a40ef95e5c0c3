/*
 * Exercises palloni::aggiorna_palloni on job records written straight to disk, then compares the
 * returned copy with the file read back. One test mixes an outdated balloon with a hand-placed
 * one; the other leaves out the image to show when it is needed. The stored time starts at 1.0, so
 * any save shows as a change of `aggiornato`.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "server/lavori/lavori.h"
#include "server/lavori/lavori_di_prova.h"
#include "server/palloni/palloni.h"

namespace {

using palloni::Json;

using lavori::prova::CartellaDiProva;

// A stored job on a blank 2339 x 1654 sheet; the image only when asked.
void lavoro_salvato(std::string const& id, Json const& quote, bool con_immagine)
{
    if (con_immagine) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the code under test opens it.
        std::ofstream(lavori::percorso_immagine(id), std::ios::binary)
            << immagine::codifica_png(immagine::Immagine(2339, 1654, 3, 255));
    }
    Json const l = { { "id", id }, { "nome", "a.pdf" }, { "creato", 1.0 }, { "aggiornato", 1.0 }, { "width", 2339 },
        { "height", 1654 }, { "n_pezzi", 1 }, { "quote", quote }, { "meta", Json::object() }, { "stato", "in_corso" } };
    std::ofstream(lavori::percorso_lavoro(id), std::ios::binary) << l.dump();
}

Json leggi(std::string const& id)
{
    std::ifstream f(lavori::percorso_lavoro(id), std::ios::binary);
    return Json::parse(f);
}

TEST(AggiornaPalloni, RiposizionaSoloIVecchiUnaVolta)
{
    CartellaDiProva const cartella;
    Json const vecchio = { { "id", "v" }, { "x_rel", 0.5 }, { "y_rel", 0.5 }, { "b_x_rel", 0.9 }, { "b_y_rel", 0.9 },
        { "a_x_rel", 0.8 }, { "a_y_rel", 0.8 }, { "palloni_v", 3 } };
    Json const a_mano = { { "id", "m" }, { "x_rel", 0.2 }, { "y_rel", 0.2 }, { "b_x_rel", 0.1 }, { "b_y_rel", 0.1 },
        { "pallone_manuale", true }, { "palloni_v", 3 } };
    lavoro_salvato("aaaa", Json::array({ vecchio, a_mano }), true);
    auto const copia = palloni::aggiorna_palloni("aaaa");
    ASSERT_TRUE(copia);
    Json const salvato = leggi("aaaa");
    EXPECT_GT(salvato["aggiornato"].get<double>(), 1.0);
    EXPECT_EQ(salvato["quote"][0]["palloni_v"], 4);
    // On a sheet 2339 pixels wide this is about 1228.3, some 58.8 pixels right of the dimension at
    // 1169.5; the tolerance is near a hundredth of a pixel.
    EXPECT_NEAR(salvato["quote"][0]["b_x_rel"].get<double>(), 0.52515, 5e-6);
    // The hand-placed record keeps even its old version number.
    EXPECT_EQ(salvato["quote"][1], a_mano);
    EXPECT_EQ(*copia, salvato);

    // Opening it again changes and saves nothing.
    EXPECT_EQ(*palloni::aggiorna_palloni("aaaa"), salvato);
    EXPECT_EQ(leggi("aaaa"), salvato);
}

TEST(AggiornaPalloni, ImmagineMancante)
{
    CartellaDiProva const cartella;
    Json const attuale = { { "id", "c" }, { "x_rel", 0.5 }, { "y_rel", 0.5 }, { "b_x_rel", 0.53 }, { "b_y_rel", 0.5 },
        { "a_x_rel", 0.51 }, { "a_y_rel", 0.5 }, { "palloni_v", 4 } };
    // Nothing to place: the image is not even read.
    lavoro_salvato("bbbb", Json::array({ attuale }), false);
    // Success without an image file shows that the early return was taken.
    EXPECT_TRUE(palloni::aggiorna_palloni("bbbb"));
    EXPECT_EQ(leggi("bbbb")["aggiornato"], 1.0);

    // A dimension with a position but no balloon does need placing, so here the missing image is
    // an error, and the unchanged time shows that nothing was saved.
    lavoro_salvato("cccc", Json::array({ { { "id", "n" }, { "x_rel", 0.5 }, { "y_rel", 0.5 } } }), false);
    auto const senza = palloni::aggiorna_palloni("cccc");
    ASSERT_FALSE(senza);
    EXPECT_EQ(senza.errore().stato, 500);
    EXPECT_EQ(senza.errore().messaggio, "immagine del lavoro mancante");
    EXPECT_EQ(leggi("cccc")["aggiornato"], 1.0);
}

} // namespace
