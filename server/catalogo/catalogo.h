// What several folders share about the things a drawing is read for: the
// catalogue of dimension types (with the groups that have no nominal value
// and the types a general standard covers) and the table of AI providers
// with their models. Constant tables only, so that the folders that judge,
// tolerance, configure and read can all include it without including one
// another.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace catalogo {

// ---- dimension types ----

// One kind of callout: its group, its name (the `tipo` of a dimension) and
// the description that goes into the prompt.
struct Tipo {
    std::string_view gruppo;
    std::string_view nome;
    std::string_view descrizione;
};

// The catalogue in its binding order: groups, and types within each group.
inline constexpr Tipo TIPI[] = {
    { "Dimensioni", "Lineare", "quote lineari (lunghezze, larghezze, spessori, interassi)" },
    { "Dimensioni", "Diametro", "diametri (simbolo \u00D8)" },
    { "Dimensioni", "Raggio", "raggi (R)" },
    { "Dimensioni", "Angolare", "quote angolari" },
    { "Dimensioni", "Filettatura", "filettature (es. M10, M10x1,5, G1/4)" },
    { "Dimensioni", "Smusso", "smussi (es. 1x45\u00B0)" },
    { "Finitura", "Rugosit\u00E0", "rugosit\u00E0 superficiale (Ra, Rz, simboli di finitura \u221A)" },
    { "Tolleranze geometriche", "Planarit\u00E0", "planarit\u00E0 (\u23E5)" },
    { "Tolleranze geometriche", "Rettilineit\u00E0", "rettilineit\u00E0 (\u2014)" },
    { "Tolleranze geometriche", "Circolarit\u00E0", "circolarit\u00E0 / rotondit\u00E0 (\u25CB)" },
    { "Tolleranze geometriche", "Cilindricit\u00E0", "cilindricit\u00E0 (\u232D)" },
    { "Tolleranze geometriche", "Profilo", "profilo di linea o superficie (\u2312, \u2313)" },
    { "Tolleranze geometriche", "Parallelismo", "parallelismo (\u2225)" },
    { "Tolleranze geometriche", "Perpendicolarit\u00E0", "perpendicolarit\u00E0 (\u27C2)" },
    { "Tolleranze geometriche", "Inclinazione", "inclinazione (\u2220 nel riquadro di tolleranza)" },
    { "Tolleranze geometriche", "Concentricit\u00E0", "concentricit\u00E0 / coassialit\u00E0 (\u25CE)" },
    { "Tolleranze geometriche", "Simmetria", "simmetria (\u232F)" },
    { "Tolleranze geometriche", "Posizione", "posizione (\u2316)" },
    { "Tolleranze geometriche", "Oscillazione", "oscillazione / runout (\u2197, \u2330)" },
};

inline constexpr std::size_t N_TIPI = std::size(TIPI);

// The 19 type names in catalogue order.
inline constexpr std::array<std::string_view, N_TIPI> TUTTI_I_TIPI = [] {
    std::array<std::string_view, N_TIPI> nomi {};
    for (std::size_t i = 0; i < N_TIPI; ++i)
        nomi[i] = TIPI[i].nome;
    return nomi;
}();

// The groups whose types have no nominal value: their only limit is the
// largest admitted value, in `tol_sup`.
inline constexpr std::string_view GRUPPI_SENZA_NOMINALE[] = { "Finitura", "Tolleranze geometriche" };

// Whether the type (compared exactly) belongs to TIPI_SENZA_NOMINALE.
constexpr bool senza_nominale(std::string_view tipo)
{
    for (auto const& t : TIPI)
        if (t.nome == tipo)
            for (auto g : GRUPPI_SENZA_NOMINALE)
                if (t.gruppo == g)
                    return true;
    return false;
}

// The 13 types of roughness and geometric tolerances, in catalogue order.
inline constexpr auto TIPI_SENZA_NOMINALE = [] {
    std::array<std::string_view, 13> nomi {};
    std::size_t n = 0;
    for (auto const& t : TIPI)
        if (senza_nominale(t.nome))
            nomi[n++] = t.nome;
    return nomi;
}();

// The types that can take a tolerance from a standard.
inline constexpr std::string_view TIPI_CON_NORMA[] = { "Raggio", "Smusso", "Lineare", "Angolare", "Diametro" };

// Whether `nome` is exactly a catalogue type name.
constexpr bool tipo_valido(std::string_view nome)
{
    for (auto const& t : TIPI)
        if (t.nome == nome)
            return true;
    return false;
}

// ---- AI providers ----

// A provider (its id is what the settings store) and the model used with it.
struct Provider {
    std::string_view id;
    std::string_view modello;
};

// The providers, in the order in which they are tried after the chosen one;
// their ids are the valid ones. The clients that call them live in
// server/lettura, in a table of the same ids in the same order.
inline constexpr Provider PROVIDER[] = {
    { "anthropic", "claude-sonnet-4-6" },
    { "google", "gemini-flash-latest" },
};

// The model id of a provider; nothing for a name that is not a provider.
constexpr std::optional<std::string_view> modello_di(std::string_view provider)
{
    for (auto const& p : PROVIDER)
        if (p.id == provider)
            return p.modello;
    return std::nullopt;
}

} // namespace catalogo
