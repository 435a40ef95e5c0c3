// Automatic balloon placement: each callout's position is snapped onto the
// lettering printed near it, then 16 directions × 4 leader lengths are tried
// around that lettering and the candidate with the lowest penalty is kept.
// Pixel counts come from bit masks of the ink and the lettering, so every
// fraction is exact, and every penalty is summed in one fixed order, so equal
// candidates tie exactly and the earlier one wins on every platform.
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>
#include <tuple>

#include "comune/testo.h"
#include "server/palloni/interno.h"
#include "server/palloni/palloni.h"

namespace palloni {

namespace {

using Orologio = std::chrono::steady_clock;

constexpr int N_DIREZIONI = 16;
constexpr std::array<double, 4> PASSI_REL = { 0.2, 0.55, 1.0, 1.7 };
constexpr std::array<double, 4> PUNTI_GUIDA = { 0.25, 0.5, 0.75, 1.0 };
constexpr int GRUPPI_PER_QUOTA = 3;
// The lettering searches and candidates of one placement share at most
// this many threads, one for every RICERCHE_PER_FILO records.
constexpr std::size_t FILI_RICERCHE = 8;
constexpr std::size_t RICERCHE_PER_FILO = 16;
// A preparation holds one sheet's few records, often those of the answer
// awaited last: they are shared out more finely.
constexpr std::size_t RICERCHE_PER_FILO_PREPARA = 4;

double secondi_da(Orologio::time_point inizio)
{
    return std::chrono::duration<double>(Orologio::now() - inizio).count();
}

// Share of set pixels in the square of half-side r around (cx, cy), clipped
// to the image; 1 when nothing of the square is left.
double frazione(Maschera const& m, double cx, double cy, double r)
{
    long const x0 = std::max(0L, interno::tronca(cx - r));
    long const y0 = std::max(0L, interno::tronca(cy - r));
    long const x1 = std::min(long(m.larghezza), interno::tronca(cx + r));
    long const y1 = std::min(long(m.altezza), interno::tronca(cy + r));
    if (x1 <= x0 || y1 <= y0)
        return 1.0;
    return double(interno::conta(m, x0, y0, x1, y1)) / double((x1 - x0) * (y1 - y0));
}

double distanza_riquadro(double x, double y, Riquadro const& r)
{
    double const dx = std::max({ r.x0 - x, 0.0, x - r.x1 });
    double const dy = std::max({ r.y0 - y, 0.0, y - r.y1 });
    return std::sqrt(dx * dx + dy * dy);
}

bool sovrapposti(Riquadro const& a, Riquadro const& b)
{
    double const ix = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    double const iy = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    double const area_a = (a.x1 - a.x0) * (a.y1 - a.y0);
    double const area_b = (b.x1 - b.x0) * (b.y1 - b.y0);
    return ix > 0 && iy > 0 && ix * iy > 0.5 * std::min(area_a, area_b);
}

struct Direzione {
    double ux;
    double uy;
};

std::array<Direzione, N_DIREZIONI> direzioni()
{
    std::array<Direzione, N_DIREZIONI> d {};
    for (int k = 0; k < N_DIREZIONI; ++k) {
        double const radianti = (-45.0 + k * 22.5) * (std::numbers::pi / 180.0);
        d[std::size_t(k)] = { std::cos(radianti), std::sin(radianti) };
    }
    return d;
}

// A text box of the list: the record's index and its box.
struct Testo {
    std::size_t indice;
    Riquadro riquadro;
};

// A uniform grid over the image with cells of side `lato`, holding entry
// numbers by the boxes they were added with: what lies outside the image
// goes to the edge cells, and an entry with a coordinate that is not finite
// is answered to every query. It lets each record look only at what lies
// near it, so that placing n records costs about n and not n².
class Griglia {
public:
    Griglia(int larghezza, int altezza, double lato)
        : lato_(lato)
        , nx_(std::max(1, int(std::ceil(larghezza / lato))))
        , ny_(std::max(1, int(std::ceil(altezza / lato))))
        , celle_(std::size_t(nx_) * std::size_t(ny_))
    {
    }

    void aggiungi(std::size_t n, Riquadro const& r)
    {
        if (!finito(r)) {
            ovunque_.push_back(n);
            return;
        }
        auto const [x0, x1] = celle(r.x0, r.x1, nx_);
        auto const [y0, y1] = celle(r.y0, r.y1, ny_);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                celle_[std::size_t(y) * std::size_t(nx_) + std::size_t(x)].push_back(n);
    }

    // The numbers of the entries whose box may meet `r`, ascending, each once;
    // every entry when `r` is not finite.
    std::vector<std::size_t> vicini(Riquadro const& r, std::size_t quanti) const
    {
        std::vector<std::size_t> out;
        if (!finito(r)) {
            for (std::size_t n = 0; n < quanti; ++n)
                out.push_back(n);
            return out;
        }
        out = ovunque_;
        auto const [x0, x1] = celle(r.x0, r.x1, nx_);
        auto const [y0, y1] = celle(r.y0, r.y1, ny_);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                auto const& c = celle_[std::size_t(y) * std::size_t(nx_) + std::size_t(x)];
                out.insert(out.end(), c.begin(), c.end());
            }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

private:
    static bool finito(Riquadro const& r)
    {
        return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
    }
    // The cells [a, b] covering [v0, v1] along an axis of n cells, clamped to it.
    std::pair<int, int> celle(double v0, double v1, int n) const
    {
        auto cella = [&](double v) { return int(std::clamp(std::floor(v / lato_), 0.0, double(n - 1))); };
        return { cella(std::min(v0, v1)), cella(std::max(v0, v1)) };
    }

    double lato_;
    int nx_;
    int ny_;
    std::vector<std::vector<std::size_t>> celle_;
    std::vector<std::size_t> ovunque_;
};

// Everything a candidate's penalty reads: the image's masks and sizes, and
// the text boxes and placed balloons near the record (in list order).
struct Scena {
    int larghezza;
    int altezza;
    int rb;
    interno::MisurePallone misure;
    double margine;
    Maschera const* ink;
    Maschera const* scritte;
    std::vector<Testo> testi;
    std::vector<Punto> piazzati;
};

// The text boxes and placed balloons of the whole list, each in a grid.
struct Insieme {
    std::vector<Testo> testi;
    std::vector<Punto> piazzati;
    Griglia griglia_testi;
    Griglia griglia_piazzati;

    void aggiungi_testo(Testo const& t)
    {
        griglia_testi.aggiungi(testi.size(), t.riquadro);
        testi.push_back(t);
    }
    void aggiungi_pallone(Punto const& p)
    {
        griglia_piazzati.aggiungi(piazzati.size(), { p.x, p.y, p.x, p.y });
        piazzati.push_back(p);
    }
};

struct Candidato {
    int k;
    Direzione u;
    double passo;
    Punto ancora;
    Punto centro;
};

// The part of a candidate's penalty the masks give, summed in this fixed
// order: the balloon's ink and lettering, then the leader's four points. It
// depends on the record's own box alone, not on the other balloons.
double penalita_maschere(Scena const& s, Candidato const& c)
{
    double const rb = s.rb;
    double p = frazione(*s.ink, c.centro.x, c.centro.y, 1.1 * rb) * 100;
    p += frazione(*s.scritte, c.centro.x, c.centro.y, 1.05 * rb) * 800;
    double const mezzo_lato = 2.0 * s.misure.spessore;
    for (double const t : PUNTI_GUIDA) {
        double const px = c.ancora.x + c.u.ux * c.passo * t;
        double const py = c.ancora.y + c.u.uy * c.passo * t;
        p += frazione(*s.ink, px, py, mezzo_lato) * 15;
        p += frazione(*s.scritte, px, py, mezzo_lato) * 60;
    }
    return p;
}

// The whole penalty of one candidate for the record `proprio` whose text
// box is `mio`, going on from its masks' part in this fixed order: each
// other text box in list order; each placed balloon in list order; the
// wide-or-tall term, the length, the direction.
double penalita(Scena const& s, Candidato const& c, double maschere, std::size_t proprio, Riquadro const& mio)
{
    double const rb = s.rb;
    double const bx = c.centro.x;
    double const by = c.centro.y;
    double const ex = c.ancora.x;
    double const ey = c.ancora.y;
    double p = maschere;
    double const mia = distanza_riquadro(bx, by, mio);
    for (auto const& t : s.testi) {
        if (t.indice == proprio)
            continue;
        double const dal_pallone = distanza_riquadro(bx, by, t.riquadro);
        if (dal_pallone < rb)
            p += 400;
        else if (dal_pallone < mia / 2)
            p += 40;
        if (distanza_riquadro(ex, ey, t.riquadro) < s.margine)
            p += 250;
        if (interno::segmento_tocca_riquadro(ex, ey, bx, by, t.riquadro))
            p += 300;
    }
    for (auto const& b : s.piazzati) {
        double const dx = bx - b.x;
        double const dy = by - b.y;
        if (std::sqrt(dx * dx + dy * dy) < 2.3 * rb)
            p += 1000;
    }
    double const mezza_l = (mio.x1 - mio.x0) / 2;
    double const mezza_a = (mio.y1 - mio.y0) / 2;
    if (mezza_l >= 1.5 * mezza_a)
        p += 40 * std::abs(c.u.uy);
    else if (mezza_a >= 1.5 * mezza_l)
        p += 40 * std::abs(c.u.ux);
    p += c.passo / rb * 6;
    p += std::min(c.k, N_DIREZIONI - c.k) * 0.1;
    return p;
}

// A candidate that fits on its sheet, with its masks' part of the penalty.
struct Valutato {
    Candidato c;
    double maschere;
};

// The candidates of the record whose text box is `mio` that fit on its
// sheet, in the order they are tried (direction, then leader length).
std::vector<Valutato> candidati_di(Scena const& s, Riquadro const& mio, Riquadro const& foglio)
{
    static std::array<Direzione, N_DIREZIONI> const DIREZIONI = direzioni();
    double const rb = s.rb;
    double const ax = (mio.x0 + mio.x1) / 2;
    double const ay = (mio.y0 + mio.y1) / 2;
    double const mezza_l = (mio.x1 - mio.x0) / 2;
    double const mezza_a = (mio.y1 - mio.y0) / 2;
    std::vector<Valutato> out;
    for (int k = 0; k < N_DIREZIONI; ++k) {
        Direzione const u = DIREZIONI[std::size_t(k)];
        double const gap = interno::uscita_dal_riquadro(u.ux, u.uy, mezza_l, mezza_a) + s.margine;
        Punto const ancora { ax + u.ux * gap, ay + u.uy * gap };
        for (double const passo_rel : PASSI_REL) {
            double const passo = rb * passo_rel;
            double const d = gap + passo + rb;
            Punto const centro { ax + u.ux * d, ay + u.uy * d };
            if (centro.x < foglio.x0 + rb || centro.y < foglio.y0 + rb || centro.x > foglio.x1 - rb
                || centro.y > foglio.y1 - rb)
                continue;
            Candidato const c { k, u, passo, ancora, centro };
            out.push_back({ c, penalita_maschere(s, c) });
        }
    }
    return out;
}

struct Scelta {
    Punto centro;
    Punto ancora;
};

// The scene with the text boxes and balloons lying less than `portata`
// from (ax, ay). Every term the others could add to a penalty needs them
// within that reach, so leaving them out changes no sum; the list order of
// those kept is kept. A distance that is not a number keeps its entry.
Scena dintorni(Scena const& base, Insieme const& tutti, double ax, double ay, double portata)
{
    Scena vicina = base;
    Riquadro const zona { ax - portata, ay - portata, ax + portata, ay + portata };
    for (std::size_t const n : tutti.griglia_testi.vicini(zona, tutti.testi.size()))
        if (!(distanza_riquadro(ax, ay, tutti.testi[n].riquadro) >= portata))
            vicina.testi.push_back(tutti.testi[n]);
    for (std::size_t const n : tutti.griglia_piazzati.vicini(zona, tutti.piazzati.size())) {
        Punto const& p = tutti.piazzati[n];
        if (!(std::hypot(p.x - ax, p.y - ay) >= portata))
            vicina.piazzati.push_back(p);
    }
    return vicina;
}

// The best of the record's candidates, or the fallback up and to the right
// of the text centre when none fits on its sheet.
Scelta scegli_posto(Scena const& tutta, Insieme const& tutti, std::size_t proprio, Riquadro const& mio,
    Riquadro const& foglio, std::vector<Valutato> const& candidati)
{
    static std::array<Direzione, N_DIREZIONI> const DIREZIONI = direzioni();
    double const rb = tutta.rb;
    double const ax = (mio.x0 + mio.x1) / 2;
    double const ay = (mio.y0 + mio.y1) / 2;
    double const mezza_l = (mio.x1 - mio.x0) / 2;
    double const mezza_a = (mio.y1 - mio.y0) / 2;
    // A candidate's balloon lies at most d from (ax, ay), its anchor and
    // leader nearer; another box or balloon counts only within rb (+ 400),
    // half the distance to its own box (+ 40), the clearance (+ 250), on the
    // leader (+ 300) or 2.3 rb (+ 1000) of those. One pixel to spare.
    double gap = 0;
    for (auto const& u : DIREZIONI)
        gap = std::max(gap, interno::uscita_dal_riquadro(u.ux, u.uy, mezza_l, mezza_a) + tutta.margine);
    double const d = gap + rb * PASSI_REL.back() + rb;
    Scena const s = dintorni(tutta, tutti, ax, ay, d + std::max({ d / 2, tutta.margine, 2.3 * rb }) + 1);
    std::optional<Scelta> migliore;
    double minima = 0;
    for (auto const& v : candidati) {
        double const p = penalita(s, v.c, v.maschere, proprio, mio);
        if (!migliore || p < minima) {
            minima = p;
            migliore = Scelta { v.c.centro, v.c.ancora };
        }
    }
    if (migliore)
        return *migliore;
    Punto const centro { std::min(std::max(ax + 2 * rb, foglio.x0 + rb), foglio.x1 - rb),
        std::min(std::max(ay - 2 * rb, foglio.y0 + rb), foglio.y1 - rb) };
    return { centro, { ax, ay } };
}

// fn(n) for every n in [0, quanti): independent calls, on up to
// FILI_RICERCHE threads (no more than the processors, one for every
// `per_filo` calls), each taking every so-many-th n.
template <typename F> void per_ognuno(std::size_t quanti, F const& fn, std::size_t per_filo = RICERCHE_PER_FILO)
{
    std::size_t const fili = std::clamp<std::size_t>(
        quanti / per_filo, 1, std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, FILI_RICERCHE));
    auto lavora = [&](std::size_t primo) {
        for (std::size_t n = primo; n < quanti; n += fili)
            fn(n);
    };
    std::vector<std::future<void>> altri;
    for (std::size_t k = 1; k < fili; ++k)
        altri.push_back(std::async(std::launch::async, lavora, k));
    lavora(0);
    for (auto& f : altri)
        f.get();
}

struct CandidatoTesto {
    double distanza2;
    std::size_t n;
    Riquadro riquadro;
};

// Nearest pairs first across all records: each record gets at most one box,
// and no two records get overlapping boxes.
std::vector<std::optional<Riquadro>> assegna_riquadri(
    std::vector<CandidatoTesto> candidati, std::size_t n_da_fare, int larghezza, int altezza)
{
    auto chiave = [](CandidatoTesto const& c) {
        return std::make_tuple(c.distanza2, c.n, c.riquadro.x0, c.riquadro.y0, c.riquadro.x1, c.riquadro.y1);
    };
    std::sort(candidati.begin(), candidati.end(),
        [&](CandidatoTesto const& a, CandidatoTesto const& b) { return chiave(a) < chiave(b); });
    std::vector<std::optional<Riquadro>> dati(n_da_fare);
    // Two boxes overlap only where they meet: the grid finds those that may.
    std::vector<Riquadro> presi;
    Griglia griglia(larghezza, altezza, 2.0 * interno::MEZZA_FINESTRA);
    for (auto const& c : candidati) {
        if (dati[c.n])
            continue;
        auto const vicini = griglia.vicini(c.riquadro, presi.size());
        bool const libero = std::none_of(
            vicini.begin(), vicini.end(), [&](std::size_t k) { return sovrapposti(c.riquadro, presi[k]); });
        if (!libero)
            continue;
        dati[c.n] = c.riquadro;
        griglia.aggiungi(presi.size(), c.riquadro);
        presi.push_back(c.riquadro);
    }
    return dati;
}

using Gruppi = std::vector<interno::TestoVicino>;
using Valutati = std::vector<Valutato>;

// A value's exact bits, so that equal keys mean equal inputs (and a NaN is
// a key like any other).
std::uint64_t bit(double v)
{
    return std::bit_cast<std::uint64_t>(v);
}
using ChiavePunto = std::array<std::uint64_t, 2>;
using ChiaveRiquadro = std::array<std::uint64_t, 4>;
ChiavePunto chiave_di(Punto const& p)
{
    return { bit(p.x), bit(p.y) };
}
ChiaveRiquadro chiave_di(Riquadro const& r)
{
    return { bit(r.x0), bit(r.y0), bit(r.x1), bit(r.y1) };
}

// The lettering groups near each point, as candidates of the point's index
// n, in the order of n: the searches are independent, so they run on up to
// FILI_RICERCHE threads (no more than the processors), each taking every
// so-many-th point (one for every `per_filo`). Groups already found
// (`noti`, aligned with `punti`, or empty) are taken as they are;
// `trovati`, when given, gets every point's.
std::vector<CandidatoTesto> cerca_candidati(Maschera const& scritte, std::vector<Punto> const& punti,
    std::vector<std::shared_ptr<Gruppi const>> const& noti, std::vector<std::shared_ptr<Gruppi const>>* trovati,
    std::size_t per_filo)
{
    std::vector<std::shared_ptr<Gruppi const>> gruppi(punti.size());
    std::vector<std::size_t> mancanti;
    for (std::size_t n = 0; n < punti.size(); ++n)
        if (n < noti.size() && noti[n])
            gruppi[n] = noti[n];
        else
            mancanti.push_back(n);
    per_ognuno(
        mancanti.size(),
        [&](std::size_t k) {
            Punto const& p = punti[mancanti[k]];
            gruppi[mancanti[k]]
                = std::make_shared<Gruppi const>(interno::trova_testi_vicini(scritte, p.x, p.y, GRUPPI_PER_QUOTA));
        },
        per_filo);
    std::vector<CandidatoTesto> candidati;
    if (trovati)
        *trovati = gruppi;
    for (std::size_t n = 0; n < punti.size(); ++n)
        for (auto const& g : *gruppi[n])
            candidati.push_back({ g.distanza2, n, g.riquadro });
    return candidati;
}

std::vector<std::size_t> da_fare(Json const& quote)
{
    std::vector<std::size_t> indici;
    for (std::size_t i = 0; i < quote.size(); ++i) {
        Json const& q = quote[i];
        if (q.is_object() && comune::numero_json(q, "x_rel") && comune::numero_json(q, "y_rel") && da_riposizionare(q))
            indici.push_back(i);
    }
    return indici;
}

// How far above or below a callout's point placement reads the masks, in
// pixels. The lettering search reads its window (half-side MEZZA_FINESTRA),
// and the text box it finds lies inside that window; a candidate balloon
// lies from the box centre at most the box's exit (no more than the
// window's half diagonal) plus the clearance (under rb) plus 2.7 rb, and its
// ink is counted over 1.1 rb around it; the leader lies nearer. A callout
// without a box reads less.
double portata_verticale(int rb)
{
    return 3.0 * interno::MEZZA_FINESTRA + 5.0 * rb + 1;
}

// The rows [y0, y1) that placing the records `indici` of `quote` reads in a
// job image of w × h; all rows when a position is out of any range.
std::pair<int, int> righe_lette(
    Json const& quote, std::vector<std::size_t> const& indici, int w, int h, Json const& fogli)
{
    double const portata = portata_verticale(raggio_pallone(w, h, fogli));
    double minima = h, massima = 0;
    for (std::size_t const i : indici) {
        double const y = *comune::numero_json(quote[i], "y_rel") * h;
        if (!std::isfinite(y))
            return { 0, h };
        minima = std::min(minima, y);
        massima = std::max(massima, y);
    }
    int const y0 = int(std::clamp(std::floor(minima - portata), 0.0, double(h)));
    int const y1 = int(std::clamp(std::ceil(massima + portata) + 1, 0.0, double(h)));
    return y0 < y1 ? std::pair { y0, y1 } : std::pair { 0, h };
}

// Width and height from a PNG's header; nothing when it has none.
std::optional<std::pair<int, int>> misure_png(std::string_view png)
{
    if (png.size() < 24 || !png.starts_with("\x89PNG\r\n\x1a\n") || png.substr(12, 4) != "IHDR")
        return std::nullopt;
    auto intero = [&](std::size_t da) {
        std::uint32_t v = 0;
        for (std::size_t i = da; i < da + 4; ++i)
            v = (v << 8) | static_cast<std::uint8_t>(png[i]);
        return v;
    };
    std::uint32_t const w = intero(16), h = intero(20);
    if (w == 0 || h == 0 || w > 1u << 30 || h > 1u << 30)
        return std::nullopt;
    return std::pair { int(w), int(h) };
}

// Rows [y0, y1) of `sorgente`, whose row 0 is row `da` of the image, copied
// into the same rows of `destinazione`; both masks are as wide.
void copia_righe(Maschera const& sorgente, int da, Maschera& destinazione, int y0, int y1)
{
    auto const inizio = sorgente.parole.begin() + std::ptrdiff_t(std::size_t(y0 - da) * sorgente.parole_per_riga);
    auto const fine = inizio + std::ptrdiff_t(std::size_t(y1 - y0) * sorgente.parole_per_riga);
    std::copy(
        inizio, fine, destinazione.parole.begin() + std::ptrdiff_t(std::size_t(y0) * destinazione.parole_per_riga));
}

Maschera vuota_come(Maschera const& m, int altezza)
{
    Maschera out;
    out.larghezza = m.larghezza;
    out.altezza = altezza;
    out.parole_per_riga = m.parole_per_riga;
    out.parole.assign(std::size_t(altezza) * m.parole_per_riga, 0);
    return out;
}

} // namespace

bool interno::serve_posizionare(Json const& quote)
{
    return quote.is_array() && !da_fare(quote).empty();
}

Analisi interno::analizza_righe(Immagine const& fascia, int y_fascia, int y0, int y1, int altezza)
{
    Analisi parte = analizza_disegno(fascia);
    Analisi a;
    a.larghezza = fascia.larghezza;
    a.altezza = altezza;
    a.inchiostro = vuota_come(parte.inchiostro, altezza);
    a.scritte = vuota_come(parte.scritte, altezza);
    copia_righe(parte.inchiostro, y_fascia, a.inchiostro, y0, y1);
    copia_righe(parte.scritte, y_fascia, a.scritte, y0, y1);
    a.prima_riga = y0;
    a.fine_righe = y1;
    return a;
}

Analisi analizza_disegno(Immagine const& img, TempiPosa* tempi)
{
    Analisi a;
    a.larghezza = img.larghezza;
    a.altezza = img.altezza;
    a.fine_righe = img.altezza;
    auto inizio = Orologio::now();
    a.inchiostro = interno::maschera_inchiostro(img);
    double const inchiostro = secondi_da(inizio);
    inizio = Orologio::now();
    a.scritte = interno::scritte_di(a.inchiostro);
    if (tempi) {
        tempi->inchiostro = inchiostro;
        tempi->scritte = secondi_da(inizio);
    }
    return a;
}

Json posiziona_palloni(Immagine const& img, Json const& quote, Json const& fogli, TempiPosa* tempi)
{
    if (!quote.is_array() || da_fare(quote).empty() || img.vuota())
        return Json(quote);
    return posiziona_palloni(analizza_disegno(img, tempi), quote, fogli, tempi);
}

struct PosaPreparata::Dati {
    std::shared_ptr<Analisi const> analisi;
    Json fogli;
    std::mutex m;
    std::map<ChiavePunto, std::shared_ptr<Gruppi const>> gruppi;
    std::map<ChiaveRiquadro, std::shared_ptr<Valutati const>> candidati;
};

namespace {

// The placement of posiziona_palloni. With `memo`, every lettering search
// and candidate list it holds for the same point or box is taken from it;
// with `solo_prepara` too, what was computed goes into it and the placement
// stops before the balloons are chosen one by one (the list answered is
// then of no use).
Json posa(Analisi const& analisi, Json const& quote, Json const& fogli, TempiPosa* tempi, PosaPreparata::Dati* memo,
    bool solo_prepara)
{
    Json copie = quote;
    auto const indici = copie.is_array() ? da_fare(copie) : std::vector<std::size_t> {};
    if (indici.empty() || analisi.larghezza <= 0 || analisi.altezza <= 0)
        return copie;
    int const larghezza = analisi.larghezza;
    int const altezza = analisi.altezza;
    double const W = larghezza;
    double const H = altezza;
    TempiPosa t;

    auto inizio = Orologio::now();
    int const rb = raggio_pallone(larghezza, altezza, fogli);
    std::vector<Punto> punti;
    for (std::size_t const i : indici) {
        Json& q = copie[i];
        q.erase("_box");
        q.erase("b_x_rel");
        q.erase("b_y_rel");
        punti.push_back({ *comune::numero_json(q, "x_rel") * W, *comune::numero_json(q, "y_rel") * H });
    }
    std::vector<std::shared_ptr<Gruppi const>> noti;
    if (memo) {
        std::lock_guard g(memo->m);
        for (auto const& p : punti) {
            auto it = memo->gruppi.find(chiave_di(p));
            noti.push_back(it == memo->gruppi.end() ? nullptr : it->second);
        }
    }
    std::vector<std::shared_ptr<Gruppi const>> trovati;
    std::size_t const per_filo = solo_prepara ? RICERCHE_PER_FILO_PREPARA : RICERCHE_PER_FILO;
    auto candidati = cerca_candidati(analisi.scritte, punti, noti, solo_prepara ? &trovati : nullptr, per_filo);
    if (memo && solo_prepara) {
        std::lock_guard g(memo->m);
        for (std::size_t n = 0; n < punti.size(); ++n)
            memo->gruppi.emplace(chiave_di(punti[n]), trovati[n]);
    }
    t.ricerche = secondi_da(inizio);

    inizio = Orologio::now();
    auto const riquadri = assegna_riquadri(std::move(candidati), indici.size(), larghezza, altezza);
    std::vector<std::optional<Riquadro>> riquadro_di(copie.size());
    for (std::size_t n = 0; n < indici.size(); ++n) {
        if (!riquadri[n])
            continue;
        Riquadro const& r = *riquadri[n];
        riquadro_di[indici[n]] = r;
        copie[indici[n]]["x_rel"] = (r.x0 + r.x1) / 2 / W;
        copie[indici[n]]["y_rel"] = (r.y0 + r.y1) / 2 / H;
    }

    interno::MisurePallone const misure = interno::misure_pallone(rb);
    double const margine = misure.ra + 0.08 * rb;
    Scena const scena { larghezza, altezza, rb, misure, margine, &analisi.inchiostro, &analisi.scritte, {}, {} };
    double const lato = 2.0 * interno::MEZZA_FINESTRA + 6.0 * rb;
    Insieme tutti { {}, {}, Griglia(larghezza, altezza, lato), Griglia(larghezza, altezza, lato) };
    std::vector<std::size_t> testo_di(copie.size());
    for (std::size_t i = 0; i < copie.size(); ++i) {
        Json const& q = copie[i];
        if (!q.is_object())
            continue;
        auto const x = comune::numero_json(q, "x_rel");
        auto const y = comune::numero_json(q, "y_rel");
        if (x && y) {
            testo_di[i] = tutti.testi.size();
            tutti.aggiungi_testo(
                { i, riquadro_di[i] ? *riquadro_di[i] : interno::riquadro_predefinito(*x * W, *y * H) });
        }
        auto const bx = comune::numero_json(q, "b_x_rel");
        auto const by = comune::numero_json(q, "b_y_rel");
        if (bx && by)
            tutti.aggiungi_pallone({ *bx * W, *by * H });
    }

    // The masks' part of every candidate depends on nothing placed before:
    // it is computed for every record at once; the rest, in list order.
    std::vector<Riquadro> fogli_di(indici.size());
    std::vector<std::shared_ptr<Valutati const>> valutati(indici.size());
    if (memo) {
        std::lock_guard g(memo->m);
        for (std::size_t n = 0; n < indici.size(); ++n) {
            auto it = memo->candidati.find(chiave_di(tutti.testi[testo_di[indici[n]]].riquadro));
            if (it != memo->candidati.end())
                valutati[n] = it->second;
        }
    }
    per_ognuno(
        indici.size(),
        [&](std::size_t n) {
            Riquadro const& mio = tutti.testi[testo_di[indici[n]]].riquadro;
            fogli_di[n] = interno::limiti_foglio(fogli, (mio.y0 + mio.y1) / 2, larghezza, altezza);
            if (!valutati[n])
                valutati[n] = std::make_shared<Valutati const>(candidati_di(scena, mio, fogli_di[n]));
        },
        per_filo);
    if (memo && solo_prepara) {
        std::lock_guard g(memo->m);
        for (std::size_t n = 0; n < indici.size(); ++n)
            memo->candidati.emplace(chiave_di(tutti.testi[testo_di[indici[n]]].riquadro), valutati[n]);
        return copie;
    }
    for (std::size_t n = 0; n < indici.size(); ++n) {
        std::size_t const i = indici[n];
        Riquadro const mio = tutti.testi[testo_di[i]].riquadro;
        Scelta const scelta = scegli_posto(scena, tutti, i, mio, fogli_di[n], *valutati[n]);
        tutti.aggiungi_pallone(scelta.centro);
        Json& q = copie[i];
        q["b_x_rel"] = scelta.centro.x / W;
        q["b_y_rel"] = scelta.centro.y / H;
        q["a_x_rel"] = scelta.ancora.x / W;
        q["a_y_rel"] = scelta.ancora.y / H;
        q["palloni_v"] = VERSIONE_PALLONI;
    }
    for (auto& q : copie)
        if (q.is_object())
            q.erase("_box");
    t.candidati = secondi_da(inizio);
    if (tempi) {
        tempi->ricerche = t.ricerche;
        tempi->candidati = t.candidati;
    }
    return copie;
}

} // namespace

Json posiziona_palloni(Analisi const& analisi, Json const& quote, Json const& fogli, TempiPosa* tempi)
{
    return posa(analisi, quote, fogli, tempi, nullptr, false);
}

PosaPreparata::PosaPreparata(std::shared_ptr<Analisi const> analisi, Json fogli)
    : dati_(std::make_unique<Dati>())
{
    dati_->analisi = std::move(analisi);
    dati_->fogli = std::move(fogli);
}

PosaPreparata::~PosaPreparata() = default;

void PosaPreparata::prepara(Json const& quote)
{
    (void)posa(*dati_->analisi, quote, dati_->fogli, nullptr, dati_.get(), true);
}

Json PosaPreparata::posiziona(Json const& quote, TempiPosa* tempi) const
{
    return posa(*dati_->analisi, quote, dati_->fogli, tempi, dati_.get(), false);
}

comune::Risultato<Analisi> analizza_per(std::string_view png, Json const& quote, Json const& fogli)
{
    auto const misure = misure_png(png);
    if (!misure)
        return comune::Errore { 500, "immagine del lavoro non leggibile" };
    auto const [w, h] = *misure;
    auto const indici = quote.is_array() ? da_fare(quote) : std::vector<std::size_t> {};
    if (!quote.is_null() && indici.empty()) {
        Analisi nessuna;
        nessuna.larghezza = w;
        nessuna.altezza = h;
        return nessuna;
    }
    // Only the rows placement reads are decoded and analysed, with a guard
    // on each side for the long-stroke removal: a tall job image with the
    // callouts on one sheet decodes a fraction of its rows.
    auto const [y0, y1] = quote.is_null() ? std::pair { 0, h } : righe_lette(quote, indici, w, h, fogli);
    int const guardia = interno::TRATTO_LUNGO + 1;
    int const g0 = std::max(0, y0 - guardia), g1 = std::min(h, y1 + guardia);
    auto const fascia = immagine::decodifica_righe_png(png, g0, g1);
    if (!fascia || fascia->larghezza != w || fascia->altezza != g1 - g0)
        return comune::Errore { 500, "immagine del lavoro non leggibile" };
    return interno::analizza_righe(*fascia, g0, y0, y1, h);
}

bool copre(Analisi const& analisi, Json const& quote, Json const& fogli)
{
    auto const indici = quote.is_array() ? da_fare(quote) : std::vector<std::size_t> {};
    if (indici.empty())
        return true;
    auto const [y0, y1] = righe_lette(quote, indici, analisi.larghezza, analisi.altezza, fogli);
    return analisi.prima_riga <= y0 && y1 <= analisi.fine_righe;
}

comune::Risultato<Json> posiziona_palloni(std::string_view png, Json const& quote, Json const& fogli)
{
    if (!quote.is_array() || da_fare(quote).empty())
        return Json(quote);
    auto analisi = analizza_per(png, quote, fogli);
    if (!analisi)
        return analisi.errore();
    return posiziona_palloni(*analisi, quote, fogli);
}

} // namespace palloni
