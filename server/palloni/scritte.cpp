// The grey, ink and lettering images of a drawing and the search for the
// lettering groups near a point. The long strokes are found and removed on
// bit masks, 64 pixels a word; the search works on the raw bytes of a crop
// whose pixels are 0 or 255.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "server/palloni/interno.h"
#include "server/palloni/palloni.h"

namespace palloni {

namespace {

constexpr int SOGLIA_INCHIOSTRO = 170;
using interno::MEZZA_FINESTRA;
using interno::TRATTO_LUNGO;
constexpr int FINESTRA_MIN = 10;
// Characters closer than this (0.75 mm, rounded) merge into one group.
constexpr int RAGGIO_UNIONE = 6;
constexpr int RIDUZIONE = 4;
// Seed search radius in cells of the reduced grid: 12 mm.
constexpr int RAGGIO_RICERCA = int(12 * MM / RIDUZIONE);
constexpr double LATO_MIN = 1.6 * MM;
constexpr double LATO_MAX = 45 * MM;
constexpr double LATO_CORTO_MAX = 12 * MM;
constexpr int PRIMA_ETICHETTA = 100;
constexpr int CELLA_LIBERA = 255;

// Luma of one RGB pixel times 1000 plus the rounding half.
inline unsigned luma_1000(uint8_t const* p)
{
    return 299u * p[0] + 587u * p[1] + 114u * p[2] + 500u;
}

// ---- long strokes, on bit masks (pixel x of a row is bit x % 64 of word x / 64) ----

constexpr int BIT = 64;

std::uint64_t* riga_di(Maschera& m, int y)
{
    return m.parole.data() + std::size_t(y) * m.parole_per_riga;
}

std::uint64_t const* riga_di(Maschera const& m, int y)
{
    return m.parole.data() + std::size_t(y) * m.parole_per_riga;
}

// Sets the bits [da, a) of a row.
void imposta_bit(std::uint64_t* r, int da, int a)
{
    for (int x = da; x < a;) {
        int const n = std::min(BIT - x % BIT, a - x);
        std::uint64_t const bit = n == BIT ? ~std::uint64_t(0) : ((std::uint64_t(1) << n) - 1) << (x % BIT);
        r[x / BIT] |= bit;
        x += n;
    }
}

// Marks every run of at least TRATTO_LUNGO set pixels of each row.
void segna_tratti_orizzontali(Maschera const& ink, Maschera& linee)
{
    int const w = ink.larghezza;
    for (int y = 0; y < ink.altezza; ++y) {
        std::uint64_t const* r = riga_di(ink, y);
        for (int x = cerca_bit(r, 0, w, true); x < w;) {
            int const fine = cerca_bit(r, x, w, false);
            if (fine - x >= TRATTO_LUNGO)
                imposta_bit(riga_di(linee, y), x, fine);
            x = cerca_bit(r, fine, w, true);
        }
    }
}

// Marks every run of at least TRATTO_LUNGO set pixels of each column, in one
// pass over the rows with a run length per column; the words of a row where
// no column is set or running are skipped whole.
void segna_tratti_verticali(Maschera const& ink, Maschera& linee)
{
    int const h = ink.altezza;
    std::vector<int> corsa(ink.parole_per_riga * BIT, 0);
    std::vector<std::uint64_t> in_corsa(ink.parole_per_riga, 0);
    auto chiudi = [&](std::size_t x, int fine) {
        if (corsa[x] >= TRATTO_LUNGO)
            for (int y = fine - corsa[x]; y < fine; ++y)
                riga_di(linee, y)[x / BIT] |= std::uint64_t(1) << (x % BIT);
        corsa[x] = 0;
    };
    for (int y = 0; y < h; ++y) {
        std::uint64_t const* r = riga_di(ink, y);
        for (std::size_t p = 0; p < ink.parole_per_riga; ++p) {
            for (std::uint64_t b = r[p]; b; b &= b - 1)
                ++corsa[p * BIT + std::size_t(std::countr_zero(b))];
            for (std::uint64_t b = in_corsa[p] & ~r[p]; b; b &= b - 1)
                chiudi(p * BIT + std::size_t(std::countr_zero(b)), y);
            in_corsa[p] = r[p];
        }
    }
    for (std::size_t p = 0; p < ink.parole_per_riga; ++p)
        for (std::uint64_t b = in_corsa[p]; b; b &= b - 1)
            chiudi(p * BIT + std::size_t(std::countr_zero(b)), h);
}

// Each row of `linee` widened by one pixel to both sides, in place.
void allarga_righe(Maschera& linee)
{
    std::size_t const n = linee.parole_per_riga;
    for (int y = 0; y < linee.altezza; ++y) {
        std::uint64_t* r = riga_di(linee, y);
        std::uint64_t prima = 0; // the word before, as it was
        for (std::size_t p = 0; p < n; ++p) {
            std::uint64_t const qui = r[p];
            std::uint64_t const dopo = p + 1 < n ? r[p + 1] : 0;
            r[p] = qui | (qui << 1) | (qui >> 1) | (prima >> (BIT - 1)) | (dopo << (BIT - 1));
            prima = qui;
        }
    }
}

// The ink outside the strokes widened by one pixel on every side (the rows
// widened already, the rows above and below joined here).
Maschera togli_tratti(Maschera const& ink, Maschera const& linee)
{
    Maschera scritte { ink.larghezza, ink.altezza, ink.parole_per_riga, std::vector<std::uint64_t>(ink.parole.size()) };
    int const h = ink.altezza;
    for (int y = 0; y < h; ++y) {
        std::uint64_t const* su = riga_di(linee, std::max(0, y - 1));
        std::uint64_t const* qui = riga_di(linee, y);
        std::uint64_t const* giu = riga_di(linee, std::min(h - 1, y + 1));
        std::uint64_t const* r = riga_di(ink, y);
        std::uint64_t* o = riga_di(scritte, y);
        for (std::size_t p = 0; p < ink.parole_per_riga; ++p)
            o[p] = r[p] & ~(su[p] | qui[p] | giu[p]);
    }
    return scritte;
}

// ---- lettering search, on a crop of the lettering image ----

struct Griglia {
    int larghezza = 0;
    int altezza = 0;
    std::vector<int> celle; // 0 empty, CELLA_LIBERA set, >= PRIMA_ETICHETTA labelled
    int& at(int x, int y) { return celle[std::size_t(y) * std::size_t(larghezza) + std::size_t(x)]; }
};

// 1 where some set pixel lies within RAGGIO_UNIONE along one axis (a
// running count over a sliding window of 2·RAGGIO_UNIONE + 1 values).
void dilata_linea(uint8_t const* in, std::size_t passo_in, uint8_t* out, std::size_t passo_out, int n)
{
    int conta = 0;
    for (int i = 0; i < std::min(n, RAGGIO_UNIONE); ++i)
        conta += in[std::size_t(i) * passo_in] != 0;
    for (int i = 0; i < n; ++i) {
        int const entra = i + RAGGIO_UNIONE;
        int const esce = i - RAGGIO_UNIONE - 1;
        if (entra < n)
            conta += in[std::size_t(entra) * passo_in] != 0;
        if (esce >= 0)
            conta -= in[std::size_t(esce) * passo_in] != 0;
        out[std::size_t(i) * passo_out] = conta > 0;
    }
}

// Work memory of the lettering searches, kept by each thread for its next
// search: every buffer is sized anew and written whole before it is read,
// so nothing passes from one search to the next. Allocated at every search,
// these few hundred kilobytes cost a good share of the search where the
// allocator hands freed memory straight back to the system and faults it
// in again (the server's does, with its fixed mapping threshold).
struct Appoggio {
    std::vector<uint8_t> ritaglio;
    std::vector<uint8_t> orizz;
    std::vector<uint8_t> unito;
    std::vector<long> righe;
};

Appoggio& appoggio()
{
    thread_local Appoggio a;
    return a;
}

// The crop dilated by a (2·RAGGIO_UNIONE + 1)² square, as 0/1, into `out`
// (`orizz` is work memory).
void unisci(std::vector<uint8_t> const& t, int cw, int ch, std::vector<uint8_t>& orizz, std::vector<uint8_t>& out)
{
    orizz.resize(t.size());
    out.resize(t.size());
    for (int y = 0; y < ch; ++y)
        dilata_linea(&t[std::size_t(y) * std::size_t(cw)], 1, &orizz[std::size_t(y) * std::size_t(cw)], 1, cw);
    for (int x = 0; x < cw; ++x)
        dilata_linea(&orizz[std::size_t(x)], std::size_t(cw), &out[std::size_t(x)], std::size_t(cw), ch);
}

// Weights of an area-average reduction of n pixels to m cells, in units of
// 1/m pixel: cell i covers [i·n, (i+1)·n) and pixel p covers [p·m, (p+1)·m).
struct Peso {
    int pixel;
    int peso;
};
std::vector<std::vector<Peso>> pesi_riduzione(int n, int m)
{
    std::vector<std::vector<Peso>> pesi(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
        long const da = long(i) * n;
        long const a = long(i + 1) * n;
        for (int p = int(da / m); p < n && long(p) * m < a; ++p) {
            long const peso = std::min(long(p + 1) * m, a) - std::max(long(p) * m, da);
            if (peso > 0)
                pesi[std::size_t(i)].push_back({ p, int(peso) });
        }
    }
    return pesi;
}

// The merged crop reduced by RIDUZIONE: a cell is set when at least half of
// its (possibly fractional) footprint is set, counted exactly in integers.
Griglia riduci(std::vector<uint8_t> const& unito, int cw, int ch, std::vector<long>& righe)
{
    Griglia g { std::max(1, cw / RIDUZIONE), std::max(1, ch / RIDUZIONE), {} };
    g.celle.assign(std::size_t(g.larghezza) * std::size_t(g.altezza), 0);
    auto const px = pesi_riduzione(cw, g.larghezza);
    auto const py = pesi_riduzione(ch, g.altezza);
    righe.resize(std::size_t(ch) * std::size_t(g.larghezza));
    for (int y = 0; y < ch; ++y)
        for (int i = 0; i < g.larghezza; ++i) {
            long s = 0;
            for (auto const& p : px[std::size_t(i)])
                s += long(p.peso) * unito[std::size_t(y) * std::size_t(cw) + std::size_t(p.pixel)];
            righe[std::size_t(y) * std::size_t(g.larghezza) + std::size_t(i)] = s;
        }
    long const area = long(cw) * long(ch);
    for (int j = 0; j < g.altezza; ++j)
        for (int i = 0; i < g.larghezza; ++i) {
            long s = 0;
            for (auto const& p : py[std::size_t(j)])
                s += long(p.peso) * righe[std::size_t(p.pixel) * std::size_t(g.larghezza) + std::size_t(i)];
            g.at(i, j) = 2 * s >= area ? CELLA_LIBERA : 0;
        }
    return g;
}

struct Seme {
    int x;
    int y;
    long distanza2;
};

// The free cell nearest to (cx, cy) inside the first square [cx − r, cx + r)
// × [cy − r, cy + r), r = 1 ... RAGGIO_RICERCA, that holds one; the first in
// row order at equal distance.
std::optional<Seme> cerca_seme(Griglia& g, int cx, int cy)
{
    int const x_da = std::max(0, cx - RAGGIO_RICERCA);
    int const x_a = std::min(g.larghezza, cx + RAGGIO_RICERCA);
    int const y_da = std::max(0, cy - RAGGIO_RICERCA);
    int const y_a = std::min(g.altezza, cy + RAGGIO_RICERCA);
    // A cell lies in the square of r when r >= its own least r.
    bool trovato = false;
    int r_migliore = RAGGIO_RICERCA + 1;
    for (int y = y_da; y < y_a; ++y)
        for (int x = x_da; x < x_a; ++x) {
            if (g.at(x, y) != CELLA_LIBERA)
                continue;
            int const r = std::max({ 1, cx - x, x - cx + 1, cy - y, y - cy + 1 });
            if (r < r_migliore) {
                r_migliore = r;
                trovato = true;
            }
        }
    if (!trovato)
        return std::nullopt;
    // Among the cells of the chosen square the nearest, in row order.
    int const r = r_migliore;
    std::optional<Seme> scelto;
    for (int y = std::max(0, cy - r); y < std::min(g.altezza, cy + r); ++y)
        for (int x = std::max(0, cx - r); x < std::min(g.larghezza, cx + r); ++x) {
            long const d2 = long(x - cx) * (x - cx) + long(y - cy) * (y - cy);
            if (g.at(x, y) == CELLA_LIBERA && (!scelto || d2 < scelto->distanza2))
                scelto = Seme { x, y, d2 };
        }
    return scelto;
}

struct Blocco {
    int x0, y0, x1, y1; // x1, y1 one past the last cell
};

// 4-connected flood fill of free cells from the seed; the labelled cells' box.
Blocco riempi(Griglia& g, Seme const& seme, int etichetta)
{
    Blocco b { seme.x, seme.y, seme.x + 1, seme.y + 1 };
    std::vector<std::pair<int, int>> pila { { seme.x, seme.y } };
    g.at(seme.x, seme.y) = etichetta;
    while (!pila.empty()) {
        auto const [x, y] = pila.back();
        pila.pop_back();
        b = { std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x + 1), std::max(b.y1, y + 1) };
        constexpr int DX[] = { 1, -1, 0, 0 };
        constexpr int DY[] = { 0, 0, 1, -1 };
        for (int k = 0; k < 4; ++k) {
            int const nx = x + DX[k];
            int const ny = y + DY[k];
            if (nx < 0 || ny < 0 || nx >= g.larghezza || ny >= g.altezza || g.at(nx, ny) != CELLA_LIBERA)
                continue;
            g.at(nx, ny) = etichetta;
            pila.push_back({ nx, ny });
        }
    }
    return b;
}

// Tight box of the set pixels of the crop inside the cells' rectangle.
std::optional<Blocco> riquadro_esatto(std::vector<uint8_t> const& t, int cw, int ch, Blocco const& celle)
{
    int const x_a = std::min(cw, celle.x1 * RIDUZIONE);
    int const y_a = std::min(ch, celle.y1 * RIDUZIONE);
    std::optional<Blocco> b;
    for (int y = celle.y0 * RIDUZIONE; y < y_a; ++y)
        for (int x = celle.x0 * RIDUZIONE; x < x_a; ++x) {
            if (!t[std::size_t(y) * std::size_t(cw) + std::size_t(x)])
                continue;
            if (!b)
                b = Blocco { x, y, x + 1, y + 1 };
            else
                *b = { std::min(b->x0, x), std::min(b->y0, y), std::max(b->x1, x + 1), std::max(b->y1, y + 1) };
        }
    return b;
}

bool accettabile(Griglia const& g, Blocco const& celle, Blocco const& esatto)
{
    bool const sul_bordo = celle.x0 == 0 || celle.y0 == 0 || celle.x1 >= g.larghezza || celle.y1 >= g.altezza;
    double const lw = esatto.x1 - esatto.x0;
    double const lh = esatto.y1 - esatto.y0;
    return !sul_bordo && std::min(lw, lh) >= LATO_MIN && std::max(lw, lh) <= LATO_MAX
        && std::min(lw, lh) <= LATO_CORTO_MAX;
}

// The search window around the point truncated to whole pixels, clipped
// to a w × h image; nothing when it is too small or nothing is asked.
struct Finestra {
    long iax, iay;
    int x0, y0, cw, ch;
};
std::optional<Finestra> finestra(int w, int h, double ax, double ay, int quanti)
{
    long const iax = interno::tronca(ax);
    long const iay = interno::tronca(ay);
    int const x0 = int(std::clamp(iax - MEZZA_FINESTRA, 0L, long(w)));
    int const y0 = int(std::clamp(iay - MEZZA_FINESTRA, 0L, long(h)));
    int const x1 = int(std::clamp(iax + MEZZA_FINESTRA, 0L, long(w)));
    int const y1 = int(std::clamp(iay + MEZZA_FINESTRA, 0L, long(h)));
    if (x1 - x0 < FINESTRA_MIN || y1 - y0 < FINESTRA_MIN || quanti <= 0)
        return std::nullopt;
    return Finestra { iax, iay, x0, y0, x1 - x0, y1 - y0 };
}

// The groups of the window's crop `t` (cw × ch, row by row), in image pixels.
std::vector<interno::TestoVicino> cerca_gruppi(std::vector<uint8_t> const& t, Finestra const& f, int quanti)
{
    std::vector<interno::TestoVicino> trovati;
    auto& a = appoggio();
    unisci(t, f.cw, f.ch, a.orizz, a.unito);
    Griglia g = riduci(a.unito, f.cw, f.ch, a.righe);
    int const cx = int((f.iax - f.x0) / RIDUZIONE);
    int const cy = int((f.iay - f.y0) / RIDUZIONE);
    for (int etichetta = PRIMA_ETICHETTA; etichetta < PRIMA_ETICHETTA + 3 * quanti; ++etichetta) {
        if (int(trovati.size()) == quanti)
            break;
        auto const seme = cerca_seme(g, cx, cy);
        if (!seme)
            break;
        Blocco const celle = riempi(g, *seme, etichetta);
        auto const esatto = riquadro_esatto(t, f.cw, f.ch, celle);
        if (!esatto || !accettabile(g, celle, *esatto))
            continue;
        trovati.push_back({ double(seme->distanza2) * RIDUZIONE * RIDUZIONE,
            { double(esatto->x0 + f.x0), double(esatto->y0 + f.y0), double(esatto->x1 + f.x0),
                double(esatto->y1 + f.y0) } });
    }
    return trovati;
}

} // namespace

namespace interno {

Immagine grigio(Immagine const& img)
{
    Immagine g(img.larghezza, img.altezza, 1, 0);
    std::size_t const n = std::size_t(img.larghezza) * std::size_t(img.altezza);
    std::size_t const c = std::size_t(img.canali);
    uint8_t const* p = img.pixel.data();
    for (std::size_t i = 0; i < n; ++i, p += c)
        g.pixel[i] = c >= 3 ? uint8_t(luma_1000(p) / 1000) : p[0];
    return g;
}

} // namespace interno

Immagine inchiostro(Immagine const& img)
{
    Immagine ink(img.larghezza, img.altezza, 1, 0);
    std::size_t const n = std::size_t(img.larghezza) * std::size_t(img.altezza);
    std::size_t const c = std::size_t(img.canali);
    uint8_t const* p = img.pixel.data();
    uint8_t* o = ink.pixel.data();
    if (c >= 3) {
        for (std::size_t i = 0; i < n; ++i, p += c)
            o[i] = luma_1000(p) < SOGLIA_INCHIOSTRO * 1000u ? 255 : 0;
    } else {
        for (std::size_t i = 0; i < n; ++i, p += c)
            o[i] = *p < SOGLIA_INCHIOSTRO ? 255 : 0;
    }
    return ink;
}

namespace interno {

Immagine solo_scritte(Immagine const& ink)
{
    return interno::in_immagine(interno::scritte_di(interno::in_maschera(ink)));
}

std::vector<interno::TestoVicino> trova_testi_vicini(Immagine const& scritte, double ax, double ay, int rb, int quanti)
{
    (void)rb;
    auto const f = finestra(scritte.larghezza, scritte.altezza, ax, ay, quanti);
    if (!f)
        return {};
    std::vector<uint8_t> t(std::size_t(f->cw) * std::size_t(f->ch));
    for (int y = 0; y < f->ch; ++y)
        std::memcpy(&t[std::size_t(y) * std::size_t(f->cw)], scritte.riga(f->y0 + y) + f->x0, std::size_t(f->cw));
    return cerca_gruppi(t, *f, quanti);
}

Maschera maschera_inchiostro(Immagine const& img)
{
    Maschera m { img.larghezza, img.altezza, (std::size_t(std::max(0, img.larghezza)) + BIT - 1) / BIT, {} };
    m.parole.assign(m.parole_per_riga * std::size_t(std::max(0, img.altezza)), 0);
    std::size_t const c = std::size_t(img.canali);
    for (int y = 0; y < img.altezza; ++y) {
        uint8_t const* p = img.riga(y);
        std::uint64_t* o = riga_di(m, y);
        for (int x = 0; x < img.larghezza; ++x, p += c) {
            bool const nero = c >= 3 ? luma_1000(p) < SOGLIA_INCHIOSTRO * 1000u : *p < SOGLIA_INCHIOSTRO;
            if (nero)
                o[x / BIT] |= std::uint64_t(1) << (x % BIT);
        }
    }
    return m;
}

Maschera scritte_di(Maschera const& ink)
{
    if (ink.larghezza <= 0 || ink.altezza <= 0)
        return ink;
    Maschera linee { ink.larghezza, ink.altezza, ink.parole_per_riga, std::vector<std::uint64_t>(ink.parole.size()) };
    segna_tratti_orizzontali(ink, linee);
    segna_tratti_verticali(ink, linee);
    allarga_righe(linee);
    return togli_tratti(ink, linee);
}

std::vector<interno::TestoVicino> trova_testi_vicini(Maschera const& scritte, double ax, double ay, int quanti)
{
    auto const f = finestra(scritte.larghezza, scritte.altezza, ax, ay, quanti);
    if (!f)
        return {};
    auto& t = appoggio().ritaglio;
    t.resize(std::size_t(f->cw) * std::size_t(f->ch));
    for (int y = 0; y < f->ch; ++y)
        copia_riga(scritte, f->y0 + y, f->x0, f->cw, &t[std::size_t(y) * std::size_t(f->cw)]);
    return cerca_gruppi(t, *f, quanti);
}

} // namespace interno

} // namespace palloni
