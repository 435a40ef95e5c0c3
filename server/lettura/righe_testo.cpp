// The text layer of a vector drawing read as callouts: words joined into
// lines along their writing direction, stacked deviations attached to their
// nominal, and each line parsed the way drawings write dimensions (Ø, R, M,
// angles, chamfers, roughness, fits, ± and two-sided deviations, decimal
// comma or point).
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <string_view>
#include <system_error>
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
// dashes to '-', the multiplication sign to 'x', the spellings of the degree
// sign to °.
std::string normalizza(std::string_view t)
{
    static constexpr std::pair<std::string_view, std::string_view> SOSTITUZIONI[] = {
        { "\u2300", "\u00D8" },
        { "\u2205", "\u00D8" },
        { "\u00F8", "\u00D8" },
        { "\u03A6", "\u00D8" },
        { "\u03C6", "\u00D8" },
        { "\u03D5", "\u00D8" },
        { "\u2212", "-" },
        { "\u2013", "-" },
        { "\u2014", "-" },
        { "\u00D7", "x" },
        { "\u00BA", "\u00B0" }, // the masculine ordinal, written for the degree sign
        { "\u02DA", "\u00B0" }, // the ring above, likewise
        { "\u2218", "\u00B0" },
        { "\u2033", "\"" },
        { "\u201D", "\"" },
        { "\u2032", "'" },
        { "\u2019", "'" },
        { "\u00A0", " " },
        { "\u2423", " " },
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

// A value as a note writes it: "90", "0.5".
std::string testo_numero(double v)
{
    char buf[32];
    auto [fine, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, fine) : std::string();
}

bool cifra(char c)
{
    return c >= '0' && c <= '9';
}

bool lettera(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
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
    // Whether blanks come before the next character.
    bool spazio_prima() const { return i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t'); }

    bool prendi(std::string_view s)
    {
        salta_spazi();
        if (!t_.substr(i_).starts_with(s))
            return false;
        i_ += s.size();
        return true;
    }

    // A word taken whole, without case: not followed by another letter.
    bool prendi_parola(std::string_view s)
    {
        salta_spazi();
        if (t_.size() - i_ < s.size())
            return false;
        for (std::size_t k = 0; k < s.size(); ++k)
            if (std::toupper(static_cast<unsigned char>(t_[i_ + k])) != std::toupper(static_cast<unsigned char>(s[k])))
                return false;
        if (i_ + s.size() < t_.size() && lettera(t_[i_ + s.size()]))
            return false;
        i_ += s.size();
        return true;
    }

    // A decimal number with a point or a comma, no sign; ".266" as inch
    // drawings write it. A number run into another by a slash, a dash or a
    // second separator ("11/12/2015", "2024-06-14", "11.8.2020") is a date
    // or a code, not a value: nothing is read.
    std::optional<double> numero()
    {
        salta_spazi();
        std::size_t j = i_;
        std::string cifre;
        bool punto = false;
        while (j < t_.size()) {
            char const c = t_[j];
            if (cifra(c))
                cifre += c;
            else if ((c == '.' || c == ',') && !punto && j + 1 < t_.size() && cifra(t_[j + 1]))
                cifre += '.', punto = true;
            else
                break;
            ++j;
        }
        if (cifre.empty() || cifre == ".")
            return std::nullopt;
        if (j + 1 < t_.size() && (t_[j] == '.' || t_[j] == ',') && cifra(t_[j + 1]) && punto)
            return std::nullopt; // a second separator: a date or a code
        if (j + 1 < t_.size() && t_[j] == '-' && cifra(t_[j + 1]) && !punto && cifre.size() == 4)
            return std::nullopt; // "2024-06-14"
        if (cifre.front() == '.')
            cifre.insert(cifre.begin(), '0');
        double v = 0;
        std::from_chars(cifre.data(), cifre.data() + cifre.size(), v);
        i_ = j;
        return v;
    }

    // A value: a decimal number, a fraction ("1/32") or a whole number and a
    // fraction ("1 1/4"), as inch drawings write them. The denominator is a
    // power of two; any other slash ("1/1", "11/12/2015") reads nothing.
    std::optional<double> valore()
    {
        auto const p = posizione();
        auto n = numero();
        if (!n)
            return std::nullopt;
        auto const dopo = posizione();
        if (auto f = frazione(*n))
            return f;
        torna(dopo);
        if (*n == std::floor(*n) && spazio_prima()) {
            auto const q = posizione();
            auto num = numero();
            if (num && *num == std::floor(*num))
                if (auto f = frazione(*num))
                    return *n + *f;
            torna(q);
        }
        if (dopo < t_.size() && t_[dopo] == '/') {
            torna(p);
            return std::nullopt;
        }
        torna(dopo);
        return n;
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
    // After a whole numerator: "/8" and no further slash.
    std::optional<double> frazione(double numeratore)
    {
        if (numeratore != std::floor(numeratore) || i_ >= t_.size() || t_[i_] != '/')
            return std::nullopt;
        std::size_t j = i_ + 1;
        int den = 0;
        while (j < t_.size() && cifra(t_[j]) && den < 1000)
            den = den * 10 + (t_[j++] - '0');
        if (den < 2 || (den & (den - 1)) != 0 || den > 128 || (j < t_.size() && (t_[j] == '/' || cifra(t_[j]))))
            return std::nullopt;
        i_ = j;
        return numeratore / den;
    }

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
    l.fine();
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
    while (j < r.size() && j < 2 && lettera(r[j]))
        ++j;
    std::size_t k = j;
    while (k < r.size() && k < j + 2 && cifra(r[k]))
        ++k;
    if (j == 0 || k == j || (k < r.size() && (lettera(r[k]) || cifra(r[k]))))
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

void aggiungi_nota(Json& q, std::string_view nota)
{
    std::string n = q.value("note", std::string());
    if (n.find(nota) != std::string::npos)
        return;
    q["note"] = n.empty() ? std::string(nota) : n + "; " + std::string(nota);
}

// "4x", "2 X", "6*", "4 x" before the callout proper: the count of equal
// features, a whole number; nothing when the text does not start with one.
std::optional<double> salta_molteplicita(Lettore& l)
{
    auto const p = l.posizione();
    auto n = l.numero();
    if (n && *n == std::floor(*n) && *n >= 1 && (l.prendi("x") || l.prendi("X") || l.prendi("*")) && !l.fine()) {
        // "2 x 45°" is a chamfer, not twice an angle: no count.
        auto const q = l.posizione();
        auto a = l.numero();
        bool const angolo = a && l.prendi("\u00B0");
        l.torna(q);
        if (!angolo)
            return n;
    }
    l.torna(p);
    return std::nullopt;
}

// The words that close a hole or a feature callout and change nothing of
// its value: "THRU ALL", "TYP", "PASSANTE"; each becomes a note.
constexpr std::string_view PAROLE_DI_CODA[] = { "THRU ALL", "THRU", "TYP.", "TYP", "PASSANTE", "PASS.", "DURCH",
    "TRAVERSANT", "EQS", "EQ. SP.", "max.", "max", "min.", "min" };

// A sign the drawing puts before a depth (↧, "DP", "DEEP", "PROF.").
bool prendi_profondita(Lettore& l)
{
    return l.prendi("\u21A7") || l.prendi_parola("DEEP") || l.prendi_parola("DP") || l.prendi("PROF.")
        || l.prendi_parola("PROF") || l.prendi_parola("TIEF");
}

// What may follow a sized callout: closing words, a depth (its own
// dimension, returned in `altre`), a countersink's angle ("X 90°"), the
// thread of a tapped hole. Answers whether the whole rest was understood.
bool leggi_coda(Lettore& l, Json& q, std::vector<Json>& altre, std::string const& testo, bool foro)
{
    while (!l.fine()) {
        bool letto = false;
        for (auto parola : PAROLE_DI_CODA) {
            if (l.prendi_parola(parola)) {
                aggiungi_nota(q, parola);
                letto = true;
                break;
            }
        }
        if (letto)
            continue;
        auto const p = l.posizione();
        if (prendi_profondita(l) || (foro && l.resto().size() > 0 && cifra(l.resto()[0]))) {
            if (auto d = l.valore()) {
                l.prendi("mm");
                Tolleranza t = tolleranza(l);
                Json profondita = quota("Lineare", *d, t, testo);
                aggiungi_nota(profondita, "profondit\u00E0");
                altre.push_back(std::move(profondita));
                foro = false;
                continue;
            }
            l.torna(p);
        }
        if (l.prendi("x") || l.prendi("X")) {
            auto a = l.numero();
            if (a && l.prendi("\u00B0")) {
                aggiungi_nota(q, "svasatura " + testo_numero(*a) + "\u00B0");
                continue;
            }
        }
        l.torna(p);
        if (l.prendi("*") || l.prendi(",") || l.prendi(";"))
            continue;
        return false;
    }
    return true;
}

// Rest of a sized callout: fit, then deviations.
Json con_tolleranza(Lettore& l, std::string tipo, double nominale, std::string const& testo)
{
    auto const p = l.posizione();
    auto fit = accoppiamento(l);
    if (fit && (*fit == "x" || *fit == "X"))
        fit.reset(), l.torna(p);
    Tolleranza t = tolleranza(l);
    if (fit && !t.inf) {
        // "20 H7 (+0,021/0)": the deviations in brackets restate the fit.
        auto const q = l.posizione();
        if (l.prendi("(")) {
            t = tolleranza(l);
            l.prendi(")");
        } else {
            l.torna(q);
        }
    }
    Json r = quota(std::move(tipo), nominale, t, testo);
    if (fit)
        r["accoppiamento"] = *fit;
    return r;
}

// The major diameter of a numbered inch screw size (#0 to #12), in inches.
double diametro_numerato(int n)
{
    return 0.060 + 0.013 * n;
}

// A thread's tail: "x0.7", "-6H", "-40 UNC-2B", "X.5".
void coda_filetto(Lettore& l)
{
    if (l.prendi("x") || l.prendi("X"))
        l.valore(); // the pitch
    if (l.prendi("-")) {
        // A tolerance class ("6H", "6g", "4h6h") or the threads per inch.
        auto const r = l.resto();
        std::size_t k = 0;
        while (k < r.size() && (cifra(r[k]) || lettera(r[k])))
            ++k;
        bool const classe = k > 0 && cifra(r[0]) && lettera(r[k - 1]) && k <= 4;
        if (classe)
            l.torna(l.posizione() + k);
        else if (!accoppiamento(l))
            l.numero();
    }
    for (auto serie : { "UNC", "UNF", "UNEF", "UN", "NPT" })
        if (l.prendi_parola(serie))
            break;
    if (l.prendi("-"))
        accoppiamento(l) || l.prendi("2B") || l.prendi("2A") || l.prendi("3B") || l.prendi("3A") || l.prendi("1B");
    if (l.prendi("-"))
        accoppiamento(l); // a class after the series
}

// The characteristic signs of geometric tolerances and their types.
constexpr std::pair<std::string_view, std::string_view> SEGNI_GEOMETRICI[] = {
    { "\u23E5", "Planarit\u00E0" },
    { "\u25B1", "Planarit\u00E0" },
    { "\u23E4", "Rettilineit\u00E0" },
    { "\u25CE", "Concentricit\u00E0" },
    { "\u25CB", "Circolarit\u00E0" },
    { "\u232D", "Cilindricit\u00E0" },
    { "\u2312", "Profilo" },
    { "\u2313", "Profilo" },
    { "\u2225", "Parallelismo" },
    { "//", "Parallelismo" },
    { "\u27C2", "Perpendicolarit\u00E0" },
    { "\u22A5", "Perpendicolarit\u00E0" },
    { "\u2220", "Inclinazione" },
    { "\u232F", "Simmetria" },
    { "\u2316", "Posizione" },
    { "\u2295", "Posizione" },
    { "\u2197", "Oscillazione" },
    { "\u2330", "Oscillazione" },
};

// A feature control frame read as a line: sign, an optional Ø, the
// tolerance, material modifiers and the datum letters.
std::optional<Json> telaio_geometrico(Lettore& l, std::string const& testo)
{
    for (auto const& [segno, tipo] : SEGNI_GEOMETRICI) {
        auto const p = l.posizione();
        if (!l.prendi(segno))
            continue;
        l.prendi("|");
        l.prendi("\u00D8");
        auto t = l.numero();
        if (!t) {
            l.torna(p);
            return std::nullopt;
        }
        Json q = quota(std::string(tipo), std::nullopt, { std::nullopt, *t }, testo);
        std::string riferimenti;
        while (!l.fine()) {
            if (l.prendi("|") || l.prendi("\u24C2") || l.prendi("\u24C1") || l.prendi("\u24C5") || l.prendi("\u24C8"))
                continue;
            auto const r = l.resto();
            std::size_t k = 0;
            while (k < r.size() && std::isupper(static_cast<unsigned char>(r[k])))
                ++k;
            if (k == 0 || k > 3)
                return std::nullopt;
            riferimenti += (riferimenti.empty() ? "" : "-") + std::string(r.substr(0, k));
            l.torna(l.posizione() + k);
        }
        if (!riferimenti.empty())
            aggiungi_nota(q, "riferimento " + riferimenti);
        return q;
    }
    return std::nullopt;
}

struct Letta {
    Json quota;
    std::vector<Json> altre; // more dimensions the same line writes (a hole's depth)
};

// The marks written after a value: "*" and "**" (a value marked for a
// note), "(TYP)". Answers the text without them and how many stars it had.
std::pair<std::string, int> senza_segni(std::string t)
{
    int stelle = 0;
    while (!t.empty()) {
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
            t.pop_back();
        if (!t.empty() && t.back() == '*') {
            t.pop_back();
            ++stelle;
            continue;
        }
        if (t.ends_with("(TYP)") || t.ends_with("(TYP.)")) {
            t.erase(t.rfind('('));
            continue;
        }
        break;
    }
    return { t, stelle };
}

std::optional<Letta> leggi_callout(std::string const& originale, std::string const& testo)
{
    Lettore l(testo);
    if (l.fine())
        return std::nullopt;
    // A dimension in brackets is a reference one: not inspected.
    if (l.resto().starts_with("(") || l.resto().starts_with("["))
        return std::nullopt;
    Letta out;
    if (l.prendi("Ra") || l.prendi("Rz")) {
        l.prendi("=");
        auto n = l.numero();
        if (!n || !l.fine())
            return std::nullopt;
        out.quota = quota("Rugosit\u00E0", std::nullopt, { std::nullopt, *n }, originale);
        return out;
    }
    if (auto g = telaio_geometrico(l, originale)) {
        if (!l.fine())
            return std::nullopt;
        out.quota = std::move(*g);
        return out;
    }
    auto const volte = salta_molteplicita(l);
    auto conta = [&](Json& q) {
        if (volte)
            aggiungi_nota(q, testo_numero(*volte) + "x");
    };
    for (auto parola : { "CHAMFER", "SMUSSO", "Smusso", "Chamfer", "FASE", "Fase" }) {
        if (l.prendi(parola)) {
            auto s = l.valore();
            if (!s)
                return std::nullopt;
            out.quota = quota("Smusso", *s, {}, originale);
            l.prendi("mm");
            if (l.prendi("x") || l.prendi("X"))
                l.numero(), l.prendi("\u00B0");
            conta(out.quota);
            return l.fine() ? std::optional(out) : std::nullopt;
        }
    }
    // A counterbore or countersink sign before the hole's diameter.
    bool const lamatura = l.prendi("\u2334");
    bool const svasatura = !lamatura && l.prendi("\u2335");
    if (l.prendi("#")) {
        auto n = l.numero();
        if (!n || *n != std::floor(*n) || *n > 12)
            return std::nullopt;
        coda_filetto(l);
        out.quota = quota("Filettatura", diametro_numerato(static_cast<int>(*n)), {}, originale);
        conta(out.quota);
        return leggi_coda(l, out.quota, out.altre, originale, false) ? std::optional(out) : std::nullopt;
    }
    if (l.prendi("M")) {
        auto d = l.numero();
        if (!d)
            return std::nullopt;
        coda_filetto(l);
        out.quota = quota("Filettatura", *d, {}, originale);
        conta(out.quota);
        if (!leggi_coda(l, out.quota, out.altre, originale, false)) {
            // "4x M12 threaded holes": words that describe the holes.
            return volte ? std::optional(out) : std::nullopt;
        }
        return out;
    }
    if (l.prendi("\u00D8")) {
        auto d = l.valore();
        if (!d)
            return std::nullopt;
        out.quota = con_tolleranza(l, "Diametro", *d, originale);
        conta(out.quota);
        if (lamatura)
            aggiungi_nota(out.quota, "lamatura");
        if (!leggi_coda(l, out.quota, out.altre, originale, true))
            return std::nullopt;
        if (svasatura)
            aggiungi_nota(out.quota, "svasatura");
        return out;
    }
    if (lamatura || svasatura)
        return std::nullopt;
    if (l.prendi("\u25A1") || l.prendi("\u2610")) {
        auto s = l.valore();
        if (!s)
            return std::nullopt;
        out.quota = con_tolleranza(l, "Lineare", *s, originale);
        aggiungi_nota(out.quota, "quadro");
        conta(out.quota);
        return leggi_coda(l, out.quota, out.altre, originale, false) ? std::optional(out) : std::nullopt;
    }
    if (l.prendi("SR") || l.prendi("R")) {
        l.prendi("=");
        auto r = l.valore();
        if (!r)
            return std::nullopt;
        out.quota = con_tolleranza(l, "Raggio", *r, originale);
        conta(out.quota);
        return leggi_coda(l, out.quota, out.altre, originale, false) ? std::optional(out) : std::nullopt;
    }
    auto n = l.valore();
    if (!n)
        return std::nullopt;
    auto const dopo_numero = l.posizione();
    // "1x45°", "0,3x45" where the degree sign is a glyph of its own, "1 x 60°".
    l.prendi("mm");
    if (l.prendi("x") || l.prendi("X")) {
        auto const angolo = l.numero();
        if (angolo && (l.prendi("\u00B0") || (*angolo == 45 && l.fine())) && l.fine()) {
            out.quota = quota("Smusso", *n, {}, originale);
            aggiungi_nota(out.quota, testo_numero(*angolo) + "\u00B0");
            return out;
        }
    }
    l.torna(dopo_numero);
    if (l.prendi("\u00B0")) {
        // "2x45°" is a chamfer of 2, not twice an angle.
        if (volte && *n == 45 && l.fine()) {
            out.quota = quota("Smusso", *volte, {}, originale);
            return out;
        }
        // Minutes and seconds: "30°15'".
        auto const p = l.posizione();
        double gradi = *n;
        if (auto m = l.numero(); m && l.prendi("'"))
            gradi += *m / 60;
        else
            l.torna(p);
        Tolleranza t = tolleranza(l);
        l.prendi("\u00B0");
        out.quota = quota("Angolare", gradi, t, originale);
        conta(out.quota);
        return leggi_coda(l, out.quota, out.altre, originale, false) ? std::optional(out) : std::nullopt;
    }
    out.quota = con_tolleranza(l, "Lineare", *n, originale);
    l.prendi("mm");
    l.prendi("\"");
    conta(out.quota);
    if (!leggi_coda(l, out.quota, out.altre, originale, false))
        return std::nullopt; // words follow that are not part of a dimension
    return out;
}

std::optional<Letta> leggi_riga(std::string const& originale)
{
    auto [testo, stelle] = senza_segni(normalizza(originale));
    auto r = leggi_callout(originale, testo);
    if (r && stelle > 0)
        aggiungi_nota(r->quota, std::string(static_cast<std::size_t>(stelle), '*'));
    return r;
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
    bool segnata; // written with its sign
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
        bool const segnata = t.find_first_of("+-") != std::string::npos;
        out.push_back({ orienta_riga(altra), *l.con_segno(), k, segnata });
    }
    return out;
}

// ---- signs drawn as lines ----

struct Vettore {
    double x = 0, y = 0;
};

// The ink of a small rectangle of the image, each pixel widened to its
// eight neighbours (a stroke one pixel off the ideal curve still counts),
// read once so that the many circles tried there cost a lookup each.
class Finestra {
public:
    Finestra(Inchiostro const& ink, int x0, int y0, int x1, int y1)
        : x0_(x0)
        , y0_(y0)
        , w_(std::max(0, x1 - x0))
        , h_(std::max(0, y1 - y0))
        , pixel_(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_), 0)
    {
        std::vector<std::uint8_t> grezzo(pixel_.size(), 0);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                grezzo[indice(x, y)] = ink(x0_ + x, y0_ + y) ? 1 : 0;
        std::vector<std::uint8_t> righe(pixel_.size(), 0);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                righe[indice(x, y)] = grezzo[indice(x, y)] | (x > 0 ? grezzo[indice(x - 1, y)] : 0)
                    | (x + 1 < w_ ? grezzo[indice(x + 1, y)] : 0);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                pixel_[indice(x, y)] = righe[indice(x, y)] | (y > 0 ? righe[indice(x, y - 1)] : 0)
                    | (y + 1 < h_ ? righe[indice(x, y + 1)] : 0);
    }

    bool operator()(double x, double y) const
    {
        int const px = static_cast<int>(std::lround(x)) - x0_, py = static_cast<int>(std::lround(y)) - y0_;
        return px >= 0 && py >= 0 && px < w_ && py < h_ && pixel_[indice(px, py)] != 0;
    }

private:
    std::size_t indice(int x, int y) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x);
    }
    int x0_, y0_, w_, h_;
    std::vector<std::uint8_t> pixel_;
};

bool inchiostro_vicino(Finestra const& ink, double x, double y)
{
    return ink(x, y);
}

// The directions of n points evenly spaced on a circle, from angle 0.
template <int N> struct Raggiera {
    std::array<Vettore, N> d;
    Raggiera()
    {
        for (int i = 0; i < N; ++i)
            d[static_cast<std::size_t>(i)]
                = { std::cos(2 * std::numbers::pi * i / N), std::sin(2 * std::numbers::pi * i / N) };
    }
};

template <int N> Vettore verso(int i)
{
    static Raggiera<N> const raggiera;
    return raggiera.d[static_cast<std::size_t>(i)];
}

Vettore verso_di(int n, int i)
{
    return n == 16 ? verso<16>(i) : verso<24>(i);
}

// How many of `n` points evenly spaced on the circle (c, r) carry ink.
int su_cerchio(Finestra const& ink, Vettore c, double r, int n)
{
    int k = 0;
    for (int i = 0; i < n; ++i) {
        Vettore const d = verso_di(n, i);
        k += inchiostro_vicino(ink, c.x + r * d.x, c.y + r * d.y);
    }
    return k;
}

// Whether at least `servono` of `n` points evenly spaced on the circle
// (c, r) carry ink within a band of a pixel and a half either side (a sign
// in an italic or condensed font is slightly oval). Stops at the first
// point too many without ink: most places tried are no circle at all.
bool su_anello(Finestra const& ink, Vettore c, double r, int n, int servono)
{
    int mancano = n - servono;
    for (int i = 0; i < n; ++i) {
        Vettore const d = verso_di(n, i);
        double const dx = d.x, dy = d.y;
        bool const c1 = inchiostro_vicino(ink, c.x + r * dx, c.y + r * dy)
            || inchiostro_vicino(ink, c.x + (r - 1.5) * dx, c.y + (r - 1.5) * dy)
            || inchiostro_vicino(ink, c.x + (r + 1.5) * dx, c.y + (r + 1.5) * dy);
        if (!c1 && --mancano < 0)
            return false;
    }
    return true;
}

// The strokes crossing the circle (c, r) in 16 directions, as runs of
// neighbouring directions with ink: the middle of each run (in sixteenths of
// a turn) and its length. Nothing when the whole circle is ink.
std::pair<std::vector<double>, std::vector<int>> tratti_su(Finestra const& ink, Vettore c, double r)
{
    std::array<bool, 16> segnato {};
    int quanti = 0;
    for (int i = 0; i < 16; ++i) {
        Vettore const d = verso<16>(i);
        segnato[static_cast<std::size_t>(i)] = inchiostro_vicino(ink, c.x + r * d.x, c.y + r * d.y);
        quanti += segnato[static_cast<std::size_t>(i)];
    }
    std::vector<double> tratti;
    std::vector<int> lunghezze;
    if (quanti == 0 || quanti == 16)
        return { tratti, lunghezze };
    int inizio = 0;
    while (segnato[static_cast<std::size_t>(inizio)])
        ++inizio; // a direction without ink: runs start after it
    for (int k = 1; k <= 16; ++k) {
        int const i = (inizio + k) % 16;
        if (!segnato[static_cast<std::size_t>(i)])
            continue;
        int n = 0;
        while (segnato[static_cast<std::size_t>((i + n) % 16)])
            ++n;
        tratti.push_back(i + (n - 1) / 2.0);
        lunghezze.push_back(n);
        k += n - 1;
    }
    return { tratti, lunghezze };
}

// What a closed round sign centred at c with radius r is: the diameter sign
// (a circle crossed by one slanted stroke), the concentricity sign (two
// circles), the position sign (a circle and a cross), or nothing.
std::string_view segno_tondo(Finestra const& ink, Vettore c, double r, Vettore dir)
{
    constexpr int N = 24;
    if (!su_anello(ink, c, r, N, N - 1))
        return {};
    bool const centro = inchiostro_vicino(ink, c.x, c.y);
    if (!centro) {
        // Two circles with clear paper between them.
        for (double r2 = 0.35 * r; r2 <= 0.75 * r; r2 += 1)
            if (su_cerchio(ink, c, r2, N) >= N - 3 && su_cerchio(ink, c, (r + r2) / 2, N) <= 3
                && su_cerchio(ink, c, r2 / 2, N) <= 3)
                return "\u25CE";
        return {};
    }
    // Isolated: a circle inside hatching or among lines is not a sign.
    if (su_cerchio(ink, c, 1.45 * r, N) > 10)
        return {};
    // The strokes crossing the inner ring, as runs of neighbouring
    // directions: one stroke through the centre crosses it twice, face to
    // face; a cross four times.
    auto const [tratti, lunghezze] = tratti_su(ink, c, 0.55 * r);
    auto distanza = [](double a, double b) {
        double const d = std::fmod(std::abs(a - b), 16.0);
        return std::min(d, 16 - d);
    };
    bool const sottili = std::all_of(lunghezze.begin(), lunghezze.end(), [](int n) { return n <= 3; });
    // The writing's axes, in sixteenths of a turn: a diameter's stroke is
    // slanted to them, a cross lies along them.
    double const asse = std::fmod(std::atan2(dir.y, dir.x) / (2 * std::numbers::pi) * 16 + 16, 16.0);
    // A centre mark: its lines run on beyond the circle along the axes.
    auto const lungo_gli_assi = [&](std::vector<double> const& v) {
        int n = 0;
        for (double t : v)
            n += std::min({ distanza(t, asse), distanza(t, asse + 4), distanza(t, asse + 8), distanza(t, asse + 12) })
                <= 0.75;
        return n;
    };
    bool const croce_fuori = lungo_gli_assi(tratti_su(ink, c, 1.3 * r).first) >= 3;
    // One stroke, slanted to the writing; a third
    // crossing may be a leader line passing through the sign.
    if ((tratti.size() == 2 || tratti.size() == 3) && sottili && !croce_fuori)
        for (std::size_t i = 0; i < tratti.size(); ++i)
            for (std::size_t j = i + 1; j < tratti.size(); ++j) {
                double const t = tratti[i];
                if (distanza(t, tratti[j]) >= 6.5
                    && std::min(
                           { distanza(t, asse), distanza(t, asse + 4), distanza(t, asse + 8), distanza(t, asse + 12) })
                        >= 0.5)
                    return "\u00D8";
            }
    if (tratti.size() == 4 && sottili) {
        bool croce = true;
        for (double t : tratti)
            croce = croce
                && std::min({ distanza(t, asse), distanza(t, asse + 4), distanza(t, asse + 8), distanza(t, asse + 12) })
                    <= 0.75;
        if (croce)
            return "\u2316";
    }
    return {};
}

// The round sign whose centre lies within the stretch [da, a] before
// `inizio` along `-dir` (lengths in units of the writing's height h), the
// first one found from the nearest; empty when there is none.
std::string_view segno_prima(Inchiostro const& ink, Vettore inizio, Vettore dir, double h, double da, double a,
    std::initializer_list<std::string_view> cercati, std::vector<Parola const*> const& altre, bool stretto = true)
{
    Vettore const normale { -dir.y, dir.x };
    static constexpr double SCOSTAMENTI[] = { 0.0, -0.08, 0.08, -0.16, 0.16, -0.24, 0.24, -0.32, 0.32 };
    double const vmax = stretto ? 0.16 : 0.32;
    // The rectangle every circle tried lies in.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (double s : { da * h, a * h })
        for (double v : { -vmax, vmax }) {
            double const x = inizio.x - dir.x * s + normale.x * v * h, y = inizio.y - dir.y * s + normale.y * v * h;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    double const margine = 1.5 * 0.46 * h + 3;
    Finestra const finestra(ink, static_cast<int>(x0 - margine), static_cast<int>(y0 - margine),
        static_cast<int>(x1 + margine) + 1, static_cast<int>(y1 + margine) + 1);
    // A circle of another word's glyphs (the loop of an 8) is no sign.
    std::vector<Parola const*> vicine;
    for (auto const* p : altre)
        if (p->x < x1 + margine && p->x + p->w > x0 - margine && p->y < y1 + margine && p->y + p->h > y0 - margine)
            vicine.push_back(p);
    auto in_altra = [&](Vettore c) {
        return std::any_of(vicine.begin(), vicine.end(),
            [&](Parola const* p) { return c.x > p->x && c.x < p->x + p->w && c.y > p->y && c.y < p->y + p->h; });
    };
    double const passo = std::max(0.06 * h, 1.0);
    for (double s = da * h; s <= a * h; s += passo)
        for (double v : SCOSTAMENTI) {
            if (std::abs(v) > vmax)
                continue;
            for (double r = 0.12 * h; r <= 0.46 * h; r += std::max(0.025 * h, 1.0)) {
                if (stretto && s < r + 0.05 * h)
                    continue; // the circle would reach into the word
                Vettore const c { inizio.x - dir.x * s + normale.x * v * h, inizio.y - dir.y * s + normale.y * v * h };
                if (in_altra(c))
                    continue;
                auto const segno = segno_tondo(finestra, c, r, dir);
                if (!segno.empty() && std::find(cercati.begin(), cercati.end(), segno) != cercati.end())
                    return segno;
            }
        }
    return {};
}

// ---- lines ----

// The writing direction of a word on the image (unit vector).
Vettore direzione(int angolo)
{
    switch (angolo) {
    case 90:
        return { 0, -1 };
    case 180:
        return { -1, 0 };
    case 270:
        return { 0, 1 };
    default:
        return { 1, 0 };
    }
}

Vettore centro_di(Parola const& p)
{
    return { p.x + p.w / 2, p.y + p.h / 2 };
}

// Half the extent of a word's box along `dir`.
double mezza_estensione(Parola const& p, Vettore dir)
{
    return (std::abs(dir.x) * p.w + std::abs(dir.y) * p.h) / 2;
}

// A line being built: its words in reading order, whether each is glued to
// the one before it (no blank), and its writing direction on the image.
struct Linea {
    std::vector<Orientata> parole;
    std::vector<bool> attaccata;
    Vettore dir;
    bool obliqua = false;
};

// Whether a piece of text is only punctuation of a number (",", ".").
bool solo_separatore(std::string_view t)
{
    return !t.empty() && t.find_first_not_of(".,") == std::string_view::npos;
}

// Whether a piece is a count of features ("6x", "4*").
bool conteggio(std::string_view t)
{
    if (t.size() < 2 || (t.back() != 'x' && t.back() != 'X' && t.back() != '*'))
        return false;
    return std::all_of(t.begin(), t.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// The gap between two boxes (0 when they touch or overlap).
double distanza_scatole(Parola const& a, Parola const& b)
{
    double const dx = std::max({ 0.0, b.x - (a.x + a.w), a.x - (b.x + b.w) });
    double const dy = std::max({ 0.0, b.y - (a.y + a.h), a.y - (b.y + b.h) });
    return std::hypot(dx, dy);
}

// Text on an inclined dimension comes out of the layer cut into pieces
// ("20" "," "25", "6x" "3," "10") whose boxes follow the writing at its
// angle: pieces of one sheet and direction, of the same height (or a lone
// separator), that touch where a number is cut, or leave the room of one
// drawn sign after a count, are one line. The reading order is along the
// line through their centres, left to right (bottom to top when upright).
void unisci_oblique(std::vector<Linea>& linee, std::vector<Parola> const& parole)
{
    // The usual height of a word: pieces of turned writing have taller
    // boxes, as the layer boxes the turned glyphs.
    std::vector<double> altezze;
    for (auto const& l : linee)
        for (auto const& w : l.parole)
            altezze.push_back(w.altezza());
    if (altezze.empty())
        return;
    std::nth_element(altezze.begin(), altezze.begin() + static_cast<std::ptrdiff_t>(altezze.size() / 2), altezze.end());
    double const solita = altezze[altezze.size() / 2];
    auto testo = [&](Linea const& l) {
        std::string t;
        for (auto const& w : l.parole)
            t += parole[w.indice].testo;
        return t;
    };
    bool unito = true;
    while (unito) {
        unito = false;
        for (std::size_t i = 0; i < linee.size() && !unito; ++i) {
            for (std::size_t j = 0; j < linee.size() && !unito; ++j) {
                if (i == j)
                    continue;
                auto& a = linee[i];
                auto& b = linee[j];
                auto const& pa = parole[a.parole.back().indice];
                auto const& pb = parole[b.parole.front().indice];
                if (pa.foglio != pb.foglio || a.parole.back().angolo != b.parole.front().angolo)
                    continue;
                auto const ta = testo(a), tb = testo(b);
                if (ta.size() > 8 || tb.size() > 8)
                    continue;
                double const ha = a.parole.back().altezza(), hb = b.parole.front().altezza();
                double const h = std::max(ha, hb);
                bool const separatore = solo_separatore(ta) || solo_separatore(tb);
                if (!separatore && std::min(ha, hb) / h < 0.7)
                    continue;
                bool const cifre = std::isdigit(static_cast<unsigned char>(ta.back()))
                    && std::isdigit(static_cast<unsigned char>(tb.front()));
                double const gap = distanza_scatole(pa, pb);
                bool const taglio = ((ta.back() == ',' || ta.back() == '.' || tb.front() == ',' || tb.front() == '.')
                                        && !(ta.back() == '.' && tb.front() == '.'))
                    || (cifre && gap < 0.1 * h && std::min(ha, hb) > 1.12 * solita);
                bool const dopo_conteggio = conteggio(ta) && (std::isdigit(static_cast<unsigned char>(tb.front())));
                if (!((taglio && gap < 0.3 * h) || (dopo_conteggio && gap < 1.3 * h && gap > 0.1 * h)))
                    continue;
                // b must come after a along the reading order and not beside
                // it across the writing (a stacked line).
                Vettore const ca = centro_di(pa), cb = centro_di(pb);
                Vettore d { cb.x - ca.x, cb.y - ca.y };
                double const n = std::hypot(d.x, d.y);
                if (n <= 0)
                    continue;
                d = { d.x / n, d.y / n };
                bool const avanti = d.x > 0.2 || (std::abs(d.x) <= 0.2 && d.y < 0);
                double const lungo = std::abs(d.x * a.dir.x + d.y * a.dir.y);
                if (!avanti || (lungo > 0.97 && !a.obliqua && !b.obliqua && !dopo_conteggio))
                    continue; // along the axis: the first pass decided
                Linea nuova;
                nuova.parole = a.parole;
                nuova.attaccata = a.attaccata;
                nuova.parole.insert(nuova.parole.end(), b.parole.begin(), b.parole.end());
                nuova.attaccata.push_back(taglio);
                nuova.attaccata.insert(nuova.attaccata.end(), b.attaccata.begin() + 1, b.attaccata.end());
                nuova.dir = d;
                nuova.obliqua = true;
                a = std::move(nuova);
                linee.erase(linee.begin() + static_cast<std::ptrdiff_t>(j));
                unito = true;
            }
        }
    }
}

// Whether a line is a number and nothing else ("15", "32,10", "Ø12").
bool numero_solo(std::string_view t)
{
    if (t.starts_with("\u00D8"))
        t.remove_prefix(std::string_view("\u00D8").size());
    return !t.empty() && std::isdigit(static_cast<unsigned char>(t.front()))
        && t.find_first_not_of("0123456789.,") == std::string_view::npos;
}

// How far from `bordo`, going along `verso`, the first ink is (in pixels,
// up to `fino`); nothing when there is none.
std::optional<double> prima_traccia(Inchiostro const& ink, Vettore bordo, Vettore verso, double fino)
{
    for (double d = 1; d <= fino; d += 1)
        if (ink(static_cast<int>(std::lround(bordo.x + verso.x * d)),
                static_cast<int>(std::lround(bordo.y + verso.y * d))))
            return d;
    return std::nullopt;
}

// A bracket drawn beside the edge of a word: ink across the whole height of
// the writing, farther out in the middle than at the ends (the arc of "("
// seen from the text).
bool parentesi(Inchiostro const& ink, Vettore bordo, Vettore fuori, Vettore normale, double h)
{
    std::array<double, 5> distanze {};
    static constexpr double QUOTE[] = { -0.4, -0.2, 0, 0.2, 0.4 };
    for (std::size_t i = 0; i < 5; ++i) {
        Vettore const da { bordo.x + normale.x * QUOTE[i] * h, bordo.y + normale.y * QUOTE[i] * h };
        auto d = prima_traccia(ink, da, fuori, 0.6 * h);
        if (!d)
            return false;
        distanze[i] = *d;
    }
    return distanze[2] >= std::max(distanze[0], distanze[4]) + 1.5 && distanze[2] + 0.5 >= distanze[1]
        && distanze[2] + 0.5 >= distanze[3];
}

bool tra_parentesi(Inchiostro const& ink, Parola const& prima, Parola const& ultima, Vettore dir, double h)
{
    Vettore const normale { -dir.y, dir.x };
    Vettore const ci = centro_di(prima), cf = centro_di(ultima);
    double const mi = mezza_estensione(prima, dir), mf = mezza_estensione(ultima, dir);
    Vettore const inizio { ci.x - dir.x * mi, ci.y - dir.y * mi };
    Vettore const fine { cf.x + dir.x * mf, cf.y + dir.y * mf };
    return parentesi(ink, inizio, { -dir.x, -dir.y }, normale, h) && parentesi(ink, fine, dir, normale, h);
}

// The usual height of a word and run of a digit on the sheet (medians).
struct Solite {
    double altezza = 0, passo = 0;
};

Solite misure_solite(std::vector<Orientata> const& o, std::vector<Parola> const& parole)
{
    std::vector<double> altezze, passi;
    for (auto const& w : o) {
        altezze.push_back(w.altezza());
        auto const& t = parole[w.indice].testo;
        bool const cifre
            = std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (t.size() >= 2 && cifre)
            passi.push_back((w.u1 - w.u0) / static_cast<double>(t.size()));
    }
    auto mediana = [](std::vector<double>& v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return { mediana(altezze), mediana(passi) };
}

// Whether a word's box is that of turned writing: taller than usual, or
// shorter along its run than its characters need.
bool girata(Orientata const& w, std::string const& testo, Solite const& solite)
{
    double const passo = (w.u1 - w.u0) / static_cast<double>(std::max<std::size_t>(testo.size(), 1));
    return w.altezza() > 1.12 * solite.altezza || passo < 0.75 * solite.passo;
}

// ---- the characteristic of a tolerance frame ----

// A point of the writing's frame: u along the writing from `inizio` (the
// word's start; negative before it), v across it (positive below upright text).
struct Quadro {
    Vettore inizio, dir, normale;
    Vettore punto(double u, double v) const
    {
        return { inizio.x + dir.x * u + normale.x * v, inizio.y + dir.y * u + normale.y * v };
    }
};

// The share of `n` points with ink on the segment from a to b.
double inchiostro_lungo(Finestra const& ink, Vettore a, Vettore b, int n = 24)
{
    int k = 0;
    for (int i = 0; i < n; ++i) {
        double const t = (i + 0.5) / n;
        k += inchiostro_vicino(ink, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
    }
    return static_cast<double>(k) / n;
}

// A line across the writing at u (a cell border) between v0 and v1.
bool bordo_a(Finestra const& ink, Quadro const& q, double u, double v0, double v1)
{
    return inchiostro_lungo(ink, q.punto(u, v0), q.punto(u, v1)) >= 0.85;
}

// The middle of the first line met walking from `da` towards `a` (in
// pixels of u or v), by `trova(x)` telling whether the line is at x.
template <typename F> std::optional<double> prima_linea(double da, double a, F trova)
{
    double const passo = da < a ? 1 : -1;
    for (double x = da; passo > 0 ? x <= a : x >= a; x += passo) {
        if (!trova(x))
            continue;
        double fine = x;
        while (trova(fine + passo))
            fine += passo;
        return (x + fine) / 2;
    }
    return std::nullopt;
}

// A border across the writing (a cell's side) between v0 and v1, first met
// from u = da towards a.
std::optional<double> bordo_tra(Finestra const& ink, Quadro const& q, double da, double a, double v0, double v1)
{
    return prima_linea(da, a, [&](double u) { return bordo_a(ink, q, u, v0, v1); });
}

// A line along the writing over [u0, u1], first met from v = da towards a.
std::optional<double> riga_tra(Finestra const& ink, Quadro const& q, double da, double a, double u0, double u1)
{
    return prima_linea(da, a, [&](double v) { return inchiostro_lungo(ink, q.punto(u0, v), q.punto(u1, v)) >= 0.85; });
}

// The groups of consecutive true values: their middle positions.
std::vector<double> gruppi(std::vector<bool> const& v)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < v.size();) {
        if (!v[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < v.size() && v[j])
            ++j;
        out.push_back((static_cast<double>(i) + static_cast<double>(j - 1)) / 2 / static_cast<double>(v.size()));
        i = j;
    }
    return out;
}

// The characteristic drawn in the cell of a frame, from the lines of the
// ink in it: ⟂ (a stroke across standing on one along), ⏤ (one along the
// middle), ⏥ (two along, top and bottom, no stroke across), ∥ (two
// slanted strokes), ○ (a circle alone); empty when the cell holds none of them.
std::string_view caratteristica_disegnata(
    Finestra const& ink, Quadro const& q, double u0, double u1, double v0, double v1)
{
    constexpr int N = 20;
    std::vector<bool> lungo(N), attraverso(N);
    std::vector<int> tratti_per_riga(N);
    int pieni = 0;
    std::vector<std::vector<bool>> griglia(N, std::vector<bool>(N));
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
            auto const p = q.punto(u0 + (u1 - u0) * (i + 0.5) / N, v0 + (v1 - v0) * (j + 0.5) / N);
            griglia[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = inchiostro_vicino(ink, p.x, p.y);
            pieni += griglia[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
        }
    if (pieni < N * N / 50)
        return {};
    for (int j = 0; j < N; ++j) {
        int k = 0, tratti = 0;
        bool prima = false;
        for (int i = 0; i < N; ++i) {
            bool const c = griglia[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
            k += c;
            tratti += c && !prima;
            prima = c;
        }
        lungo[static_cast<std::size_t>(j)] = k >= N * 55 / 100;
        tratti_per_riga[static_cast<std::size_t>(j)] = tratti;
    }
    for (int i = 0; i < N; ++i) {
        int k = 0;
        for (int j = 0; j < N; ++j)
            k += griglia[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
        attraverso[static_cast<std::size_t>(i)] = k >= N * 78 / 100; // slanted sides are not strokes across
    }
    auto const righe = gruppi(lungo), colonne = gruppi(attraverso);
    if (colonne.size() == 1 && righe.size() == 1 && righe[0] > 0.6 && std::abs(colonne[0] - 0.5) < 0.2)
        return "\u27C2";
    if (colonne.empty() && righe.size() == 1 && std::abs(righe[0] - 0.5) < 0.2 && pieni < N * N / 6)
        return "\u23E4";
    if (colonne.empty() && righe.size() == 2 && righe[0] < 0.35 && righe[1] > 0.65)
        return "\u23E5";
    if (colonne.empty() && righe.empty()) {
        int due = 0;
        for (int t : tratti_per_riga)
            due += t == 2;
        if (due >= N * 7 / 10)
            return "\u2225";
    }
    return {};
}

// The characteristic of the frame whose cell holds the word starting at
// `inizio`: the cell is closed by lines above, below and before the word,
// and the characteristic's cell lies before that. Empty when the word is in
// no frame or the sign is not one of those read.
std::string caratteristica_del_riquadro(Inchiostro const& ink, Vettore inizio, Vettore dir, double h, double lunghezza,
    std::vector<Parola const*> const& altre)
{
    Quadro const q { inizio, dir, { -dir.y, dir.x } };
    // The window: the word's cell and three cells' width before it.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (double u : { -4.0 * h, lunghezza })
        for (double v : { -1.2 * h, 1.2 * h }) {
            auto const p = q.punto(u, v);
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
    Finestra const finestra(
        ink, static_cast<int>(x0) - 2, static_cast<int>(y0) - 2, static_cast<int>(x1) + 3, static_cast<int>(y1) + 3);
    auto const sopra = riga_tra(finestra, q, -0.45 * h, -1.1 * h, 0.1 * lunghezza, 0.9 * lunghezza);
    auto const sotto = riga_tra(finestra, q, 0.45 * h, 1.1 * h, 0.1 * lunghezza, 0.9 * lunghezza);
    if (!sopra || !sotto)
        return {};
    double const v0 = *sopra + 3, v1 = *sotto - 3;
    auto const bordo = bordo_tra(finestra, q, -0.05 * h, -1.2 * h, v0, v1);
    if (!bordo)
        return {};
    auto const altro = bordo_tra(finestra, q, *bordo - 0.6 * h, *bordo - 2.6 * h, v0, v1);
    if (!altro)
        return {};
    double const cella = *bordo - *altro, alta = v1 - v0;
    double const u0 = *altro + 0.12 * cella, u1 = *bordo - 0.12 * cella;
    double const w0 = v0 + 0.12 * alta, w1 = v1 - 0.12 * alta;
    // Another word in the cell: text, not a sign.
    auto const centro = q.punto((u0 + u1) / 2, (w0 + w1) / 2);
    for (auto const* p : altre)
        if (centro.x > p->x && centro.x < p->x + p->w && centro.y > p->y && centro.y < p->y + p->h)
            return {};
    // A circle alone (circularity), then the signs made of lines.
    for (double du = -3; du <= 3; du += 1.5)
        for (double dv = -3; dv <= 3; dv += 1.5) {
            Vettore const c { centro.x + q.dir.x * du + q.normale.x * dv, centro.y + q.dir.y * du + q.normale.y * dv };
            for (double r = 0.25 * std::min(cella, alta); r <= 0.48 * std::min(cella, alta); r += 1)
                if (su_anello(finestra, c, r, 24, 23) && !inchiostro_vicino(finestra, c.x, c.y)
                    && su_cerchio(finestra, c, 0.5 * r, 24) == 0 && su_cerchio(finestra, c, 1.3 * r, 24) <= 2)
                    return "\u25CB";
        }
    return std::string(caratteristica_disegnata(finestra, q, u0, u1, w0, w1));
}

// The signs drawn before word k of a line: "Ø", or a frame's
// characteristic and "Ø" ("◎ Ø"); empty when there is none. On inclined
// writing the layer's boxes enclose the turned glyphs and say little of
// where the word starts, so the search starts inside the box; a lone short
// number may be inclined with no piece to tell the angle, so the diagonals
// are tried too.
std::string segni_davanti(
    Inchiostro const& ink, std::vector<Parola> const& parole, Linea const& linea, std::size_t k, bool girata)
{
    auto const& w = linea.parole[k];
    auto const& p = parole[w.indice];
    double const h = w.altezza();
    Vettore const c = centro_di(p);
    // The other words of the sheet: their glyphs are not signs.
    std::vector<Parola const*> altre;
    for (std::size_t i = 0; i < parole.size(); ++i)
        if (parole[i].foglio == p.foglio
            && std::none_of(
                linea.parole.begin(), linea.parole.end(), [&](Orientata const& o) { return o.indice == i; }))
            altre.push_back(&parole[i]);
    std::vector<Vettore> direzioni { linea.dir };
    bool const sola = girata && linea.parole.size() == 1 && p.testo.size() <= 5;
    if (sola)
        for (Vettore d : { Vettore { 0.7071, -0.7071 }, Vettore { 0.7071, 0.7071 } })
            direzioni.push_back(d);
    for (std::size_t n = 0; n < direzioni.size(); ++n) {
        Vettore const dir = direzioni[n];
        bool const stretto = n == 0 && !linea.obliqua;
        double const mezza = mezza_estensione(p, dir);
        Vettore const inizio { c.x - dir.x * mezza, c.y - dir.y * mezza };
        double fino = 1.1;
        if (k > 0 && stretto) {
            auto const& prima = parole[linea.parole[k - 1].indice];
            Vettore const cp = centro_di(prima);
            double const tra = (c.x - cp.x) * dir.x + (c.y - cp.y) * dir.y - mezza - mezza_estensione(prima, dir);
            fino = std::min(fino, tra / h);
            if (fino <= 0.45)
                return {};
        }
        double const da = stretto ? 0.05 : -0.6 * mezza / h;
        if (segno_prima(ink, inizio, dir, h, da, fino, { "\u00D8" }, altre, stretto).empty()) {
            if (k == 0 && stretto) {
                // A frame without Ø: "⟂ | 0,05 | A".
                auto const caratteristica = caratteristica_del_riquadro(ink, inizio, dir, h, 2 * mezza, altre);
                if (!caratteristica.empty())
                    return caratteristica + " ";
            }
            continue;
        }
        if (k == 0) {
            // A frame: the characteristic sits in the cell before.
            auto const caratteristica = segno_prima(ink, inizio, dir, h, 1.2, 3.2, { "\u25CE", "\u2316" }, altre);
            if (!caratteristica.empty())
                return std::string(caratteristica) + " \u00D8";
        }
        return "\u00D8";
    }
    return {};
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
    return righe_di(parole, Inchiostro());
}

std::vector<Riga> righe_di(std::vector<Parola> const& parole, Inchiostro const& inchiostro)
{
    std::vector<Orientata> o;
    for (std::size_t i = 0; i < parole.size(); ++i)
        o.push_back(orienta(parole[i], i));
    std::sort(o.begin(), o.end(), [](Orientata const& a, Orientata const& b) {
        return std::tie(a.foglio, a.angolo, a.u0) < std::tie(b.foglio, b.angolo, b.u0);
    });
    // Each word continues the nearest open line whose last word it follows.
    std::vector<Linea> linee;
    for (auto const& w : o) {
        Linea* migliore = nullptr;
        double distanza = 0;
        for (auto& linea : linee) {
            if (!continua(linea.parole.back(), w))
                continue;
            double const d = std::abs(linea.parole.back().centro_v() - w.centro_v());
            if (!migliore || d < distanza)
                migliore = &linea, distanza = d;
        }
        if (migliore) {
            // Pieces of one word that the layer splits at a kerning step
            // ("R0" ",5") are joined without a blank.
            migliore->attaccata.push_back(w.u0 - migliore->parole.back().u1 < 0.12 * w.altezza());
            migliore->parole.push_back(w);
        } else {
            linee.push_back({ { w }, { false }, direzione(w.angolo) });
        }
    }
    unisci_oblique(linee, parole);
    // An inclined line runs along the chord from its first piece to its last.
    for (auto& l : linee)
        if (l.obliqua) {
            Vettore const a = centro_di(parole[l.parole.front().indice]), b = centro_di(parole[l.parole.back().indice]);
            double const n = std::hypot(b.x - a.x, b.y - a.y);
            if (n > 0)
                l.dir = { (b.x - a.x) / n, (b.y - a.y) / n };
        }
    auto const solite = misure_solite(o, parole);
    std::vector<Riga> out;
    for (auto const& linea : linee) {
        Riga r;
        r.foglio = linea.parole.front().foglio;
        r.angolo = linea.parole.front().angolo;
        r.altezza = 0;
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (std::size_t k = 0; k < linea.parole.size(); ++k) {
            auto const& w = linea.parole[k];
            auto const& p = parole[w.indice];
            std::string pezzo = p.testo;
            bool attaccata = !r.testo.empty() && linea.attaccata[k];
            // A sign drawn as lines right before a number (Ø, the
            // characteristic of a frame) has no text: it is read from the ink.
            if (inchiostro && !pezzo.empty() && (std::isdigit(static_cast<unsigned char>(pezzo[0])) || pezzo[0] == '.')
                && !attaccata && !r.testo.ends_with("\u00D8"))
                pezzo = segni_davanti(inchiostro, parole, linea, k, girata(w, p.testo, solite)) + pezzo;
            r.testo += (r.testo.empty() || attaccata ? "" : " ") + pezzo;
            r.parole.push_back(w.indice);
            r.altezza = std::max(r.altezza, w.altezza());
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x + p.w), y1 = std::max(y1, p.y + p.h);
        }
        r.x = x0, r.y = y0, r.w = x1 - x0, r.h = y1 - y0;
        // Brackets drawn as arcs around a lone number: a reference dimension.
        if (inchiostro && !linea.obliqua && numero_solo(r.testo)
            && tra_parentesi(inchiostro, parole[linea.parole.front().indice], parole[linea.parole.back().indice],
                linea.dir, linea.parole.front().altezza()))
            r.testo = "(" + r.testo + ")";
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<QuotaDiTesto> quota_della_riga(std::size_t indice, std::vector<Riga> const& righe)
{
    Riga const& r = righe[indice];
    auto letta = leggi_riga(r.testo);
    if (!letta || (letta->quota["nominale"].is_number() && letta->quota["nominale"].get<double>() == 0))
        return std::nullopt;
    QuotaDiTesto out { std::move(letta->quota), { indice }, std::move(letta->altre) };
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
        if (impilate.size() == 1 && impilate[0].segnata) {
            // One deviation alone beside the nominal: the other is nought
            // ("150 h11 -0,22", "12 H12 +0,18").
            double const d = impilate[0].valore;
            quota["tol_inf"] = std::min(d, 0.0);
            quota["tol_sup"] = std::max(d, 0.0);
            quota["testo_originale"] = r.testo + " " + righe[impilate[0].riga].testo;
            out.righe.push_back(impilate[0].riga);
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
