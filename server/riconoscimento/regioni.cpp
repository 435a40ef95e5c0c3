// The lettering of a sheet as lines to read: the 8-connected components of
// the lettering mask (found run by run), those that can be characters, the
// lines they form along x or along y, and the sheet's skew from its long
// strokes.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "server/riconoscimento/interno.h"

namespace riconoscimento::interno {

namespace {

using palloni::MM;

constexpr int BIT = 64;

// A run of set pixels [x0, x1) of row y.
struct Tratto {
    int y, x0, x1;
};

std::uint64_t const* riga(palloni::Maschera const& m, int y)
{
    return m.parole.data() + std::size_t(y) * m.parole_per_riga;
}

bool acceso(palloni::Maschera const& m, int x, int y)
{
    return (riga(m, y)[x / BIT] >> (x % BIT)) & 1;
}

std::size_t radice(std::vector<std::size_t>& padre, std::size_t i)
{
    while (padre[i] != i)
        i = padre[i] = padre[padre[i]];
    return i;
}

void unisci(std::vector<std::size_t>& padre, std::size_t a, std::size_t b)
{
    a = radice(padre, a);
    b = radice(padre, b);
    if (a != b)
        padre[std::max(a, b)] = std::min(a, b);
}

// ---- lines ----

// Characters of one line: about the same size across the writing,
// overlapping across it, and close along it (a word space is about half a
// character's height).
bool stessa_riga(Componente const& a, Componente const& b, bool lungo_x)
{
    auto across = [&](Componente const& c, int& p0, int& p1) {
        p0 = lungo_x ? c.y0 : c.x0;
        p1 = lungo_x ? c.y1 : c.x1;
    };
    auto along = [&](Componente const& c, int& p0, int& p1) {
        p0 = lungo_x ? c.x0 : c.y0;
        p1 = lungo_x ? c.x1 : c.y1;
    };
    int a0, a1, b0, b1, s0, s1, t0, t1;
    across(a, a0, a1);
    across(b, b0, b1);
    along(a, s0, s1);
    along(b, t0, t1);
    int const ha = a1 - a0, hb = b1 - b0;
    int const h = std::max(ha, hb);
    int const sovrapposti = std::min(a1, b1) - std::max(a0, b0);
    int const distacco = std::max(s0, t0) - std::min(s1, t1);
    return sovrapposti >= 0.4 * std::min(ha, hb) && distacco <= 0.7 * h && distacco >= -0.5 * h;
}

// The components joined into lines along one direction.
std::vector<std::vector<std::size_t>> righe_lungo(std::vector<Componente> const& c, bool lungo_x)
{
    std::vector<std::size_t> ordine(c.size());
    std::iota(ordine.begin(), ordine.end(), 0);
    auto inizio = [&](std::size_t i) { return lungo_x ? c[i].x0 : c[i].y0; };
    auto fine = [&](std::size_t i) { return lungo_x ? c[i].x1 : c[i].y1; };
    auto spessore = [&](std::size_t i) { return lungo_x ? c[i].altezza() : c[i].larghezza(); };
    std::sort(ordine.begin(), ordine.end(), [&](std::size_t a, std::size_t b) { return inizio(a) < inizio(b); });
    int massimo = 0;
    for (auto const& k : c)
        massimo = std::max({ massimo, k.altezza(), k.larghezza() });
    std::vector<std::size_t> padre(c.size());
    std::iota(padre.begin(), padre.end(), 0);
    for (std::size_t p = 0; p < ordine.size(); ++p) {
        std::size_t const a = ordine[p];
        for (std::size_t q = p + 1; q < ordine.size(); ++q) {
            std::size_t const b = ordine[q];
            if (inizio(b) > fine(a) + 0.7 * std::max(spessore(a), massimo))
                break;
            if (stessa_riga(c[a], c[b], lungo_x))
                unisci(padre, a, b);
        }
    }
    std::vector<std::vector<std::size_t>> gruppi(c.size());
    for (std::size_t i = 0; i < c.size(); ++i)
        gruppi[radice(padre, i)].push_back(i);
    std::erase_if(gruppi, [](auto const& g) { return g.empty(); });
    return gruppi;
}

double mediana(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

Regione regione_di(std::vector<Componente> const& c, std::vector<std::size_t> membri, int verso)
{
    Regione r;
    r.verso = verso;
    r.x0 = r.y0 = 1 << 30;
    std::vector<double> altezze;
    for (auto i : membri) {
        r.x0 = std::min(r.x0, c[i].x0);
        r.y0 = std::min(r.y0, c[i].y0);
        r.x1 = std::max(r.x1, c[i].x1);
        r.y1 = std::max(r.y1, c[i].y1);
        altezze.push_back(verso == 0 ? c[i].altezza() : c[i].larghezza());
    }
    // The tallest half of the characters: small signs (points, minus signs) do not count.
    std::sort(altezze.begin(), altezze.end());
    altezze.erase(altezze.begin(), altezze.begin() + std::ptrdiff_t(altezze.size() / 2));
    r.altezza = mediana(altezze);
    r.componenti = std::move(membri);
    return r;
}

// A lone small sign (a decimal point or comma, a minus sign) goes to the
// line it lies against, whose box it then widens.
void attacca_segni(std::vector<Componente> const& c, std::vector<Regione>& regioni)
{
    std::vector<bool> via(regioni.size(), false);
    for (std::size_t s = 0; s < regioni.size(); ++s) {
        if (regioni[s].componenti.size() != 1)
            continue;
        auto const& k = c[regioni[s].componenti[0]];
        double const cx = (k.x0 + k.x1) / 2.0, cy = (k.y0 + k.y1) / 2.0;
        for (std::size_t r = 0; r < regioni.size(); ++r) {
            auto& g = regioni[r];
            if (r == s || via[r] || g.componenti.size() < 2 || std::max(k.larghezza(), k.altezza()) > 0.45 * g.altezza)
                continue;
            double const m = 0.35 * g.altezza;
            if (cx < g.x0 - m || cx > g.x1 + m || cy < g.y0 - m || cy > g.y1 + m)
                continue;
            g.componenti.push_back(regioni[s].componenti[0]);
            g.x0 = std::min(g.x0, k.x0), g.y0 = std::min(g.y0, k.y0);
            g.x1 = std::max(g.x1, k.x1), g.y1 = std::max(g.y1, k.y1);
            via[s] = true;
            break;
        }
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < regioni.size(); ++i) {
        if (via[i])
            continue;
        if (n != i)
            regioni[n] = std::move(regioni[i]);
        ++n;
    }
    regioni.resize(n);
}

// ---- skew ----

constexpr double INCLINAZIONE_MAX = 2.5 * 3.14159265358979323846 / 180;
constexpr int PASSI_ANGOLO = 51;
constexpr int PASSO_CAMPIONI = 2;

// How sharply the stroke pixels gather on lines of the given slope: the
// sum of squared counts of their offsets across the slope.
double nitidezza(std::vector<std::pair<int, int>> const& punti, double pendenza, int estensione)
{
    std::vector<std::uint32_t> conti(std::size_t(estensione) * 2 + 8, 0);
    double const base = estensione + 4;
    for (auto const& [lungo, across] : punti) {
        // Bins as wide as the sampling step, or the level slope alone would
        // fill every other bin and seem twice as sharp.
        long const k = std::lround((across - lungo * pendenza + base) / PASSO_CAMPIONI);
        if (k >= 0 && std::size_t(k) < conti.size())
            ++conti[std::size_t(k)];
    }
    double s = 0;
    for (auto n : conti)
        s += double(n) * n;
    return s;
}

} // namespace

std::vector<Componente> componenti(palloni::Maschera const& m, int y0, int y1)
{
    y0 = std::max(0, y0);
    y1 = std::min(m.altezza, y1);
    std::vector<Tratto> tratti;
    std::vector<std::size_t> inizio_riga;
    for (int y = y0; y < y1; ++y) {
        inizio_riga.push_back(tratti.size());
        auto const* r = riga(m, y);
        for (int x = palloni::cerca_bit(r, 0, m.larghezza, true); x < m.larghezza;) {
            int const f = palloni::cerca_bit(r, x, m.larghezza, false);
            tratti.push_back({ y, x, f });
            x = palloni::cerca_bit(r, f, m.larghezza, true);
        }
    }
    inizio_riga.push_back(tratti.size());
    std::vector<std::size_t> padre(tratti.size());
    std::iota(padre.begin(), padre.end(), 0);
    for (std::size_t riga_i = 1; riga_i + 1 < inizio_riga.size(); ++riga_i) {
        std::size_t p = inizio_riga[riga_i - 1];
        std::size_t const fine_sopra = inizio_riga[riga_i];
        for (std::size_t t = inizio_riga[riga_i]; t < inizio_riga[riga_i + 1]; ++t) {
            while (p < fine_sopra && tratti[p].x1 < tratti[t].x0)
                ++p;
            for (std::size_t q = p; q < fine_sopra && tratti[q].x0 <= tratti[t].x1; ++q)
                unisci(padre, q, t);
        }
    }
    std::vector<long> indice(tratti.size(), -1);
    std::vector<Componente> out;
    for (std::size_t t = 0; t < tratti.size(); ++t) {
        std::size_t const r = radice(padre, t);
        if (indice[r] < 0) {
            indice[r] = long(out.size());
            out.push_back({ tratti[t].x0, tratti[t].y, tratti[t].x1, tratti[t].y + 1, 0 });
        }
        auto& c = out[std::size_t(indice[r])];
        c.x0 = std::min(c.x0, tratti[t].x0);
        c.x1 = std::max(c.x1, tratti[t].x1);
        c.y1 = std::max(c.y1, tratti[t].y + 1);
        c.pixel += tratti[t].x1 - tratti[t].x0;
    }
    return out;
}

bool tocca_tratto(Componente const& c, palloni::Analisi const& a)
{
    // The ring of pixels just outside the box: the removed stroke lies
    // there when the component was cut off a line (an arrowhead, a tick).
    constexpr int ANELLO = 2;
    int const x0 = std::max(0, c.x0 - ANELLO), x1 = std::min(a.larghezza, c.x1 + ANELLO);
    int const y0 = std::max(a.prima_riga, c.y0 - ANELLO), y1 = std::min(a.fine_righe, c.y1 + ANELLO);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            bool const dentro = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
            if (!dentro && acceso(a.inchiostro, x, y) && !acceso(a.scritte, x, y))
                return true;
        }
    return false;
}

bool tratto_diagonale(Componente const& c, palloni::Maschera const& m)
{
    int const l = c.larghezza(), a = c.altezza();
    if (std::min(l, a) < 8 || l < a / 2 || a < l / 2)
        return false;
    // The lettering pixels of the box near each of its diagonals.
    long vicini[2] = { 0, 0 }, tutti = 0;
    double const lunghezza = std::hypot(l, a);
    for (int y = c.y0; y < c.y1; ++y)
        for (int x = c.x0; x < c.x1; ++x) {
            if (!acceso(m, x, y))
                continue;
            ++tutti;
            double const u = x - c.x0 + 0.5, v = y - c.y0 + 0.5;
            double const scende = std::abs(u * a - v * l) / lunghezza; // from top left to bottom right
            double const sale = std::abs(u * a - (a - v) * l) / lunghezza;
            vicini[0] += scende <= 2.0;
            vicini[1] += sale <= 2.0;
        }
    return tutti > 0 && std::max(vicini[0], vicini[1]) >= 0.9 * tutti;
}

bool come_carattere(Componente const& c)
{
    int const lungo = std::max(c.larghezza(), c.altezza());
    int const corto = std::min(c.larghezza(), c.altezza());
    if (c.pixel < 5 || lungo < 3)
        return false; // specks of scanner noise
    if (corto > 12 * MM || lungo > 20 * MM)
        return false; // too large for lettering
    // A thin slanted stroke or an arc: a large box with little ink in it.
    double const pieno = double(c.pixel) / (double(c.larghezza()) * c.altezza());
    return !(corto >= 2 * MM && pieno < 0.14);
}

std::vector<Regione> regioni(std::vector<Componente> const& c)
{
    auto orizzontali = righe_lungo(c, true);
    auto verticali = righe_lungo(c, false);
    struct Candidata {
        std::vector<std::size_t> membri;
        int verso;
        double lunghezza;
    };
    std::vector<Candidata> candidate;
    auto estensione = [&](std::vector<std::size_t> const& g, bool lungo_x) {
        int a = 1 << 30, b = 0;
        for (auto i : g) {
            a = std::min(a, lungo_x ? c[i].x0 : c[i].y0);
            b = std::max(b, lungo_x ? c[i].x1 : c[i].y1);
        }
        return double(b - a);
    };
    for (auto& g : orizzontali)
        candidate.push_back({ g, 0, estensione(g, true) });
    for (auto& g : verticali)
        candidate.push_back({ g, 90, estensione(g, false) });
    // A lone character lies the way its shape says: taller than wide along x.
    for (auto& k : candidate)
        if (k.membri.size() == 1) {
            auto const& e = c[k.membri[0]];
            bool const in_piedi = e.altezza() >= e.larghezza();
            k.lunghezza = (k.verso == 0) == in_piedi ? 0.5 : 0;
        }
    std::stable_sort(candidate.begin(), candidate.end(), [](Candidata const& a, Candidata const& b) {
        return a.membri.size() != b.membri.size() ? a.membri.size() > b.membri.size() : a.lunghezza > b.lunghezza;
    });
    std::vector<bool> preso(c.size(), false);
    std::vector<Regione> out;
    for (auto& k : candidate) {
        std::vector<std::size_t> liberi;
        for (auto i : k.membri)
            if (!preso[i])
                liberi.push_back(i);
        if (liberi.empty())
            continue;
        for (auto i : liberi)
            preso[i] = true;
        out.push_back(regione_di(c, std::move(liberi), k.verso));
    }
    attacca_segni(c, out);
    std::sort(out.begin(), out.end(),
        [](Regione const& a, Regione const& b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0; });
    return out;
}

double inclinazione(palloni::Analisi const& a, int y0, int y1)
{
    y0 = std::max(y0, a.prima_riga);
    y1 = std::min(y1, a.fine_righe);
    // Ink pixels, one in four, as (along, across) for each direction: the
    // strokes and the lines of lettering of a skewed sheet are all turned by
    // the same angle (thin strokes of a skewed scan break into runs too short
    // to count as strokes, so all the ink is used).
    std::vector<std::pair<int, int>> orizzontali, verticali;
    for (int y = y0; y < y1; y += PASSO_CAMPIONI)
        for (int x = 0; x < a.larghezza; x += PASSO_CAMPIONI)
            if (acceso(a.inchiostro, x, y)) {
                orizzontali.push_back({ x, y });
                verticali.push_back({ y, -x });
            }
    if (orizzontali.size() < 200)
        return 0;
    int const estensione = a.larghezza + a.altezza;
    double migliore = 0, valore = -1;
    for (int k = 0; k < PASSI_ANGOLO; ++k) {
        double const angolo = -INCLINAZIONE_MAX + 2 * INCLINAZIONE_MAX * k / (PASSI_ANGOLO - 1);
        double const t = std::tan(angolo);
        double const v = nitidezza(orizzontali, t, estensione) + nitidezza(verticali, t, estensione);
        if (v > valore) {
            valore = v;
            migliore = angolo;
        }
    }
    return migliore;
}

} // namespace riconoscimento::interno
