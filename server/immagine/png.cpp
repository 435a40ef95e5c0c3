// PNG decoding through libspng and a PNG encoder of our own that compresses
// bands of rows on several threads into one zlib stream (each band ends on a
// full flush, so the bands join into a valid stream and the Adler-32 sums
// combine), written as standard IHDR / IDAT / IEND chunks.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <spng.h>
#include <zlib.h>

#include "server/comune/comune.h"
#include "server/immagine/immagine.h"

namespace immagine {

namespace {

// A decoded image may hold at most this many bytes (about 1.5 GB): well above
// the largest job image, well below what would exhaust the server.
constexpr std::size_t MAX_BYTE_DECODIFICATI = std::size_t { 1536 } << 20;
constexpr int RIGHE_PER_BANDA_MIN = 64;
constexpr std::size_t MAX_BYTE_BANDA = std::size_t { 1 } << 30; // zlib counts in 32 bits
constexpr int MAX_FILI = 8;
constexpr std::array<uint8_t, 8> FIRMA_PNG = { 137, 80, 78, 71, 13, 10, 26, 10 };

struct Decodificatore {
    spng_ctx* ctx = spng_ctx_new(0);
    ~Decodificatore() { spng_ctx_free(ctx); }
};

// RGBA composited over white: out = a·c + (255 − a)·255, divided by 255 and rounded.
void componi_su_bianco(uint8_t const* rgba, std::size_t n_pixel, uint8_t* rgb)
{
    for (std::size_t i = 0; i < n_pixel; ++i, rgba += 4, rgb += 3) {
        unsigned const a = rgba[3];
        unsigned const fondo = (255 - a) * 255;
        for (int k = 0; k < 3; ++k)
            rgb[k] = static_cast<uint8_t>((rgba[k] * a + fondo + 127) / 255);
    }
}

bool serve_alfa(spng_ctx* ctx, spng_ihdr const& ihdr)
{
    if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
        return true;
    spng_trns trns;
    return spng_get_trns(ctx, &trns) == 0;
}

std::optional<Immagine> decodifica_in(spng_ctx* ctx, spng_ihdr const& ihdr, int formato)
{
    std::size_t dimensione = 0;
    if (spng_decoded_image_size(ctx, formato, &dimensione) != 0 || dimensione > MAX_BYTE_DECODIFICATI)
        return std::nullopt;
    Immagine img(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), 3, 0);
    if (formato == SPNG_FMT_RGB8) {
        if (dimensione != img.pixel.size() || spng_decode_image(ctx, img.pixel.data(), dimensione, formato, 0) != 0)
            return std::nullopt;
        return img;
    }
    std::vector<uint8_t> rgba(dimensione);
    if (spng_decode_image(ctx, rgba.data(), dimensione, formato, SPNG_DECODE_TRNS) != 0)
        return std::nullopt;
    componi_su_bianco(rgba.data(), rgba.size() / 4, img.pixel.data());
    return img;
}

// ---- encoder ----

void scrivi_be32(std::string& out, uint32_t v)
{
    char const b[4] = { static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
        static_cast<char>(v) };
    out.append(b, 4);
}

void scrivi_chunk(std::string& out, char const* tipo, std::string_view dati)
{
    scrivi_be32(out, static_cast<uint32_t>(dati.size()));
    std::size_t const inizio = out.size();
    out.append(tipo, 4);
    out.append(dati);
    auto const* p = reinterpret_cast<Bytef const*>(out.data() + inizio);
    scrivi_be32(out, static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(out.size() - inizio))));
}

uint8_t paeth(int a, int b, int c)
{
    int const p = a + b - c;
    int const pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// One row filtered into `out` (filter byte first). `sopra` is the row above, or null.
void filtra_riga(uint8_t const* riga, uint8_t const* sopra, std::size_t passo, int bpp, FiltroPng filtro, uint8_t* out)
{
    uint8_t* d = out + 1;
    if (filtro == FiltroPng::up && !sopra)
        filtro = FiltroPng::nessuno; // up over a missing row is plain bytes anyway
    switch (filtro) {
    case FiltroPng::nessuno:
        out[0] = 0;
        std::memcpy(d, riga, passo);
        return;
    case FiltroPng::sub:
        out[0] = 1;
        for (std::size_t i = 0; i < passo; ++i)
            d[i] = static_cast<uint8_t>(riga[i] - (i >= static_cast<std::size_t>(bpp) ? riga[i - bpp] : 0));
        return;
    case FiltroPng::up:
        out[0] = 2;
        for (std::size_t i = 0; i < passo; ++i)
            d[i] = static_cast<uint8_t>(riga[i] - sopra[i]);
        return;
    case FiltroPng::paeth:
        out[0] = 4;
        for (std::size_t i = 0; i < passo; ++i) {
            bool const sinistra = i >= static_cast<std::size_t>(bpp);
            int const a = sinistra ? riga[i - bpp] : 0;
            int const b = sopra ? sopra[i] : 0;
            int const c = sinistra && sopra ? sopra[i - bpp] : 0;
            d[i] = static_cast<uint8_t>(riga[i] - paeth(a, b, c));
        }
        return;
    }
}

int strategia_zlib(StrategiaZlib s)
{
    switch (s) {
    case StrategiaZlib::rle: return Z_RLE;
    case StrategiaZlib::filtrata: return Z_FILTERED;
    case StrategiaZlib::normale: break;
    }
    return Z_DEFAULT_STRATEGY;
}

struct Banda {
    int prima = 0, dopo = 0; // rows [prima, dopo)
    std::string compressa;
    uLong adler = 1;
    uLong lunghezza = 0;
    bool ok = false;
};

// Filters and deflates rows [prima, dopo) as raw deflate data ending on a full
// flush (the last band ends the stream instead).
void comprimi_banda(Immagine const& img, OpzioniPng const& o, bool ultima, Banda& b)
{
    std::size_t const passo = img.passo();
    std::vector<uint8_t> filtrate((passo + 1) * static_cast<std::size_t>(b.dopo - b.prima));
    if (filtrate.size() > MAX_BYTE_BANDA)
        return;
    for (int y = b.prima; y < b.dopo; ++y)
        filtra_riga(img.riga(y), y > 0 ? img.riga(y - 1) : nullptr, passo, img.canali, o.filtro,
            filtrate.data() + (passo + 1) * static_cast<std::size_t>(y - b.prima));
    b.lunghezza = static_cast<uLong>(filtrate.size());
    b.adler = adler32(1, filtrate.data(), static_cast<uInt>(filtrate.size()));

    z_stream z {};
    if (deflateInit2(&z, std::clamp(o.livello, 0, 9), Z_DEFLATED, -15, 8, strategia_zlib(o.strategia)) != Z_OK)
        return;
    b.compressa.resize(deflateBound(&z, static_cast<uLong>(filtrate.size())) + 16);
    z.next_in = filtrate.data();
    z.avail_in = static_cast<uInt>(filtrate.size());
    z.next_out = reinterpret_cast<Bytef*>(b.compressa.data());
    z.avail_out = static_cast<uInt>(b.compressa.size());
    int const esito = deflate(&z, ultima ? Z_FINISH : Z_FULL_FLUSH);
    b.ok = ultima ? esito == Z_STREAM_END : (esito == Z_OK && z.avail_in == 0);
    b.compressa.resize(z.total_out);
    deflateEnd(&z);
}

std::vector<Banda> bande(Immagine const& img, int fili)
{
    // Several bands per thread keep the threads busy when bands differ in cost.
    int const n_bande = std::clamp(img.altezza / RIGHE_PER_BANDA_MIN, 1, fili * 4);
    std::vector<Banda> out(static_cast<std::size_t>(n_bande));
    for (int i = 0; i < n_bande; ++i) {
        out[static_cast<std::size_t>(i)].prima = static_cast<int>(static_cast<long long>(img.altezza) * i / n_bande);
        out[static_cast<std::size_t>(i)].dopo = static_cast<int>(static_cast<long long>(img.altezza) * (i + 1) / n_bande);
    }
    return out;
}

void comprimi_in_parallelo(Immagine const& img, OpzioniPng const& o, std::vector<Banda>& tutte, int fili)
{
    std::atomic<std::size_t> prossima { 0 };
    auto lavora = [&] {
        for (std::size_t i; (i = prossima++) < tutte.size();)
            comprimi_banda(img, o, i + 1 == tutte.size(), tutte[i]);
    };
    std::vector<std::jthread> gruppo;
    for (int i = 1; i < std::min<int>(fili, static_cast<int>(tutte.size())); ++i)
        gruppo.emplace_back(lavora);
    lavora();
}

int fili_da_usare(int richiesti)
{
    if (richiesti > 0)
        return richiesti;
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MAX_FILI);
}

} // namespace

std::optional<Immagine> decodifica_png(std::string_view dati)
{
    // A file cut short after its image data still lacks its end chunk.
    if (!dati.ends_with(std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12)))
        return std::nullopt;
    Decodificatore d;
    if (!d.ctx)
        return std::nullopt;
    spng_set_crc_action(d.ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_chunk_limits(d.ctx, 1 << 24, 1 << 26);
    if (spng_set_png_buffer(d.ctx, dati.data(), dati.size()) != 0)
        return std::nullopt;
    spng_ihdr ihdr;
    if (spng_get_ihdr(d.ctx, &ihdr) != 0)
        return std::nullopt;
    bool const rgb_semplice = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && ihdr.bit_depth == 8;
    return decodifica_in(d.ctx, ihdr, rgb_semplice && !serve_alfa(d.ctx, ihdr) ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8);
}

std::string codifica_png(Immagine const& img)
{
    return codifica_png(img, OpzioniPng {});
}

std::string codifica_png(Immagine const& img, OpzioniPng const& opzioni)
{
    if (img.vuota() || (img.canali != 1 && img.canali != 3))
        throw comune::Fallimento({ 500, "immagine non codificabile in PNG" });
    int const fili = fili_da_usare(opzioni.fili);
    auto tutte = bande(img, fili);
    comprimi_in_parallelo(img, opzioni, tutte, fili);

    std::string out(reinterpret_cast<char const*>(FIRMA_PNG.data()), FIRMA_PNG.size());
    std::string ihdr;
    scrivi_be32(ihdr, static_cast<uint32_t>(img.larghezza));
    scrivi_be32(ihdr, static_cast<uint32_t>(img.altezza));
    ihdr += { 8, static_cast<char>(img.canali == 3 ? 2 : 0), 0, 0, 0 };
    scrivi_chunk(out, "IHDR", ihdr);

    std::size_t totale = 0;
    for (auto const& b : tutte)
        totale += b.compressa.size() + 12;
    out.reserve(out.size() + totale + 64);
    uLong adler = 1;
    for (std::size_t i = 0; i < tutte.size(); ++i) {
        Banda& b = tutte[i];
        if (!b.ok)
            throw comune::Fallimento({ 500, "compressione PNG non riuscita" });
        adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.lunghezza));
        if (i == 0)
            b.compressa.insert(0, "\x78\x01", 2); // zlib header: deflate, 32 KiB window
        if (i + 1 == tutte.size())
            scrivi_be32(b.compressa, static_cast<uint32_t>(adler));
        scrivi_chunk(out, "IDAT", b.compressa);
        std::string().swap(b.compressa);
    }
    scrivi_chunk(out, "IEND", {});
    return out;
}

} // namespace immagine
