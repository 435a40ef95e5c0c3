// Drawing zones: on a sheet whose frame carries zone labels (digits along
// the top or bottom border, letters along the left or right one), every
// point of the sheet lies in one zone, named by its row letter and column
// number ("B3"). The labels are found among the words of the job's text
// layer; a sheet without such a frame has no zones.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "server/disegni/disegni.h"
#include "server/lavori/lavori.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/rapporti.h"

namespace rapporti {

namespace {

// How far from a sheet's edge, as a fraction of its side, a zone label's
// centre may lie.
constexpr double BANDA_BORDO = 0.045;
constexpr int MIN_ETICHETTE = 2;

struct Etichetta {
    double posizione; // centre along the border, fraction of the sheet's side
    std::string nome;
    int valore; // the number, or the letter's place in the alphabet
};

struct Foglio {
    double x0 = 0, y0 = 0, w = 1, h = 1; // in pixels of the job image
};

// Labels of one border: the candidates sorted along it, kept only when
// they count up or down by one from each label to the next.
std::vector<Etichetta> in_sequenza(std::vector<Etichetta> v)
{
    std::sort(v.begin(), v.end(), [](auto const& a, auto const& b) { return a.posizione < b.posizione; });
    // A label written twice at one place (both borders) counts once.
    v.erase(std::unique(v.begin(), v.end(), [](auto const& a, auto const& b) { return a.nome == b.nome; }), v.end());
    if (static_cast<int>(v.size()) < MIN_ETICHETTE)
        return {};
    int const passo = v[1].valore - v[0].valore;
    if (passo != 1 && passo != -1)
        return {};
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i].valore - v[i - 1].valore != passo)
            return {};
    return v;
}

std::optional<int> numero_etichetta(std::string const& t)
{
    if (t.empty() || t.size() > 2 || !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    int const n = std::stoi(t);
    return n >= 1 && n <= 99 ? std::optional(n) : std::nullopt;
}

std::optional<int> lettera_etichetta(std::string const& t)
{
    if (t.size() != 1 || !std::isalpha(static_cast<unsigned char>(t[0])))
        return std::nullopt;
    return std::toupper(static_cast<unsigned char>(t[0])) - 'A';
}

struct Griglia {
    std::vector<Etichetta> colonne; // along x
    std::vector<Etichetta> righe;   // along y
    bool valida() const { return !colonne.empty() && !righe.empty(); }
};

// The label whose stretch holds `p`: stretches meet half-way between two
// neighbouring labels; beyond the first or the last, that label.
std::string nome_in(std::vector<Etichetta> const& v, double p)
{
    for (std::size_t i = 0; i + 1 < v.size(); ++i)
        if (p < (v[i].posizione + v[i + 1].posizione) / 2)
            return v[i].nome;
    return v.back().nome;
}

std::vector<Foglio> fogli_di(Json const& lavoro)
{
    double const W = lavoro.value("width", 0.0), H = lavoro.value("height", 0.0);
    std::vector<Foglio> out;
    auto const it = lavoro.find("fogli");
    if (it != lavoro.end() && it->is_array() && !it->empty()) {
        for (auto const& f : *it)
            out.push_back({ 0, f.value("y", 0.0), f.value("w", W), f.value("h", H) });
    } else {
        out.push_back({ 0, 0, W, H });
    }
    return out;
}

std::vector<Griglia> griglie(Json const& lavoro, Json const& parole)
{
    double const W = lavoro.value("width", 0.0), H = lavoro.value("height", 0.0);
    auto const fogli = fogli_di(lavoro);
    // Candidates per sheet and border: top, bottom, left, right.
    std::vector<std::array<std::vector<Etichetta>, 4>> candidati(fogli.size());
    if (W <= 0 || H <= 0 || !parole.is_array())
        return std::vector<Griglia>(fogli.size());
    for (auto const& p : parole) {
        if (!p.is_object() || !p.value("testo", Json()).is_string())
            continue;
        std::string const t = p["testo"].get<std::string>();
        auto const num = numero_etichetta(t);
        auto const let = lettera_etichetta(t);
        if (!num && !let)
            continue;
        double const cx = (p.value("x_rel", 0.0) + p.value("w_rel", 0.0) / 2) * W;
        double const cy = (p.value("y_rel", 0.0) + p.value("h_rel", 0.0) / 2) * H;
        std::size_t const k = static_cast<std::size_t>(std::clamp(p.value("foglio", 1), 1, int(fogli.size())) - 1);
        Foglio const& f = fogli[k];
        double const fx = (cx - f.x0) / f.w, fy = (cy - f.y0) / f.h;
        if (num && fy < BANDA_BORDO)
            candidati[k][0].push_back({ fx, t, *num });
        else if (num && fy > 1 - BANDA_BORDO)
            candidati[k][1].push_back({ fx, t, *num });
        else if (let && fx < BANDA_BORDO)
            candidati[k][2].push_back({ fy, std::string(1, char('A' + *let)), *let });
        else if (let && fx > 1 - BANDA_BORDO)
            candidati[k][3].push_back({ fy, std::string(1, char('A' + *let)), *let });
    }
    std::vector<Griglia> out;
    for (auto& c : candidati) {
        Griglia g;
        auto alto = in_sequenza(c[0]), basso = in_sequenza(c[1]);
        g.colonne = alto.size() >= basso.size() ? alto : basso;
        auto sinistra = in_sequenza(c[2]), destra = in_sequenza(c[3]);
        g.righe = sinistra.size() >= destra.size() ? sinistra : destra;
        out.push_back(std::move(g));
    }
    return out;
}

std::optional<double> numero(Json const& q, char const* k)
{
    auto const it = q.find(k);
    return it != q.end() && it->is_number() ? std::optional(it->get<double>()) : std::nullopt;
}

} // namespace

std::vector<std::string> zone_delle_quote(Json const& lavoro, Json const& parole)
{
    std::vector<std::string> out;
    auto const quote = lavoro.find("quote");
    if (quote == lavoro.end() || !quote->is_array())
        return out;
    auto const g = griglie(lavoro, parole);
    auto const fogli = fogli_di(lavoro);
    double const W = lavoro.value("width", 0.0), H = lavoro.value("height", 0.0);
    bool const piu_fogli = fogli.size() > 1;
    Json const fogli_json = lavoro.value("fogli", Json());
    for (auto const& q : *quote) {
        // The leader's anchor, where the balloon points, else the callout.
        auto x = numero(q, "a_x_rel"), y = numero(q, "a_y_rel");
        if (!x || !y) {
            x = numero(q, "x_rel");
            y = numero(q, "y_rel");
        }
        if (!x || !y) {
            out.emplace_back();
            continue;
        }
        std::size_t const k = piu_fogli ? static_cast<std::size_t>(lavori::foglio_di(fogli_json, *y * H)) : 0;
        if (k >= g.size() || !g[k].valida()) {
            out.emplace_back();
            continue;
        }
        Foglio const& f = fogli[k];
        std::string const zona
            = nome_in(g[k].righe, (*y * H - f.y0) / f.h) + nome_in(g[k].colonne, (*x * W - f.x0) / f.w);
        out.push_back(piu_fogli ? "F" + std::to_string(k + 1) + " " + zona : zona);
    }
    return out;
}

void con_zone(Json& copia)
{
    auto const quote = copia.find("quote");
    if (quote == copia.end() || !quote->is_array())
        return;
    auto const zone = zone_delle_quote(copia, disegni::testo_del_lavoro(interno::testo_di(copia, "id")));
    for (std::size_t i = 0; i < quote->size() && i < zone.size(); ++i) {
        Json& q = (*quote)[i];
        if (!q.is_object())
            continue;
        if (zone[i].empty())
            q.erase("zona_griglia");
        else
            q["zona_griglia"] = zone[i];
    }
}

} // namespace rapporti
