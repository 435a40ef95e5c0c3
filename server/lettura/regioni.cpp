// The regions of a sheet that carry no dimensions: the title block and the
// frame strip. Both are found from the text layer alone: the title block as
// the cluster of its field labels in the lower part of the sheet, the strip
// as the band of single-character zone labels along the edges.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "server/lettura/interno.h"

namespace lettura {

namespace {

using interno::Parola;

// The labels of title-block fields, lower case without a final ':' or '.'.
constexpr std::string_view ETICHETTE_CARTIGLIO[] = {
    "scale",
    "scala",
    "escala",
    "echelle",
    "échelle",
    "maßstab",
    "massstab",
    "material",
    "materiale",
    "materiau",
    "matériau",
    "werkstoff",
    "drawn",
    "checked",
    "approved",
    "created",
    "designed",
    "disegnato",
    "controllato",
    "approvato",
    "gezeichnet",
    "geprüft",
    "dissenyat",
    "dibuixat",
    "comprovat",
    "aprovat",
    "dibujado",
    "sheet",
    "sheets",
    "foglio",
    "fogli",
    "blatt",
    "hoja",
    "feuille",
    "full",
    "title",
    "titolo",
    "titel",
    "date",
    "data",
    "datum",
    "fecha",
    "weight",
    "peso",
    "gewicht",
    "masse",
    "mass",
    "rev",
    "revision",
    "revisione",
    "dwg",
    "drawing",
    "size",
    "format",
    "formato",
    "quant",
    "qty",
    "mides",
    "finish",
    "treatment",
    "tractament",
    "recobriment",
    "projecte",
    "peça",
    "referència",
    "unit",
    "issued",
    "signature",
    "firma",
    "name",
    "nome",
    "part",
    "document",
    "比例",
    "材料",
    "图号",
    "名称",
};

std::string chiave(std::string t)
{
    while (!t.empty() && (t.back() == ':' || t.back() == '.'))
        t.pop_back();
    for (auto& c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

bool etichetta_cartiglio(std::string const& testo)
{
    auto const k = chiave(testo);
    return std::find(std::begin(ETICHETTE_CARTIGLIO), std::end(ETICHETTE_CARTIGLIO), k)
        != std::end(ETICHETTE_CARTIGLIO);
}

Rettangolo foglio_numero(int foglio, Json const& fogli, double larghezza, double altezza)
{
    if (fogli.is_array() && foglio >= 1 && static_cast<std::size_t>(foglio) <= fogli.size()) {
        auto const& f = fogli[static_cast<std::size_t>(foglio - 1)];
        double const y = f.value("y", 0.0);
        return { 0, y, f.value("w", larghezza), y + f.value("h", altezza) };
    }
    return { 0, 0, larghezza, altezza };
}

// The title block: at least three field labels in the lower 40 % of the
// sheet, their box widened by a few lines and carried to the sheet's
// right and bottom edges when it reaches near them. Nothing when the
// labels spread over more than half of the sheet's height or the box
// would cover more than a third of the sheet.
std::optional<Rettangolo> cartiglio(std::vector<Parola const*> const& parole, Rettangolo const& f)
{
    double const W = f.x1 - f.x0, H = f.y1 - f.y0;
    std::vector<Parola const*> etichette;
    for (auto const* p : parole)
        if (p->y + p->h / 2 > f.y0 + 0.6 * H && etichetta_cartiglio(p->testo))
            etichette.push_back(p);
    // A stray label far from the others (a "Date" in a note) is no part of
    // the block: only those near the labels' median place are kept.
    auto mediana = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> xs, ys;
    for (auto const* p : etichette)
        xs.push_back(p->x + p->w / 2), ys.push_back(p->y + p->h / 2);
    if (!etichette.empty()) {
        double const mx = mediana(xs), my = mediana(ys);
        std::erase_if(etichette, [&](Parola const* p) {
            return std::abs(p->x + p->w / 2 - mx) > 0.35 * W || std::abs(p->y + p->h / 2 - my) > 0.2 * H;
        });
    }
    if (etichette.size() < 3)
        return std::nullopt;
    Rettangolo r { 1e300, 1e300, -1e300, -1e300 };
    std::vector<double> altezze;
    for (auto const* p : etichette) {
        r.x0 = std::min(r.x0, p->x), r.y0 = std::min(r.y0, p->y);
        r.x1 = std::max(r.x1, p->x + p->w), r.y1 = std::max(r.y1, p->y + p->h);
        altezze.push_back(std::min(p->w, p->h));
    }
    std::nth_element(altezze.begin(), altezze.begin() + static_cast<std::ptrdiff_t>(altezze.size() / 2), altezze.end());
    double const m = 1.5 * altezze[altezze.size() / 2];
    r.x0 -= 2 * m, r.y0 -= m, r.x1 += 2 * m;
    if (r.x1 > f.x0 + 0.75 * W)
        r.x1 = f.x1;
    r.y1 = f.y1;
    r.x0 = std::max(r.x0, f.x0), r.y0 = std::max(r.y0, f.y0);
    if ((r.x1 - r.x0) * (r.y1 - r.y0) > W * H / 3)
        return std::nullopt;
    return r;
}

bool etichetta_di_zona(std::string const& t)
{
    if (t.empty() || t.size() > 2)
        return false;
    return std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })
        || (t.size() == 1 && std::isalpha(static_cast<unsigned char>(t[0])));
}

} // namespace

std::vector<RegioniFoglio> regioni_dei_fogli(Json const& parole, Json const& fogli, double larghezza, double altezza)
{
    auto const elenco = interno::parole_da_json(parole, larghezza, altezza);
    int const n = fogli.is_array() && !fogli.empty() ? static_cast<int>(fogli.size()) : 1;
    std::vector<RegioniFoglio> out;
    for (int k = 1; k <= n; ++k) {
        RegioniFoglio r;
        r.foglio = k;
        r.foglio_intero = foglio_numero(k, fogli, larghezza, altezza);
        auto const& f = r.foglio_intero;
        std::vector<Parola const*> sue;
        for (auto const& p : elenco)
            if (p.foglio == k || n == 1)
                sue.push_back(&p);
        r.cartiglio = cartiglio(sue, f);
        // The strip: zone labels within the outer 4 % of the sheet.
        double const W = f.x1 - f.x0, H = f.y1 - f.y0;
        double const bx = 0.04 * W, by = 0.04 * H;
        r.interno = f;
        double sx = 0, dx = 0, al = 0, ba = 0;
        for (auto const* p : sue) {
            if (!etichetta_di_zona(p->testo))
                continue;
            double const cx = p->x + p->w / 2, cy = p->y + p->h / 2;
            Json e = { { "testo", p->testo }, { "x", cx }, { "y", cy } };
            if (cy < f.y0 + by || cy > f.y1 - by) {
                r.etichette_colonne.push_back(e);
                (cy < f.y0 + by ? al : ba)
                    = std::max(cy < f.y0 + by ? al : ba, cy < f.y0 + by ? p->y + p->h - f.y0 : f.y1 - p->y);
            } else if (cx < f.x0 + bx || cx > f.x1 - bx) {
                r.etichette_righe.push_back(e);
                (cx < f.x0 + bx ? sx : dx)
                    = std::max(cx < f.x0 + bx ? sx : dx, cx < f.x0 + bx ? p->x + p->w - f.x0 : f.x1 - p->x);
            }
        }
        r.interno = { f.x0 + sx, f.y0 + al, f.x1 - dx, f.y1 - ba };
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace lettura
