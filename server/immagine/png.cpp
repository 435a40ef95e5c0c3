// PNG decoding through libspng and a PNG encoder of our own that compresses
// bands of rows on several threads into one zlib stream (each band ends on a
// full flush, so the bands join into a valid stream and the Adler-32 sums
// combine), written as standard IHDR / IDAT / IEND chunks.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <spng.h>
#include <zlib.h>

#include "comune/comune.h"
#include "server/immagine/immagine.h"
#include "server/immagine/interno.h"

namespace immagine {

namespace {

// A decoded image may hold at most this many bytes (about 1.5 GB): well above
// the largest job image, well below what would exhaust the server.
constexpr std::size_t MAX_BYTE_DECODIFICATI = std::size_t { 1536 } << 20;
constexpr int RIGHE_PER_BANDA_MIN = 64;
// A progressive decoding tells its waiting readers every this many rows, and
// keeps the rows it decodes before the image's memory is there in bands of
// about this many bytes.
constexpr int RIGHE_PER_AVVISO = 32;
constexpr std::size_t BYTE_PER_BANDA_IN_ANTICIPO = std::size_t { 4 } << 20;
constexpr std::size_t MAX_BYTE_BANDA = std::size_t { 1 } << 30; // zlib counts in 32 bits
// The encoder filters this many bytes of rows at a time, and grows a band's
// output by at least this much.
constexpr std::size_t BYTE_PER_PASSATA = std::size_t { 256 } << 10;
constexpr std::size_t BYTE_USCITA_MIN = std::size_t { 64 } << 10;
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

// A PNG opened for decoding: its header read, the libspng format that gives
// our pixels chosen (plain 8-bit RGB as it is, everything else through RGBA
// composited on white) and the size of the image in that format.
struct Apertura {
    Decodificatore d;
    spng_ihdr ihdr {};
    int formato = SPNG_FMT_RGB8;
    std::size_t dimensione = 0;
};

// False when `dati` is cut short, is not a PNG, or decodes to too many bytes.
bool apri(std::string_view dati, Apertura& a)
{
    // A file cut short after its image data still lacks its end chunk.
    if (!dati.ends_with(std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12)) || !a.d.ctx)
        return false;
    spng_set_crc_action(a.d.ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_chunk_limits(a.d.ctx, 1 << 24, 1 << 26);
    if (spng_set_png_buffer(a.d.ctx, dati.data(), dati.size()) != 0 || spng_get_ihdr(a.d.ctx, &a.ihdr) != 0)
        return false;
    bool const rgb_semplice = a.ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && a.ihdr.bit_depth == 8;
    a.formato = rgb_semplice && !serve_alfa(a.d.ctx, a.ihdr) ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    return spng_decoded_image_size(a.d.ctx, a.formato, &a.dimensione) == 0 && a.dimensione <= MAX_BYTE_DECODIFICATI;
}

int opzioni_decodifica(Apertura const& a)
{
    return a.formato == SPNG_FMT_RGB8 ? 0 : SPNG_DECODE_TRNS;
}

std::optional<Immagine> decodifica_in(Apertura& a)
{
    Immagine img(static_cast<int>(a.ihdr.width), static_cast<int>(a.ihdr.height), 3, 0);
    if (a.formato == SPNG_FMT_RGB8) {
        if (a.dimensione != img.pixel.size()
            || spng_decode_image(a.d.ctx, img.pixel.data(), a.dimensione, a.formato, 0) != 0)
            return std::nullopt;
        return img;
    }
    std::vector<uint8_t> rgba(a.dimensione);
    if (spng_decode_image(a.d.ctx, rgba.data(), a.dimensione, a.formato, opzioni_decodifica(a)) != 0)
        return std::nullopt;
    componi_su_bianco(rgba.data(), rgba.size() / 4, img.pixel.data());
    return img;
}

// ---- encoder ----

void scrivi_be32(std::string& out, uint32_t v)
{
    char const b[4]
        = { static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v) };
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
    case StrategiaZlib::rle:
        return Z_RLE;
    case StrategiaZlib::filtrata:
        return Z_FILTERED;
    case StrategiaZlib::normale:
        break;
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
// flush (the last band ends the stream instead). The rows go through a small
// buffer a few at a time and the output grows as deflate writes it: no
// temporary of the band's size is filled just to be read once.
void comprimi_banda(Immagine const& img, OpzioniPng const& o, bool ultima, Banda& b)
{
    std::size_t const filtrata = img.passo() + 1;
    if (filtrata * static_cast<std::size_t>(b.dopo - b.prima) > MAX_BYTE_BANDA)
        return;
    z_stream z {};
    if (deflateInit2(&z, std::clamp(o.livello, 0, 9), Z_DEFLATED, -15, 8, strategia_zlib(o.strategia)) != Z_OK)
        return;
    int const per_passata = std::max(1, static_cast<int>(BYTE_PER_PASSATA / filtrata));
    std::vector<uint8_t> righe(filtrata * static_cast<std::size_t>(std::min(per_passata, b.dopo - b.prima)));
    int esito = Z_OK;
    for (int y = b.prima; y < b.dopo && esito != Z_STREAM_ERROR; y += per_passata) {
        int const fine = std::min(b.dopo, y + per_passata);
        for (int r = y; r < fine; ++r)
            filtra_riga(img.riga(r), r > 0 ? img.riga(r - 1) : nullptr, img.passo(), img.canali, o.filtro,
                righe.data() + filtrata * static_cast<std::size_t>(r - y));
        auto const n = static_cast<uInt>(filtrata * static_cast<std::size_t>(fine - y));
        b.adler = adler32(b.adler, righe.data(), n);
        b.lunghezza += n;
        z.next_in = righe.data();
        z.avail_in = n;
        int const svuota = fine < b.dopo ? Z_NO_FLUSH : ultima ? Z_FINISH : Z_FULL_FLUSH;
        do {
            if (b.compressa.size() - z.total_out < BYTE_USCITA_MIN)
                b.compressa.resize(std::max(b.compressa.size() * 2, z.total_out + BYTE_USCITA_MIN));
            z.next_out = reinterpret_cast<Bytef*>(b.compressa.data()) + z.total_out;
            z.avail_out = static_cast<uInt>(b.compressa.size() - z.total_out);
            esito = deflate(&z, svuota);
        } while (esito != Z_STREAM_ERROR && z.avail_out == 0);
    }
    // Z_BUF_ERROR only says that a call had nothing left to do.
    b.ok = ultima ? esito == Z_STREAM_END : (esito == Z_OK || esito == Z_BUF_ERROR) && z.avail_in == 0;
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
        out[static_cast<std::size_t>(i)].dopo
            = static_cast<int>(static_cast<long long>(img.altezza) * (i + 1) / n_bande);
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
    Apertura a;
    if (!apri(dati, a))
        return std::nullopt;
    return decodifica_in(a);
}

std::optional<Immagine> decodifica_righe_png(std::string_view dati, int y0, int y1)
{
    Apertura a;
    if (!apri(dati, a))
        return std::nullopt;
    int const larghezza = static_cast<int>(a.ihdr.width), altezza = static_cast<int>(a.ihdr.height);
    y0 = std::clamp(y0, 0, altezza);
    y1 = std::clamp(y1, y0, altezza);
    if (y0 == y1)
        return std::nullopt;
    if (a.ihdr.interlace_method != 0) { // rows are whole only after the last pass
        auto img = decodifica_in(a);
        return img ? std::optional(ritaglia(*img, 0, y0, larghezza, y1 - y0)) : std::nullopt;
    }
    std::size_t const passo = a.dimensione / static_cast<std::size_t>(altezza);
    if (spng_decode_image(a.d.ctx, nullptr, 0, a.formato, opzioni_decodifica(a) | SPNG_DECODE_PROGRESSIVE) != 0)
        return std::nullopt;
    Immagine out(larghezza, y1 - y0, 3, 0);
    std::vector<uint8_t> riga(passo);
    bool const rgb = a.formato == SPNG_FMT_RGB8;
    for (int r = 0; r < y1; ++r) {
        uint8_t* dest = rgb && r >= y0 ? out.riga(r - y0) : riga.data();
        if (spng_decode_row(a.d.ctx, dest, passo) != (r + 1 == altezza ? SPNG_EOI : 0))
            return std::nullopt;
        if (!rgb && r >= y0)
            componi_su_bianco(riga.data(), static_cast<std::size_t>(larghezza), out.riga(r - y0));
    }
    return out;
}

// ---- progressive decoding ----

struct PngProgressivo::Stato {
    enum class Fase { in_corso, finita, fallita };
    using Banda = std::shared_ptr<uint8_t[]>;

    explicit Stato(std::size_t anticipo)
        : anticipo_byte(anticipo)
    {
    }

    // Set by the decoding thread before `dimensioni_note`, then fixed.
    std::size_t const anticipo_byte;
    int larghezza = 0;
    int altezza = 0;
    std::size_t passo = 0;
    int righe_in_anticipo = 0; // rows [0, righe_in_anticipo) are decoded into `bande` first
    int righe_per_banda = 1;

    std::mutex blocco;
    std::condition_variable cambiato;
    bool dimensioni_note = false;
    int righe_pronte = 0; // rows [0, righe_pronte) are decoded
    Fase fase = Fase::in_corso;
    bool in_immagine = false; // every decoded row is in `img`, which no longer moves
    Immagine img;
    std::shared_ptr<Immagine const> intera; // the image already decoded, in place of `img`
    std::vector<Banda> bande;               // until then band k holds rows [k · righe_per_banda, …)
    std::atomic<bool> fermati { false };
    std::thread filo;

    void esegui(std::string_view dati);
    bool decodifica(std::string_view dati);
    bool decodifica_a_righe(Apertura& a);
    uint8_t* riga_in_anticipo(int r);
    void passa_all_immagine(Immagine tutta, int righe_in_banda);
    void pubblica(int righe, Fase nuova);
    bool pronte(int righe) const;
};

void PngProgressivo::Stato::pubblica(int righe, Fase nuova)
{
    {
        std::lock_guard g(blocco);
        dimensioni_note = true;
        righe_pronte = righe;
        fase = nuova;
    }
    cambiato.notify_all();
}

bool PngProgressivo::Stato::pronte(int righe) const
{
    return fase != Fase::in_corso || (dimensioni_note && righe_pronte >= std::min(righe, altezza));
}

void PngProgressivo::Stato::esegui(std::string_view dati)
{
    bool completa = false;
    try {
        completa = decodifica(dati);
    } catch (...) {
        completa = false; // the memory for the image is missing
    }
    pubblica(completa ? altezza : 0, completa ? Fase::finita : Fase::fallita);
}

bool PngProgressivo::Stato::decodifica(std::string_view dati)
{
    Apertura a;
    if (!apri(dati, a))
        return false;
    larghezza = static_cast<int>(a.ihdr.width);
    altezza = static_cast<int>(a.ihdr.height);
    passo = static_cast<std::size_t>(larghezza) * 3;
    if (a.ihdr.interlace_method == SPNG_INTERLACE_NONE)
        return decodifica_a_righe(a);
    auto tutta = decodifica_in(a);
    if (!tutta)
        return false;
    passa_all_immagine(std::move(*tutta), 0);
    return true;
}

// Where row r (< righe_in_anticipo) is decoded: its band, made when needed.
uint8_t* PngProgressivo::Stato::riga_in_anticipo(int r)
{
    auto const k = static_cast<std::size_t>(r / righe_per_banda);
    if (k == bande.size()) {
        int const righe = std::min(righe_per_banda, righe_in_anticipo - r);
        auto banda = std::make_shared_for_overwrite<uint8_t[]>(passo * static_cast<std::size_t>(righe));
        std::lock_guard g(blocco);
        bande.push_back(std::move(banda));
    }
    return bande[k].get() + passo * static_cast<std::size_t>(r % righe_per_banda);
}

// The first `righe_in_banda` rows copied from their bands into the whole
// image, which from now on receives the rows directly. A reader still copying
// from a band keeps that band alive.
void PngProgressivo::Stato::passa_all_immagine(Immagine tutta, int righe_in_banda)
{
    for (int r = 0; r < righe_in_banda; ++r)
        std::memcpy(tutta.riga(r), riga_in_anticipo(r), passo);
    {
        std::lock_guard g(blocco);
        img = std::move(tutta);
        in_immagine = true;
        bande.clear();
    }
    cambiato.notify_all();
}

// Each row decoded exactly as a whole decoding does (through one RGBA row
// composited on white when the picture needs it), into its band or straight
// into the image, and published every few rows.
bool PngProgressivo::Stato::decodifica_a_righe(Apertura& a)
{
    if (a.formato == SPNG_FMT_RGB8 && a.dimensione != passo * static_cast<std::size_t>(altezza))
        return false;
    righe_per_banda = static_cast<int>(std::max<std::size_t>(1, BYTE_PER_BANDA_IN_ANTICIPO / passo));
    righe_in_anticipo
        = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(altezza), anticipo_byte / passo));
    // Zeroing the whole image's memory runs meanwhile on a thread of its own.
    auto futura = std::async(std::launch::async, [l = larghezza, h = altezza] { return Immagine(l, h, 3, 0); });
    pubblica(0, Fase::in_corso);
    if (spng_decode_image(a.d.ctx, nullptr, 0, a.formato, opzioni_decodifica(a) | SPNG_DECODE_PROGRESSIVE) != 0)
        return false;
    std::vector<uint8_t> rgba(a.formato == SPNG_FMT_RGB8 ? 0 : static_cast<std::size_t>(larghezza) * 4);
    for (int r = 0; r < altezza; ++r) {
        spng_row_info riga {};
        if (fermati || spng_get_row_info(a.d.ctx, &riga) != 0 || riga.row_num != static_cast<uint32_t>(r))
            return false;
        if (r == righe_in_anticipo)
            passa_all_immagine(futura.get(), r);
        uint8_t* dest = r < righe_in_anticipo ? riga_in_anticipo(r) : img.riga(r);
        int const esito
            = rgba.empty() ? spng_decode_row(a.d.ctx, dest, passo) : spng_decode_row(a.d.ctx, rgba.data(), rgba.size());
        if (esito != (r + 1 == altezza ? SPNG_EOI : 0))
            return false;
        if (!rgba.empty())
            componi_su_bianco(rgba.data(), static_cast<std::size_t>(larghezza), dest);
        if ((r + 1) % RIGHE_PER_AVVISO == 0)
            pubblica(r + 1, Fase::in_corso);
    }
    if (righe_in_anticipo == altezza)
        passa_all_immagine(futura.get(), altezza);
    return true;
}

PngProgressivo::PngProgressivo(std::string_view dati, std::size_t anticipo_byte)
    : stato_(std::make_shared<Stato>(anticipo_byte))
{
    stato_->filo = std::thread([s = stato_.get(), dati] { s->esegui(dati); });
}

PngProgressivo::PngProgressivo(std::shared_ptr<Immagine const> intera)
    : stato_(std::make_shared<Stato>(0))
{
    Stato& s = *stato_;
    s.larghezza = intera->larghezza;
    s.altezza = intera->altezza;
    s.passo = intera->passo();
    s.dimensioni_note = true;
    s.righe_pronte = s.altezza;
    s.fase = Stato::Fase::finita;
    s.in_immagine = true;
    s.intera = std::move(intera);
}

PngProgressivo::~PngProgressivo()
{
    stato_->fermati = true;
    if (stato_->filo.joinable())
        stato_->filo.join();
}

std::optional<Immagine> PngProgressivo::ritaglia(int x, int y, int l, int a)
{
    Stato& s = *stato_;
    std::unique_lock g(s.blocco);
    s.cambiato.wait(g, [&] { return s.dimensioni_note || s.fase != Stato::Fase::in_corso; });
    int const fondo = static_cast<int>(std::clamp<long long>(static_cast<long long>(y) + a, 0, s.altezza));
    s.cambiato.wait(g, [&] { return s.pronte(fondo); });
    if (s.fase == Stato::Fase::fallita)
        return std::nullopt;
    // The rows asked for are decoded and no longer change; they are copied
    // without the lock, from the image or from bands this copy keeps alive.
    if (s.in_immagine) {
        g.unlock();
        return immagine::ritaglia(s.intera ? *s.intera : s.img, x, y, l, a);
    }
    auto const bande = s.bande;
    g.unlock();
    return interno::ritaglia_righe(s.larghezza, s.altezza, 3, x, y, l, a, [&](int r) {
        return bande[static_cast<std::size_t>(r / s.righe_per_banda)].get()
            + s.passo * static_cast<std::size_t>(r % s.righe_per_banda);
    });
}

Immagine const* PngProgressivo::attendi_fine()
{
    std::unique_lock g(stato_->blocco);
    stato_->cambiato.wait(g, [&] { return stato_->fase != Stato::Fase::in_corso; });
    if (stato_->intera)
        return stato_->intera.get();
    return stato_->fase == Stato::Fase::finita ? &stato_->img : nullptr;
}

std::shared_ptr<Immagine const> PngProgressivo::condividi()
{
    Immagine const* img = attendi_fine();
    if (!img)
        return nullptr;
    if (stato_->intera)
        return stato_->intera;
    // The image lives in the decoding's state, which the pointer keeps alive.
    return std::shared_ptr<Immagine const>(stato_, img);
}

std::string codifica_png(Immagine const& img)
{
    return codifica_png(img, OpzioniPng {});
}

std::string codifica_png(Immagine const& img, OpzioniPng const& opzioni)
{
    if (img.vuota() || (img.canali != 1 && img.canali != 3))
        // Library edge: the encoder's callers never pass another layout; reaching here is a bug.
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
            // Thread edge: a band compressed on another thread failed inside zlib.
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
