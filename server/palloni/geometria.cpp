// Balloon sizes and the small geometric rules shared by placement, anchors
// and rendering.
#include <algorithm>
#include <cmath>
#include <limits>

#include "comune/testo.h"
#include "server/lavori/lavori.h"
#include "server/palloni/interno.h"
#include "server/palloni/palloni.h"

namespace palloni {

namespace interno {

// Rounds to the nearest whole number with ties going to the even one: 2.5 gives 2, 3.5 gives 4,
// and -2.5 gives -2 because floor makes base -3, which is odd.
double arrotonda_pari(double v)
{
    double const base = std::floor(v);
    double const resto = v - base;
    if (resto > 0.5)
        return base + 1;
    if (resto < 0.5)
        return base;
    return std::fmod(base, 2.0) == 0 ? base : base + 1;
}

bool ha_fogli(Json const& fogli)
{
    return fogli.is_array() && !fogli.empty();
}

// The sheet is the one lavori::foglio_di picks for row y. Without sheets the whole image is the
// limit, so callers need no special case.
Riquadro limiti_foglio(Json const& fogli, double y, int larghezza, int altezza)
{
    if (!ha_fogli(fogli))
        return { 0, 0, double(larghezza), double(altezza) };
    Json const& f = fogli[std::size_t(lavori::foglio_di(fogli, y))];
    double const fy = f.value("y", 0.0);
    return { 0, fy, f.value("w", 0.0), fy + f.value("h", 0.0) };
}

long tronca(double v)
{
    // Written as a negated "less than" so that NaN lands here too and becomes -1000000000; the
    // cast below then only sees values that fit a long.
    if (!(std::abs(v) < 1e9))
        return v > 0 ? 1000000000L : -1000000000L;
    return long(v);
}

Riquadro riquadro_predefinito(double cx, double cy)
{
    return { cx - MEZZA_L_TESTO, cy - MEZZA_A_TESTO, cx + MEZZA_L_TESTO, cy + MEZZA_A_TESTO };
}

comune::Risultato<Immagine> decodifica(std::string_view png)
{
    auto img = immagine::decodifica_png(png);
    if (!img)
        return lavori::immagine_non_leggibile();
    return std::move(*img);
}

} // namespace interno

int raggio_pallone(int w, int h, Json const& fogli)
{
    double lato = std::max(w, h);
    if (interno::ha_fogli(fogli)) {
        lato = 0;
        for (auto const& f : fogli)
            lato = std::max({ lato, f.value("w", 0.0), f.value("h", 0.0) });
    }
    return std::max(BALLOON_RAGGIO_MIN, int(interno::arrotonda_pari(lato * BALLOON_RAGGIO_REL)));
}

namespace interno {

MisurePallone misure_pallone(int rb)
{
    // Both sizes have a floor of 3 pixels: rb 19 gives 2 and 2, raised to 3 and 3, while rb 60
    // gives 7 and 6.
    return { std::max(3, int(interno::arrotonda_pari(rb * 0.7 / 6))), std::max(3, rb / 9) };
}

// Distance from the centre to the edge of an ellipse with half-axes 1.3 rb and 0.6 rb, along the
// unit vector (ux, uy). With rb 19, direction (1, 0) gives 24.7. The direction must not be (0, 0).
double distanza_dal_testo(double ux, double uy, double rb)
{
    double const gx = 1.3 * rb;
    double const gy = 0.6 * rb;
    return 1.0 / std::sqrt((ux / gx) * (ux / gx) + (uy / gy) * (uy / gy));
}

// Distance from a box's centre to its border along (ux, uy): the nearer of the two side crossings.
// Direction (0.6, 0.8) in a 30 by 20 half-box gives min(50, 25) = 25; a near-zero component never
// limits it.
double uscita_dal_riquadro(double ux, double uy, double mezza_l, double mezza_a)
{
    constexpr double infinito = std::numeric_limits<double>::infinity();
    double const tx = std::abs(ux) > 1e-9 ? mezza_l / std::abs(ux) : infinito;
    double const ty = std::abs(uy) > 1e-9 ? mezza_a / std::abs(uy) : infinito;
    return std::min(tx, ty);
}

bool segmento_tocca_riquadro(double x0, double y0, double x1, double y1, Riquadro const& r)
{
    // Tests nine evenly spaced points, both ends included; a point on the border counts as
    // touching.
    for (int i = 0; i <= 8; ++i) {
        double const t = i / 8.0;
        double const x = x0 + (x1 - x0) * t;
        double const y = y0 + (y1 - y0) * t;
        if (r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1)
            return true;
    }
    return false;
}

} // namespace interno

bool da_riposizionare(Json const& q)
{
    auto const presente = [&](char const* chiave) {
        auto const it = q.find(chiave);
        return it != q.end() && !it->is_null();
    };
    // A hand-placed balloon with both coordinates is kept whatever its version or anchor; this
    // check has to come before the one below.
    auto const manuale = q.find("pallone_manuale");
    if (manuale != q.end() && *manuale == true && presente("b_x_rel") && presente("b_y_rel"))
        return false;
    auto const v = comune::numero_json(q, "palloni_v");
    return !presente("a_x_rel") || !v || *v != VERSIONE_PALLONI;
}

} // namespace palloni
