// Leader anchors of hand-placed balloons: the start of the leader just
// outside the callout's lettering, towards the balloon.
#include <algorithm>
#include <cmath>
#include <optional>

#include "comune/testo.h"
#include "server/palloni/interno.h"
#include "server/palloni/palloni.h"

namespace palloni {

namespace {

// Half-side of the square cut around a callout: 45 mm.
constexpr double MEZZO_RITAGLIO = 45 * MM;

// The lettering box found around (cx, cy) in a crop of the image, in image
// pixels, when the centre lies in it (widened by one pixel).
std::optional<Riquadro> riquadro_del_testo(Immagine const& img, double cx, double cy, int rb)
{
    long const x0 = std::max(0L, interno::tronca(cx - MEZZO_RITAGLIO));
    long const y0 = std::max(0L, interno::tronca(cy - MEZZO_RITAGLIO));
    long const x1 = std::min(long(img.larghezza), interno::tronca(cx + MEZZO_RITAGLIO));
    long const y1 = std::min(long(img.altezza), interno::tronca(cy + MEZZO_RITAGLIO));
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    Immagine const ritaglio = immagine::ritaglia(img, int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    auto const gruppi
        = interno::trova_testi_vicini(interno::solo_scritte(inchiostro(ritaglio)), cx - x0, cy - y0, rb, 1);
    if (gruppi.empty())
        return std::nullopt;
    Riquadro r = gruppi.front().riquadro;
    r = { r.x0 + x0, r.y0 + y0, r.x1 + x0, r.y1 + y0 };
    if (r.x0 - 1 <= cx && cx <= r.x1 + 1 && r.y0 - 1 <= cy && cy <= r.y1 + 1)
        return r;
    return std::nullopt;
}

} // namespace

namespace interno {

Punto ancora_verso(Immagine const& img, Json const& q, double bx, double by, Json const& fogli)
{
    double const W = img.larghezza;
    double const H = img.altezza;
    int const rb = raggio_pallone(img.larghezza, img.altezza, fogli);
    double const cx = comune::numero_json(q, "x_rel").value_or(0) * W;
    double const cy = comune::numero_json(q, "y_rel").value_or(0) * H;
    Riquadro const r = riquadro_del_testo(img, cx, cy, rb).value_or(interno::riquadro_predefinito(cx, cy));
    double const ax = (r.x0 + r.x1) / 2;
    double const ay = (r.y0 + r.y1) / 2;
    double d = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    if (d == 0)
        d = 1.0;
    double const ux = (bx - ax) / d;
    double const uy = (by - ay) / d;
    double gap = interno::uscita_dal_riquadro(ux, uy, (r.x1 - r.x0) / 2, (r.y1 - r.y0) / 2)
        + interno::misure_pallone(rb).ra + 0.08 * rb;
    gap = std::min(gap, std::max(0.0, d - rb));
    return { ax + ux * gap, ay + uy * gap };
}

comune::Risultato<Punto> ancora_verso(std::string_view png, Json const& q, double bx, double by, Json const& fogli)
{
    auto img = interno::decodifica(png);
    if (!img)
        return img.errore();
    return ancora_verso(*img, q, bx, by, fogli);
}

} // namespace interno

} // namespace palloni
