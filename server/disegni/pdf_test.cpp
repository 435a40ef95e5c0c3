#include "server/disegni/pdf.h"

#include <algorithm>
#include <cstdlib>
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

// A file that names an object past the bound is refused before the
// library sizes its table by it; up to the bound it opens. The text layer
// of the refused files (a damaged table rebuilt at ten million objects)
// took the library seconds and a gigabyte.
TEST(Pdf, OggettiOltreIlLimiteRifiutati)
{
    auto pdf = [](std::string const& oggetto, std::string const& trailer) {
        return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
               "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
               "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>\nendobj\n"
            + oggetto + "\ntrailer\n<< " + trailer + " /Root 1 0 R >>\n%%EOF\n";
    };
    std::string const troppi = "il file numera i suoi oggetti oltre 1000000: è danneggiato";
    struct Caso {
        std::string dati;
        std::string errore; // empty: opens
    };
    Caso const casi[] = {
        { pdf("1000000 0 obj\n<< >>\nendobj", "/Size 4"), "" },
        { pdf("1000001 0 obj\n<< >>\nendobj", "/Size 4"), troppi },
        { pdf("0010000058 00 obj\n<< >>\nendobj", "/Size 4"), troppi },
        { pdf("9999999999999999999999 0\r\nobj << >> endobj", "/Size 4"), troppi },
        { pdf("", "/Size 50000000"), troppi },
        { pdf("", "/Size\n1000000"), "" },
        // Not object headers: the end of an object, a name, a number alone.
        { pdf("4 0 obj\n<< /Nome /X5000000obj /Sizes 9000000 >>\nendobj 7000000 endobj", "/Size 5"), "" },
    };
    for (auto const& c : casi) {
        auto doc = disegni::pdf::Documento::apri(c.dati);
        if (c.errore.empty()) {
            ASSERT_TRUE(doc) << c.dati << "\n" << doc.errore().messaggio;
            EXPECT_EQ(doc->pagine(), 1);
        } else {
            ASSERT_FALSE(doc) << c.dati;
            EXPECT_EQ(doc.errore().stato, 400);
            EXPECT_EQ(doc.errore().messaggio, c.errore);
        }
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

// The bytes of `a` and `b` (same size) agree but for the renderer's own
// rounding: at most one in ten thousand differs, and none by more than 32.
// A band rendered apart reaches the same pixels through a transform shifted
// by whole rows, which moves a rare antialiased edge by a level or two.
::testing::AssertionResult quasi_uguali(uint8_t const* a, uint8_t const* b, std::size_t n)
{
    std::size_t diversi = 0;
    int massimo = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) {
            ++diversi;
            massimo = std::max(massimo, std::abs(int(a[i]) - int(b[i])));
        }
    if (diversi * 10000 > n || massimo > 32)
        return ::testing::AssertionFailure() << diversi << " byte diversi su " << n << ", fino a " << massimo;
    return ::testing::AssertionSuccess();
}

// Rows rendered in bands into a larger image are the page's rows: the size
// pixel() gives is the rendered one, each band lands at its place, and
// nothing of the image outside the bands is touched.
TEST(Pdf, RigheABandeSonoQuelleDellaPaginaIntera)
{
    struct Caso {
        char const* file;
        int pagina;
        double dpi;
    };
    const Caso casi[] = {
        { "amr_albero_motore_a3.pdf", 0, 200 }, { "bcn3d_dissipatore_a4.pdf", 0, 200 }, // portrait
        { "amr_staffa_centrale_a2_2fogli.pdf", 1, 200 },
        { "odri_puleggia_gdt_a4.pdf", 0, 113 }, // a width that is not whole pixels
    };
    for (auto const& c : casi) {
        std::string const dati = leggi(disegni_veri() / c.file);
        auto doc = disegni::pdf::Documento::apri(dati);
        ASSERT_TRUE(doc) << c.file;
        double const scala = c.dpi / 72;
        auto intera = doc->disegna(c.pagina, scala);
        ASSERT_TRUE(intera) << c.file;
        auto const lati = doc->pixel(c.pagina, scala);
        ASSERT_TRUE(lati) << c.file;
        EXPECT_EQ(lati->first, intera->larghezza) << c.file;
        EXPECT_EQ(lati->second, intera->altezza) << c.file;

        // Uneven bands, the last one a single row, 7 rows down and 5 columns
        // wider than the page, on a colour no page has.
        int const h = intera->altezza, sopra = 7;
        immagine::Immagine su(intera->larghezza + 5, h + sopra + 3, 3, 1);
        const int tagli[] = { 0, h / 3, h / 3 + 1, h - 1, h };
        for (std::size_t i = 0; i + 1 < std::size(tagli); ++i)
            ASSERT_TRUE(doc->disegna_righe(c.pagina, scala, tagli[i], tagli[i + 1] - tagli[i], su, sopra + tagli[i]))
                << c.file;
        std::size_t const passo = intera->passo();
        // The page's last column is left out: where the page ends inside a
        // pixel, a band clipped to whole pixels shades it differently.
        std::size_t const confronto = passo - 3;
        std::vector<uint8_t> resa, attesa;
        for (int y = 0; y < h; ++y) {
            resa.insert(resa.end(), su.riga(y + sopra), su.riga(y + sopra) + confronto);
            attesa.insert(attesa.end(), intera->riga(y), intera->riga(y) + confronto);
            EXPECT_TRUE(std::all_of(
                su.riga(y + sopra) + passo, su.riga(y + sopra) + su.passo(), [](uint8_t v) { return v == 1; }))
                << c.file << " riga " << y;
        }
        EXPECT_TRUE(quasi_uguali(resa.data(), attesa.data(), resa.size())) << c.file;
        for (int y : { 0, sopra - 1, sopra + h, su.altezza - 1 })
            EXPECT_TRUE(std::all_of(su.riga(y), su.riga(y) + su.passo(), [](uint8_t v) { return v == 1; }))
                << c.file << " riga " << y;
    }
}

} // namespace
