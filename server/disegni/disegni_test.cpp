/*
 * Checks drawing intake from the file name to the stacked sheet image: which extensions count, how
 * a page choice is parsed, how sheets are joined and how PDF pages are rendered in bands. The
 * first three tests use small literal tables and images. The last one takes unisci_fogli as its
 * reference, so a failure in UnioneDeiFogli should be looked at first. Its PDFs come partly from
 * sample files on disk and partly from pdf_di_prova, which writes pages whose contents have known
 * positions.
 */
#include "server/disegni/disegni.h"
#include "server/disegni/interno.h"
#include "test/server/pdf_a_mano.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using disegni::Json;

// Case is ignored and only the last extension counts, with its dot: "archivio.pdf.zip" and a bare
// "pdf" are refused. A PDF is a drawing but not an image, while the accepted raster formats are
// both.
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
        // A Json value, so that a case can pass either a text holding a JSON list or a ready-made
        // array; both forms are accepted.
        Json valore;
        int n;
        std::optional<std::vector<int>> scelte; // nothing: none chosen
        std::string errore;                     // empty: valid
    };
    // A null or an empty text is valid and means no choice, whereas an empty list is an error.
    // Choices come back sorted without repeats, and the limit of 12 applies after that: thirteen
    // entries ending in 12, 12 pass as twelve sheets. Numbers too large for an int must give the
    // range message, not the invalid list one.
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
            // ASSERT rather than EXPECT, since the error is read just below and a successful
            // result has none to read.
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
    // Pixels are interleaved RGB and start black, so raising each third byte from index 0 gives
    // pure red, and from index 2 pure blue.
    for (std::size_t i = 0; i < fogli[0].pixel.size(); i += 3)
        fogli[0].pixel[i] = 255;
    for (std::size_t i = 2; i < fogli[1].pixel.size(); i += 3)
        fogli[1].pixel[i] = 255;
    auto u = disegni::unisci_fogli(std::move(fogli));
    // The width is that of the wider sheet. The height is 50 + 63 of gap + 40 = 153, which puts
    // the second sheet at y 50 + 63 = 113.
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
    // The probes sit on both sides of each border, so a shift of one pixel shows: row 49 is the
    // last red one, 50 and 112 bound the gap, 113 is the first blue one.
    const Sonda sonde[] = {
        { 0, 0, rosso }, { 99, 49, rosso },       // first sheet's corners
        { 0, 50, stacco }, { 99, 112, stacco },   // the gap
        { 0, 113, blu }, { 79, 152, blu },        // second sheet's corners
        { 80, 113, stacco }, { 99, 152, stacco }, // right of the narrower sheet
    };
    for (auto const& s : sonde)
        EXPECT_EQ(pixel(s.x, s.y), s.colore) << s.x << "," << s.y;
}

// A PDF whose pages have the given sizes in points, each with a black
// square of 36 pt 18 pt in from its top-left corner; with `scansione`, the
// first page is instead covered by one grey image of 1200 x 800 samples (a
// scanned sheet).
std::string pdf_di_prova(std::vector<std::pair<int, int>> const& lati, bool scansione = false)
{
    // An object's number is its index plus one: 1 is the catalog and 2 the page tree, left empty
    // until the numbers of its pages are known.
    std::vector<std::string> oggetti = { "<< /Type /Catalog /Pages 2 0 R >>", "" };
    std::string figli;
    for (auto const& [l, a] : lati) {
        // The first page is object 3. A page takes two objects, itself and its content, or three
        // with an image, so the next one is 5 or 6.
        int const pagina = static_cast<int>(oggetti.size()) + 1;
        bool const immagine = scansione && pagina == 3;
        figli += std::to_string(pagina) + " 0 R ";
        // PDF coordinates start at the bottom left, so the square's lower edge is at height - 54:
        // 18 of margin plus 36 of side. On a page 144 high it spans 90 to 126. The image, a unit
        // square by definition, is scaled to the page by `cm`.
        std::string const contenuto = immagine
            ? "q " + std::to_string(l) + " 0 0 " + std::to_string(a) + " 0 0 cm /Im Do Q"
            : "0 g 18 " + std::to_string(a - 54) + " 36 36 re f";
        std::string const risorse
            = immagine ? " /Resources << /XObject << /Im " + std::to_string(pagina + 2) + " 0 R >> >>" : "";
        oggetti.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(l) + " " + std::to_string(a)
            + "]" + risorse + " /Contents " + std::to_string(pagina + 1) + " 0 R >>");
        oggetti.push_back(
            "<< /Length " + std::to_string(contenuto.size()) + " >>\nstream\n" + contenuto + "\nendstream");
        if (immagine) {
            std::string campioni(1200 * 800, '\xff');
            // Draws a grid on white: 3 columns in each 97 and 2 rows in each 61, in greys from 0
            // to 199, so no line sample is ever white.
            for (std::size_t i = 0; i < campioni.size(); ++i)
                if ((i % 1200) % 97 < 3 || (i / 1200) % 61 < 2)
                    campioni[i] = static_cast<char>(i % 200);
            oggetti.push_back("<< /Type /XObject /Subtype /Image /Width 1200 /Height 800 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8 /Length "
                + std::to_string(campioni.size()) + " >>\nstream\n" + campioni + "\nendstream");
        }
    }
    // Filled in last, once the loop has collected the page references.
    oggetti[1] = "<< /Type /Pages /Kids [" + figli + "] /Count " + std::to_string(lati.size()) + " >>";
    return prova::pdf_da_oggetti(oggetti);
}

std::string leggi(std::filesystem::path const& p)
{
    // Binary mode keeps the PDF's bytes unchanged on platforms that translate line ends.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The pages rendered in bands straight into the stacked image give what
// rendering each page whole and stacking them gives: the same size, the
// same sheet list, the same gap and margins, the same pixels but for the
// renderer's rare rounding of an antialiased edge; and each page's words.
TEST(Disegni, PagineImpilateABandeComeFogliInteriUniti)
{
    struct Caso {
        std::string nome, dati;
        std::vector<int> indici;
    };
    auto const veri = std::filesystem::path(PENTRAFIL_SORGENTI) / ".." / "shared" / "disegni";
    const Caso casi[] = {
        { "tre A1", leggi(veri / "tre_fogli_a1.pdf"), { 0, 1, 2 } },
        { "A2, il secondo foglio", leggi(veri / "amr_staffa_centrale_a2_2fogli.pdf"), { 1 } },
        // 600 x 400 pixels, then 300 x 200 and 450 x 900: narrower sheets below a wider one.
        { "fogli di misure diverse", pdf_di_prova({ { 216, 144 }, { 108, 72 }, { 162, 324 } }), { 0, 1, 2 } },
        { "una scansione e un disegno", pdf_di_prova({ { 432, 288 }, { 216, 144 } }, true), { 0, 1 } },
    };
    // Pixels per point: at 200 dpi about 2.78, so a page 216 points wide becomes 600 pixels.
    double const scala = disegni::DPI / 72;
    for (auto const& c : casi) {
        auto doc = disegni::pdf::Documento::apri(c.dati);
        ASSERT_TRUE(doc) << c.nome;
        std::vector<immagine::Immagine> intere;
        for (int i : c.indici)
            intere.push_back(*doc->disegna(i, scala));
        // A single page is not stacked, so the expected sheet list is null instead of a list of
        // one.
        auto const attesa
            = c.indici.size() == 1 ? disegni::Unione { intere.front(), nullptr } : disegni::unisci_fogli(intere);
        auto const resa = disegni::interno::disegna_impilate(c.dati, *doc, c.indici, scala, true);
        ASSERT_EQ(resa.errore, "") << c.nome;
        EXPECT_EQ(resa.fogli, attesa.fogli) << c.nome;
        // The sizes must match before going on, because the loop below walks both images with the
        // same index.
        ASSERT_EQ(resa.immagine.larghezza, attesa.immagine.larghezza) << c.nome;
        ASSERT_EQ(resa.immagine.altezza, attesa.immagine.altezza) << c.nome;
        std::size_t diversi = 0;
        int massimo = 0;
        for (std::size_t i = 0; i < resa.immagine.pixel.size(); ++i)
            if (int const d = std::abs(int(resa.immagine.pixel[i]) - int(attesa.immagine.pixel[i])); d > 0) {
                ++diversi;
                massimo = std::max(massimo, d);
            }
        // Counts differing channel bytes, at most one in 10,000: an image of 600 x 400 has 720,000
        // bytes, so 72 may differ. Multiplying the left side avoids the rounding of a division.
        EXPECT_LE(diversi * 10000, resa.immagine.pixel.size()) << c.nome;
        EXPECT_LE(massimo, 32) << c.nome;
        ASSERT_EQ(resa.testo.size(), c.indici.size()) << c.nome;
        for (std::size_t i = 0; i < c.indici.size(); ++i) {
            EXPECT_EQ(resa.testo[i].scala, scala);
            EXPECT_EQ(resa.testo[i].parole.size(), doc->parole(c.indici[i]).size()) << c.nome << " foglio " << i;
        }
    }
    // The generated drawing's squares are where its pages put them.
    auto const dati = pdf_di_prova({ { 216, 144 }, { 108, 72 } });
    auto doc = disegni::pdf::Documento::apri(dati);
    auto const resa = disegni::interno::disegna_impilate(dati, *doc, { 0, 1 }, scala, false);
    // 18 points are 50 pixels and 36 are 100, so each square spans 50 to 150 and (100, 100) is its
    // centre. The first page is 400 pixels high and the gap 63, hence the second page's origin at
    // 463; it is 300 wide, so x 350 falls beside it.
    EXPECT_EQ(resa.immagine.riga(100)[100 * 3], 0);         // the first page's square (50 to 150)
    EXPECT_EQ(resa.immagine.riga(463 + 100)[100 * 3], 0);   // the second's, below the gap
    EXPECT_EQ(resa.immagine.riga(463 + 100)[350 * 3], 222); // right of the narrower sheet
    EXPECT_EQ(resa.immagine.riga(420)[10 * 3], 222);        // the gap
    EXPECT_EQ(resa.immagine.riga(10)[10 * 3], 255);         // paper
    // The last argument was false this time, so no words are collected.
    EXPECT_TRUE(resa.testo.empty());
}

} // namespace
