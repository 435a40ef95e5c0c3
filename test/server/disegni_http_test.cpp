// Opening drawings through POST /api/upload on the real server.
#include <algorithm>

#include "test/server/disegni_prova.h"

namespace {

using namespace prova_disegni;
using prova::Json;

constexpr char const* TROPPO_GRANDI = "i fogli scelti sono troppo grandi per aprirli insieme: scegline meno";

// All the tests share one server, started before the first and destroyed after the last, because
// each would otherwise pay for a start. What they must not share is the files on disk, so SetUp
// empties the two folders that file_salvati is checked against.
class Caricamento : public ::testing::Test {
protected:
    static void SetUpTestSuite() { srv_ = new prova::ServerDiProva(); }
    static void TearDownTestSuite() { delete srv_; }
    // Each test starts from an empty store, to check what stays on disk.
    void SetUp() override
    {
        // A folder that does not exist yet sets ec and skips the loop, which is fine as there is
        // nothing to delete.
        for (char const* c : { "lavori", "uploads" }) {
            std::error_code ec;
            for (auto it = std::filesystem::directory_iterator(srv_->instance() / c, ec);
                 !ec && it != std::filesystem::directory_iterator(); ++it)
                std::filesystem::remove(it->path(), ec);
        }
    }
    // Static because the suite-level functions that create and delete the server run without a
    // test object.
    static prova::ServerDiProva* srv_;
};
prova::ServerDiProva* Caricamento::srv_ = nullptr;

std::string reale(char const* nome)
{
    return prova::leggi(prova::disegni() / nome);
}

// A file with several pages and no choice must answer with one thumbnail per page and save
// nothing: the job starts only when the pages are sent.
TEST_F(Caricamento, PdfDiPiuPagineChiedeLaScelta)
{
    auto r = carica(*srv_, "tre_fogli_a1.pdf", reale("tre_fogli_a1.pdf"));
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["scegli_fogli"], true);
    EXPECT_EQ(r.json["nome"], "tre_fogli_a1.pdf");
    EXPECT_EQ(r.json["n_fogli"], 3);
    EXPECT_EQ(r.json["max_fogli"], 12);
    ASSERT_EQ(r.json["fogli"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto const& f = r.json["fogli"][i];
        EXPECT_EQ(f["n"], i + 1);
        EXPECT_EQ(f["orizzontale"], true); // A1 landscape
        // The thumbnail travels as base64 text inside the JSON and is decoded back to the bytes of
        // an image file.
        auto jpg = comune::da_base64(f["miniatura"].get<std::string>());
        ASSERT_TRUE(jpg);
        Vips m(vips_image_new_from_buffer(jpg->data(), jpg->size(), "", nullptr));
        ASSERT_TRUE(m);
        EXPECT_EQ(vips_image_get_width(m.get()), 260); // the longer side
        // libvips picks the loader from the first bytes of the data, so its name proves that the
        // thumbnail is a JPEG.
        EXPECT_EQ(std::string(vips_foreign_find_load_buffer(jpg->data(), jpg->size())), "VipsForeignLoadJpegBuffer");
    }
    EXPECT_EQ(file_salvati(*srv_), 0u);
}

// Every refused choice must leave the disk as it was, which the count after the loop checks for
// all the cases together.
TEST_F(Caricamento, SceltaDellePagineEMessaggi)
{
    std::string const due = reale("amr_staffa_centrale_a2_2fogli.pdf");
    std::string const tiff = reale("amr_staffa_centrale_150dpi_2pagine.tif");
    // Each page is 72 × 36 pt, 200 × 100 pixels at 200 dpi. Pages this small keep the size limit
    // out of play, so that asking for 13 of them can only hit the limit of 12 sheets.
    std::string const quattordici = pdf(std::vector<PaginaPdf>(14, { 72, 36 }));
    std::string const una = reale("amr_albero_motore_a3.pdf");
    struct Caso {
        // A reference, to avoid copying whole drawings into the table. The strings it points to
        // must be named variables that outlive the cases, not temporaries.
        std::string const& file;
        std::string nome;
        // The raw text of the form field, so that malformed input can be sent: "1,2" is not a JSON
        // list, and "{}" is valid JSON but still no list.
        std::string pagine;
        std::string errore;
    };
    const Caso casi[] = {
        { due, "d.pdf", "[]", "scegli almeno un foglio" },
        { due, "d.pdf", "[0]", "il PDF ha 2 fogli" },
        { due, "d.pdf", "[1, 3]", "il PDF ha 2 fogli" },
        { due, "d.pdf", "1,2", "elenco dei fogli non valido" },
        { due, "d.pdf", "[\"uno\"]", "elenco dei fogli non valido" },
        { tiff, "t.tif", "[3]", "il PDF ha 2 fogli" }, // the same wording for images
        { tiff, "t.tif", "{}", "elenco dei fogli non valido" },
        { quattordici, "q.pdf", "[1,2,3,4,5,6,7,8,9,10,11,12,13]",
            "si possono aprire al massimo 12 fogli insieme: aprili in più lavori" },
    };
    for (auto const& c : casi) {
        auto r = carica(*srv_, c.nome, c.file, c.pagine);
        EXPECT_EQ(r.stato, 400) << c.nome << " " << c.pagine;
        EXPECT_EQ(r.json["error"], c.errore) << c.nome << " " << c.pagine;
    }
    EXPECT_EQ(file_salvati(*srv_), 0u);

    // A single-page file ignores the choice.
    auto r = carica(*srv_, "una.pdf", una, "[5]");
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["fogli"], nullptr);
    EXPECT_EQ(r.json["pagine_pdf"], nullptr);
    EXPECT_EQ(r.json["width"], 3307); // 1190.6 pt at 200 dpi
}

// The choice is treated as a set in page order: [2, 1, 2] opens pages 1 and 2, once each. They are
// stacked in one image, aligned left, with a grey gap between them.
TEST_F(Caricamento, PagineSceltePiuVolteSiApronoInOrdine)
{
    // Page 1 is 36 × 18 pt, page 2 28.8 × 14.4, page 3 36 × 36: 100 × 50 and
    // 80 × 40 pixels at 200 dpi for the first two.
    std::string const f = pdf({ { 36, 18 }, { 28.8, 14.4 }, { 36, 36 } });
    auto r = carica(*srv_, "fogli.pdf", f, "[2, 1, 2]");
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["pagine_pdf"], Json::parse("[1, 2]"));
    // The first sheet fills rows 0 to 49 and the second starts at 113, which leaves 63 rows of
    // gap. The total height is 113 + 40 = 153 and the width is that of the widest sheet, 100.
    EXPECT_EQ(r.json["fogli"], Json::parse(R"([{"y":0,"w":100,"h":50},{"y":113,"w":80,"h":40}])"));
    EXPECT_EQ(r.json["width"], 100);
    EXPECT_EQ(r.json["height"], 153);
    auto const img = immagine_di(r.json);
    ASSERT_EQ(img.larghezza, 100);
    ASSERT_EQ(img.altezza, 153);
    std::array<int, 3> const nero { 0, 0, 0 }, stacco { 222, 225, 231 };
    struct Sonda {
        int x, y;
        std::array<int, 3> colore;
    };
    // The points sit on both sides of each edge to catch a shift of one pixel: rows 49 and 50
    // around the end of sheet 1, rows 112 and 113 around the start of sheet 2, columns 79 and 80
    // at its right edge. The strip beside the narrower sheet has the gap's colour.
    const Sonda sonde[] = {
        { 50, 25, nero },
        { 50, 49, nero },
        { 50, 50, stacco },
        { 50, 112, stacco },
        { 40, 113, nero },
        { 79, 130, nero },
        { 80, 130, stacco },
        { 99, 152, stacco },
    };
    for (auto const& s : sonde)
        EXPECT_EQ(pixel(img, s.x, s.y), s.colore) << s.x << "," << s.y;
    // The pages are also written to the job's record, not just sent back in the reply.
    auto const record
        = Json::parse(prova::leggi(srv_->instance() / "lavori" / (r.json["id"].get<std::string>() + ".json")));
    EXPECT_EQ(record["pagine_pdf"], Json::parse("[1, 2]"));

    // One page of several: a single-sheet job.
    auto una = carica(*srv_, "fogli.pdf", f, "[3]");
    ASSERT_EQ(una.stato, 200) << una.corpo;
    EXPECT_EQ(una.json["fogli"], nullptr);
    EXPECT_EQ(una.json["pagine_pdf"], nullptr);
    EXPECT_EQ(una.json["height"], 100);
}

TEST_F(Caricamento, PagineTroppoGrandiRifiutatePrimaDelDisegno)
{
    // 200 × 200 inches: 1.6 billion pixels at 200 dpi, refused from the page size alone.
    auto r = carica(*srv_, "enorme.pdf", pdf({ { 14400, 14400 } }));
    EXPECT_EQ(r.stato, 400);
    EXPECT_EQ(r.json["error"], TROPPO_GRANDI);
    // Three pages of 60 × 60 inches together exceed the limit; one alone does not.
    std::string const tre = pdf(std::vector<PaginaPdf>(3, { 4320, 4320, "" }));
    auto insieme = carica(*srv_, "tre.pdf", tre, "[1,2,3]");
    EXPECT_EQ(insieme.stato, 400);
    EXPECT_EQ(insieme.json["error"], TROPPO_GRANDI);
    EXPECT_EQ(file_salvati(*srv_), 0u);
}

// Scans are brought to 200 dpi by the factor 200/dpi when their resolution is between 100 and
// 1200, bounds included; at 300 dpi, 600 × 300 becomes 400 × 200. Outside that range, or when the
// factor is within 2% of 1, the pixels are kept.
TEST_F(Caricamento, ScalaDaRisoluzione)
{
    struct Caso {
        char const* formato;
        int l, a;
        double dpi;
        int atteso_l, atteso_a;
    };
    // The resolution is compared as the file stores it, so the same nominal 100 dpi doubles a TIFF
    // but not a PNG. In the last case doubling would give a side of 10000; it stops at 9400, a
    // factor of 1.88, and the short side follows with 188.
    const Caso casi[] = {
        { ".jpg", 600, 300, 300, 400, 200 },                  // 2/3
        { ".tif", 900, 600, 600, 300, 200 },                  // 1/3
        { ".png", 500, 300, 72, 500, 300 },                   // outside 100-1200: kept
        { ".tif", 400, 200, 100, 800, 400 },                  // doubled
        { ".tif[resunit=inch]", 2400, 1200, 1200, 400, 200 }, // 1200/1 per inch: the upper bound, included
        { ".jpg", 2400, 1200, 1200, 400, 200 },               // EXIF 1200/1 per inch
        { ".png", 2400, 1200, 1200, 400, 200 },               // 47244 px/m, 1199.9976 dpi
        { ".png", 400, 200, 100, 400, 200 },                  // PNG keeps 3937 px/m, 99.9998 dpi: below 100, kept
        { ".jpg", 603, 402, 201, 603, 402 },                  // 200/201 within 2%: kept
        { ".png", 500, 300, 0, 500, 300 },                    // no resolution
        { ".jpg", 5, 7, 400, 2, 4 },                          // 2.5 and 3.5 rounded half to even
        { ".tif", 5000, 100, 100, 9400, 188 },                // the long side bounds the doubling
    };
    for (auto const& c : casi) {
        std::string const file = file_vips(con_dpi(immagine_vips(c.l, c.a, 1), c.dpi).get(), c.formato);
        std::string const estensione(c.formato);
        // The format may carry libvips save options in brackets, which must not end up in the
        // uploaded name: ".tif[resunit=inch]" gives "scan.tif". Without a bracket find returns
        // npos and substr keeps the whole text.
        auto r = carica(*srv_, "scan" + estensione.substr(0, estensione.find('[')), file);
        ASSERT_EQ(r.stato, 200) << c.formato << " " << c.dpi << ": " << r.corpo;
        EXPECT_EQ(r.json["width"], c.atteso_l) << c.formato << " " << c.dpi;
        EXPECT_EQ(r.json["height"], c.atteso_a) << c.formato << " " << c.dpi;
    }
}

TEST_F(Caricamento, OrientamentoExifSei)
{
    // 80 × 40 with the black square top-left; orientation 6 means the stored
    // picture must turn 90° clockwise: 40 × 80 with the square top-right.
    Vips img = immagine_vips(80, 40, 3);
    // Only the tag changes, not the pixels; the JPEG is saved with the picture still lying on its
    // side.
    vips_image_set_int(img.get(), "orientation", 6);
    auto r = carica(*srv_, "foto.jpg", file_vips(img.get(), ".jpg[Q=95]"));
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["width"], 40);
    EXPECT_EQ(r.json["height"], 80);
    auto const out = immagine_di(r.json);
    // A clockwise turn takes the stored point (x, y) to (39 - y, x), so this pixel comes from (4,
    // 3), inside the square. The thresholds are loose because JPEG compression alters the values.
    // A turn the other way would put the square at the bottom left.
    EXPECT_LT(pixel(out, 36, 4)[0], 60); // top-right: the square
    EXPECT_GT(pixel(out, 4, 4)[0], 200); // top-left: paper
    EXPECT_GT(pixel(out, 36, 76)[0], 200);
}

// Whatever the file's channels and depth, the saved image must have white or grey paper and a
// black square in all three channels.
TEST_F(Caricamento, ColoriEProfonditaInRgb)
{
    // RGBA with a transparent black area, grey + alpha, 16-bit grey, CMYK, palette.
    Vips rgba = immagine_vips(40, 40, 4, 0); // everything but the opaque black square is transparent black
    Vips grigio_alfa = immagine_vips(40, 40, 2, 0);
    VipsImage* g16 = nullptr;
    vips_cast_ushort(immagine_vips(40, 40, 1, 128).get(), &g16, nullptr);
    VipsImage* g16b = nullptr;
    // Multiplying by 257 spreads 8 bits over 16: 128 becomes 32896, which scales back to 128. The
    // operation yields floating-point values, hence the second cast to 16 bits.
    vips_linear1(g16, &g16b, 257.0, 0.0, "uchar", FALSE, nullptr);
    VipsImage* g16c = nullptr;
    vips_cast_ushort(g16b, &g16c, nullptr);
    VipsImage* g16d = nullptr;
    // The copy marks the image as 16-bit grey; the cast alone changes the number format, not what
    // the values are taken to mean.
    vips_copy(g16c, &g16d, "interpretation", VIPS_INTERPRETATION_GREY16, nullptr);
    Vips grigio16(g16d);
    // Each libvips image holds a reference to the one it was made from, so the intermediate steps
    // can be released here while grigio16 stays usable.
    g_object_unref(g16);
    g_object_unref(g16b);
    g_object_unref(g16c);
    VipsImage* cmyk = nullptr;
    vips_colourspace(immagine_vips(40, 40, 3).get(), &cmyk, VIPS_INTERPRETATION_CMYK, nullptr);
    Vips cmyk_v(cmyk);
    struct Caso {
        char const* nome;
        std::string file;
        std::array<int, 3> carta; // expected at (30, 30)
        // Exact for the lossless 8-bit files, 1 for rounding from 16 bits, and 12 for CMYK, which
        // goes through a colour conversion and JPEG compression.
        int tolleranza;
    };
    const Caso casi[] = {
        { "trasparente.png", file_vips(rgba.get(), ".png"), { 255, 255, 255 }, 0 },
        { "grigio_alfa.png", file_vips(grigio_alfa.get(), ".png"), { 255, 255, 255 }, 0 },
        { "grigio16.png", file_vips(grigio16.get(), ".png"), { 128, 128, 128 }, 1 },
        { "grigio16.tif", file_vips(grigio16.get(), ".tif"), { 128, 128, 128 }, 1 },
        { "cmyk.jpg", file_vips(cmyk_v.get(), ".jpg[Q=95]"), { 255, 255, 255 }, 12 },
        { "tavolozza.png", file_vips(immagine_vips(40, 40, 3).get(), ".png[palette]"), { 255, 255, 255 }, 0 },
    };
    for (auto const& c : casi) {
        auto r = carica(*srv_, c.nome, c.file);
        ASSERT_EQ(r.stato, 200) << c.nome << ": " << r.corpo;
        auto const img = immagine_di(r.json);
        ASSERT_EQ(img.larghezza, 40) << c.nome;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(pixel(img, 30, 30)[k], c.carta[k], c.tolleranza) << c.nome;
            EXPECT_LT(pixel(img, 3, 3)[k], 40) << c.nome; // the black square
        }
    }
}

// The extension chooses the reader and the content must then agree with it: a valid PNG is refused
// as .bmp, and a PDF sent as .png fails as an image.
TEST_F(Caricamento, NomiEContenutiSbagliati)
{
    std::string const png = file_vips(immagine_vips(60, 40, 3).get(), ".png");
    std::string const jpg = file_vips(immagine_vips(60, 40, 3).get(), ".jpg");
    std::string const tif = file_vips(immagine_vips(60, 40, 3).get(), ".tif");
    std::string const pdf_vero = reale("bcn3d_dissipatore_a4.pdf");
    std::string const immagine_pref = "impossibile leggere l'immagine: ";
    std::string const pdf_pref = "impossibile leggere il PDF: ";
    struct Caso {
        std::string nome;
        std::string contenuto;
        std::string errore; // exact, or the prefix when `solo_inizio`
        bool solo_inizio = false;
    };
    // Files cut in half must be refused and not opened with the missing part blank. An empty file
    // with a name is a reading error, unlike the upload without a name further down.
    const Caso casi[] = {
        { "disegno.bmp", png, "formato non supportato: si aprono PDF, PNG, JPG e TIFF" },
        { "senza_estensione", pdf_vero, "formato non supportato: si aprono PDF, PNG, JPG e TIFF" },
        { "disegno.png", pdf_vero, immagine_pref, true }, // a PDF under an image name
        { "tagliato.png", png.substr(0, png.size() / 2), immagine_pref, true },
        { "tagliato.jpg", jpg.substr(0, jpg.size() / 2), immagine_pref, true },
        { "tagliato.tif", tif.substr(0, tif.size() / 2), immagine_pref, true },
        { "vuoto.png", "", immagine_pref, true }, { "tagliato.pdf", pdf_vero.substr(0, 400), pdf_pref, true },
        { "testo.pdf", "solo testo", pdf_pref, true }, { "vuoto.pdf", "", pdf_pref, true },
        { "png.pdf", png, pdf_pref, true }, // an image under a PDF name
    };
    for (auto const& c : casi) {
        auto r = carica(*srv_, c.nome, c.contenuto);
        EXPECT_EQ(r.stato, 400) << c.nome << ": " << r.corpo;
        std::string const errore = r.json.value("error", "");
        if (c.solo_inizio) {
            EXPECT_TRUE(errore.starts_with(c.errore)) << c.nome << ": " << errore;
            // The message must go on after the prefix; a bare "impossibile leggere il PDF: " would
            // tell the user nothing.
            EXPECT_GT(errore.size(), c.errore.size()) << c.nome << ": the library's text follows";
        } else {
            EXPECT_EQ(errore, c.errore) << c.nome;
        }
    }
    EXPECT_EQ(file_salvati(*srv_), 0u);

    // The file is sent under the field "altro" while the server expects "pdf", so it counts as not
    // received.
    auto senza_file = srv_->post_multipart("/api/upload", { { "altro", "x", "x.pdf", "application/pdf" } });
    EXPECT_EQ(senza_file.stato, 400);
    EXPECT_EQ(senza_file.json["error"], "nessun file ricevuto");
    // Right field, empty file name: this is what a browser sends when a form is submitted with no
    // file chosen.
    auto senza_nome = srv_->post_multipart("/api/upload", { { "pdf", pdf_vero, "", "application/pdf" } });
    EXPECT_EQ(senza_nome.stato, 400);
    EXPECT_EQ(senza_nome.json["error"], "nessun file ricevuto");
}

// Real drawings check the whole path from upload to saved image and record. Extensions in capitals
// are accepted, and the name comes back exactly as sent.
TEST_F(Caricamento, DisegniVeriSiAprono)
{
    struct Caso {
        char const* file;
        char const* nome; // as sent
        int l, a;
    };
    const Caso casi[] = {
        { "amr_albero_motore_a3.pdf", "AMR_ALBERO_MOTORE_A3.PDF", 3307, 2339 },
        { "amr_albero_motore_scan200.jpg", "scan.JPG", 3334, 2375 },  // 200 dpi: kept
        { "bcn3d_dissipatore_scan300_g4.tif", "g4.tif", 1671, 2352 }, // 300 dpi bilevel: 2/3
        { "ender3_piastra_y_150dpi.png", "piastra.png", 2339, 1655 }, // 150 dpi: 4/3
        { "odri_puleggia_scan200.png", "puleggia.png", 2373, 1700 },
    };
    for (auto const& c : casi) {
        auto r = carica(*srv_, c.nome, reale(c.file));
        ASSERT_EQ(r.stato, 200) << c.file << ": " << r.corpo.substr(0, 200);
        EXPECT_EQ(r.json["nome"], c.nome);
        EXPECT_EQ(r.json["width"], c.l) << c.file;
        EXPECT_EQ(r.json["height"], c.a) << c.file;
        EXPECT_EQ(r.json["quote"], Json::array());
        std::string const id = r.json["id"];
        EXPECT_TRUE(std::filesystem::exists(srv_->instance() / "uploads" / (id + ".png")));
        // the file's size is kept, for noticing the same drawing opened again
        auto const record = Json::parse(prova::leggi(srv_->instance() / "lavori" / (id + ".json")));
        // The size is that of the uploaded file, not of the PNG made from it. It stays in the
        // record and must not appear in the reply.
        EXPECT_EQ(record["byte_disegno"], reale(c.file).size()) << c.file;
        EXPECT_FALSE(r.json.contains("byte_disegno"));
        auto const img = immagine_di(r.json);
        EXPECT_EQ(img.larghezza, c.l);
        EXPECT_EQ(pixel(img, 2, 2), (std::array<int, 3> { 255, 255, 255 })) << c.file; // paper at the corner
    }
}

} // namespace
