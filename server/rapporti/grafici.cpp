// The charts of the printed documents, drawn the way the measuring screen
// draws them: the values of the pieces as points in piece order against the
// tolerance band and the nominal, NOK points red. Plain SVG text, embedded in
// the page, so that it prints from a file without the server.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "server/misure/misure.h"
#include "server/rapporti/formato.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/rapporti.h"

namespace rapporti::interno {

namespace {

std::string n2(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// A missing key and a value that is not a number, null included, give nothing, so the chart simply
// leaves that limit or nominal out.
std::optional<double> numero(Json const& o, char const* chiave)
{
    auto const it = o.find(chiave);
    return it != o.end() && it->is_number() ? std::optional(it->get<double>()) : std::nullopt;
}

// An empty `tratteggio` gives a solid line; the pointer is read at once, so it must not be null.
std::string linea(double x1, double x2, double y, char const* colore, char const* tratteggio)
{
    return "<line x1=\"" + n2(x1) + "\" x2=\"" + n2(x2) + "\" y1=\"" + n2(y) + "\" y2=\"" + n2(y) + "\" stroke=\""
        + colore + "\" stroke-width=\"1\""
        + (*tratteggio ? std::string(" stroke-dasharray=\"") + tratteggio + "\"" : "") + "/>";
}

} // namespace

// Gathers the values, limits and nominal to find the vertical scale, then writes the shapes from
// back to front: band, limit lines, nominal, trace and points. SVG paints in document order, so
// the order of the appends decides what covers what.
std::string grafico_svg(Json const& voce, int larghezza, int altezza)
{
    Json const valori = voce.value("valori", Json::array());
    auto const inf = numero(voce, "limite_inf"), sup = numero(voce, "limite_sup"), nom = numero(voce, "nominale");
    std::vector<double> tutti;
    for (auto const& p : valori)
        if (p.contains("valore") && p["valore"].is_number())
            tutti.push_back(p["valore"].get<double>());
    // Taken before the limits join the list: they count for the vertical scale but must not widen
    // the horizontal spacing of the points.
    std::size_t const n_punti = tutti.size();
    for (auto v : { inf, sup, nom })
        if (v)
            tutti.push_back(*v);
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"grafico\" viewBox=\"0 0 "
        + std::to_string(larghezza) + " " + std::to_string(altezza) + "\" width=\"" + std::to_string(larghezza)
        + "\" height=\"" + std::to_string(altezza) + "\">";
    if (tutti.empty())
        return out + "</svg>";
    auto [lo_it, hi_it] = std::minmax_element(tutti.begin(), tutti.end());
    double lo = *lo_it, hi = *hi_it;
    // With all values equal the range is zero and y would divide by it. The range is opened by 1%
    // of the value on each side, so 20 gives 19.8 to 20.2, or by 1 when the value is 0.
    if (hi - lo < 1e-12) {
        double const d = std::fabs(hi) * 0.01 > 0 ? std::fabs(hi) * 0.01 : 1.0;
        lo -= d;
        hi += d;
    }
    double const margine = (hi - lo) * 0.12;
    lo -= margine;
    hi += margine;
    double const sx = 4, dx = 4, sy = 4, dy = 4;
    // SVG counts y downwards, so the highest value lands at the top. With a height of 90, hi falls
    // on 4 and lo on 86.
    auto y = [&](double v) { return sy + (hi - v) / (hi - lo) * (altezza - sy - dy); };
    // A single point goes in the middle, which also avoids dividing by zero. With a width of 300,
    // three points fall on 4, 150 and 296.
    auto x = [&](std::size_t i) {
        return n_punti <= 1 ? larghezza / 2.0 : sx + double(i) / double(n_punti - 1) * (larghezza - sx - dx);
    };
    if (inf || sup) {
        // With only one limit the band runs to the edge of the drawing area on the open side.
        double const alto = sup ? y(*sup) : sy, basso = inf ? y(*inf) : altezza - dy;
        // A rectangle's height may not be negative in SVG; a lower limit above the upper one gives
        // 0 instead.
        out += "<rect x=\"" + n2(sx) + "\" y=\"" + n2(alto) + "\" width=\"" + n2(larghezza - sx - dx) + "\" height=\""
            + n2(std::max(0.0, basso - alto)) + "\" fill=\"#e4f3e6\"/>";
        for (auto v : { sup, inf })
            if (v)
                out += linea(sx, larghezza - dx, y(*v), "#3d8b4a", "");
    }
    if (nom)
        out += linea(sx, larghezza - dx, y(*nom), "#7b8494", "3 2");
    std::string traccia;
    std::string punti;
    // Counts only the pieces drawn, by the same test that filled `tutti`, so that the last point
    // reaches the right edge. Pieces without a number leave no gap.
    std::size_t i = 0;
    for (auto const& p : valori) {
        if (!p.contains("valore") || !p["valore"].is_number())
            continue;
        double const px = x(i), py = y(p["valore"].get<double>());
        traccia += (traccia.empty() ? "" : " ") + n2(px) + "," + n2(py);
        bool const nok = p.value("nok", false);
        punti += "<circle cx=\"" + n2(px) + "\" cy=\"" + n2(py) + "\" r=\"" + (nok ? "3" : "2.2") + "\" fill=\""
            + (nok ? "#c6362f" : "#1f4e78") + "\"" + (nok ? " class=\"nok\"" : "") + "/>";
        ++i;
    }
    if (n_punti > 1)
        out += "<polyline points=\"" + traccia + "\" fill=\"none\" stroke=\"#4a6fa5\" stroke-width=\"1\"/>";
    // The points come after the trace so that the line does not cover them.
    return out + punti + "</svg>";
}

namespace {

// Below this Cpk a dimension's chart goes into the printed documents.
constexpr double CPK_MINIMO = 1.33;

} // namespace

Json grafici_da_stampare(Json const& lavoro)
{
    // A copy and not a reference: the result of the call is a temporary that ends with this
    // statement.
    Json const stat = misure::statistiche_lavoro(lavoro, true)["quote"];
    Json const& quote = lavoro["quote"];
    Json out = Json::array();
    for (std::size_t i = 0; i < stat.size(); ++i) {
        // The statistics are taken to be in the order of the job's dimensions: the same index
        // reads quote[i] below and, plus one, gives the number shown.
        auto const& s = stat[i];
        // A Cpk that is not a number is not low, and exactly 1.33 is not either; such a dimension
        // is still printed when it has a NOK piece.
        bool const basso = s["cpk"].is_number() && s["cpk"].get<double>() < CPK_MINIMO;
        if (!basso && !s["nok"].get<bool>())
            continue;
        // Figures that are not numbers are skipped, so the text can be as short as "n 1". Mean and
        // deviation take four decimals, Cp and Cpk two.
        std::string figure = "n " + std::to_string(s["n"].get<int>());
        for (auto const& [chiave, nome] : { std::pair { "media", "media" }, { "dev_std", "dev. std" } })
            if (s[chiave].is_number())
                figure += std::string(" · ") + nome + " " + numero_it(s[chiave].get<double>(), 4);
        if (s["cp"].is_number())
            figure += " · Cp " + numero_it(s["cp"].get<double>(), 2);
        if (s["cpk"].is_number())
            figure += " · Cpk " + numero_it(s["cpk"].get<double>(), 2);
        out.push_back(
            { { "n", i + 1 }, { "requisito", requisito(quote[i]) }, { "svg", comune::base64(grafico_svg(s, 300, 90)) },
                { "figure", figure }, { "cpk_basso", basso }, { "nok", s["nok"] } });
    }
    return out;
}

std::string stringa_css(std::string const& testo)
{
    std::string out = "\"";
    for (unsigned char c : testo) {
        // Bytes from 0x80 up pass unchanged, which keeps the UTF-8 characters whole.
        bool const semplice = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '
            || c == '-' || c == '.' || c == ',' || c == ':' || c == '/' || c == '_' || c >= 0x80;
        if (semplice) {
            out += static_cast<char>(c);
        } else {
            char b[8];
            // The blank closes the escape; without it a following hex digit would be read as part
            // of the code. A quote before "a" becomes "\22 a", not "\22a".
            std::snprintf(b, sizeof b, "\\%x ", c);
            out += b;
        }
    }
    return out + "\"";
}

} // namespace rapporti::interno
