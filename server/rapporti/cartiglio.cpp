// The drawing's identity read from its title block: drawing number,
// revision, part name and material. Among the words of the text layer the
// labels of a title block ("DRAWING NO.", "MATERIALE", "REV." ...) are found
// and each takes the text written beside it or just under it; the user
// checks and completes the proposals in the report tab.

#include <algorithm>
#include <cctype>
#include <cmath>

#include "server/disegni/disegni.h"
#include "server/lavori/lavori.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/rapporti.h"

namespace rapporti {

namespace {

// The labels of each field, written as normalise() leaves them.
struct Campo {
    char const* chiave;
    std::vector<std::string> etichette;
};
Campo const CAMPI[] = {
    { "numero_disegno",
        { "DRAWING NO", "DRAWING NUMBER", "DWG NO", "DRG NO", "N DISEGNO", "NUMERO DISEGNO", "DISEGNO N",
            "ZEICHNUNGSNUMMER", "ZEICHNUNGS NR" } },
    { "revisione", { "REV", "REVISION", "REVISIONE", "REV LEVEL", "INDICE", "AENDERUNG" } },
    { "nome_parte", { "PART NAME", "TITLE", "DENOMINAZIONE", "DESCRIZIONE", "DESCRIPTION", "BENENNUNG" } },
    { "materiale", { "MATERIAL", "MATERIALE", "MATERIALS", "WERKSTOFF" } },
};

// Words joined along a line: a gap wider than this many letter heights
// starts another phrase.
constexpr double SPAZIO_FRASE = 1.0;
// How far beside (letter heights) or under a label its value may be.
constexpr double DISTANZA_DESTRA = 4.0;
constexpr double DISTANZA_SOTTO = 2.5;

struct Frase {
    std::string testo;
    int foglio = 1;
    double x0, y0, x1, y1; // pixels of the job image
    double alto() const { return y1 - y0; }
};

// Upper case, without points, colons and degree signs, blanks collapsed.
std::string normalizza(std::string const& t)
{
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        bool const separatore = c == '.' || c == ':' || c == ' ' || c == '_' || c == '/';
        // ° (C2 B0) and º (C2 BA) are dropped with their lead byte.
        if (c == 0xC2 && i + 1 < t.size()
            && (static_cast<unsigned char>(t[i + 1]) == 0xB0 || static_cast<unsigned char>(t[i + 1]) == 0xBA)) {
            ++i;
            continue;
        }
        if (separatore) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
            continue;
        }
        out += static_cast<char>(std::toupper(c));
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::vector<Frase> frasi(Json const& parole, double W, double H)
{
    std::vector<Frase> p;
    for (auto const& w : parole) {
        if (!w.is_object() || !w.value("testo", Json()).is_string() || w.value("angolo", 0) != 0)
            continue;
        double const x = w.value("x_rel", 0.0) * W, y = w.value("y_rel", 0.0) * H;
        p.push_back({ w["testo"].get<std::string>(), w.value("foglio", 1), x, y, x + w.value("w_rel", 0.0) * W,
            y + w.value("h_rel", 0.0) * H });
    }
    std::sort(p.begin(), p.end(), [](Frase const& a, Frase const& b) {
        if (a.foglio != b.foglio)
            return a.foglio < b.foglio;
        double const ca = (a.y0 + a.y1) / 2, cb = (b.y0 + b.y1) / 2;
        if (std::fabs(ca - cb) > std::min(a.alto(), b.alto()) / 2)
            return ca < cb;
        return a.x0 < b.x0;
    });
    std::vector<Frase> out;
    for (auto const& w : p) {
        if (!out.empty()) {
            Frase& f = out.back();
            double const h = std::max(f.alto(), w.alto());
            bool const stessa_riga = f.foglio == w.foglio && std::fabs((f.y0 + f.y1) / 2 - (w.y0 + w.y1) / 2) < h / 2;
            if (stessa_riga && w.x0 >= f.x1 - h && w.x0 - f.x1 < SPAZIO_FRASE * h) {
                f.testo += " " + w.testo;
                f.x1 = std::max(f.x1, w.x1);
                f.y0 = std::min(f.y0, w.y0);
                f.y1 = std::max(f.y1, w.y1);
                continue;
            }
        }
        out.push_back(w);
    }
    return out;
}

// The label a phrase is, or starts with: its field and the text after it.
struct Etichetta {
    std::size_t campo;
    std::string resto;
};
std::optional<Etichetta> etichetta_di(std::string const& testo)
{
    std::string const n = normalizza(testo);
    for (std::size_t c = 0; c < std::size(CAMPI); ++c)
        for (auto const& e : CAMPI[c].etichette) {
            if (n == e)
                return Etichetta { c, "" };
            if (n.starts_with(e + " ")) {
                // The text after the label as written: skip as many
                // non-blank characters as the label has letters.
                std::size_t da = 0, lettere = 0;
                std::size_t const quante = std::count_if(e.begin(), e.end(), [](char x) { return x != ' '; });
                while (da < testo.size() && lettere < quante) {
                    unsigned char const x = static_cast<unsigned char>(testo[da]);
                    if (std::isalnum(x))
                        ++lettere;
                    ++da;
                }
                std::string resto = testo.substr(da);
                auto const inizio = resto.find_first_not_of(" .:°");
                return Etichetta { c, inizio == std::string::npos ? "" : resto.substr(inizio) };
            }
        }
    return std::nullopt;
}

// The value of a label: the nearest phrase that is no label, beside it on
// its line or just under it.
std::string valore_di(Frase const& l, std::vector<Frase> const& tutte)
{
    double const h = l.alto();
    double migliore = HUGE_VAL;
    std::string valore;
    for (auto const& f : tutte) {
        if (&f == &l || f.foglio != l.foglio || etichetta_di(f.testo))
            continue;
        double d = HUGE_VAL;
        bool const stessa_riga = std::min(f.y1, l.y1) - std::max(f.y0, l.y0) > 0.5 * std::min(f.alto(), h);
        if (stessa_riga && f.x0 >= l.x1 && f.x0 - l.x1 < DISTANZA_DESTRA * h)
            d = f.x0 - l.x1;
        // Under it: starting within a few letter heights and overlapping the
        // label's own width (a neighbouring cell's text does not).
        bool const sotto = f.y0 >= l.y1 - 0.2 * h && f.y0 - l.y1 < DISTANZA_SOTTO * h && f.x1 > l.x0 + 0.2 * h
            && f.x0 < l.x1 - 0.2 * h;
        if (sotto)
            d = std::min(d, f.y0 - l.y1);
        if (d < migliore) {
            migliore = d;
            valore = f.testo;
        }
    }
    return valore;
}

} // namespace

Json identita_dal_cartiglio(Json const& lavoro, Json const& parole)
{
    double const W = lavoro.value("width", 0.0), H = lavoro.value("height", 0.0);
    Json out = Json::object();
    for (auto const& c : CAMPI)
        out[c.chiave] = "";
    if (W <= 0 || H <= 0 || !parole.is_array())
        return out;
    auto const tutte = frasi(parole, W, H);
    // Per field, the label lowest on the drawing: title blocks sit at the
    // foot of the sheet, revision tables and notes above them.
    std::vector<Frase const*> scelte(std::size(CAMPI), nullptr);
    std::vector<std::string> resti(std::size(CAMPI));
    for (auto const& f : tutte) {
        auto const e = etichetta_di(f.testo);
        if (!e)
            continue;
        Frase const*& s = scelte[e->campo];
        if (!s || f.foglio < s->foglio || (f.foglio == s->foglio && f.y0 > s->y0)) {
            s = &f;
            resti[e->campo] = e->resto;
        }
    }
    for (std::size_t c = 0; c < std::size(CAMPI); ++c)
        if (scelte[c])
            out[CAMPI[c].chiave] = !resti[c].empty() ? resti[c] : valore_di(*scelte[c], tutte);
    return out;
}

http::Risposta api_cartiglio(http::Richiesta const& richiesta)
{
    std::string const id = richiesta.parametro("lavoro_id");
    auto lavoro = lavori::con_lavoro(id, [](Json const& l) {
        return Json { { "width", l.value("width", Json(0)) }, { "height", l.value("height", Json(0)) } };
    });
    if (!lavoro)
        return http::errore(lavoro.errore());
    return http::json(identita_dal_cartiglio(*lavoro, disegni::testo_del_lavoro(id)));
}

} // namespace rapporti
