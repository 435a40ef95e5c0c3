// The one raster type of the server and the operations on it that several
// subsystems share: PNG and JPEG codecs, crops, pastes and resampling.
// Pixels are 8-bit, rows top to bottom, channels interleaved (1 = grey, 3 = RGB).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _VipsImage; // libvips' image (vips/vips.h), for calcola_vips

namespace immagine {

struct Immagine {
    int larghezza = 0;
    int altezza = 0;
    int canali = 3;
    std::vector<uint8_t> pixel;

    Immagine() = default;
    Immagine(int l, int a, int c, uint8_t riempi = 255)
        : larghezza(l)
        , altezza(a)
        , canali(c)
        , pixel(static_cast<std::size_t>(l) * static_cast<std::size_t>(a) * static_cast<std::size_t>(c), riempi)
    {
    }

    std::size_t passo() const { return static_cast<std::size_t>(larghezza) * static_cast<std::size_t>(canali); }
    uint8_t* riga(int y) { return pixel.data() + static_cast<std::size_t>(y) * passo(); }
    uint8_t const* riga(int y) const { return pixel.data() + static_cast<std::size_t>(y) * passo(); }
    bool vuota() const { return larghezza <= 0 || altezza <= 0; }
};

// Decodes an 8-bit RGB (or grey, palette, alpha: all turned into RGB on
// white) PNG; nothing when the data is not a complete, valid PNG.
std::optional<Immagine> decodifica_png(std::string_view dati);

// Rows [y0, y1) of a PNG (clamped to it) as decodifica_png gives them,
// decoding no row below them; nothing when the data is not a valid PNG as
// far as those rows, or no row is left. An interlaced PNG is decoded whole.
std::optional<Immagine> decodifica_righe_png(std::string_view dati, int y0, int y1);

// The same decoding run top to bottom on a thread of its own, so that other
// threads can cut rectangles out of the upper rows while the lower ones are
// still coming: the same refusals as decodifica_png and, once complete, the
// same pixels byte for byte. An interlaced PNG, whose rows are complete only
// after its last pass, is decoded whole first. The destructor stops the
// decoding early and waits for its thread.
class PngProgressivo {
public:
    // The first rows, up to this many bytes, are decoded into memory of their
    // own while the whole image's memory is being set up (for a large job
    // image that alone takes longer than decoding its first sheets), so that
    // they can be cut at once; they are then copied into the image.
    static constexpr std::size_t ANTICIPO_BYTE = std::size_t { 128 } << 20;

    // Starts decoding `dati`, which must stay alive and unchanged until this
    // object is destroyed.
    explicit PngProgressivo(std::string_view dati, std::size_t anticipo_byte = ANTICIPO_BYTE);
    // The same over an image already decoded (kept alive by this object):
    // every rectangle is there at once.
    explicit PngProgressivo(std::shared_ptr<Immagine const> intera);
    ~PngProgressivo();
    PngProgressivo(PngProgressivo const&) = delete;
    PngProgressivo& operator=(PngProgressivo const&) = delete;

    // What ritaglia(whole image, x, y, l, a) gives, as soon as the rows it
    // needs are decoded; nothing, without waiting further, as soon as the
    // decoding has failed (even when those rows were decoded before the fault).
    std::optional<Immagine> ritaglia(int x, int y, int l, int a);

    // Waits for the end: the whole image, or nothing (null) when the data is
    // not a complete, valid PNG. The image lives as long as this object.
    Immagine const* attendi_fine();
    // The same whole image as a shared value that may outlive this object
    // (no copy is made); null when the data is not a valid PNG.
    std::shared_ptr<Immagine const> condividi();

private:
    struct Stato;
    std::shared_ptr<Stato> stato_;
};

// How a PNG is compressed. The defaults are the ones measured fastest, to
// write and to read back, on drawings (mostly white paper with thin dark
// lines); the other values exist for the benchmarks.
enum class FiltroPng { nessuno, sub, up, paeth };
enum class StrategiaZlib { normale, rle, filtrata };
struct OpzioniPng {
    int livello = 1; // zlib level 0-9
    FiltroPng filtro = FiltroPng::nessuno;
    StrategiaZlib strategia = StrategiaZlib::normale;
    int fili = 0; // 0: one per processor, at most 8
};

// Encodes a standard 8-bit PNG (RGB or grey, as the image has). Bands of rows
// are compressed in parallel into one zlib stream, which any PNG reader
// decodes as usual.
std::string codifica_png(Immagine const& img);
std::string codifica_png(Immagine const& img, OpzioniPng const& opzioni);

// Encodes a JPEG of the given quality (1-100).
// `ottimizzata` computes optimal Huffman tables: a smaller file for a little
// more time, worth it for images that are stored and served many times.
enum class Huffman { standard, ottimizzata };
std::string codifica_jpeg(Immagine const& img, int qualita, Huffman huffman = Huffman::standard);

// The rectangle [x, x+l) × [y, y+a) clamped to the image; empty when nothing is left.
Immagine ritaglia(Immagine const& img, int x, int y, int l, int a);

// Copies `pezzo` into `su` with its top-left corner at (x, y); what falls
// outside `su` is cut off. Both must have the same number of channels.
void incolla(Immagine& su, Immagine const& pezzo, int x, int y);

enum class Filtro {
    lanczos3, // Lanczos with three lobes, in both directions
    bicubico, // Catmull-Rom cubic
};

// The image resampled to exactly l × a pixels (both at least 1). Throws
// comune::Fallimento (500) when the memory for the result is missing.
Immagine ridimensiona(Immagine const& img, int l, int a, Filtro filtro = Filtro::lanczos3);

// Starts the image library once per process (thread-safe, idempotent): only
// the loaders the server asks for by name can run on outside data, and no
// operation results are cached.
void prepara_vips();

// Every pixel of an 8-bit libvips pipeline (any number of bands), computed
// top to bottom in the calling thread; nothing when any step fails, with
// libvips' text in vips_error_buffer(). libvips' own threaded writes
// (vips_image_write, the savers) can report success while one of their
// workers is still failing on damaged data, such as a truncated upload, and
// so can hand over half an image as a whole one: pipelines that read outside
// bytes are computed here.
std::optional<Immagine> calcola_vips(_VipsImage* img);

} // namespace immagine
