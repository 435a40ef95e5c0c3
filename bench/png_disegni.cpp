// PNG encoders and settings on real drawing pages: size, time to write with
// our band-parallel encoder (one thread and all), libspng and libvips, and
// time to read each file back with immagine::decodifica_png.
// Usage: bench_png_disegni pagina.ppm [...]   (binary PPM, e.g. from pdftoppm)
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include <spng.h>
#include <vips/vips.h>

#include "bench/aiuti.h"
#include "server/immagine/immagine.h"

namespace {

using bench::leggi_ppm;
using bench::secondi;
using immagine::Immagine;

// Encodes in memory through one libspng context. Options and header have to be set before the
// encode call, and the buffer can be fetched only after it. livello, filtri and strategia are
// handed to the library unchanged.
std::string con_spng(Immagine const& img, int livello, int filtri, int strategia)
{
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, livello);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, filtri);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, strategia);
    // Zero initialisation leaves the fields not set below at 0, which for the interlace method
    // means no interlacing.
    spng_ihdr ihdr {};
    ihdr.width = static_cast<uint32_t>(img.larghezza);
    ihdr.height = static_cast<uint32_t>(img.altezza);
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    ihdr.bit_depth = 8;
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG says the pixels already have the layout declared in the header, here 8-bit RGB,
    // so their length must be width × height × 3. FINALIZE writes the closing chunk, without which
    // the file would be incomplete.
    spng_encode_image(ctx, img.pixel.data(), img.pixel.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t n = 0;
    int errore = 0;
    // Fetching the buffer passes its ownership to the caller, so it is copied into the string and
    // then released with free, separately from the context.
    void* buf = spng_get_png_buffer(ctx, &n, &errore);
    std::string out(static_cast<char*>(buf), n);
    free(buf);
    spng_ctx_free(ctx);
    return out;
}

std::string con_vips(Immagine const& img, int livello, VipsForeignPngFilter filtro)
{
    // The image wraps the caller's pixels without copying them, so img has to stay alive and
    // unchanged until the unref below.
    VipsImage* v = vips_image_new_from_memory(
        img.pixel.data(), img.pixel.size(), img.larghezza, img.altezza, 3, VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    std::size_t n = 0;
    // The options are a variadic list of name and value pairs that must end with a null pointer.
    // The buffer is allocated by the library and released with g_free.
    vips_pngsave_buffer(v, &buf, &n, "compression", livello, "filter", filtro, nullptr);
    std::string out(static_cast<char*>(buf), n);
    g_free(buf);
    g_object_unref(v);
    return out;
}

// One row of the comparison: the label to print and a function that turns an image into a complete
// PNG in memory, so that different encoders run through the same loop.
struct Prova {
    char const* nome;
    std::function<std::string(Immagine const&)> codifica;
};

} // namespace

int main(int argc, char** argv)
{
    using immagine::FiltroPng;
    using immagine::OpzioniPng;
    using immagine::StrategiaZlib;
    // libvips has to be initialised before its first use, so this stays ahead of the loop that
    // runs the encoders.
    immagine::prepara_vips();
    // The first row passes no options and so measures the encoder's defaults. Its label is plain
    // text and has to be edited by hand if those defaults change.
    const Prova prove[] = {
        { "scelto: nostro L1 nessuno normale", [](Immagine const& i) { return immagine::codifica_png(i); } },
        { "nostro L1 nessuno normale, 1 filo",
            [](Immagine const& i) {
                // The braces fill the options by position: level, filter, strategy, threads.
                // Reordering the fields of OpzioniPng would change what these rows measure.
                return immagine::codifica_png(i, { 1, FiltroPng::nessuno, StrategiaZlib::normale, 1 });
            } },
        { "nostro L2 nessuno normale",
            [](Immagine const& i) {
                return immagine::codifica_png(i, { 2, FiltroPng::nessuno, StrategiaZlib::normale, 0 });
            } },
        { "nostro L1 up rle",
            [](Immagine const& i) {
                // This row and the next three keep level 1 and rle and vary just the filter, so
                // their differences show the filter's effect alone.
                return immagine::codifica_png(i, { 1, FiltroPng::up, StrategiaZlib::rle, 0 });
            } },
        { "nostro L1 nessuno rle",
            [](Immagine const& i) {
                return immagine::codifica_png(i, { 1, FiltroPng::nessuno, StrategiaZlib::rle, 0 });
            } },
        { "nostro L1 sub rle",
            [](Immagine const& i) {
                return immagine::codifica_png(i, { 1, FiltroPng::sub, StrategiaZlib::rle, 0 });
            } },
        { "nostro L1 paeth rle",
            [](Immagine const& i) {
                return immagine::codifica_png(i, { 1, FiltroPng::paeth, StrategiaZlib::rle, 0 });
            } },
        { "nostro L1 up normale",
            [](Immagine const& i) {
                // Differs from the "L1 up rle" row in the strategy alone, and from the next row in
                // the level alone.
                return immagine::codifica_png(i, { 1, FiltroPng::up, StrategiaZlib::normale, 0 });
            } },
        { "nostro L3 up normale",
            [](Immagine const& i) {
                return immagine::codifica_png(i, { 3, FiltroPng::up, StrategiaZlib::normale, 0 });
            } },
        { "nostro L6 up filtrata",
            [](Immagine const& i) {
                return immagine::codifica_png(i, { 6, FiltroPng::up, StrategiaZlib::filtrata, 0 });
            } },
        { "spng L1 up rle", [](Immagine const& i) { return con_spng(i, 1, SPNG_FILTER_CHOICE_UP, 3); } },
        { "spng L1 nessuno rle", [](Immagine const& i) { return con_spng(i, 1, SPNG_FILTER_CHOICE_NONE, 3); } },
        { "spng L1 tutti i filtri", [](Immagine const& i) { return con_spng(i, 1, SPNG_FILTER_CHOICE_ALL, 0); } },
        { "spng L6 predefinito", [](Immagine const& i) { return con_spng(i, 6, SPNG_FILTER_CHOICE_ALL, 1); } },
        { "vips L1 nessuno", [](Immagine const& i) { return con_vips(i, 1, VIPS_FOREIGN_PNG_FILTER_NONE); } },
        { "vips L1 up", [](Immagine const& i) { return con_vips(i, 1, VIPS_FOREIGN_PNG_FILTER_UP); } },
        { "vips L6 tutti", [](Immagine const& i) { return con_vips(i, 6, VIPS_FOREIGN_PNG_FILTER_ALL); } },
    };
    // Without arguments the loop does not run, and the program ends with status 0 and no table.
    for (int a = 1; a < argc; ++a) {
        auto img = leggi_ppm(argv[a]);
        // An unreadable page ends the whole run with status 1; tables of earlier pages are already
        // printed.
        if (!img) {
            std::cerr << "PPM non leggibile: " << argv[a] << "\n";
            return 1;
        }
        std::printf("%s: %d x %d, %.1f MB RGB\n", argv[a], img->larghezza, img->altezza, img->pixel.size() / 1e6);
        std::printf("%-34s %10s %10s %10s\n", "codificatore", "MB", "scrittura s", "lettura s");
        for (auto const& p : prove) {
            std::string png;
            // Each encoder runs once per page, so a time is a single sample, not a median or a
            // best value.
            double const t_scrivi = secondi([&] { png = p.codifica(*img); });
            std::optional<Immagine> letta;
            // The files are read back with the same decoder, so the reading column compares the
            // files and not the libraries that wrote them.
            double const t_leggi = secondi([&] { letta = immagine::decodifica_png(png); });
            // A failed decode counts as different, and the check on letta also protects the access
            // to its pixels. A mismatch marks the row and the run goes on.
            bool const uguale = letta && letta->pixel == img->pixel;
            std::printf("%-34s %10.2f %10.3f %10.3f%s\n", p.nome, png.size() / 1e6, t_scrivi, t_leggi,
                uguale ? "" : "  DIVERSA!");
        }
    }
    return 0;
}
