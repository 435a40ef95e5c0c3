// The tolerance standards: general tolerances (ISO 2768-1, DIN 7168,
// ISO 13920 and a drawing's own title-block table), the recognition of a
// standard's name in text read from a drawing, and the ISO 286 limit
// deviations of a fit designation. Pure functions over constant tables: no
// state, no input or output, nothing here fails. Lengths are in millimetres,
// angles in decimal degrees; "nothing" (an empty optional) means that the
// standards give no value.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norme {

// Sizes and values compared against table bounds and limits allow this much.
inline constexpr double MARGINE = 1e-9;

// A tolerance as the pair of signed deviations from the nominal.
struct Tolleranza {
    double tol_inf = 0.0;
    double tol_sup = 0.0;
    bool operator==(Tolleranza const&) const = default;
};

enum class Famiglia { iso2768, din7168, iso13920 };

// One general-tolerance standard: its code, the name printed for people, the
// family of tables it uses and its class within the family.
struct NormaGenerale {
    std::string_view codice;
    std::string_view nome;
    Famiglia famiglia;
    std::string_view classe;
};

inline constexpr NormaGenerale NORME_GENERALI[] = {
    { "ISO2768-f", "ISO 2768-f", Famiglia::iso2768, "f" },
    { "ISO2768-m", "ISO 2768-m", Famiglia::iso2768, "m" },
    { "ISO2768-c", "ISO 2768-c", Famiglia::iso2768, "c" },
    { "ISO2768-v", "ISO 2768-v", Famiglia::iso2768, "v" },
    { "DIN7168-f", "DIN 7168-f", Famiglia::din7168, "f" },
    { "DIN7168-m", "DIN 7168-m", Famiglia::din7168, "m" },
    { "DIN7168-g", "DIN 7168-g", Famiglia::din7168, "g" },
    { "DIN7168-sg", "DIN 7168-sg", Famiglia::din7168, "sg" },
    { "ISO13920-A", "ISO 13920-A", Famiglia::iso13920, "A" },
    { "ISO13920-B", "ISO 13920-B", Famiglia::iso13920, "B" },
    { "ISO13920-C", "ISO 13920-C", Famiglia::iso13920, "C" },
    { "ISO13920-D", "ISO 13920-D", Famiglia::iso13920, "D" },
};

// The code that means "the job's own title-block table"; not a member of
// NORME_GENERALI.
inline constexpr std::string_view CARTIGLIO = "CARTIGLIO";
inline constexpr std::string_view NOME_CARTIGLIO = "Tabella a cartiglio";

// The standards as the interface offers them, in groups.
struct VoceElenco {
    std::string_view codice;
    std::string_view nome;
};
struct GruppoElenco {
    std::string_view gruppo;
    std::array<VoceElenco, 4> norme;
};

inline constexpr GruppoElenco ELENCO_NORME[] = {
    { "ISO 2768-1 (lavorazioni meccaniche)",
        { {
            { "ISO2768-f", "ISO 2768-f  fine" },
            { "ISO2768-m", "ISO 2768-m  media" },
            { "ISO2768-c", "ISO 2768-c  grossolana" },
            { "ISO2768-v", "ISO 2768-v  molto grossolana" },
        } } },
    { "DIN 7168 (disegni vecchi)",
        { {
            { "DIN7168-f", "DIN 7168-f  fein" },
            { "DIN7168-m", "DIN 7168-m  mittel" },
            { "DIN7168-g", "DIN 7168-g  grob" },
            { "DIN7168-sg", "DIN 7168-sg  sehr grob" },
        } } },
    { "ISO 13920 (carpenteria saldata)",
        { {
            { "ISO13920-A", "ISO 13920-A" },
            { "ISO13920-B", "ISO 13920-B" },
            { "ISO13920-C", "ISO 13920-C" },
            { "ISO13920-D", "ISO 13920-D" },
        } } },
};

// One row of a title-block table: sizes above `da_mm` (the first row's
// included) up to `a_mm` included take ±`tol_mm`.
struct RigaTabella {
    double da_mm = 0.0;
    double a_mm = 0.0;
    double tol_mm = 0.0;
    bool operator==(RigaTabella const&) const = default;
};
using Tabella = std::vector<RigaTabella>;

// A starting point offered to the user who types a title-block table.
inline constexpr RigaTabella TABELLA_ESEMPIO[] = {
    { 0.5, 6, 0.1 },
    { 6, 30, 0.2 },
    { 30, 120, 0.3 },
    { 120, 400, 0.5 },
    { 400, 1000, 0.8 },
    { 1000, 2000, 1.2 },
    { 2000, 4000, 2.0 },
};

// The fit search pattern (PCRE2 syntax, compiled in UTF and UCP mode): a
// digit, optional white space, the captured letters (JS, js or one of the
// letters of the covered fits) and the captured one or two digits of the
// grade, not followed by another digit, a point or a comma.
inline constexpr std::string_view RE_ACCOPPIAMENTO
    = R"([0-9]\s*(JS|js|[CDEFGHKMNPRSTUcdefghkmnprstu])([0-9]{1,2})(?![0-9.,]))";

// The symmetric general tolerance (-t, +t) of a dimension of type `tipo`
// ("Lineare", "Diametro", "Raggio", "Smusso", "Angolare") under the standard
// `norma` (a code of NORME_GENERALI). The sign of the nominal is ignored.
// `lato` is the shorter side of an angle in mm. Nothing for an unknown code,
// another type, a missing nominal or a size the standard does not cover.
std::optional<Tolleranza> tolleranza_generale(std::string_view norma, std::string_view tipo,
    std::optional<double> nominale, std::optional<double> lato = std::nullopt);

// (-tol, +tol) of the row of a title-block table that covers the nominal's
// size, for lengths only; nothing for an empty table, an angle or another
// type, a missing nominal, or a size no row covers.
std::optional<Tolleranza> tolleranza_tabella(
    std::span<RigaTabella const> tabella, std::string_view tipo, std::optional<double> nominale);

// A valid title-block table made of the acceptable rows of `righe` (any
// value from the model or the browser: rows of numbers or of texts such as
// "±0,1"), sorted by their lower bound; nothing when no row is acceptable.
std::optional<Tabella> pulisci_tabella(nlohmann::ordered_json const& righe);

// The code of NORME_GENERALI named in free text ("ISO 2768-mK",
// "DIN 7168 sehr grob", "ISO 13920-BE"), ISO 2768 first, then DIN 7168, then
// ISO 13920; nothing when the text names none with a class.
std::optional<std::string_view> riconosci_norma(std::string_view testo);

// A decimal number as a person types it: a comma or a point as the decimal
// mark, an optional sign, white space around allowed ("  -12,5 "). Nothing
// for any other text and for values that are not finite.
std::optional<double> numero_decimale(std::string_view testo);

// The name printed for a standard code: NOME_CARTIGLIO for CARTIGLIO, the
// display name for a code of NORME_GENERALI, the empty text otherwise.
std::string_view nome_norma(std::string_view codice);

// The ISO 286 limit deviations (lower, upper) in mm, to 4 decimals, of the
// fit designation `sigla` ("H7", "g6", "js6", "JS7", white space around
// allowed) at the nominal size (its sign ignored). Nothing for a designation
// outside the covered letters and grades 1 to 16, a size not above 0 or
// above 500 mm, or a missing nominal.
std::optional<Tolleranza> tolleranza_iso286(std::optional<double> nominale, std::string_view sigla);

// The fit designation written in a dimension's text ("Ø20 H7/g6" gives
// "H7"), letters and digits exactly as written; thread sizes (M10), radii
// (R5) and roughness marks (Ra, Rz) are not taken for fits. Nothing when the
// text holds none. The designation is not checked against the tables.
std::optional<std::string> trova_accoppiamento(std::string_view testo);

} // namespace norme
