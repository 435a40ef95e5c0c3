/*
 * Checks the ISO 286 limit deviations, the search for a fit designation in drawing text, and the
 * lookup that turns a size into a range index. Rows of size, designation and expected pair go
 * through one helper, which calls tolleranza_iso286 and compares the result exactly. A separate
 * set of handbook rows is in µm with the upper deviation first, so those values are scaled and
 * rounded before they are compared. The helpers are pure and the tables constant, so the tests
 * share no changing state and need no order.
 */
#include "norme/norme.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "norme/interno.h"

namespace norme {

// Readable failures: the pair, not its bytes.
inline void PrintTo(Tolleranza const& t, std::ostream* os)
{
    *os << "(" << t.tol_inf << ", " << t.tol_sup << ")";
}

} // namespace norme

namespace {

using norme::Tolleranza;

// The expected result where the standard gives no value. It is an empty optional, which is not
// equal to the valid pair (0, 0).
constexpr auto NULLA = std::optional<Tolleranza>();

// Takes the lower deviation first, in the order of Tolleranza's fields: g6 at 20 mm is t(-0.02,
// -0.007). The result is an optional so that it can stand in the same column of a case row as
// NULLA.
std::optional<Tolleranza> t(double inf, double sup)
{
    return Tolleranza { inf, sup };
}

std::string mostra(std::optional<Tolleranza> const& x)
{
    // The fields may be read only when a pair is present; reading through an empty optional is
    // undefined behaviour.
    if (!x)
        return "nulla";
    // std::to_string prints six decimals, enough to show in full a deviation rounded to four:
    // -0.0065 appears as -0.006500.
    return "(" + std::to_string(x->tol_inf) + ", " + std::to_string(x->tol_sup) + ")";
}

// The size is optional so that a row can also pass a missing nominal. The designation is a view,
// which stays valid because the rows are filled from string literals.
struct Caso {
    std::optional<double> nominale;
    std::string_view sigla;
    std::optional<Tolleranza> atteso;
};

// Takes a span so that each test can pass its own array, whatever its length. The check inside
// does not stop the loop, so one wrong row does not hide the rows after it.
void verifica(std::span<Caso const> casi)
{
    for (auto const& c : casi) {
        auto const r = norme::tolleranza_iso286(c.nominale, c.sigla);
        // The doubles are compared with ==, without a tolerance. This relies on results being
        // rounded to 4 decimals and on the expected values being written with no more than 4. In
        // the message a size of -1 stands for a missing nominal.
        EXPECT_EQ(r, c.atteso) << c.sigla << " a " << c.nominale.value_or(-1) << " mm -> " << mostra(r);
    }
}

// Hole rows can be worked out from the shaft rows by ES = -ei + Δ, where Δ is the IT value of the
// grade less that of the grade below. For K7, k6 starts at 2 µm and Δ is 21 - 13 = 8, so ES = -2 +
// 8 = 6 and EI = 6 - 21 = -15. P9 gets no Δ: ES stays at -22 and EI is -22 - 52 = -74.
TEST(Iso286, ForiEAlberiA20mm)
{
    // The JS rows show where halves are dropped: JS7 is 21 / 2 = 10.5, taken as 10, and JS8 is 33
    // / 2 = 16.5, taken as 16, while js6 keeps 13 / 2 = 6.5. K3 uses Δ too: IT3 is 4 and IT2 is
    // 2.5, so ES is 1.5 and EI is 1.5 - 4 = -2.5.
    const Caso casi[] = {
        { 20, "H7", t(0.0, 0.021) },
        { 20, "H6", t(0.0, 0.013) },
        { 20, "F7", t(0.02, 0.041) },
        { 20, "G7", t(0.007, 0.028) },
        { 20, "C11", t(0.11, 0.24) },
        { 20, "g6", t(-0.02, -0.007) },
        { 20, "f7", t(-0.041, -0.02) },
        { 20, "e8", t(-0.073, -0.04) },
        { 20, "d9", t(-0.117, -0.065) },
        { 20, "h11", t(-0.13, 0.0) },
        { 20, "k6", t(0.002, 0.015) },
        { 20, "k8", t(0.0, 0.033) },
        { 20, "k3", t(0.0, 0.004) },
        { 20, "m6", t(0.008, 0.021) },
        { 20, "n6", t(0.015, 0.028) },
        { 20, "p6", t(0.022, 0.035) },
        { 20, "r6", t(0.028, 0.041) },
        { 20, "s6", t(0.035, 0.048) },
        { 20, "u6", t(0.041, 0.054) },
        { 20, "js6", t(-0.0065, 0.0065) },
        { 20, "js9", t(-0.026, 0.026) },
        { 20, "JS7", t(-0.01, 0.01) }, // IT7 = 21 is odd
        { 20, "JS8", t(-0.016, 0.016) },
        { 20, "K7", t(-0.015, 0.006) },
        { 20, "K8", t(-0.023, 0.01) },
        { 20, "K3", t(-0.0025, 0.0015) },
        { 20, "K9", NULLA },
        { 2, "K6", t(-0.006, 0.0) },
        { 20, "M7", t(-0.021, 0.0) },
        { 20, "M8", t(-0.029, 0.004) },
        { 20, "M9", t(-0.06, -0.008) },
        { 20, "N7", t(-0.028, -0.007) },
        { 20, "N9", t(-0.052, 0.0) },
        { 20, "P7", t(-0.035, -0.014) },
        { 20, "P9", t(-0.074, -0.022) },
        { 20, "S7", t(-0.048, -0.027) },
        { 20, "U7", t(-0.054, -0.033) },
    };
    verifica(casi);
}

// A size on an upper bound belongs to the range below it, and MARGINE stretches that bound:
// 3.0000000005 is only 5e-10 above 3 and keeps the 10 µm of IT7, while 3.01 moves on to 12 µm. The
// end of the tables at 500 mm is stricter, and the same small excess gives nothing there. Zero
// also gives nothing, but -20 counts as 20.
TEST(Iso286, FasceELimiti)
{
    // The grade decides whether Δ is added. N8 gets it, 33 - 21 = 12, so ES = -15 + 12 = -3. P8
    // does not, so ES stays at -22 and EI is -22 - 33 = -55. For K4, Δ is 6 - 4 = 2, which cancels
    // the 2 µm of k and leaves ES at 0.
    const Caso casi[] = {
        { 20, "t6", NULLA }, // t has no value below 24 mm
        { 25, "t6", t(0.041, 0.054) },
        { 24, "T7", NULLA }, // 24 is in the range up to 24
        { 24.5, "T7", t(-0.054, -0.033) },
        { 3, "H7", t(0.0, 0.01) },
        { 3.0000000005, "H7", t(0.0, 0.01) },
        { 3.01, "H7", t(0.0, 0.012) },
        { 100, "H7", t(0.0, 0.035) },
        { 100, "g6", t(-0.034, -0.012) },
        { 500, "h7", t(-0.063, 0.0) },
        { 500.0000000005, "h7", NULLA }, // above 500 strictly, no margin
        { 0, "H7", NULLA },
        { -20, "H7", t(0.0, 0.021) },
        { std::nullopt, "H7", NULLA },
        { 0.001, "H16", t(0.0, 0.6) },
        { 20, "h1", t(-0.0015, 0.0) },
        { 20, "H16", t(0.0, 1.3) },
        // grades of K and N above 8, and of P to U above 7
        { 20, "N8", t(-0.036, -0.003) },
        { 20, "N10", t(-0.084, 0.0) },
        { 20, "P8", t(-0.055, -0.022) },
        { 20, "K4", t(-0.006, 0.0) },
        { 20, "K2", t(-0.0025, 0.0) },
        // js of odd whole IT values outside grades 7 to 11 keep the half
        { 20, "js5", t(-0.0045, 0.0045) },
        { 20, "js13", t(-0.165, 0.165) },
        { 20, "JS11", t(-0.065, 0.065) },
        { 4, "js1", t(-0.0005, 0.0005) },
    };
    verifica(casi);
}

// Apart from white space around it, the whole text must be one designation. "H7/g6" is therefore
// refused here, although trova_accoppiamento takes "H7" from a dimension text that contains it.
// Upper case means a hole and lower case a shaft, so the mixed "Js7" and "jS7" are refused as
// well.
TEST(Iso286, SigleAccettateERifiutate)
{
    // The grade is read as a number of one or two digits: "H07" is grade 7, "H0" and "H17" fall
    // outside 1 to 16, and "H123" has a digit too many. The letters a, B, J and v are well formed
    // but not among the covered ones.
    const Caso casi[] = {
        { 20, " H7 ", t(0.0, 0.021) },
        { 20, "\tH7\n", t(0.0, 0.021) },
        { 20, "H07", t(0.0, 0.021) },
        { 20, "H0", NULLA },
        { 20, "H17", NULLA },
        { 20, "H123", NULLA },
        { 20, "a11", NULLA },
        { 20, "B11", NULLA },
        { 20, "Js7", NULLA },
        { 20, "jS7", NULLA },
        { 20, "J7", NULLA },
        { 20, "v7", NULLA },
        { 20, "H 7", NULLA },
        { 20, "H7/g6", NULLA },
        { 20, "HH7", NULLA },
        { 20, "7", NULLA },
        { 20, "", NULLA },
        { 20, "Ø20 H7", NULLA },
    };
    verifica(casi);
}

// Limit deviations as printed in the ISO 286-2 tables of engineering
// handbooks, in µm (upper, lower as printed there), one size inside each of
// several ranges from 3 to 500 mm. They were typed from the handbook tables,
// not derived from the tables above.
struct Pubblicato {
    double nominale;
    std::string_view sigla;
    // Upper comes before lower here, the reverse of Tolleranza, and both are in µm. Moving a row
    // into a Tolleranza takes a swap as well as a division by 1000.
    double superiore_um;
    double inferiore_um;
};

// The published rows, packed by size range as printed.
// clang-format off
constexpr Pubblicato PUBBLICATI[] = {
    // 3 to 6 mm
    { 4, "H6", 8, 0 }, { 4, "H7", 12, 0 }, { 4, "H8", 18, 0 }, { 4, "H9", 30, 0 }, { 4, "H10", 48, 0 },
    { 4, "H11", 75, 0 }, { 4, "F7", 22, 10 }, { 4, "G7", 16, 4 }, { 4, "K7", 3, -9 }, { 4, "M7", 0, -12 },
    { 4, "N7", -4, -16 }, { 4, "P7", -8, -20 }, { 4, "S7", -15, -27 }, { 4, "g6", -4, -12 },
    { 4, "f7", -10, -22 }, { 4, "h6", 0, -8 }, { 4, "h7", 0, -12 }, { 4, "h8", 0, -18 }, { 4, "h9", 0, -30 },
    { 4, "h10", 0, -48 }, { 4, "h11", 0, -75 }, { 4, "js6", 4, -4 }, { 4, "k6", 9, 1 }, { 4, "m6", 12, 4 },
    { 4, "n6", 16, 8 }, { 4, "p6", 20, 12 }, { 4, "r6", 23, 15 }, { 4, "s6", 27, 19 }, { 4, "u6", 31, 23 },
    // 6 to 10 mm
    { 8, "H6", 9, 0 }, { 8, "H7", 15, 0 }, { 8, "H8", 22, 0 }, { 8, "H9", 36, 0 }, { 8, "H10", 58, 0 },
    { 8, "H11", 90, 0 }, { 8, "F7", 28, 13 }, { 8, "G7", 20, 5 }, { 8, "K7", 5, -10 }, { 8, "M7", 0, -15 },
    { 8, "N7", -4, -19 }, { 8, "P7", -9, -24 }, { 8, "S7", -17, -32 }, { 8, "g6", -5, -14 },
    { 8, "f7", -13, -28 }, { 8, "h6", 0, -9 }, { 8, "h9", 0, -36 }, { 8, "h11", 0, -90 },
    { 8, "js6", 4.5, -4.5 }, { 8, "k6", 10, 1 }, { 8, "m6", 15, 6 }, { 8, "n6", 19, 10 }, { 8, "p6", 24, 15 },
    { 8, "r6", 28, 19 }, { 8, "s6", 32, 23 }, { 8, "u6", 37, 28 },
    // 10 to 18 mm
    { 12, "H6", 11, 0 }, { 12, "H7", 18, 0 }, { 12, "H8", 27, 0 }, { 12, "H11", 110, 0 }, { 12, "F7", 34, 16 },
    { 12, "G7", 24, 6 }, { 12, "K7", 6, -12 }, { 12, "M7", 0, -18 }, { 12, "N7", -5, -23 },
    { 12, "P7", -11, -29 }, { 12, "S7", -21, -39 }, { 12, "g6", -6, -17 }, { 12, "f7", -16, -34 },
    { 12, "h6", 0, -11 }, { 12, "h7", 0, -18 }, { 12, "js6", 5.5, -5.5 }, { 12, "k6", 12, 1 },
    { 12, "m6", 18, 7 }, { 12, "n6", 23, 12 }, { 12, "p6", 29, 18 }, { 12, "r6", 34, 23 }, { 12, "s6", 39, 28 },
    { 12, "u6", 44, 33 },
    // 24 to 30 mm
    { 28, "H7", 21, 0 }, { 28, "H9", 52, 0 }, { 28, "F7", 41, 20 }, { 28, "G7", 28, 7 }, { 28, "K7", 6, -15 },
    { 28, "M7", 0, -21 }, { 28, "N7", -7, -28 }, { 28, "P7", -14, -35 }, { 28, "S7", -27, -48 },
    { 28, "g6", -7, -20 }, { 28, "f7", -20, -41 }, { 28, "h8", 0, -33 }, { 28, "h10", 0, -84 },
    { 28, "js6", 6.5, -6.5 }, { 28, "k6", 15, 2 }, { 28, "m6", 21, 8 }, { 28, "n6", 28, 15 },
    { 28, "p6", 35, 22 }, { 28, "r6", 41, 28 }, { 28, "s6", 48, 35 }, { 28, "u6", 61, 48 },
    // 40 to 50 mm
    { 45, "H6", 16, 0 }, { 45, "H7", 25, 0 }, { 45, "H8", 39, 0 }, { 45, "H11", 160, 0 }, { 45, "F7", 50, 25 },
    { 45, "G7", 34, 9 }, { 45, "K7", 7, -18 }, { 45, "M7", 0, -25 }, { 45, "N7", -8, -33 },
    { 45, "P7", -17, -42 }, { 45, "S7", -34, -59 }, { 45, "g6", -9, -25 }, { 45, "f7", -25, -50 },
    { 45, "h6", 0, -16 }, { 45, "h11", 0, -160 }, { 45, "js6", 8, -8 }, { 45, "k6", 18, 2 },
    { 45, "m6", 25, 9 }, { 45, "n6", 33, 17 }, { 45, "p6", 42, 26 }, { 45, "r6", 50, 34 }, { 45, "s6", 59, 43 },
    { 45, "u6", 86, 70 },
    // 65 to 80 mm
    { 70, "H7", 30, 0 }, { 70, "H8", 46, 0 }, { 70, "F7", 60, 30 }, { 70, "G7", 40, 10 }, { 70, "K7", 9, -21 },
    { 70, "M7", 0, -30 }, { 70, "N7", -9, -39 }, { 70, "P7", -21, -51 }, { 70, "S7", -48, -78 },
    { 70, "g6", -10, -29 }, { 70, "f7", -30, -60 }, { 70, "h6", 0, -19 }, { 70, "h9", 0, -74 },
    { 70, "js6", 9.5, -9.5 }, { 70, "k6", 21, 2 }, { 70, "m6", 30, 11 }, { 70, "n6", 39, 20 },
    { 70, "p6", 51, 32 }, { 70, "r6", 62, 43 }, { 70, "s6", 78, 59 }, { 70, "u6", 121, 102 },
    // 100 to 120 mm
    { 110, "H6", 22, 0 }, { 110, "H7", 35, 0 }, { 110, "H10", 140, 0 }, { 110, "F7", 71, 36 },
    { 110, "G7", 47, 12 }, { 110, "K7", 10, -25 }, { 110, "M7", 0, -35 }, { 110, "N7", -10, -45 },
    { 110, "P7", -24, -59 }, { 110, "S7", -66, -101 }, { 110, "g6", -12, -34 }, { 110, "f7", -36, -71 },
    { 110, "h7", 0, -35 }, { 110, "h11", 0, -220 }, { 110, "js6", 11, -11 }, { 110, "k6", 25, 3 },
    { 110, "m6", 35, 13 }, { 110, "n6", 45, 23 }, { 110, "p6", 59, 37 }, { 110, "r6", 76, 54 },
    { 110, "s6", 101, 79 }, { 110, "u6", 166, 144 },
    // 140 to 160 mm
    { 150, "H7", 40, 0 }, { 150, "H9", 100, 0 }, { 150, "F7", 83, 43 }, { 150, "G7", 54, 14 },
    { 150, "K7", 12, -28 }, { 150, "M7", 0, -40 }, { 150, "N7", -12, -52 }, { 150, "P7", -28, -68 },
    { 150, "S7", -85, -125 }, { 150, "g6", -14, -39 }, { 150, "f7", -43, -83 }, { 150, "h6", 0, -25 },
    { 150, "js6", 12.5, -12.5 }, { 150, "k6", 28, 3 }, { 150, "m6", 40, 15 }, { 150, "n6", 52, 27 },
    { 150, "p6", 68, 43 }, { 150, "r6", 90, 65 }, { 150, "s6", 125, 100 }, { 150, "u6", 215, 190 },
    // 200 to 225 mm
    { 210, "H6", 29, 0 }, { 210, "H7", 46, 0 }, { 210, "H8", 72, 0 }, { 210, "H11", 290, 0 },
    { 210, "F7", 96, 50 }, { 210, "G7", 61, 15 }, { 210, "K7", 13, -33 }, { 210, "M7", 0, -46 },
    { 210, "N7", -14, -60 }, { 210, "P7", -33, -79 }, { 210, "S7", -113, -159 }, { 210, "g6", -15, -44 },
    { 210, "f7", -50, -96 }, { 210, "h8", 0, -72 }, { 210, "h10", 0, -185 }, { 210, "js6", 14.5, -14.5 },
    { 210, "k6", 33, 4 }, { 210, "m6", 46, 17 }, { 210, "n6", 60, 31 }, { 210, "p6", 79, 50 },
    { 210, "r6", 109, 80 }, { 210, "s6", 159, 130 }, { 210, "u6", 287, 258 },
    // 280 to 315 mm
    { 300, "H7", 52, 0 }, { 300, "H10", 210, 0 }, { 300, "F7", 108, 56 }, { 300, "G7", 69, 17 },
    { 300, "K7", 16, -36 }, { 300, "M7", 0, -52 }, { 300, "N7", -14, -66 }, { 300, "P7", -36, -88 },
    { 300, "S7", -150, -202 }, { 300, "g6", -17, -49 }, { 300, "f7", -56, -108 }, { 300, "h6", 0, -32 },
    { 300, "h9", 0, -130 }, { 300, "js6", 16, -16 }, { 300, "k6", 36, 4 }, { 300, "m6", 52, 20 },
    { 300, "n6", 66, 34 }, { 300, "p6", 88, 56 }, { 300, "r6", 130, 98 }, { 300, "s6", 202, 170 },
    { 300, "u6", 382, 350 },
    // 355 to 400 mm
    { 380, "H7", 57, 0 }, { 380, "H9", 140, 0 }, { 380, "F7", 119, 62 }, { 380, "G7", 75, 18 },
    { 380, "K7", 17, -40 }, { 380, "M7", 0, -57 }, { 380, "N7", -16, -73 }, { 380, "P7", -41, -98 },
    { 380, "S7", -187, -244 }, { 380, "g6", -18, -54 }, { 380, "f7", -62, -119 }, { 380, "h7", 0, -57 },
    { 380, "js6", 18, -18 }, { 380, "k6", 40, 4 }, { 380, "m6", 57, 21 }, { 380, "n6", 73, 37 },
    { 380, "p6", 98, 62 }, { 380, "r6", 150, 114 }, { 380, "s6", 244, 208 }, { 380, "u6", 471, 435 },
    // 450 to 500 mm
    { 480, "H6", 40, 0 }, { 480, "H7", 63, 0 }, { 480, "H8", 97, 0 }, { 480, "H11", 400, 0 },
    { 480, "F7", 131, 68 }, { 480, "G7", 83, 20 }, { 480, "K7", 18, -45 }, { 480, "M7", 0, -63 },
    { 480, "N7", -17, -80 }, { 480, "P7", -45, -108 }, { 480, "S7", -229, -292 }, { 480, "g6", -20, -60 },
    { 480, "f7", -68, -131 }, { 480, "h6", 0, -40 }, { 480, "h11", 0, -400 }, { 480, "js6", 20, -20 },
    { 480, "k6", 45, 5 }, { 480, "m6", 63, 23 }, { 480, "n6", 80, 40 }, { 480, "p6", 108, 68 },
    { 480, "r6", 172, 132 }, { 480, "s6", 292, 252 }, { 480, "u6", 580, 540 },
};
// clang-format on

TEST(Iso286, ControlloIncrociatoConLeTabellePubblicate)
{
    for (auto const& p : PUBBLICATI) {
        auto const r = norme::tolleranza_iso286(p.nominale, p.sigla);
        // An ASSERT, unlike the EXPECT checks below, ends the test at the first row without a
        // value, because the next two lines read through r.
        ASSERT_TRUE(r) << p.sigla << " a " << p.nominale;
        // The handbook value is brought to mm and rounded to the same 4 decimals as the result, so
        // that exact equality is a fair check. Four decimals keep half micrometres: js6 at 8 mm is
        // 4.5 µm, which becomes 0.0045.
        EXPECT_EQ(r->tol_sup, norme::interno::arrotonda(p.superiore_um / 1000, 4)) << p.sigla << " a " << p.nominale;
        // Checking the lower end as well fixes the width of the zone, not just its position: N7 at
        // 4 mm runs from -4 to -16 µm, the 12 µm of IT7.
        EXPECT_EQ(r->tol_inf, norme::interno::arrotonda(p.inferiore_um / 1000, 4)) << p.sigla << " a " << p.nominale;
    }
}

// Where the published tables differ from the general rules of the standard
// that these lookups follow. ISO 286-1 makes M6 from 250 to 315 mm a special
// case, printed as -9/-41 µm; the general rule (ES = -ei + Δ) gives
// -11/-43 µm, and the general rule is what is computed.
TEST(Iso286, DifferenzeNoteDalleTabellePubblicate)
{
    // Holds one designation in both conventions: the printed pair in µm with the upper deviation
    // first, the computed pair in mm with the lower first. Take care with the order when adding a
    // row.
    struct Differenza {
        double nominale;
        std::string_view sigla;
        Pubblicato pubblicato;
        Tolleranza calcolata;
    };
    // The m6 row at 300 mm above gives ei = 20 µm and a width of 32. With Δ = 9 the upper
    // deviation is -20 + 9 = -11 and the lower one -11 - 32 = -43. The printed pair is 32 µm wide
    // too, so the two differ only by a shift of 2 µm.
    const Differenza differenze[] = {
        { 280, "M6", { 280, "M6", -9, -41 }, { -0.043, -0.011 } },
    };
    for (auto const& d : differenze) {
        auto const r = norme::tolleranza_iso286(d.nominale, d.sigla);
        // Comparing the optional with a plain pair also fails when r is empty, so this line checks
        // both that there is a value and what it is.
        EXPECT_EQ(r, d.calcolata) << d.sigla << " a " << d.nominale;
        EXPECT_NE(r->tol_sup, d.pubblicato.superiore_um / 1000);
    }
}

// A fit needs a digit before its letters, and a digit that belongs to a thread or radius does not
// count. "R5 H7" gives nothing because the 5 is part of the radius. In "4xM6 H7" the M follows a
// letter, so M6 is not taken for a thread and its 6 can stand before H7. With "H7/g6" the first
// designation is returned.
TEST(TrovaAccoppiamento, Testi)
{
    struct CasoTesto {
        std::string_view testo;
        std::optional<std::string> atteso;
    };
    // The grade may not be followed by a digit, a point or a comma. In "H123" both possible
    // readings fail, since 12 is followed by 3 and 1 by 2. White space matters for M: "Ø20 M7" is
    // read as a thread, "Ø20M7" as a fit. The last row ends in a byte that is not valid UTF-8, and
    // the text before it must still be searched.
    const CasoTesto casi[] = {
        { "Ø20 H7", "H7" },
        { "Ø20H7/g6", "H7" },
        { "20 js6", "js6" },
        { "Ø20 JS7", "JS7" },
        { "Ø25 e8", "e8" },
        { "Ø12,5 H7", "H7" },
        { "4xM6 H7", "H7" },
        { "Ø20 H07", "H07" }, // as written
        { "Ø20 m6", "m6" },
        { "Ø20 r6", "r6" },
        { "Ø20 k6 (+0,015/+0,002)", "k6" },
        { "Ø20 M7", std::nullopt },
        { "Ø20 R7", std::nullopt },
        { "M10x1 6g", std::nullopt },
        { "R5 H7", std::nullopt },
        { "R 5 H7", std::nullopt },
        { "Ø20 H7.5", std::nullopt },
        { "Ø20 H7,5", std::nullopt },
        { "Ø20 H123", std::nullopt },
        { "Ø20 H 7", std::nullopt },
        { "2x45°", std::nullopt },
        { "Ra 1,6", std::nullopt },
        { "Rz6", std::nullopt },
        { "H7", std::nullopt }, // no digit before the letters
        { "", std::nullopt },
        // a capital M inside a word (any letter before it) is no thread, so
        // its digit stays; after a sign such as × it is one
        { "ÀM6 H7", "H7" },
        { "4×M6 H7", std::nullopt },
        { "Ø20M7", "M7" },
        { "Ø20 H7 \xff", "H7" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(norme::trova_accoppiamento(c.testo), c.atteso) << c.testo;
}

// Indexes count from 0, and a size within MARGINE above a bound stays in the lower range: 3 + 1e-9
// gives 0, 3 + 1e-8 gives 1.
TEST(Indice, FasceConMargine)
{
    // Each size is looked up in both lists because they are divided differently: 14 and 17 share
    // index 3 in FASCE_IT, but FASCE_SC separates them into 3 and 4, and 500 is index 12 in one
    // and 24 in the other. An index from one list must not be used with the other.
    struct CasoIndice {
        double d;
        std::optional<std::size_t> it;
        std::optional<std::size_t> sc;
    };
    // Past the last bound the answer is empty rather than the last index, so a caller has to test
    // it before using it to read a table.
    const CasoIndice casi[] = {
        { 0.1, 0, 0 },
        { 3, 0, 0 },
        { 3 + 1e-9, 0, 0 },
        { 3 + 1e-8, 1, 1 },
        { 14, 3, 3 },
        { 17, 3, 4 },
        { 500, 12, 24 },
        { 501, std::nullopt, std::nullopt },
    };
    for (auto const& c : casi) {
        EXPECT_EQ(norme::interno::indice(norme::interno::FASCE_IT, c.d), c.it) << c.d;
        EXPECT_EQ(norme::interno::indice(norme::interno::FASCE_SC, c.d), c.sc) << c.d;
    }
}

} // namespace
