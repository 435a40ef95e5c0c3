// General tolerances: the lookups of the ISO 2768-1, DIN 7168 and ISO 13920
// tables, the title-block table and the recognition of a standard in text.
#include "norme/interno.h"

#include <algorithm>
#include <cmath>

namespace norme {

// This folder's own tables and helpers.
using namespace interno;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view LUNGHEZZE[] = { "Lineare", "Diametro", "Raggio", "Smusso" };
constexpr std::string_view ANGOLARE = "Angolare";

bool e_lunghezza(std::string_view tipo)
{
    return std::find(std::begin(LUNGHEZZE), std::end(LUNGHEZZE), tipo) != std::end(LUNGHEZZE);
}

NormaGenerale const* norma_di(std::string_view codice)
{
    for (auto const& n : NORME_GENERALI) {
        if (n.codice == codice)
            return &n;
    }
    return nullptr;
}

// Which table and which minimum size serve a type under a family; nothing
// when the family has no table for it.
struct Scelta {
    TabellaFasce const* tabella;
    double minimo;
};

std::optional<Scelta> scegli_tabella(Famiglia famiglia, std::string_view tipo)
{
    if (tipo == ANGOLARE) {
        if (famiglia == Famiglia::iso2768)
            return Scelta { &ISO2768_ANG, 0.0 };
        if (famiglia == Famiglia::iso13920)
            return Scelta { &ISO13920_ANG, 0.0 };
        return std::nullopt;
    }
    if (!e_lunghezza(tipo))
        return std::nullopt;
    bool const raggio_o_smusso = tipo == "Raggio" || tipo == "Smusso";
    switch (famiglia) {
    case Famiglia::iso2768:
        return Scelta { raggio_o_smusso ? &ISO2768_RAGGI : &ISO2768_LIN, 0.5 };
    case Famiglia::din7168:
        return Scelta { &DIN7168_LIN, 0.5 };
    case Famiglia::iso13920:
        return Scelta { &ISO13920_LIN, 2.0 };
    }
    return std::nullopt;
}

// A table cell as a number: JSON numbers as they are, texts with a comma or
// a point, "±" and white space around allowed. Nothing for anything else,
// and for values that are not finite.
std::optional<double> numero_di(Json const& cella)
{
    if (cella.is_number())
        return cella.get<double>();
    if (!cella.is_string())
        return std::nullopt;
    std::string testo;
    for (std::string_view resto = cella.get_ref<std::string const&>(); !resto.empty();) {
        if (resto.starts_with("±")) {
            resto.remove_prefix(std::string_view("±").size());
            continue;
        }
        testo.push_back(resto.front());
        resto.remove_prefix(1);
    }
    return numero_decimale(testo);
}

std::optional<RigaTabella> riga_di(Json const& elemento)
{
    if (!elemento.is_array() || elemento.size() < 3)
        return std::nullopt;
    auto const da = numero_di(elemento[0]);
    auto const a = numero_di(elemento[1]);
    auto const tol = numero_di(elemento[2]);
    if (!da || !a || !tol)
        return std::nullopt;
    if (!(0 <= *da && *da<*a&& * tol> 0))
        return std::nullopt;
    return RigaTabella { *da, *a, *tol };
}

// The three recognition patterns. A separator is white space, at most one
// hyphen, white space or colon, white space; (?!\w) is the word end.
constexpr std::string_view SEPARATORE = R"(\s*[-\s:]?\s*)";

Modello const& modello_iso2768()
{
    static Modello const m(
        std::string(R"((?:2768|22768)(?:\s*-\s*1)?)") + std::string(SEPARATORE) + R"(([fmcvFMCV])[hklHKL]?(?!\w))");
    return m;
}

// Alternatives in the order tried; the class of each group follows.
constexpr std::string_view CLASSI_DIN_ALTERNATIVE[] = { "sg", "f", "m", "g", "f", "m", "g", "sg" };

Modello const& modello_din7168()
{
    static Modello const m(std::string("7168") + std::string(SEPARATORE)
        + R"((?i:(sg)|(f)|(m)|(g)|(fein)|(mittel)|(grob)|(sehr\s*grob))(?!\w))");
    return m;
}

Modello const& modello_iso13920()
{
    static Modello const m(std::string("13920") + std::string(SEPARATORE) + R"(([A-Da-d])[E-He-h]?(?!\w))");
    return m;
}

// The code of NORME_GENERALI made of a family prefix and a class.
std::optional<std::string_view> codice_di(std::string_view prefisso, std::string_view classe)
{
    for (auto const& n : NORME_GENERALI) {
        if (n.codice.starts_with(prefisso) && n.codice.substr(prefisso.size()) == classe)
            return n.codice;
    }
    return std::nullopt;
}

std::string senza_lineette_lunghe(std::string_view testo)
{
    constexpr std::string_view LINEETTE[] = { "\u2013", "\u2014" };
    std::string uscita;
    uscita.reserve(testo.size());
    while (!testo.empty()) {
        bool const lineetta = testo.starts_with(LINEETTE[0]) || testo.starts_with(LINEETTE[1]);
        uscita.push_back(lineetta ? '-' : testo.front());
        testo.remove_prefix(lineetta ? LINEETTE[0].size() : 1);
    }
    return uscita;
}

char minuscola(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char maiuscola(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::optional<double> interno::cerca(
    TabellaFasce const& tabella, std::optional<double> valore, std::string_view classe, double minimo)
{
    if (!valore || !(*valore >= minimo))
        return std::nullopt;
    auto const colonna = std::find(tabella.classi.begin(), tabella.classi.end(), classe);
    if (colonna == tabella.classi.end())
        return std::nullopt;
    auto const c = static_cast<std::size_t>(colonna - tabella.classi.begin());
    for (auto const& fascia : tabella.fasce) {
        if (*valore <= fascia.fino_a + MARGINE)
            return fascia.valori[c];
    }
    return std::nullopt;
}

std::optional<Tolleranza> tolleranza_generale(
    std::string_view norma, std::string_view tipo, std::optional<double> nominale, std::optional<double> lato)
{
    auto const* n = norma_di(norma);
    if (!n || !nominale)
        return std::nullopt;
    auto const scelta = scegli_tabella(n->famiglia, tipo);
    if (!scelta)
        return std::nullopt;
    // The nominal angle never selects the range: the shorter side does, and
    // without one the first, widest range is used.
    double const valore = tipo == ANGOLARE ? (lato && *lato != 0 ? *lato : 0.5) : std::fabs(*nominale);
    auto const t = cerca(*scelta->tabella, valore, n->classe, scelta->minimo);
    if (!t)
        return std::nullopt;
    double const arrotondata = arrotonda(*t, 6);
    return Tolleranza { -arrotondata, arrotondata };
}

std::optional<Tolleranza> tolleranza_tabella(
    std::span<RigaTabella const> tabella, std::string_view tipo, std::optional<double> nominale)
{
    if (tabella.empty() || !nominale || !e_lunghezza(tipo))
        return std::nullopt;
    double const d = std::fabs(*nominale);
    double const primo = tabella.front().da_mm;
    for (auto const& riga : tabella) {
        bool const sopra = d > riga.da_mm || (d == riga.da_mm && riga.da_mm == primo);
        if (d <= riga.a_mm + MARGINE && sopra)
            return Tolleranza { -riga.tol_mm, riga.tol_mm };
    }
    return std::nullopt;
}

std::optional<Tabella> pulisci_tabella(Json const& righe)
{
    if (!righe.is_array() || righe.empty())
        return std::nullopt;
    Tabella tabella;
    for (auto const& elemento : righe) {
        if (auto riga = riga_di(elemento))
            tabella.push_back(*riga);
    }
    if (tabella.empty())
        return std::nullopt;
    std::stable_sort(
        tabella.begin(), tabella.end(), [](RigaTabella const& a, RigaTabella const& b) { return a.da_mm < b.da_mm; });
    return tabella;
}

std::optional<std::string_view> riconosci_norma(std::string_view testo)
{
    if (testo.empty())
        return std::nullopt;
    std::string const t = senza_lineette_lunghe(testo);
    if (auto m = modello_iso2768().cerca(t))
        return codice_di("ISO2768-", std::string(1, minuscola(m->gruppi[1].front())));
    if (auto m = modello_din7168().cerca(t)) {
        for (int g = 1; g <= static_cast<int>(std::size(CLASSI_DIN_ALTERNATIVE)); ++g) {
            if (m->presente(g))
                return codice_di("DIN7168-", CLASSI_DIN_ALTERNATIVE[g - 1]);
        }
    }
    if (auto m = modello_iso13920().cerca(t))
        return codice_di("ISO13920-", std::string(1, maiuscola(m->gruppi[1].front())));
    return std::nullopt;
}

std::string_view nome_norma(std::string_view codice)
{
    if (codice == CARTIGLIO)
        return NOME_CARTIGLIO;
    auto const* n = norma_di(codice);
    return n ? n->nome : std::string_view();
}

} // namespace norme
