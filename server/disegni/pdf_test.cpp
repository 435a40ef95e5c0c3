#include "server/disegni/pdf.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::filesystem::path disegni_veri()
{
    return std::filesystem::path(PENTRAFIL_SORGENTI) / ".." / "shared" / "disegni";
}

std::string leggi(std::filesystem::path const& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Pdf, PagineEDimensioniDiDisegniVeri)
{
    struct Caso {
        char const* file;
        int pagine;
        double larghezza_pt, altezza_pt;
    };
    const Caso casi[] = {
        { "amr_albero_motore_a3.pdf", 1, 1191, 842 },
        { "amr_staffa_centrale_a2_2fogli.pdf", 2, 1684, 1191 },
        { "bcn3d_dissipatore_a4.pdf", 1, 595, 842 },
        { "tre_fogli_a1.pdf", 3, 2384, 1684 },
    };
    for (auto const& c : casi) {
        std::string const dati = leggi(disegni_veri() / c.file);
        auto doc = disegni::pdf::Documento::apri(dati);
        ASSERT_TRUE(doc) << c.file << ": " << doc.errore().messaggio;
        EXPECT_EQ(doc->pagine(), c.pagine) << c.file;
        auto d = doc->dimensione(0);
        ASSERT_TRUE(d);
        EXPECT_NEAR(d->larghezza_pt, c.larghezza_pt, 1) << c.file;
        EXPECT_NEAR(d->altezza_pt, c.altezza_pt, 1) << c.file;
    }
}

TEST(Pdf, DatiNonPdfDannoIlTestoDellaLibreria)
{
    const std::string casi[] = { "", "non è un pdf", "%PDF-1.4\n1 0 obj\n<<" };
    for (auto const& dati : casi) {
        auto doc = disegni::pdf::Documento::apri(dati);
        ASSERT_FALSE(doc) << dati;
        EXPECT_EQ(doc.errore().stato, 400);
        EXPECT_FALSE(doc.errore().messaggio.empty());
    }
}

// The same pages rendered one after the other and on parallel threads, each
// thread with its own document, give the same bytes.
TEST(Pdf, DisegnoInParaleloUgualeAQuelloInSequenza)
{
    std::string const dati = leggi(disegni_veri() / "amr_staffa_centrale_a2_2fogli.pdf");
    double const scala = 100.0 / 72; // smaller than the job's 200 dpi, same code path
    std::vector<immagine::Immagine> sequenza;
    {
        auto doc = disegni::pdf::Documento::apri(dati);
        ASSERT_TRUE(doc);
        for (int i = 0; i < 2; ++i)
            sequenza.push_back(*doc->disegna(i, scala));
    }
    std::vector<immagine::Immagine> parallelo(4);
    {
        std::vector<std::jthread> fili;
        for (int f = 0; f < 4; ++f)
            fili.emplace_back([&, f] {
                auto doc = disegni::pdf::Documento::apri(dati);
                if (doc)
                    parallelo[f] = *doc->disegna(f % 2, scala);
            });
    }
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(parallelo[f].larghezza, sequenza[f % 2].larghezza);
        EXPECT_EQ(parallelo[f].altezza, sequenza[f % 2].altezza);
        EXPECT_TRUE(parallelo[f].pixel == sequenza[f % 2].pixel) << "filo " << f;
    }
    // White paper with drawing on it, in RGB.
    auto const& p = sequenza[0];
    EXPECT_EQ(p.canali, 3);
    EXPECT_EQ(p.larghezza, 2339); // 1684 pt at 100 dpi
    EXPECT_EQ(p.riga(5)[5 * 3], 255);
    EXPECT_TRUE(std::any_of(p.pixel.begin(), p.pixel.end(), [](uint8_t v) { return v < 64; }));
}

} // namespace
