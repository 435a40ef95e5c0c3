// One region read: cut out of the sheet with its strokes removed, turned
// upright and straightened, scaled for the recogniser, read, and its words
// brought back onto the sheet with the separators and signs the recogniser
// tends to miss put right.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "server/riconoscimento/interno.h"

namespace riconoscimento::interno {

namespace {

// Height of the characters in the crop the recogniser reads best, pixels.
constexpr double ALTEZZA_LETTURA = 40;
constexpr double SCALA_MAX = 4;

bool acceso(palloni::Maschera const& m, int x, int y)
{
    return (m.parole[std::size_t(y) * m.parole_per_riga + std::size_t(x) / 64] >> (x % 64)) & 1;
}

std::uint8_t grigio_di(Immagine const& img, int x, int y)
{
    auto const* p = img.riga(y) + std::size_t(x) * std::size_t(img.canali);
    if (img.canali < 3)
        return p[0];
    return std::uint8_t((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
}

// The sheet's grey inside the region's characters (their boxes and a small
// margin), white elsewhere and on the long strokes.
Immagine pulita(Immagine const& img, palloni::Analisi const& a, std::vector<Componente> const& c, Regione const& r,
    int x0, int y0, int x1, int y1)
{
    Immagine out(x1 - x0, y1 - y0, 1, 255);
    constexpr int MARGINE = 2;
    for (auto i : r.componenti) {
        auto const& k = c[i];
        int const ya = std::max(y0, k.y0 - MARGINE), yb = std::min(y1, k.y1 + MARGINE);
        int const xa = std::max(x0, k.x0 - MARGINE), xb = std::min(x1, k.x1 + MARGINE);
        for (int y = ya; y < yb; ++y) {
            std::uint8_t* o = out.riga(y - y0);
            bool const nota = y >= a.prima_riga && y < a.fine_righe;
            for (int x = xa; x < xb; ++x) {
                if (nota && acceso(a.inchiostro, x, y) && !acceso(a.scritte, x, y))
                    continue; // a long stroke
                o[x - x0] = grigio_di(img, x, y);
            }
        }
    }
    return out;
}

// Pale lettering (grey ink, a light scan) stretched so that its darkest
// pixels are black: the recogniser's own threshold then sees whole strokes.
void contrasto_pieno(Immagine& p)
{
    std::uint8_t scuro = 255;
    for (auto v : p.pixel)
        scuro = std::min(scuro, v);
    if (scuro == 0 || scuro >= 200)
        return;
    double const k = 255.0 / (255 - scuro);
    for (auto& v : p.pixel)
        v = std::uint8_t(std::lround(std::max(0.0, (v - scuro) * k)));
}

double campiona(Immagine const& p, double x, double y)
{
    int const xi = int(std::floor(x)), yi = int(std::floor(y));
    double const fx = x - xi, fy = y - yi;
    auto v = [&](int xx, int yy) -> double {
        if (xx < 0 || yy < 0 || xx >= p.larghezza || yy >= p.altezza)
            return 255;
        return p.riga(yy)[xx];
    };
    return (v(xi, yi) * (1 - fx) + v(xi + 1, yi) * fx) * (1 - fy)
        + (v(xi, yi + 1) * (1 - fx) + v(xi + 1, yi + 1) * fx) * fy;
}

double mediana_di(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// A digit, or a round letter the recogniser puts for a zero.
bool cifra(std::string const& s)
{
    return s.size() == 1 && ((s[0] >= '0' && s[0] <= '9') || s[0] == 'O' || s[0] == 'o');
}

// A separator read as a word space: the blob lies low in the gap between a
// word ending in a digit and one starting with a digit, which become one.
bool tra_due_parole(std::vector<ParolaLetta>& parole, double u, double v)
{
    for (std::size_t k = 0; k + 1 < parole.size(); ++k) {
        auto& p = parole[k];
        auto const& q = parole[k + 1];
        if (p.simboli.empty() || q.simboli.empty() || !cifra(p.simboli.back()) || !cifra(q.simboli.front()))
            continue;
        double const alto = p.riquadro.y1 - p.riquadro.y0;
        double const margine = 0.15 * alto;
        if (u < p.riquadro.x1 - margine || u > q.riquadro.x0 + margine || v < p.riquadro.y0 + 0.6 * alto
            || v > p.riquadro.y1 + 0.3 * alto)
            continue;
        p.simboli.push_back(",");
        p.caratteri.push_back({});
        p.simboli.insert(p.simboli.end(), q.simboli.begin(), q.simboli.end());
        p.caratteri.insert(p.caratteri.end(), q.caratteri.begin(), q.caratteri.end());
        p.testo += "," + q.testo;
        p.riquadro.x1 = std::max(p.riquadro.x1, q.riquadro.x1);
        p.riquadro.y0 = std::min(p.riquadro.y0, q.riquadro.y0);
        p.riquadro.y1 = std::max(p.riquadro.y1, q.riquadro.y1);
        p.fiducia = std::min(p.fiducia, q.fiducia);
        parole.erase(parole.begin() + std::ptrdiff_t(k) + 1);
        return true;
    }
    return false;
}

// Puts back a decimal separator the recogniser dropped: a small blob of the
// region lying low between two digits of one word.
void separatori(std::vector<ParolaLetta>& parole, Ritaglio const& t, std::vector<Componente> const& c, Regione const& r)
{
    for (auto i : r.componenti) {
        auto const& k = c[i];
        double const lato = std::max(k.larghezza(), k.altezza());
        if (lato > 0.45 * r.altezza || k.pixel < 4)
            continue;
        double u, v;
        t.nel_ritaglio((k.x0 + k.x1) / 2.0, (k.y0 + k.y1) / 2.0, u, v);
        if (tra_due_parole(parole, u, v))
            continue;
        for (auto& p : parole) {
            auto const& q = p.riquadro;
            double const alto = q.y1 - q.y0;
            if (u < q.x0 || u > q.x1 || v < q.y0 + 0.6 * alto || v > q.y1 + 0.3 * alto)
                continue;
            for (std::size_t s = 0; s + 1 < p.caratteri.size(); ++s) {
                double const a = (p.caratteri[s].x0 + p.caratteri[s].x1) / 2.0;
                double const b = (p.caratteri[s + 1].x0 + p.caratteri[s + 1].x1) / 2.0;
                if (u <= a || u >= b || !cifra(p.simboli[s]) || !cifra(p.simboli[s + 1]))
                    continue;
                p.simboli.insert(p.simboli.begin() + std::ptrdiff_t(s) + 1, ",");
                p.caratteri.insert(p.caratteri.begin() + std::ptrdiff_t(s) + 1, Casella {});
                p.testo.clear();
                for (auto const& x : p.simboli)
                    p.testo += x;
                break;
            }
        }
    }
}

// The across-height, in crop pixels, of the region's tallest component
// whose centre lies in [u0, u1) along the writing; 0 when none.
double altezza_in(Ritaglio const& t, std::vector<Componente> const& c, Regione const& r, double u0, double u1)
{
    double massimo = 0;
    for (auto i : r.componenti) {
        auto const& k = c[i];
        double u, v;
        t.nel_ritaglio((k.x0 + k.x1) / 2.0, (k.y0 + k.y1) / 2.0, u, v);
        if (u < u0 || u >= u1)
            continue;
        double const h = (r.verso == 0 ? k.altezza() : k.larghezza()) * t.scala;
        massimo = std::max(massimo, h);
    }
    return massimo;
}

// A diameter sign read as a digit: the first sign of a number standing
// clearly taller than the digits after it (its stroke crosses the circle
// beyond the digits' height), read as a digit.
void diametri(std::vector<ParolaLetta>& parole, Ritaglio const& t, std::vector<Componente> const& c, Regione const& r)
{
    for (auto& p : parole) {
        if (p.simboli.size() < 3 || !cifra(p.simboli[0]))
            continue;
        std::size_t const primo_dopo = 1;
        if (!cifra(p.simboli[primo_dopo]))
            continue;
        auto const& s0 = p.caratteri[0];
        double const h0 = altezza_in(t, c, r, s0.x0, s0.x1);
        std::vector<double> resto;
        for (std::size_t k = primo_dopo; k < p.caratteri.size(); ++k)
            if (cifra(p.simboli[k]) && p.caratteri[k].x1 > p.caratteri[k].x0)
                resto.push_back(altezza_in(t, c, r, p.caratteri[k].x0, p.caratteri[k].x1));
        std::erase(resto, 0.0);
        if (resto.empty() || h0 < 1.15 * mediana_di(resto))
            continue;
        p.simboli.erase(p.simboli.begin(), p.simboli.begin() + std::ptrdiff_t(primo_dopo));
        p.caratteri.erase(p.caratteri.begin(), p.caratteri.begin() + std::ptrdiff_t(primo_dopo));
        p.simboli.insert(p.simboli.begin(), "\u00D8");
        p.caratteri.insert(p.caratteri.begin(), s0);
        p.testo.clear();
        for (auto const& x : p.simboli)
            p.testo += x;
    }
}

// A number cut at its separator ("20." and "1"): a word ending in a
// separator and a word of digits just after it are one.
void decimali_staccati(std::vector<ParolaLetta>& parole)
{
    for (std::size_t k = 0; k + 1 < parole.size();) {
        auto& p = parole[k];
        auto const& q = parole[k + 1];
        double const alto = p.riquadro.y1 - p.riquadro.y0;
        bool const separato = !p.simboli.empty() && (p.simboli.back() == "." || p.simboli.back() == ",")
            && p.simboli.size() >= 2 && cifra(p.simboli[p.simboli.size() - 2]);
        if (!separato || q.simboli.empty() || !cifra(q.simboli.front()) || q.riquadro.x0 - p.riquadro.x1 > 0.6 * alto) {
            ++k;
            continue;
        }
        p.simboli.insert(p.simboli.end(), q.simboli.begin(), q.simboli.end());
        p.caratteri.insert(p.caratteri.end(), q.caratteri.begin(), q.caratteri.end());
        p.testo += q.testo;
        p.riquadro.x1 = std::max(p.riquadro.x1, q.riquadro.x1);
        p.fiducia = std::min(p.fiducia, q.fiducia);
        parole.erase(parole.begin() + std::ptrdiff_t(k) + 1);
    }
}

bool inizia_con_numero(std::string_view s)
{
    return !s.empty() && s[0] >= '0' && s[0] <= '9';
}

} // namespace

void Ritaglio::sul_foglio(double u, double v, double& x, double& y) const
{
    double const a = u / scala + u0, b = v / scala + v0;
    x = a * dx + b * nx;
    y = a * dy + b * ny;
}

void Ritaglio::nel_ritaglio(double x, double y, double& u, double& v) const
{
    u = (x * dx + y * dy - u0) * scala;
    v = (x * nx + y * ny - v0) * scala;
}

Ritaglio ritaglia(Immagine const& img, palloni::Analisi const& a, std::vector<Componente> const& c, Regione const& r,
    int angolo, double inclinazione)
{
    int const margine = std::max(4, int(0.35 * r.altezza));
    int const x0 = std::max(0, r.x0 - margine), y0 = std::max(0, r.y0 - margine);
    int const x1 = std::min(img.larghezza, r.x1 + margine), y1 = std::min(img.altezza, r.y1 + margine);
    Immagine sorgente = pulita(img, a, c, r, x0, y0, x1, y1);
    contrasto_pieno(sorgente);

    Ritaglio t;
    double bx = 1, by = 0;
    switch (angolo) {
    case 90:
        bx = 0, by = -1;
        break;
    case 180:
        bx = -1, by = 0;
        break;
    case 270:
        bx = 0, by = 1;
        break;
    default:
        break;
    }
    double const co = std::cos(inclinazione), si = std::sin(inclinazione);
    t.dx = co * bx - si * by;
    t.dy = si * bx + co * by;
    t.nx = -t.dy;
    t.ny = t.dx;
    t.scala = std::clamp(ALTEZZA_LETTURA / std::max(1.0, r.altezza), 1.0, SCALA_MAX);
    double umin = 1e18, umax = -1e18, vmin = 1e18, vmax = -1e18;
    for (double px : { double(x0), double(x1) })
        for (double py : { double(y0), double(y1) }) {
            double const u = px * t.dx + py * t.dy, v = px * t.nx + py * t.ny;
            umin = std::min(umin, u), umax = std::max(umax, u);
            vmin = std::min(vmin, v), vmax = std::max(vmax, v);
        }
    t.u0 = umin;
    t.v0 = vmin;
    int const l = std::max(1, int(std::ceil((umax - umin) * t.scala)));
    int const h = std::max(1, int(std::ceil((vmax - vmin) * t.scala)));
    t.grigio = Immagine(l, h, 1, 255);
    for (int j = 0; j < h; ++j) {
        std::uint8_t* o = t.grigio.riga(j);
        for (int i = 0; i < l; ++i) {
            double x, y;
            t.sul_foglio(i + 0.5, j + 0.5, x, y);
            o[i] = std::uint8_t(std::lround(campiona(sorgente, x - 0.5 - x0, y - 0.5 - y0)));
        }
    }
    return t;
}

std::string mendata(std::string const& testo, bool preceduto_da_numero, bool seguito_da_numero)
{
    std::string t = testo;
    // The diameter sign comes out as a round letter or sign: alone before a
    // number, or stuck to the number's first digit.
    static constexpr std::string_view TONDI[] = { "O", "o", "@", "Q", "D", "\u00A9", "\u00AE", "\u00F8" };
    for (auto g : TONDI) {
        if (!std::string_view(t).starts_with(g))
            continue;
        std::string_view const resto = std::string_view(t).substr(g.size());
        if ((resto.empty() && seguito_da_numero) || inizia_con_numero(resto))
            t = "\u00D8" + std::string(resto);
        break;
    }
    // After a count ("2*", "4x") the sign is stuck to the count.
    for (auto segno : { "*", "x", "X" }) {
        auto const k = t.find(segno);
        if (k == std::string::npos || k == 0 || k + 2 >= t.size())
            continue;
        char const g = t[k + 1];
        if ((g == 'D' || g == 'O' || g == '@' || g == 'Q') && inizia_con_numero(std::string_view(t).substr(k + 2)))
            t = t.substr(0, k + 1) + "\u00D8" + t.substr(k + 2);
    }
    // Inside a number, round letters are zeros and upright strokes ones.
    auto numerico
        = [&](std::size_t k) { return k < t.size() && ((t[k] >= '0' && t[k] <= '9') || t[k] == ',' || t[k] == '.'); };
    for (std::size_t k = 0; k < t.size(); ++k) {
        bool const vicino = numerico(k + 1) || (k > 0 && numerico(k - 1));
        if (!vicino)
            continue;
        if (t[k] == 'O' || t[k] == 'o')
            t[k] = '0';
        else if ((t[k] == 'l' || t[k] == 'I' || t[k] == '|')
            && (numerico(k + 1) || (k > 0 && t[k - 1] >= '0' && t[k - 1] <= '9')))
            t[k] = '1';
    }
    // A number does not end in a separator: that is a speck after it.
    if (t.size() >= 2 && (t.back() == '.' || t.back() == ',') && t[t.size() - 2] >= '0' && t[t.size() - 2] <= '9')
        t.pop_back();
    // A deviation after a number whose plus-minus sign came out as a 4.
    if (preceduto_da_numero && t.size() >= 4 && t[0] == '4' && t[1] == '0' && (t[2] == ',' || t[2] == '.'))
        t = "\u00B1" + t.substr(1);
    // A fit after a number: a letter or two and its grade ("h11" read "hil").
    if (preceduto_da_numero && t.size() >= 2 && t.size() <= 4) {
        std::size_t k = 0;
        while (k < t.size() && k < 2 && std::isalpha(static_cast<unsigned char>(t[k])) && t[k] != 'l' && t[k] != 'i'
            && t[k] != 'I')
            ++k;
        bool grado = k > 0 && k < t.size();
        for (std::size_t q = k; q < t.size(); ++q)
            grado = grado && std::string_view("0123456789il|I").find(t[q]) != std::string_view::npos;
        if (grado)
            for (std::size_t q = k; q < t.size(); ++q)
                if (t[q] < '0' || t[q] > '9')
                    t[q] = '1';
    }
    return t;
}

Lettura leggi_regione(Motore& motore, Immagine const& img, palloni::Analisi const& a, std::vector<Componente> const& c,
    Regione const& r, int angolo, double inclinazione)
{
    Lettura out;
    auto const t = ritaglia(img, a, c, r, angolo, inclinazione);
    auto lette = motore.leggi(t.grigio);
    separatori(lette, t, c, r);
    diametri(lette, t, c, r);
    decimali_staccati(lette);
    // Words of one line are as tall as the line, as a text layer's words
    // are as tall as their font: the line builder then keeps "2 x 0,3" whole.
    int alto = 1 << 30, basso = -(1 << 30);
    for (auto const& p : lette)
        alto = std::min(alto, p.riquadro.y0), basso = std::max(basso, p.riquadro.y1);
    for (auto& p : lette)
        p.riquadro.y0 = alto, p.riquadro.y1 = basso;
    double somma = 0, peso = 0;
    for (std::size_t k = 0; k < lette.size(); ++k) {
        auto const& p = lette[k];
        bool const numero_dopo = k + 1 < lette.size() && inizia_con_numero(lette[k + 1].testo);
        bool const numero_prima = k > 0 && inizia_con_numero(lette[k - 1].testo);
        ParolaRiconosciuta w;
        w.testo = mendata(p.testo, numero_prima, numero_dopo);
        w.angolo = angolo;
        w.fiducia = p.fiducia;
        double xa = 1e18, ya = 1e18, xb = -1e18, yb = -1e18;
        for (double u : { double(p.riquadro.x0), double(p.riquadro.x1) })
            for (double v : { double(p.riquadro.y0), double(p.riquadro.y1) }) {
                double x, y;
                t.sul_foglio(u, v, x, y);
                xa = std::min(xa, x), xb = std::max(xb, x), ya = std::min(ya, y), yb = std::max(yb, y);
            }
        w.x = xa, w.y = ya, w.w = xb - xa, w.h = yb - ya;
        somma += p.fiducia * double(p.simboli.size());
        peso += double(p.simboli.size());
        out.parole.push_back(std::move(w));
    }
    out.fiducia = peso > 0 ? somma / peso : 0;
    return out;
}

} // namespace riconoscimento::interno
