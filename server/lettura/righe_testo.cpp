// The text layer of a vector drawing read as callouts: words joined into
// lines along their writing direction, stacked deviations attached to their
// nominal, and each line parsed the way drawings write dimensions (Ø, R, M,
// angles, chamfers, roughness, fits, ± and two-sided deviations, decimal
// comma or point).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <tuple>

#include "norme/norme.h"
#include "server/lettura/interno.h"

namespace lettura::interno {

namespace {

// ---- words in their reading frame ----

// A word's box turned so that its writing runs along u, left to right, and
// its lines stack along v: u0..u1 the run, v0..v1 the text's height.
struct Orientata {
    std::size_t indice;
    int foglio, angolo;
    double u0, u1, v0, v1;
    double altezza() const { return v1 - v0; }
    double centro_v() const { return (v0 + v1) / 2; }
};

Orientata orienta(Parola const& p, std::size_t indice)
{
    double const x0 = p.x, x1 = p.x + p.w, y0 = p.y, y1 = p.y + p.h;
    switch (p.angolo) {
    case 90:
        return { indice, p.foglio, 90, -y1, -y0, x0, x1 }; // read bottom to top
    case 180:
        return { indice, p.foglio, 180, -x1, -x0, -y1, -y0 };
    case 270:
        return { indice, p.foglio, 270, y0, y1, -x1, -x0 }; // read top to bottom
    default:
        return { indice, p.foglio, 0, x0, x1, y0, y1 };
    }
}

// Whether `dopo` continues the line that ends with `prima`: same sheet and
// direction, about the same height and baseline, a gap of less than a
// character or two.
bool continua(Orientata const& prima, Orientata const& dopo)
{
    if (prima.foglio != dopo.foglio || prima.angolo != dopo.angolo)
        return false;
    double const h = std::max(prima.altezza(), dopo.altezza());
    double const rapporto = std::min(prima.altezza(), dopo.altezza()) / h;
    double const salto = dopo.u0 - prima.u1;
    return rapporto > 0.75 && std::abs(prima.centro_v() - dopo.centro_v()) < 0.3 * h && salto > -0.3 * h
        && salto < 0.9 * h;
}

// ---- numbers and texts ----

// Drawing glyphs folded to one spelling: diameter signs to Ø, minus and
// dashes to '-', the multiplication sign to 'x'.
std::string normalizza(std::string_view t)
{
    static constexpr std::pair<std::string_view, std::string_view> SOSTITUZIONI[] = {
        { "\u2300", "\u00D8" },
        { "\u2205", "\u00D8" },
        { "\u00F8", "\u00D8" },
        { "\u03A6", "\u00D8" },
        { "\u03C6", "\u00D8" },
        { "\u2212", "-" },
        { "\u2013", "-" },
        { "\u2014", "-" },
        { "\u00D7", "x" },
        { "\u00B1", "\u00B1" },
    };
    std::string out;
    for (std::size_t i = 0; i < t.size();) {
        bool sostituito = false;
        for (auto const& [da, a] : SOSTITUZIONI) {
            if (t.substr(i).starts_with(da)) {
                out += a;
                i += da.size();
                sostituito = true;
                break;
            }
        }
        if (!sostituito)
            out += t[i++];
    }
    return out;
}

// A reader over one normalised line.
class Lettore {
public:
    explicit Lettore(std::string_view t)
        : t_(t)
    {
    }

    bool fine()
    {
        salta_spazi();
        return i_ >= t_.size();
    }
    std::string_view resto() const { return t_.substr(i_); }
    std::size_t posizione() const { return i_; }
    void torna(std::size_t p) { i_ = p; }

    bool prendi(std::string_view s)
    {
        salta_spazi();
        if (!t_.substr(i_).starts_with(s))
            return false;
        i_ += s.size();
        return true;
    }

    // A decimal number with a point or a comma, no sign.
    std::optional<double> numero()
    {
        salta_spazi();
        std::size_t j = i_;
        std::string cifre;
        bool punto = false;
        while (j < t_.size()) {
            char const c = t_[j];
            if (c >= '0' && c <= '9')
                cifre += c;
            else if ((c == '.' || c == ',') && !punto && j + 1 < t_.size() && t_[j + 1] >= '0' && t_[j + 1] <= '9'
                && !cifre.empty())
                cifre += '.', punto = true;
            else
                break;
            ++j;
        }
        if (cifre.empty())
            return std::nullopt;
        double v = 0;
        std::from_chars(cifre.data(), cifre.data() + cifre.size(), v);
        i_ = j;
        return v;
    }

    // A number with an optional sign ("+0,1", "-0.05", "0").
    std::optional<double> con_segno()
    {
        auto const p = posizione();
        double segno = 1;
        if (prendi("+"))
            segno = 1;
        else if (prendi("-"))
            segno = -1;
        auto n = numero();
        if (!n) {
            torna(p);
            return std::nullopt;
        }
        return segno * *n;
    }

private:
    void salta_spazi()
    {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t'))
            ++i_;
    }
    std::string_view t_;
    std::size_t i_ = 0;
};

struct Tolleranza {
    std::optional<double> inf, sup;
};

// "±0,05", "+0,1/-0,05", "+0.1 -0.05", "0/-0,1" after a nominal; a lone
// signed deviation ("-0,02", whose partner is often stacked above or below
// it) fills only its own side. An unsigned number alone is no tolerance.
Tolleranza tolleranza(Lettore& l)
{
    if (l.prendi("\u00B1")) {
        if (auto n = l.numero())
            return { -*n, *n };
        return {};
    }
    auto const p = l.posizione();
    bool const segnato = l.resto().starts_with("+") || l.resto().starts_with("-");
    auto a = l.con_segno();
    if (!a)
        return {};
    auto const dopo_a = l.posizione();
    l.prendi("/");
    if (auto b = l.con_segno())
        return { std::min(*a, *b), std::max(*a, *b) };
    l.torna(dopo_a);
    if (!segnato) {
        l.torna(p);
        return {};
    }
    return *a < 0 ? Tolleranza { *a, std::nullopt } : Tolleranza { std::nullopt, *a };
}

// An ISO 286 designation right after a nominal: one or two letters and a grade.
std::optional<std::string> accoppiamento(Lettore& l)
{
    if (l.fine())
        return std::nullopt;
    auto const r = l.resto();
    std::size_t j = 0;
    while (j < r.size() && j < 2 && std::isalpha(static_cast<unsigned char>(r[j])))
        ++j;
    std::size_t k = j;
    while (k < r.size() && k < j + 2 && std::isdigit(static_cast<unsigned char>(r[k])))
        ++k;
    if (j == 0 || k == j)
        return std::nullopt;
    std::string codice(r.substr(0, k));
    l.torna(l.posizione() + k);
    return codice;
}

Json quota(std::string tipo, std::optional<double> nominale, Tolleranza t, std::string testo)
{
    Json q = Json::object();
    q["tipo"] = std::move(tipo);
    q["nominale"] = nominale ? Json(*nominale) : Json();
    q["tol_inf"] = t.inf ? Json(*t.inf) : Json();
    q["tol_sup"] = t.sup ? Json(*t.sup) : Json();
    q["accoppiamento"] = nullptr;
    q["testo_originale"] = std::move(testo);
    q["note"] = "";
    q["descrizione"] = "";
    q["zona"] = "";
    return q;
}

// "4x", "2 X", "6*" before the callout proper: the count of equal
// features, a whole number; nothing when the text does not start with one.
std::optional<double> salta_molteplicita(Lettore& l)
{
    auto const p = l.posizione();
    auto n = l.numero();
    if (n && *n == std::floor(*n) && (l.prendi("x") || l.prendi("X") || l.prendi("*")) && !l.fine())
        return n;
    l.torna(p);
    return std::nullopt;
}

// Rest of a sized callout: fit, then deviations; nothing may follow but a
// closing word the drawing adds ("THRU", a depth) — those make it unsure.
Json con_coda(Lettore& l, std::string tipo, double nominale, std::string const& testo)
{
    auto fit = accoppiamento(l);
    Tolleranza t = tolleranza(l);
    if (fit && !t.inf) {
        // "20 H7 (+0,021/0)": the deviations in brackets restate the fit.
        auto const p = l.posizione();
        if (l.prendi("(")) {
            t = tolleranza(l);
            l.prendi(")");
        } else {
            l.torna(p);
        }
    }
    Json q = quota(std::move(tipo), nominale, t, testo);
    if (fit)
        q["accoppiamento"] = *fit;
    return q;
}

std::optional<Json> leggi_riga(std::string const& originale)
{
    std::string const testo = normalizza(originale);
    Lettore l(testo);
    if (l.fine())
        return std::nullopt;
    // A dimension in brackets is a reference one: not inspected.
    if (l.resto().starts_with("("))
        return std::nullopt;
    if (l.prendi("Ra") || l.prendi("Rz")) {
        auto n = l.numero();
        if (!n || !l.fine())
            return std::nullopt;
        return quota("Rugosità", std::nullopt, { std::nullopt, *n }, originale);
    }
    auto const volte = salta_molteplicita(l);
    for (auto parola : { "CHAMFER", "SMUSSO", "Smusso", "Chamfer" }) {
        if (l.prendi(parola)) {
            auto s = l.numero();
            if (!s)
                return std::nullopt;
            return quota("Smusso", *s, {}, originale);
        }
    }
    if (l.prendi("M")) {
        auto d = l.numero();
        if (!d)
            return std::nullopt;
        if (l.prendi("x"))
            l.numero(); // the pitch
        if (l.prendi("-"))
            accoppiamento(l); // a thread class such as 6H
        return quota("Filettatura", *d, {}, originale);
    }
    if (l.prendi("\u00D8")) {
        auto d = l.numero();
        if (!d)
            return std::nullopt;
        return con_coda(l, "Diametro", *d, originale);
    }
    if (l.prendi("SR") || l.prendi("R")) {
        auto r = l.numero();
        if (!r)
            return std::nullopt;
        return con_coda(l, "Raggio", *r, originale);
    }
    auto n = l.numero();
    if (!n)
        return std::nullopt;
    auto const dopo_numero = l.posizione();
    // "1x45°", and "0,3x45" where the degree sign is a glyph of its own.
    if (l.prendi("x")) {
        auto const angolo = l.numero();
        if (angolo && (l.prendi("\u00B0") || (*angolo == 45 && l.fine())))
            return quota("Smusso", *n, {}, originale);
    }
    l.torna(dopo_numero);
    if (l.prendi("\u00B0")) {
        // "2x45°" is a chamfer of 2, not twice an angle.
        if (volte && *n == 45 && l.fine())
            return quota("Smusso", *volte, {}, originale);
        Tolleranza t = tolleranza(l);
        l.prendi("\u00B0");
        return quota("Angolare", *n, t, originale);
    }
    Json q = con_coda(l, "Lineare", *n, originale);
    l.prendi("mm");
    if (!l.fine())
        return std::nullopt; // words follow that are not part of a dimension
    return q;
}

bool solo_deviazione(std::string const& testo)
{
    std::string const t = normalizza(testo);
    Lettore l(t);
    return l.con_segno() && l.fine();
}

Orientata orienta_riga(Riga const& r)
{
    return orienta({ r.testo, r.x, r.y, r.w, r.h, r.angolo, r.foglio }, 0);
}

// A line holding nothing but a signed number, near enough in kind to line
// `indice` to be one of its deviations: same sheet and writing direction.
struct Vicina {
    Orientata o;
    double valore;
    std::size_t riga;
};

std::vector<Vicina> deviazioni_vicine(std::size_t indice, std::vector<Riga> const& righe)
{
    std::vector<Vicina> out;
    Riga const& r = righe[indice];
    for (std::size_t k = 0; k < righe.size(); ++k) {
        auto const& altra = righe[k];
        if (k == indice || altra.foglio != r.foglio || altra.angolo != r.angolo || !solo_deviazione(altra.testo))
            continue;
        std::string const t = normalizza(altra.testo);
        Lettore l(t);
        out.push_back({ orienta_riga(altra), *l.con_segno(), k });
    }
    return out;
}

} // namespace

std::string nome_norma_in_chiaro(std::string const& testo)
{
    // English class names written out after the standard's number: "ISO 2768 - medium".
    static constexpr std::pair<std::string_view, std::string_view> CLASSI[] = {
        { "very coarse", "v" },
        { "medium", "m" },
        { "coarse", "c" },
        { "fine", "f" },
    };
    auto const p = testo.find("2768");
    if (p == std::string::npos)
        return testo;
    std::size_t q = p + 4;
    while (q < testo.size() && (testo[q] == ' ' || testo[q] == '-' || testo[q] == ':'))
        ++q;
    std::string minuscolo = testo.substr(q);
    for (auto& c : minuscolo)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto const& [nome, classe] : CLASSI)
        if (minuscolo.starts_with(nome))
            return testo.substr(0, p + 4) + "-" + std::string(classe) + testo.substr(q + nome.size());
    return testo;
}

std::vector<Parola> parole_da_json(Json const& parole, double larghezza, double altezza)
{
    std::vector<Parola> out;
    for (auto const& p : parole) {
        if (!p.is_object() || !p.value("testo", Json()).is_string())
            continue;
        auto n = [&](char const* k) { return p.value(k, Json()).is_number() ? p[k].get<double>() : 0.0; };
        // Angle and sheet are small whole numbers: another value (a damaged
        // record) is taken as 0, never converted out of range.
        auto intero = [&](char const* k) {
            double const v = n(k);
            return std::isfinite(v) && std::abs(v) <= 1e6 ? static_cast<int>(v) : 0;
        };
        out.push_back({ p["testo"].get<std::string>(), n("x_rel") * larghezza, n("y_rel") * altezza,
            n("w_rel") * larghezza, n("h_rel") * altezza, intero("angolo"), intero("foglio") });
    }
    return out;
}

std::vector<Riga> righe_di(std::vector<Parola> const& parole)
{
    std::vector<Orientata> o;
    for (std::size_t i = 0; i < parole.size(); ++i)
        o.push_back(orienta(parole[i], i));
    std::sort(o.begin(), o.end(), [](Orientata const& a, Orientata const& b) {
        return std::tie(a.foglio, a.angolo, a.u0) < std::tie(b.foglio, b.angolo, b.u0);
    });
    // Each word continues the nearest open line whose last word it follows.
    std::vector<std::vector<Orientata>> linee;
    for (auto const& w : o) {
        std::vector<Orientata>* migliore = nullptr;
        double distanza = 0;
        for (auto& linea : linee) {
            if (!continua(linea.back(), w))
                continue;
            double const d = std::abs(linea.back().centro_v() - w.centro_v());
            if (!migliore || d < distanza)
                migliore = &linea, distanza = d;
        }
        if (migliore)
            migliore->push_back(w);
        else
            linee.push_back({ w });
    }
    std::vector<Riga> out;
    for (auto const& linea : linee) {
        Riga r;
        r.foglio = linea.front().foglio;
        r.angolo = linea.front().angolo;
        r.altezza = 0;
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        Orientata const* prima = nullptr;
        for (auto const& w : linea) {
            auto const& p = parole[w.indice];
            // Pieces of one word that the layer splits at a kerning step
            // ("R0" ",5") are joined without a blank.
            bool const attaccata = prima && w.u0 - prima->u1 < 0.12 * w.altezza();
            r.testo += (r.testo.empty() || attaccata ? "" : " ") + p.testo;
            prima = &w;
            r.parole.push_back(w.indice);
            r.altezza = std::max(r.altezza, w.altezza());
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x + p.w), y1 = std::max(y1, p.y + p.h);
        }
        r.x = x0, r.y = y0, r.w = x1 - x0, r.h = y1 - y0;
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<QuotaDiTesto> quota_della_riga(std::size_t indice, std::vector<Riga> const& righe)
{
    Riga const& r = righe[indice];
    auto q = leggi_riga(r.testo);
    if (!q || ((*q)["nominale"].is_number() && (*q)["nominale"].get<double>() == 0))
        return std::nullopt;
    QuotaDiTesto out { std::move(*q), { indice } };
    // Stacked deviations: two smaller signed numbers just after a nominal
    // written without a tolerance, one above the other.
    Json& quota = out.quota;
    Orientata const base = orienta_riga(r);
    double const h = base.altezza();
    if (quota["tol_inf"].is_null() && quota["tol_sup"].is_null() && quota["nominale"].is_number()) {
        std::vector<Vicina> impilate;
        for (auto const& v : deviazioni_vicine(indice, righe)) {
            double const salto = v.o.u0 - base.u1;
            if (v.o.altezza() < h && salto > -0.2 * h && salto < 0.8 * h && v.o.v0 > base.v0 - 0.6 * h
                && v.o.v1 < base.v1 + 0.6 * h)
                impilate.push_back(v);
        }
        if (impilate.size() == 2) {
            std::sort(impilate.begin(), impilate.end(),
                [](Vicina const& a, Vicina const& b) { return a.o.centro_v() < b.o.centro_v(); });
            // The upper line (smaller v) is the upper deviation.
            quota["tol_sup"] = impilate[0].valore;
            quota["tol_inf"] = impilate[1].valore;
            quota["testo_originale"]
                = r.testo + " " + righe[impilate[0].riga].testo + "/" + righe[impilate[1].riga].testo;
            out.righe.push_back(impilate[0].riga);
            out.righe.push_back(impilate[1].riga);
        }
    } else if (quota["tol_inf"].is_null() != quota["tol_sup"].is_null() && quota["accoppiamento"].is_null()) {
        // A lone deviation at the end of the line: its partner ("0" or a
        // signed number) is written just above or below it.
        for (auto const& v : deviazioni_vicine(indice, righe)) {
            double const salto_v = std::abs(v.o.centro_v() - base.centro_v());
            bool const in_coda = v.o.u1 > base.u1 - 0.6 * (base.u1 - base.u0) && v.o.u0 < base.u1 + 0.3 * h;
            if (!in_coda || salto_v < 0.45 * h || salto_v > 1.6 * h)
                continue;
            double const noto
                = quota["tol_inf"].is_null() ? quota["tol_sup"].get<double>() : quota["tol_inf"].get<double>();
            quota["tol_inf"] = std::min(noto, v.valore);
            quota["tol_sup"] = std::max(noto, v.valore);
            quota["testo_originale"] = r.testo + " " + righe[v.riga].testo;
            out.righe.push_back(v.riga);
            break;
        }
    }
    return out;
}

Json centro(Riga const& r, double larghezza, double altezza)
{
    return Json { { "x_rel", (r.x + r.w / 2) / larghezza }, { "y_rel", (r.y + r.h / 2) / altezza } };
}

} // namespace lettura::interno
