#include "server/immagine/immagine.h"

#include <climits>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <png.h>
#include <spng.h>
#include <vips/vips.h>
#include <zlib.h>

namespace {

using immagine::Immagine;

// A drawing-like picture: white paper, a dark frame, a few lines and noise.
Immagine disegno_finto(int l, int a, int canali)
{
    Immagine img(l, a, canali, 255);
    unsigned seme = 12345;
    for (int y = 0; y < a; ++y)
        for (int x = 0; x < l; ++x) {
            bool const linea = x == 2 || y == 3 || (x + y) % 37 == 0 || x == l - 1;
            seme = seme * 1103515245u + 12345u;
            for (int k = 0; k < canali; ++k)
                img.riga(y)[x * canali + k]
                    = linea ? static_cast<uint8_t>(20 + 30 * k) : ((seme >> 16) % 97 == 0 ? 180 : 255);
        }
    return img;
}

// The same file decoded by libpng's own reader, a second, independent decoder.
std::optional<Immagine> decodifica_con_libpng(std::string const& dati, int canali)
{
    png_image im {};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&im, dati.data(), dati.size()))
        return std::nullopt;
    im.format = canali == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    Immagine out(static_cast<int>(im.width), static_cast<int>(im.height), canali, 0);
    if (!png_image_finish_read(&im, nullptr, out.pixel.data(), 0, nullptr))
        return std::nullopt;
    return out;
}

// A PNG written by libspng in any colour type, for the decoder's conversions.
std::string png_spng(std::vector<uint8_t> const& pixel, int l, int a, uint8_t tipo, uint8_t bit,
    std::vector<spng_plte_entry> const& tavolozza = {}, std::vector<uint8_t> const& trasparenze = {},
    uint8_t interlacciamento = SPNG_INTERLACE_NONE)
{
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr {};
    ihdr.width = static_cast<uint32_t>(l);
    ihdr.height = static_cast<uint32_t>(a);
    ihdr.color_type = tipo;
    ihdr.bit_depth = bit;
    ihdr.interlace_method = interlacciamento;
    spng_set_ihdr(ctx, &ihdr);
    if (!tavolozza.empty()) {
        spng_plte plte {};
        plte.n_entries = static_cast<uint32_t>(tavolozza.size());
        std::copy(tavolozza.begin(), tavolozza.end(), plte.entries);
        spng_set_plte(ctx, &plte);
    }
    if (!trasparenze.empty()) {
        spng_trns trns {};
        trns.n_type3_entries = static_cast<uint32_t>(trasparenze.size());
        std::copy(trasparenze.begin(), trasparenze.end(), trns.type3_alpha);
        spng_set_trns(ctx, &trns);
    }
    int errore = spng_encode_image(ctx, pixel.data(), pixel.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    EXPECT_EQ(errore, 0) << spng_strerror(errore);
    std::size_t n = 0;
    void* buf = spng_get_png_buffer(ctx, &n, &errore);
    std::string out(static_cast<char*>(buf), n);
    free(buf);
    spng_ctx_free(ctx);
    return out;
}

TEST(Png, CodificaLettaUgualeDaDueDecodificatori)
{
    using immagine::FiltroPng;
    using immagine::StrategiaZlib;
    struct Caso {
        int l, a, canali;
        immagine::OpzioniPng opzioni;
    };
    const Caso casi[] = {
        { 300, 1, 3, {} },   // one row: one band that also ends the stream
        { 97, 1000, 3, {} }, // many bands, odd width
        { 64, 129, 1, {} },  // grey
        { 200, 300, 3, { 0, FiltroPng::nessuno, StrategiaZlib::normale, 3 } }, // stored blocks
        { 200, 300, 3, { 6, FiltroPng::sub, StrategiaZlib::filtrata, 2 } },
        { 200, 300, 3, { 1, FiltroPng::paeth, StrategiaZlib::rle, 5 } },
        { 200, 300, 1, { 9, FiltroPng::up, StrategiaZlib::normale, 1 } },
        // One band that the encoder filters in many passes, its output as
        // large as its input (stored blocks), so that the output grows many times.
        { 3000, 400, 3, { 0, FiltroPng::nessuno, StrategiaZlib::normale, 1 } },
        // Bands of several passes each, the filter reading the row above across passes.
        { 2500, 700, 3, { 1, FiltroPng::up, StrategiaZlib::normale, 2 } },
        { 2500, 700, 3, { 1, FiltroPng::paeth, StrategiaZlib::rle, 3 } },
    };
    for (auto const& c : casi) {
        Immagine const img = disegno_finto(c.l, c.a, c.canali);
        std::string const png = immagine::codifica_png(img, c.opzioni);
        auto nostra = immagine::decodifica_png(png);
        auto libpng = decodifica_con_libpng(png, c.canali);
        ASSERT_TRUE(nostra && libpng) << c.l << "x" << c.a;
        EXPECT_EQ(libpng->pixel, img.pixel) << c.l << "x" << c.a;
        // Our decoder always answers RGB: grey comes back with three equal channels.
        ASSERT_EQ(nostra->canali, 3);
        for (std::size_t i = 0; i < img.pixel.size(); ++i)
            ASSERT_EQ(nostra->pixel[i * 3 / static_cast<std::size_t>(c.canali)], img.pixel[i]) << i;
    }
}

TEST(Png, DatiTroncatiOGuastiRifiutati)
{
    std::string const buono = immagine::codifica_png(disegno_finto(120, 200, 3));
    ASSERT_TRUE(immagine::decodifica_png(buono));
    std::string guasto_dentro = buono;
    guasto_dentro[guasto_dentro.size() / 2] ^= 0x5a; // breaks an IDAT checksum
    std::string senza_fine = buono.substr(0, buono.size() - 12);
    const std::string casi[] = {
        "",
        "non un png",
        buono.substr(0, 8),
        buono.substr(0, buono.size() / 2),
        senza_fine,
        guasto_dentro,
    };
    for (auto const& c : casi)
        EXPECT_FALSE(immagine::decodifica_png(c)) << c.size();
}

TEST(Png, TrasparenzaETavolozzaSuBianco)
{
    // Grey + alpha: opaque black, fully transparent black, half-transparent black.
    std::string const ga = png_spng({ 0, 255, 0, 0, 0, 128 }, 3, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8);
    // Palette: entry 1 is transparent red, entry 0 opaque blue.
    std::string const pal
        = png_spng({ 0, 1 }, 2, 1, SPNG_COLOR_TYPE_INDEXED, 8, { { 0, 0, 255, 255 }, { 255, 0, 0, 255 } }, { 255, 0 });
    // 16-bit RGBA: one opaque mid-grey pixel (0x8080 per channel).
    std::string const rgba16
        = png_spng({ 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xff, 0xff }, 1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16);
    struct Caso {
        std::string nome;
        std::string const& png;
        std::vector<uint8_t> atteso;
    };
    const Caso casi[] = {
        { "grigio+alfa", ga, { 0, 0, 0, 255, 255, 255, 127, 127, 127 } }, // 255·127/255 = 127
        { "tavolozza", pal, { 0, 0, 255, 255, 255, 255 } },
        { "rgba 16 bit", rgba16, { 128, 128, 128 } },
    };
    for (auto const& c : casi) {
        auto img = immagine::decodifica_png(c.png);
        ASSERT_TRUE(img) << c.nome;
        EXPECT_EQ(img->canali, 3) << c.nome;
        EXPECT_EQ(img->pixel, c.atteso) << c.nome;
    }
}

// Samples for a PNG of l × a pixels of `byte_per_pixel` bytes each (or a
// packed grey row of `bit` < 8): mostly white with dark runs, like paper.
std::vector<uint8_t> campioni(int l, int a, int byte_per_pixel, unsigned seme, int bit = 8)
{
    std::size_t const per_riga = bit < 8 ? (static_cast<std::size_t>(l) * static_cast<std::size_t>(bit) + 7) / 8
                                         : static_cast<std::size_t>(l) * static_cast<std::size_t>(byte_per_pixel);
    std::vector<uint8_t> out(per_riga * static_cast<std::size_t>(a));
    for (auto& b : out) {
        seme = seme * 1103515245u + 12345u;
        b = (seme >> 16) % 5 == 0 ? static_cast<uint8_t>(seme >> 8) : 255;
    }
    return out;
}

// The same file with its chunk at `inizio` (length field first) given a
// correct CRC again, after a test changed its contents on purpose.
void rifai_crc(std::string& png, std::size_t inizio)
{
    auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[i])); };
    uint32_t const lunghezza = byte(inizio) << 24 | byte(inizio + 1) << 16 | byte(inizio + 2) << 8 | byte(inizio + 3);
    auto const* p = reinterpret_cast<Bytef const*>(png.data() + inizio + 4);
    uint32_t const crc = static_cast<uint32_t>(crc32(0, p, lunghezza + 4));
    for (int k = 0; k < 4; ++k)
        png[inizio + 8 + lunghezza + static_cast<std::size_t>(k)] = static_cast<char>(crc >> (24 - 8 * k));
}

// Every kind of PNG the server may meet: ours, and libspng's in the other
// colour types, depths and interlacing.
std::vector<std::pair<std::string, std::string>> png_di_ogni_tipo()
{
    using T = std::vector<spng_plte_entry>;
    T const tavolozza = { { 0, 0, 255, 255 }, { 255, 0, 0, 255 }, { 10, 200, 30, 255 }, { 255, 255, 255, 255 } };
    std::vector<uint8_t> indici = campioni(150, 90, 1, 3);
    for (auto& i : indici)
        i %= 4;
    return {
        { "nostro RGB a bande", immagine::codifica_png(disegno_finto(97, 1000, 3)) },
        { "nostro grigio", immagine::codifica_png(disegno_finto(64, 129, 1)) },
        { "nostro RGB paeth",
            immagine::codifica_png(
                disegno_finto(120, 333, 3), { 6, immagine::FiltroPng::paeth, immagine::StrategiaZlib::normale, 2 }) },
        { "RGB 8 bit", png_spng(campioni(131, 77, 3, 1), 131, 77, SPNG_COLOR_TYPE_TRUECOLOR, 8) },
        { "RGB 16 bit", png_spng(campioni(40, 50, 6, 2), 40, 50, SPNG_COLOR_TYPE_TRUECOLOR, 16) },
        { "grigio 8 bit", png_spng(campioni(99, 65, 1, 4), 99, 65, SPNG_COLOR_TYPE_GRAYSCALE, 8) },
        { "grigio 1 bit", png_spng(campioni(75, 40, 1, 5, 1), 75, 40, SPNG_COLOR_TYPE_GRAYSCALE, 1) },
        { "grigio 16 bit", png_spng(campioni(33, 47, 2, 6), 33, 47, SPNG_COLOR_TYPE_GRAYSCALE, 16) },
        { "grigio+alfa", png_spng(campioni(80, 300, 2, 7), 80, 300, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8) },
        { "RGBA 8 bit", png_spng(campioni(64, 200, 4, 8), 64, 200, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8) },
        { "RGBA 16 bit", png_spng(campioni(20, 30, 8, 9), 20, 30, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16) },
        { "tavolozza con trasparenza",
            png_spng(indici, 150, 90, SPNG_COLOR_TYPE_INDEXED, 8, tavolozza, { 255, 0, 128 }) },
        { "RGB interlacciato",
            png_spng(campioni(61, 83, 3, 10), 61, 83, SPNG_COLOR_TYPE_TRUECOLOR, 8, {}, {}, SPNG_INTERLACE_ADAM7) },
        { "tavolozza interlacciata",
            png_spng(indici, 150, 90, SPNG_COLOR_TYPE_INDEXED, 8, tavolozza, { 255, 0 }, SPNG_INTERLACE_ADAM7) },
    };
}

// How many bytes of rows a progressive decoding keeps in bands of its own
// before the image's memory is there: none, a few rows, two bands (of 4 MB)
// then the image partway down a 700 × 2600 picture, all of them.
constexpr std::size_t ANTICIPI[] = { 0, 2000, 5'000'000, std::size_t { 1 } << 30 };

TEST(PngProgressivo, UgualeAllaDecodificaInteraByteAByte)
{
    for (auto const& [nome, png] : png_di_ogni_tipo()) {
        auto const intera = immagine::decodifica_png(png);
        ASSERT_TRUE(intera) << nome;
        for (auto anticipo : ANTICIPI) {
            immagine::PngProgressivo progressiva(png, anticipo);
            auto const* fine = progressiva.attendi_fine();
            ASSERT_NE(fine, nullptr) << nome << " " << anticipo;
            EXPECT_EQ(fine->larghezza, intera->larghezza) << nome;
            EXPECT_EQ(fine->altezza, intera->altezza) << nome;
            EXPECT_EQ(fine->canali, 3) << nome;
            EXPECT_TRUE(fine->pixel == intera->pixel) << nome << " " << anticipo;
        }
    }
}

TEST(PngProgressivo, SuUnImmagineGiaDecodificata)
{
    auto const img = std::make_shared<immagine::Immagine const>(disegno_finto(97, 300, 3));
    immagine::PngProgressivo gia(img);
    struct Caso {
        int x, y, l, a;
    };
    Caso const casi[] = { { 0, 0, 97, 300 }, { 10, 50, 40, 20 }, { 0, 290, 97, 30 } };
    for (auto const& c : casi) {
        auto const pezzo = gia.ritaglia(c.x, c.y, c.l, c.a);
        ASSERT_TRUE(pezzo) << c.y;
        EXPECT_TRUE(pezzo->pixel == immagine::ritaglia(*img, c.x, c.y, c.l, c.a).pixel) << c.y;
    }
    EXPECT_EQ(gia.attendi_fine(), img.get()); // the same image, not a copy
    EXPECT_EQ(gia.condividi(), img);
    // A decoding's image shared outlives the decoding.
    auto const png = immagine::codifica_png(*img);
    std::shared_ptr<immagine::Immagine const> condivisa;
    {
        immagine::PngProgressivo progressiva(png);
        condivisa = progressiva.condividi();
    }
    ASSERT_TRUE(condivisa);
    EXPECT_TRUE(condivisa->pixel == img->pixel);
    immagine::PngProgressivo rotta(std::string_view("non un png"));
    EXPECT_EQ(rotta.condividi(), nullptr);
}

TEST(Png, RigheUgualiAllaDecodificaIntera)
{
    for (auto const& [nome, png] : png_di_ogni_tipo()) {
        auto const intera = immagine::decodifica_png(png);
        ASSERT_TRUE(intera) << nome;
        int const a = intera->altezza;
        std::pair<int, int> const righe[]
            = { { 0, 1 }, { 0, a }, { a / 3, a / 2 }, { a - 1, a }, { -5, 7 }, { a / 2, a + 9 } };
        for (auto const& [y0, y1] : righe) {
            auto const parte = immagine::decodifica_righe_png(png, y0, y1);
            ASSERT_TRUE(parte) << nome << " " << y0 << "-" << y1;
            EXPECT_TRUE(parte->pixel == immagine::ritaglia(*intera, 0, y0, intera->larghezza, y1 - y0).pixel)
                << nome << " " << y0 << "-" << y1;
        }
        EXPECT_FALSE(immagine::decodifica_righe_png(png, a, a + 3)) << nome; // no row left
    }
    // Damage below the rows asked for goes unseen; damage above them does not.
    auto png = immagine::codifica_png(disegno_finto(97, 1000, 3));
    EXPECT_TRUE(immagine::decodifica_righe_png(png.substr(0, png.size() - 12), 0, 10) == std::nullopt); // no end chunk
    EXPECT_FALSE(immagine::decodifica_righe_png("non un png", 0, 10));
}

// Readers on other threads cut their rectangles while the decoding runs:
// each must be exactly the crop of the finished image.
TEST(PngProgressivo, RitagliDuranteLaDecodifica)
{
    struct Rettangolo {
        int x, y, l, a;
    };
    const Rettangolo rettangoli[] = {
        { 0, 0, 700, 1 },        // the first row
        { 0, 0, 700, 371 },      // a top band
        { 100, 900, 250, 1200 }, // inside, across the end of the first band
        { 0, 2400, 700, 150 },   // across the switch from the bands to the image
        { -40, 2500, 90, 500 },  // beyond the left and bottom edges
        { 650, -10, 100, 30 },   // beyond the top and right edges
        { 0, 2599, 700, 1 },     // the last row
        { 0, 3000, 700, 10 },    // below the image: empty
        { 700, 0, 5, 5 },        // right of the image: empty
    };
    struct Caso {
        std::string nome;
        std::string png;
    };
    const Caso casi[] = {
        { "RGB", immagine::codifica_png(disegno_finto(700, 2600, 3)) },
        { "grigio+alfa", png_spng(campioni(700, 2600, 2, 21), 700, 2600, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8) },
    };
    for (auto const& c : casi) {
        auto const intera = immagine::decodifica_png(c.png);
        ASSERT_TRUE(intera) << c.nome;
        for (auto anticipo : ANTICIPI) {
            std::vector<std::optional<Immagine>> ritagli(std::size(rettangoli));
            {
                immagine::PngProgressivo progressiva(c.png, anticipo);
                std::vector<std::jthread> lettori;
                for (std::size_t k = 0; k < std::size(rettangoli); ++k)
                    lettori.emplace_back([&, k] {
                        auto const& r = rettangoli[k];
                        ritagli[k] = progressiva.ritaglia(r.x, r.y, r.l, r.a);
                    });
            }
            for (std::size_t k = 0; k < std::size(rettangoli); ++k) {
                auto const& r = rettangoli[k];
                auto const atteso = immagine::ritaglia(*intera, r.x, r.y, r.l, r.a);
                ASSERT_TRUE(ritagli[k]) << c.nome << " " << anticipo << " " << k;
                EXPECT_EQ(ritagli[k]->larghezza, atteso.larghezza) << c.nome << " " << k;
                EXPECT_EQ(ritagli[k]->altezza, atteso.altezza) << c.nome << " " << k;
                EXPECT_TRUE(ritagli[k]->pixel == atteso.pixel) << c.nome << " " << anticipo << " " << k;
            }
        }
    }
}

TEST(PngProgressivo, RifiutaComeLaDecodificaIntera)
{
    std::string const buono = immagine::codifica_png(disegno_finto(400, 3000, 3));
    std::size_t const primo_idat = buono.find("IDAT") - 4;
    // An IDAT checksum broken halfway down the image: the upper rows decode first.
    std::string guasto_a_meta = buono;
    guasto_a_meta[guasto_a_meta.size() / 2] ^= 0x5a;
    // A zlib stream whose Adler-32 is wrong though every chunk is intact: the
    // fault shows only after the last row.
    std::string somma_sbagliata = immagine::codifica_png(disegno_finto(50, 40, 3));
    std::size_t const ultimo_idat = somma_sbagliata.rfind("IDAT") - 4;
    somma_sbagliata[somma_sbagliata.size() - 12 - 4 - 1] ^= 0x01;
    rifai_crc(somma_sbagliata, ultimo_idat);
    // A header that asks for 60000 × 60000 pixels, beyond the size limit.
    std::string enorme = buono;
    for (std::size_t k : { 16u, 20u }) {
        enorme[k] = 0, enorme[k + 1] = 0, enorme[k + 2] = static_cast<char>(0xEA), enorme[k + 3] = 0x60;
    }
    rifai_crc(enorme, 8);
    std::string filtro_sconosciuto = immagine::codifica_png(
        disegno_finto(30, 20, 3), { 0, immagine::FiltroPng::nessuno, immagine::StrategiaZlib::normale, 1 });
    // Stored (level 0) blocks carry the rows as they are: the first filter byte
    // sits 2 (zlib) + 5 (block header) bytes into the first IDAT's data.
    filtro_sconosciuto[filtro_sconosciuto.find("IDAT") + 4 + 2 + 5] = 9;
    rifai_crc(filtro_sconosciuto, filtro_sconosciuto.find("IDAT") - 4);
    const std::pair<char const*, std::string> casi[] = {
        { "vuoto", "" },
        { "non un png", "non un png" },
        { "solo la firma", buono.substr(0, 8) },
        { "tagliato a meta", buono.substr(0, buono.size() / 2) },
        { "senza IEND", buono.substr(0, buono.size() - 12) },
        { "senza dati d'immagine", buono.substr(0, primo_idat) + buono.substr(buono.size() - 12) },
        { "CRC guasto a meta", guasto_a_meta },
        { "Adler-32 sbagliata", somma_sbagliata },
        { "troppo grande", enorme },
        { "filtro sconosciuto", filtro_sconosciuto },
    };
    for (auto const& [nome, png] : casi) {
        EXPECT_FALSE(immagine::decodifica_png(png)) << nome;
        for (auto anticipo : ANTICIPI) {
            immagine::PngProgressivo progressiva(png, anticipo);
            // Past the fault no wait blocks: each answers the failure.
            EXPECT_FALSE(progressiva.ritaglia(0, 0, INT_MAX, INT_MAX)) << nome << " " << anticipo;
            EXPECT_EQ(progressiva.attendi_fine(), nullptr) << nome << " " << anticipo;
            EXPECT_FALSE(progressiva.ritaglia(0, 0, 1, 1)) << nome << " " << anticipo;
        }
    }
}

TEST(PngProgressivo, DistruttaPrimaDellaFine)
{
    std::string const png = immagine::codifica_png(disegno_finto(1500, 4000, 3));
    for (auto anticipo : ANTICIPI)
        for (int righe : { 0, 1, 2000 }) {
            immagine::PngProgressivo progressiva(png, anticipo);
            if (righe > 0) {
                EXPECT_TRUE(progressiva.ritaglia(0, 0, 1500, righe)) << righe;
            }
        } // each is stopped and its thread joined here, mid-image
}

TEST(Jpeg, CodificaUnJpegDelleDimensioniGiuste)
{
    std::string const jpg = immagine::codifica_jpeg(disegno_finto(260, 180, 3), 75);
    ASSERT_GT(jpg.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(jpg[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(jpg[1]), 0xD8);
    // SOF0 holds height then width.
    auto sof = jpg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    EXPECT_EQ((static_cast<uint8_t>(jpg[sof + 5]) << 8) | static_cast<uint8_t>(jpg[sof + 6]), 180);
    EXPECT_EQ((static_cast<uint8_t>(jpg[sof + 7]) << 8) | static_cast<uint8_t>(jpg[sof + 8]), 260);

    // Optimised Huffman tables give the same picture in fewer bytes.
    std::string const ottimizzata
        = immagine::codifica_jpeg(disegno_finto(260, 180, 3), 75, immagine::Huffman::ottimizzata);
    EXPECT_LT(ottimizzata.size(), jpg.size());
}

TEST(Ritaglio, RettangoloLimitatoAllImmagine)
{
    Immagine const img = disegno_finto(10, 8, 3);
    struct Caso {
        int x, y, l, a;
        int atteso_l, atteso_a;
    };
    const Caso casi[] = {
        { 2, 3, 4, 2, 4, 2 },
        { -5, -5, 7, 7, 2, 2 }, // clamped at the top-left corner
        { 8, 6, 10, 10, 2, 2 }, // clamped at the bottom-right corner
        { 10, 0, 3, 3, 0, 0 },  // entirely outside
        { 0, 0, 0, 5, 0, 0 },
    };
    for (auto const& c : casi) {
        Immagine r = immagine::ritaglia(img, c.x, c.y, c.l, c.a);
        EXPECT_EQ(r.larghezza, c.atteso_l);
        EXPECT_EQ(r.altezza, c.atteso_a);
        for (int y = 0; y < r.altezza; ++y)
            EXPECT_EQ(0, std::memcmp(r.riga(y), img.riga(std::max(c.y, 0) + y) + std::max(c.x, 0) * 3, r.passo()));
    }
}

TEST(Incolla, PezzoTagliatoAiBordi)
{
    Immagine su(4, 3, 1, 0);
    Immagine pezzo(3, 3, 1, 9);
    immagine::incolla(su, pezzo, 2, -1);
    std::vector<uint8_t> const atteso = { 0, 0, 9, 9, 0, 0, 9, 9, 0, 0, 0, 0 };
    EXPECT_EQ(su.pixel, atteso);
}

TEST(Ridimensiona, DimensioniEsatteEColoreUniformeConservato)
{
    struct Caso {
        int l, a, nl, na;
        immagine::Filtro f;
    };
    const Caso casi[] = {
        { 300, 200, 100, 67, immagine::Filtro::lanczos3 },  // reduction by 3
        { 301, 201, 200, 134, immagine::Filtro::lanczos3 }, // uneven factor
        { 100, 50, 200, 100, immagine::Filtro::lanczos3 },  // enlargement by 2
        { 100, 50, 150, 30, immagine::Filtro::lanczos3 },   // wider, shorter
        { 100, 50, 37, 111, immagine::Filtro::bicubico },
    };
    for (auto const& c : casi) {
        Immagine img(c.l, c.a, 3, 0);
        for (std::size_t i = 0; i < img.pixel.size(); i += 3)
            img.pixel[i] = 200, img.pixel[i + 1] = 30, img.pixel[i + 2] = 90;
        Immagine r = immagine::ridimensiona(img, c.nl, c.na, c.f);
        EXPECT_EQ(r.larghezza, c.nl);
        EXPECT_EQ(r.altezza, c.na);
        for (std::size_t i = 0; i < r.pixel.size(); i += 3)
            ASSERT_TRUE(r.pixel[i] == 200 && r.pixel[i + 1] == 30 && r.pixel[i + 2] == 90) << c.nl << " " << i;
    }
}

TEST(Ridimensiona, IngrandimentoLanczosHaLobiNegativi)
{
    // A dark vertical line on grey, doubled: Lanczos-3 overshoots beside the
    // edge (lighter than the background), which a bicubic or linear filter
    // of the same support does much less; the line's centre stays dark.
    Immagine img(20, 4, 1, 128);
    for (int y = 0; y < 4; ++y)
        img.riga(y)[10] = 0;
    Immagine r = immagine::ridimensiona(img, 40, 8);
    uint8_t const* riga = r.riga(4);
    EXPECT_LT(riga[20], 60);
    EXPECT_LT(riga[21], 60);
    EXPECT_GT(*std::max_element(riga + 14, riga + 20), 128); // ringing beside the line
    EXPECT_EQ(riga[0], 128);
}

} // namespace

namespace {

struct LiberaVips {
    void operator()(VipsImage* img) const { g_object_unref(img); }
};
using Vips = std::unique_ptr<VipsImage, LiberaVips>;

std::string salva_vips(Immagine const& img, char const* formato)
{
    Vips vista(vips_image_new_from_memory(
        img.pixel.data(), img.pixel.size(), img.larghezza, img.altezza, img.canali, VIPS_FORMAT_UCHAR));
    void* buf = nullptr;
    std::size_t n = 0;
    EXPECT_EQ(vips_image_write_to_buffer(vista.get(), formato, &buf, &n, nullptr), 0) << vips_error_buffer();
    std::string out(static_cast<char*>(buf), n);
    g_free(buf);
    return out;
}

Vips carica_vips(std::string const& dati, char const* formato)
{
    void* buf = const_cast<char*>(dati.data());
    VipsImage* out = nullptr;
    int esito = -1;
    VipsAccess const seq = VIPS_ACCESS_SEQUENTIAL;
    if (formato == std::string(".png"))
        esito = vips_pngload_buffer(buf, dati.size(), &out, "access", seq, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    else if (formato == std::string(".jpg"))
        esito = vips_jpegload_buffer(buf, dati.size(), &out, "access", seq, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    else
        esito = vips_tiffload_buffer(buf, dati.size(), &out, "access", seq, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    return Vips(esito == 0 ? out : nullptr);
}

} // namespace

// A file cut after its header opens (the header is whole) and must then fail
// while its pixels are computed, every time: libvips' threaded write lets
// about one such failure in a hundred through as success, so each cut is
// tried many times. A whole file gives its pixels back.
TEST(Vips, FileTroncatoRifiutatoOgniVolta)
{
    immagine::prepara_vips();
    Immagine const originale = disegno_finto(60, 40, 3);
    for (char const* formato : { ".png", ".jpg", ".tif" }) {
        std::string const intero = salva_vips(originale, formato);
        Vips img = carica_vips(intero, formato);
        ASSERT_TRUE(img) << formato << ": " << vips_error_buffer();
        auto pixel = immagine::calcola_vips(img.get());
        ASSERT_TRUE(pixel) << formato;
        EXPECT_EQ(pixel->larghezza, 60);
        EXPECT_EQ(pixel->altezza, 40);
        if (formato != std::string(".jpg")) {
            EXPECT_EQ(pixel->pixel, originale.pixel) << formato;
        }
        for (double frazione : { 0.5, 0.75, 0.9 }) {
            std::string const tagliato = intero.substr(0, static_cast<std::size_t>(intero.size() * frazione));
            int accettati = 0, aperti = 0;
            for (int i = 0; i < 300; ++i) {
                Vips t = carica_vips(tagliato, formato);
                if (!t)
                    continue;
                ++aperti;
                accettati += immagine::calcola_vips(t.get()).has_value();
            }
            vips_error_clear();
            EXPECT_EQ(accettati, 0) << formato << " cut at " << frazione << " (" << aperti << " opened)";
        }
    }
}
