// Internals shared by the files of norme/ and their tests: the standards'
// range tables, the ISO 286 tables, the range lookups, rounding and a small
// PCRE2 wrapper. No other folder includes this header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norme/norme.h"

namespace norme::interno {

// The dash of the standards' tables: no value for that class in that range.
inline constexpr std::optional<double> MANCA = std::nullopt;

// One range of a general-tolerance table: sizes up to `fino_a` (inclusive,
// above the previous row's bound) and the value of each class.
struct Fascia {
    double fino_a;
    std::array<std::optional<double>, 4> valori;
};

// A general-tolerance table: the class names of its columns and its rows.
struct TabellaFasce {
    std::array<std::string_view, 4> classi;
    std::span<Fascia const> fasce;
};

// Stored as 1e9 mm: a last bound never exceeded in practice.
inline constexpr double SENZA_LIMITE = 1000000000.0;

// The standards' tables keep one row per line, aligned by hand.
// clang-format off
inline constexpr Fascia FASCE_ISO2768_LIN[] = {
    { 3, { 0.05, 0.1, 0.2, MANCA } },
    { 6, { 0.05, 0.1, 0.3, 0.5 } },
    { 30, { 0.1, 0.2, 0.5, 1.0 } },
    { 120, { 0.15, 0.3, 0.8, 1.5 } },
    { 400, { 0.2, 0.5, 1.2, 2.5 } },
    { 1000, { 0.3, 0.8, 2.0, 4.0 } },
    { 2000, { 0.5, 1.2, 3.0, 6.0 } },
    { 4000, { MANCA, 2.0, 4.0, 8.0 } },
};

inline constexpr Fascia FASCE_ISO2768_RAGGI[] = {
    { 3, { 0.2, 0.2, 0.4, 0.4 } },
    { 6, { 0.5, 0.5, 1.0, 1.0 } },
    { SENZA_LIMITE, { 1.0, 1.0, 2.0, 2.0 } },
};

// Indexed by the shorter side of the angle in mm.
inline constexpr Fascia FASCE_ISO2768_ANG[] = {
    { 10, { 1.0, 1.0, 1.5, 3.0 } },
    { 50, { 0.5, 0.5, 1.0, 2.0 } },
    { 120, { 1.0 / 3, 1.0 / 3, 0.5, 1.0 } },
    { 400, { 1.0 / 6, 1.0 / 6, 0.25, 0.5 } },
    { SENZA_LIMITE, { 1.0 / 12, 1.0 / 12, 1.0 / 6, 1.0 / 3 } },
};

// Note the bound 315 where ISO 2768-1 has 400.
inline constexpr Fascia FASCE_DIN7168_LIN[] = {
    { 3, { 0.05, 0.1, 0.15, MANCA } },
    { 6, { 0.05, 0.1, 0.2, 0.5 } },
    { 30, { 0.1, 0.2, 0.5, 1.0 } },
    { 120, { 0.15, 0.3, 0.8, 1.5 } },
    { 315, { 0.2, 0.5, 1.2, 2.0 } },
    { 1000, { 0.3, 0.8, 2.0, 3.0 } },
    { 2000, { 0.5, 1.2, 3.0, 4.0 } },
    { 4000, { 0.8, 2.0, 4.0, 6.0 } },
};

inline constexpr Fascia FASCE_ISO13920_LIN[] = {
    { 30, { 1, 1, 1, 1 } },
    { 120, { 1, 2, 3, 4 } },
    { 400, { 1, 2, 4, 7 } },
    { 1000, { 2, 3, 6, 9 } },
    { 2000, { 3, 4, 8, 12 } },
    { 4000, { 4, 6, 11, 16 } },
    { 8000, { 5, 8, 14, 21 } },
    { 12000, { 6, 10, 18, 27 } },
    { 16000, { 7, 12, 21, 32 } },
    { 20000, { 8, 14, 24, 36 } },
    { SENZA_LIMITE, { 9, 16, 27, 40 } },
};

// Indexed by the shorter side of the angle in mm.
inline constexpr Fascia FASCE_ISO13920_ANG[] = {
    { 400, { 1.0 / 3, 0.75, 1.0, 1.5 } },
    { 1000, { 0.25, 0.5, 0.75, 1.25 } },
    { SENZA_LIMITE, { 1.0 / 6, 1.0 / 3, 0.5, 1.0 } },
};

inline constexpr std::array<std::string_view, 4> CLASSI_ISO2768 = { "f", "m", "c", "v" };
inline constexpr std::array<std::string_view, 4> CLASSI_DIN7168 = { "f", "m", "g", "sg" };
inline constexpr std::array<std::string_view, 4> CLASSI_ISO13920 = { "A", "B", "C", "D" };

inline constexpr TabellaFasce ISO2768_LIN { CLASSI_ISO2768, FASCE_ISO2768_LIN };
inline constexpr TabellaFasce ISO2768_RAGGI { CLASSI_ISO2768, FASCE_ISO2768_RAGGI };
inline constexpr TabellaFasce ISO2768_ANG { CLASSI_ISO2768, FASCE_ISO2768_ANG };
inline constexpr TabellaFasce DIN7168_LIN { CLASSI_DIN7168, FASCE_DIN7168_LIN };
inline constexpr TabellaFasce ISO13920_LIN { CLASSI_ISO13920, FASCE_ISO13920_LIN };
inline constexpr TabellaFasce ISO13920_ANG { CLASSI_ISO13920, FASCE_ISO13920_ANG };

// The range lookup of every general-tolerance table: the entry of `classe`
// in the first row whose bound is not exceeded by more than MARGINE, which
// may itself be empty. Nothing for a missing value, a value below `minimo`,
// a value above the last bound or a class the table does not have.
std::optional<double> cerca(TabellaFasce const& tabella, std::optional<double> valore, std::string_view classe,
    double minimo = 0.5);

// ISO 286. Upper bounds (mm, inclusive) of the size ranges of the tolerance
// grades and Δ, and of the fundamental deviations.
inline constexpr double FASCE_IT[] = { 3, 6, 10, 18, 30, 50, 80, 120, 180, 250, 315, 400, 500 };
inline constexpr double FASCE_SC[] = { 3, 6, 10, 14, 18, 24, 30, 40, 50, 65, 80, 100, 120, 140, 160, 180, 200,
    225, 250, 280, 315, 355, 400, 450, 500 };

// The index of the range of `d` in `fasce` (the first bound with d <= bound
// + MARGINE); nothing above the last bound.
std::optional<std::size_t> indice(std::span<double const> fasce, double d);

// Standard tolerance grades IT1..IT16 in µm, one value per range of FASCE_IT.
using RigaIT = std::array<double, std::size(FASCE_IT)>;
inline constexpr RigaIT IT[] = {
    { 0.8, 1, 1, 1.2, 1.5, 1.5, 2, 2.5, 3.5, 4.5, 6, 7, 8 },
    { 1.2, 1.5, 1.5, 2, 2.5, 2.5, 3, 4, 5, 7, 8, 9, 10 },
    { 2, 2.5, 2.5, 3, 4, 4, 5, 6, 8, 10, 12, 13, 15 },
    { 3, 4, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20 },
    { 4, 5, 6, 8, 9, 11, 13, 15, 18, 20, 23, 25, 27 },
    { 6, 8, 9, 11, 13, 16, 19, 22, 25, 29, 32, 36, 40 },
    { 10, 12, 15, 18, 21, 25, 30, 35, 40, 46, 52, 57, 63 },
    { 14, 18, 22, 27, 33, 39, 46, 54, 63, 72, 81, 89, 97 },
    { 25, 30, 36, 43, 52, 62, 74, 87, 100, 115, 130, 140, 155 },
    { 40, 48, 58, 70, 84, 100, 120, 140, 160, 185, 210, 230, 250 },
    { 60, 75, 90, 110, 130, 160, 190, 220, 250, 290, 320, 360, 400 },
    { 100, 120, 150, 180, 210, 250, 300, 350, 400, 460, 520, 570, 630 },
    { 140, 180, 220, 270, 330, 390, 460, 540, 630, 720, 810, 890, 970 },
    { 250, 300, 360, 430, 520, 620, 740, 870, 1000, 1150, 1300, 1400, 1550 },
    { 400, 480, 580, 700, 840, 1000, 1200, 1400, 1600, 1850, 2100, 2300, 2500 },
    { 600, 750, 900, 1100, 1300, 1600, 1900, 2200, 2500, 2900, 3200, 3600, 4000 },
};

// Fundamental deviations of shafts in µm, one row per range of FASCE_SC:
// the upper deviation es of c, d, e, f, g (h is 0 everywhere) and the lower
// deviation ei of k (grades 4 to 7), m, n, p, r, s, t, u.
inline constexpr std::string_view LETTERE_SCOSTAMENTI = "cdefgkmnprstu";
using RigaScostamenti = std::array<std::optional<double>, LETTERE_SCOSTAMENTI.size()>;
inline constexpr RigaScostamenti SCOSTAMENTI[] = {
    // c     d     e     f    g   k   m   n   p    r    s    t    u
    { -60, -20, -14, -6, -2, 0, 2, 4, 6, 10, 14, MANCA, 18 },         // up to 3
    { -70, -30, -20, -10, -4, 1, 4, 8, 12, 15, 19, MANCA, 23 },       // 3 to 6
    { -80, -40, -25, -13, -5, 1, 6, 10, 15, 19, 23, MANCA, 28 },      // 6 to 10
    { -95, -50, -32, -16, -6, 1, 7, 12, 18, 23, 28, MANCA, 33 },      // 10 to 14
    { -95, -50, -32, -16, -6, 1, 7, 12, 18, 23, 28, MANCA, 33 },      // 14 to 18
    { -110, -65, -40, -20, -7, 2, 8, 15, 22, 28, 35, MANCA, 41 },     // 18 to 24
    { -110, -65, -40, -20, -7, 2, 8, 15, 22, 28, 35, 41, 48 },        // 24 to 30
    { -120, -80, -50, -25, -9, 2, 9, 17, 26, 34, 43, 48, 60 },        // 30 to 40
    { -130, -80, -50, -25, -9, 2, 9, 17, 26, 34, 43, 54, 70 },        // 40 to 50
    { -140, -100, -60, -30, -10, 2, 11, 20, 32, 41, 53, 66, 87 },     // 50 to 65
    { -150, -100, -60, -30, -10, 2, 11, 20, 32, 43, 59, 75, 102 },    // 65 to 80
    { -170, -120, -72, -36, -12, 3, 13, 23, 37, 51, 71, 91, 124 },    // 80 to 100
    { -180, -120, -72, -36, -12, 3, 13, 23, 37, 54, 79, 104, 144 },   // 100 to 120
    { -200, -145, -85, -43, -14, 3, 15, 27, 43, 63, 92, 122, 170 },   // 120 to 140
    { -210, -145, -85, -43, -14, 3, 15, 27, 43, 65, 100, 134, 190 },  // 140 to 160
    { -230, -145, -85, -43, -14, 3, 15, 27, 43, 68, 108, 146, 210 },  // 160 to 180
    { -240, -170, -100, -50, -15, 4, 17, 31, 50, 77, 122, 166, 236 }, // 180 to 200
    { -260, -170, -100, -50, -15, 4, 17, 31, 50, 80, 130, 180, 258 }, // 200 to 225
    { -280, -170, -100, -50, -15, 4, 17, 31, 50, 84, 140, 196, 284 }, // 225 to 250
    { -300, -190, -110, -56, -17, 4, 20, 34, 56, 94, 158, 218, 315 }, // 250 to 280
    { -330, -190, -110, -56, -17, 4, 20, 34, 56, 98, 170, 240, 350 }, // 280 to 315
    { -360, -210, -125, -62, -18, 4, 21, 37, 62, 108, 190, 268, 390 }, // 315 to 355
    { -400, -210, -125, -62, -18, 4, 21, 37, 62, 114, 208, 294, 435 }, // 355 to 400
    { -440, -230, -135, -68, -20, 5, 23, 40, 68, 126, 232, 330, 490 }, // 400 to 450
    { -480, -230, -135, -68, -20, 5, 23, 40, 68, 132, 252, 360, 540 }, // 450 to 500
};

// Δ of the holes K to U in µm, one row per range of FASCE_IT, columns IT3 to
// IT8 (0 for every other grade).
using RigaDelta = std::array<double, 6>;
inline constexpr RigaDelta DELTA[] = {
    { 0, 0, 0, 0, 0, 0 },       // up to 3
    { 1, 1.5, 1, 3, 4, 6 },     // 3 to 6
    { 1, 1.5, 2, 3, 6, 7 },     // 6 to 10
    { 1, 2, 3, 3, 7, 9 },       // 10 to 18
    { 1.5, 2, 3, 4, 8, 12 },    // 18 to 30
    { 1.5, 3, 4, 5, 9, 14 },    // 30 to 50
    { 2, 3, 5, 6, 11, 16 },     // 50 to 80
    { 2, 4, 5, 7, 13, 19 },     // 80 to 120
    { 3, 4, 6, 7, 15, 23 },     // 120 to 180
    { 3, 4, 6, 9, 17, 26 },     // 180 to 250
    { 4, 4, 7, 9, 20, 29 },     // 250 to 315
    { 4, 5, 7, 11, 21, 32 },    // 315 to 400
    { 5, 5, 7, 13, 23, 34 },    // 400 to 500
};
// clang-format on

static_assert(std::size(SCOSTAMENTI) == std::size(FASCE_SC));
static_assert(std::size(DELTA) == std::size(FASCE_IT));
static_assert(std::size(IT) == 16);

// `x` rounded to `decimali` decimals on its exact binary value, exact ties
// to even; never a negative zero.
double arrotonda(double x, int decimali);

// Unicode white space (the characters of the White_Space property).
bool spazio_unicode(char32_t c);
// `testo` without the Unicode white space at both ends (invalid UTF-8 is
// left in place).
std::string_view senza_spazi(std::string_view testo);

// A compiled PCRE2 pattern in UTF and UCP mode: \s, \w and \d and case
// folding are Unicode-aware, and invalid UTF-8 in a subject never matches
// rather than failing. Shareable between threads.
class Modello {
public:
    static constexpr int MAX_GRUPPI = 10;
    // The groups of one match; [0] is the whole match. An unset group has a
    // null data().
    struct Corrispondenza {
        std::array<std::string_view, MAX_GRUPPI> gruppi {};
        bool presente(int i) const { return gruppi[static_cast<std::size_t>(i)].data() != nullptr; }
    };

    // A pattern that does not compile is a programming error: it throws
    // std::logic_error.
    explicit Modello(std::string_view schema, std::uint32_t opzioni = 0);
    ~Modello();
    Modello(Modello const&) = delete;
    Modello& operator=(Modello const&) = delete;

    // The leftmost match in `testo`; nothing when there is none.
    std::optional<Corrispondenza> cerca(std::string_view testo) const;
    // `testo` with every match replaced by `con`, left to right, like a
    // global substitution.
    std::string sostituisci(std::string_view testo, std::string_view con) const;

private:
    void* codice_;
};

} // namespace norme::interno
