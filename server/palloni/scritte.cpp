// The grey, ink and lettering images of a drawing and the search for the
// lettering groups near a point. Every loop works on the raw bytes of
// 1-channel images whose pixels are 0 or 255.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "server/palloni/palloni.h"

namespace palloni {

namespace {

constexpr int SOGLIA_INCHIOSTRO = 170;
// Least length of a long stroke: 6 mm.
constexpr int TRATTO_LUNGO = int(6 * MM);
// Half-side of the search window: 22 mm.
constexpr int MEZZA_FINESTRA = int(22 * MM);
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

// Marks every run of at least TRATTO_LUNGO set pixels of each row.
void segna_tratti_orizzontali(Immagine const& ink, Immagine& linee)
{
    int const w = ink.larghezza;
    for (int y = 0; y < ink.altezza; ++y) {
        uint8_t const* r = ink.riga(y);
        uint8_t* o = linee.riga(y);
        int x = 0;
        while (x < w) {
            if (!r[x]) {
                ++x;
                continue;
            }
            int const inizio = x;
            while (x < w && r[x])
                ++x;
            if (x - inizio >= TRATTO_LUNGO)
                std::memset(o + inizio, 255, std::size_t(x - inizio));
        }
    }
}

// Marks every run of at least TRATTO_LUNGO set pixels of each column, in one
// pass over the rows with a run length per column.
void segna_tratti_verticali(Immagine const& ink, Immagine& linee)
{
    int const w = ink.larghezza;
    int const h = ink.altezza;
    std::vector<int> corsa(static_cast<std::size_t>(w), 0);
    auto chiudi = [&](int x, int fine) {
        if (corsa[std::size_t(x)] >= TRATTO_LUNGO)
            for (int y = fine - corsa[std::size_t(x)]; y < fine; ++y)
                linee.riga(y)[x] = 255;
        corsa[std::size_t(x)] = 0;
    };
    for (int y = 0; y < h; ++y) {
        uint8_t const* r = ink.riga(y);
        for (int x = 0; x < w; ++x) {
            if (r[x])
                ++corsa[std::size_t(x)];
            else if (corsa[std::size_t(x)])
                chiudi(x, y);
        }
    }
    for (int x = 0; x < w; ++x)
        chiudi(x, h);
}

// 3 × 3 maximum filter of `linee` (in place, one row of scratch), then the
// ink pixels outside the widened strokes.
Immagine togli_tratti(Immagine const& ink, Immagine& linee)
{
    int const w = ink.larghezza;
    int const h = ink.altezza;
    std::vector<uint8_t> riga(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        uint8_t* l = linee.riga(y);
        for (int x = 0; x < w; ++x) {
            uint8_t m = l[x];
            if (x > 0)
                m = std::max(m, l[x - 1]);
            if (x + 1 < w)
                m = std::max(m, l[x + 1]);
            riga[std::size_t(x)] = m;
        }
        std::memcpy(l, riga.data(), riga.size());
    }
    Immagine scritte(w, h, 1, 0);
    for (int y = 0; y < h; ++y) {
        uint8_t const* su = linee.riga(std::max(0, y - 1));
        uint8_t const* qui = linee.riga(y);
        uint8_t const* giu = linee.riga(std::min(h - 1, y + 1));
        uint8_t const* r = ink.riga(y);
        uint8_t* o = scritte.riga(y);
        for (int x = 0; x < w; ++x)
            o[x] = (r[x] && !(su[x] | qui[x] | giu[x])) ? 255 : 0;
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

// The crop dilated by a (2·RAGGIO_UNIONE + 1)² square, as 0/1.
std::vector<uint8_t> unisci(std::vector<uint8_t> const& t, int cw, int ch)
{
    std::vector<uint8_t> orizz(t.size());
    std::vector<uint8_t> out(t.size());
    for (int y = 0; y < ch; ++y)
        dilata_linea(&t[std::size_t(y) * std::size_t(cw)], 1, &orizz[std::size_t(y) * std::size_t(cw)], 1, cw);
    for (int x = 0; x < cw; ++x)
        dilata_linea(&orizz[std::size_t(x)], std::size_t(cw), &out[std::size_t(x)], std::size_t(cw), ch);
    return out;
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
Griglia riduci(std::vector<uint8_t> const& unito, int cw, int ch)
{
    Griglia g { std::max(1, cw / RIDUZIONE), std::max(1, ch / RIDUZIONE), {} };
    g.celle.assign(std::size_t(g.larghezza) * std::size_t(g.altezza), 0);
    auto const px = pesi_riduzione(cw, g.larghezza);
    auto const py = pesi_riduzione(ch, g.altezza);
    std::vector<long> righe(std::size_t(ch) * std::size_t(g.larghezza));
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

// Truncation toward zero, kept far from the int range's ends.
long tronca(double v)
{
    if (!(std::abs(v) < 1e9))
        return v > 0 ? 1000000000L : -1000000000L;
    return long(v);
}

} // namespace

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

Immagine solo_scritte(Immagine const& ink)
{
    if (ink.vuota())
        return Immagine(ink.larghezza, ink.altezza, 1, 0);
    Immagine linee(ink.larghezza, ink.altezza, 1, 0);
    segna_tratti_orizzontali(ink, linee);
    segna_tratti_verticali(ink, linee);
    return togli_tratti(ink, linee);
}

std::vector<TestoVicino> trova_testi_vicini(Immagine const& scritte, double ax, double ay, int rb, int quanti)
{
    (void)rb;
    std::vector<TestoVicino> trovati;
    long const iax = tronca(ax);
    long const iay = tronca(ay);
    int const x0 = int(std::clamp(iax - MEZZA_FINESTRA, 0L, long(scritte.larghezza)));
    int const y0 = int(std::clamp(iay - MEZZA_FINESTRA, 0L, long(scritte.altezza)));
    int const x1 = int(std::clamp(iax + MEZZA_FINESTRA, 0L, long(scritte.larghezza)));
    int const y1 = int(std::clamp(iay + MEZZA_FINESTRA, 0L, long(scritte.altezza)));
    if (x1 - x0 < FINESTRA_MIN || y1 - y0 < FINESTRA_MIN || quanti <= 0)
        return trovati;

    int const cw = x1 - x0;
    int const ch = y1 - y0;
    std::vector<uint8_t> t(std::size_t(cw) * std::size_t(ch));
    for (int y = 0; y < ch; ++y)
        std::memcpy(&t[std::size_t(y) * std::size_t(cw)], scritte.riga(y0 + y) + x0, std::size_t(cw));

    Griglia g = riduci(unisci(t, cw, ch), cw, ch);
    int const cx = int((iax - x0) / RIDUZIONE);
    int const cy = int((iay - y0) / RIDUZIONE);
    for (int etichetta = PRIMA_ETICHETTA; etichetta < PRIMA_ETICHETTA + 3 * quanti; ++etichetta) {
        if (int(trovati.size()) == quanti)
            break;
        auto const seme = cerca_seme(g, cx, cy);
        if (!seme)
            break;
        Blocco const celle = riempi(g, *seme, etichetta);
        auto const esatto = riquadro_esatto(t, cw, ch, celle);
        if (!esatto || !accettabile(g, celle, *esatto))
            continue;
        trovati.push_back({ double(seme->distanza2) * RIDUZIONE * RIDUZIONE,
            { double(esatto->x0 + x0), double(esatto->y0 + y0), double(esatto->x1 + x0), double(esatto->y1 + y0) } });
    }
    return trovati;
}

} // namespace palloni
