/*
 * Checks the general tolerances, the title-block tables, the reading of typed numbers and the
 * recognition of a standard's name in text. The tests run through arrays of cases and compare
 * results exactly, with an empty optional for "no value". The table search and the rounding are
 * also called directly through norme::interno, which helps to tell a fault in them from one in the
 * public functions. Further tests hold the constant lists together, so that a code, its printed
 * name and its entry in the interface list agree.
 */
#include "norme/norme.h"

#include <cmath>
#include <limits>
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
using Json = nlohmann::ordered_json;

// Means that no tolerance applies. It is kept apart from pm(0), which would be a tolerance of zero
// width.
constexpr auto NULLA = std::optional<Tolleranza>();

// Builds the symmetric pair (-t, +t) from a value that is not negative: pm(0.2) is (-0.2, 0.2). A
// negative argument would put the upper deviation below the lower one.
std::optional<Tolleranza> pm(double t)
{
    return Tolleranza { -t, t };
}

std::string mostra(std::optional<Tolleranza> const& t)
{
    // Must come before the fields are read, since an empty optional holds no pair.
    if (!t)
        return "nulla";
    return "(" + std::to_string(t->tol_inf) + ", " + std::to_string(t->tol_sup) + ")";
}

// Covers the choice of table, range and class. The type matters as well as the size: under
// ISO2768-c a length of 10 takes ±0.5, but a radius of 10 takes ±2.0 from a table of its own.
// Types are matched exactly, so "lineare" finds nothing.
TEST(TolleranzaGenerale, Casi)
{
    struct Caso {
        std::string_view norma;
        std::string_view tipo;
        std::optional<double> nominale;
        std::optional<Tolleranza> atteso;
    };
    // The two ends of a table behave differently. The minimum is exact, so 0.5 - 1e-12 finds
    // nothing, while upper bounds allow MARGINE: 4000 + 0.5e-9 still takes ±2.0 and 4000 + 2e-9
    // does not. The sign is dropped, so -25 counts as 25. A NaN size must give nothing, although
    // every ordered comparison with it is false.
    const Caso casi[] = {
        // a size on a bound belongs to the lower range, a hair above still does
        { "ISO2768-c", "Lineare", 3, pm(0.2) },
        { "ISO2768-c", "Lineare", 3.0000000005, pm(0.2) },
        { "ISO2768-c", "Lineare", 3.01, pm(0.3) },
        { "ISO2768-c", "Lineare", 6.5, pm(0.5) },
        { "ISO2768-m", "Lineare", 0.5, pm(0.1) },
        { "ISO2768-m", "Lineare", 0.5 - 1e-12, NULLA }, // below the minimum: no margin there
        { "ISO2768-m", "Lineare", 0.4, NULLA },
        { "ISO2768-m", "Lineare", 4000, pm(2.0) },
        { "ISO2768-m", "Lineare", 4000 + 0.5e-9, pm(2.0) },
        { "ISO2768-m", "Lineare", 4000 + 2e-9, NULLA },
        { "ISO2768-m", "Lineare", 4000.5, NULLA },
        { "ISO2768-m", "Lineare", 30, pm(0.2) },
        { "ISO2768-m", "Lineare", 30 + 1e-9, pm(0.2) },
        { "ISO2768-m", "Lineare", 30 + 1e-6, pm(0.3) },
        { "ISO2768-c", "Lineare", 3 + 1e-9, pm(0.2) },
        { "ISO2768-c", "Lineare", 6 + 1e-9, pm(0.3) },
        { "ISO2768-c", "Lineare", 6 + 1e-8, pm(0.5) },
        { "ISO2768-f", "Lineare", 400, pm(0.2) },
        { "ISO2768-f", "Lineare", 400 + 1e-9, pm(0.2) },
        { "ISO2768-f", "Lineare", 400.001, pm(0.3) },
        // a class without a value in the range
        { "ISO2768-v", "Lineare", 2, NULLA },
        { "ISO2768-v", "Lineare", 3.5, pm(0.5) },
        { "ISO2768-f", "Lineare", 2500, NULLA },
        { "ISO2768-m", "Diametro", -25, pm(0.2) },
        { "ISO2768-c", "Raggio", 10, pm(2.0) },
        { "ISO2768-m", "Smusso", 0.3, NULLA },
        { "ISO2768-m", "Smusso", 3, pm(0.2) },
        { "ISO2768-m", "Raggio", 6.0000000001, pm(0.5) },
        { "ISO2768-v", "Raggio", 1e8, pm(2.0) },
        // radii and chamfers under DIN 7168 and ISO 13920 use the linear table
        { "DIN7168-g", "Raggio", 10, pm(0.5) },
        { "DIN7168-m", "Lineare", 315, pm(0.5) },
        { "DIN7168-m", "Lineare", 315 + 1e-9, pm(0.5) },
        { "DIN7168-m", "Lineare", 315.01, pm(0.8) },
        { "DIN7168-m", "Lineare", 350, pm(0.8) },
        { "DIN7168-sg", "Lineare", 3, NULLA },
        { "DIN7168-sg", "Lineare", 4000, pm(6.0) },
        { "DIN7168-f", "Lineare", 4000.1, NULLA },
        { "ISO13920-B", "Lineare", 1.5, NULLA },
        { "ISO13920-B", "Lineare", 2, pm(1) },
        { "ISO13920-B", "Lineare", 30 + 1e-9, pm(1) },
        { "ISO13920-B", "Lineare", 30.001, pm(2) },
        { "ISO13920-C", "Smusso", 500, pm(6) },
        { "ISO13920-D", "Lineare", 25000, pm(40) },
        { "ISO13920-A", "Diametro", 20000, pm(8) },
        { "ISO13920-A", "Diametro", 20000.5, pm(9) },
        // angles: the first range whatever the angle, thirds rounded to 6 decimals
        { "ISO2768-m", "Angolare", 30, pm(1.0) },
        { "ISO2768-v", "Angolare", 120, pm(3.0) },
        { "ISO13920-A", "Angolare", 45, pm(0.333333) },
        { "ISO13920-D", "Angolare", 45, pm(1.5) },
        { "DIN7168-m", "Angolare", 30, NULLA },
        // other types, unknown codes, missing nominal
        { "ISO2768-m", "Filettatura", 10, NULLA },
        { "ISO13920-A", "Filettatura", 10, NULLA },
        { "ISO2768-m", "Rugosità", 10, NULLA },
        { "ISO2768-m", "lineare", 10, NULLA },
        { "ISO2768-x", "Lineare", 10, NULLA },
        { "", "Lineare", 10, NULLA },
        { "CARTIGLIO", "Lineare", 10, NULLA },
        { "ISO2768-m", "Lineare", std::nullopt, NULLA },
        { "ISO2768-m", "Lineare", std::numeric_limits<double>::quiet_NaN(), NULLA },
    };
    for (auto const& c : casi) {
        // No side is passed here, so the angle rows depend on the default of the last parameter,
        // which selects the first range.
        auto const t = norme::tolleranza_generale(c.norma, c.tipo, c.nominale);
        EXPECT_EQ(t, c.atteso) << c.norma << " " << c.tipo << " " << c.nominale.value_or(-1) << " -> " << mostra(t);
    }
}

// For angles the range comes from the shorter side in mm, not from the angle. A missing side and a
// side of 0 both use the first range, and a bound belongs to the range below it: 10 gives ±1.0,
// 10.5 gives ±0.5. Fractions of a degree are rounded to 6 decimals, so 5 minutes, 5 / 60, is
// 0.083333.
TEST(TolleranzaGenerale, AngoloSecondoIlLatoCorto)
{
    struct Caso {
        std::string_view norma;
        std::optional<double> lato;
        std::optional<Tolleranza> atteso;
    };
    const Caso casi[] = {
        { "ISO2768-m", std::nullopt, pm(1.0) },
        { "ISO2768-m", 0.0, pm(1.0) },
        { "ISO2768-m", 10, pm(1.0) },
        { "ISO2768-m", 10.5, pm(0.5) },
        { "ISO2768-m", 100, pm(0.333333) },
        { "ISO2768-f", 200, pm(0.166667) },
        { "ISO2768-f", 1000, pm(0.083333) },
        { "ISO2768-c", 1000, pm(0.166667) },
        { "ISO2768-v", 1000, pm(0.333333) },
        { "ISO13920-A", 400, pm(0.333333) },
        { "ISO13920-A", 500, pm(0.25) },
        { "ISO13920-A", 5000, pm(0.166667) },
        { "DIN7168-m", 100, NULLA },
    };
    // The angle is fixed at 30 because only the side should change the result.
    for (auto const& c : casi)
        EXPECT_EQ(norme::tolleranza_generale(c.norma, "Angolare", 30, c.lato), c.atteso)
            << c.norma << " " << c.lato.value_or(-1);
}

// A guard for anyone who adds a standard: a code entered in NORME_GENERALI without values for
// lengths, or without a matching name, fails here.
TEST(TolleranzaGenerale, OgniCodiceHaUnaTabellaPerLeLunghezze)
{
    for (auto const& n : norme::NORME_GENERALI) {
        // 50 mm is a size for which each listed class has a value. A very small or very large size
        // would not do: ISO2768-v has none at 2 mm and ISO2768-f none at 2500 mm.
        EXPECT_TRUE(norme::tolleranza_generale(n.codice, "Lineare", 50)) << n.codice;
        EXPECT_EQ(norme::nome_norma(n.codice), n.nome);
    }
}

// Calls the search directly on the linear ISO 2768 table, without the choice of standard and type
// made by tolleranza_generale. Nothing is returned for a missing value, one below the minimum or
// above the last bound, an unknown class, or an empty entry in the row that was found.
TEST(Cerca, LimitiDellaTabella)
{
    struct Caso {
        std::optional<double> valore;
        std::string_view classe;
        // The smallest size accepted, itself included: 0.0 with a minimum of 0.0 gives 0.2, while
        // 0.49 with a minimum of 0.5 gives nothing.
        double minimo;
        std::optional<double> atteso;
    };
    const Caso casi[] = {
        { std::nullopt, "c", 0.5, std::nullopt }, { 0.49, "c", 0.5, std::nullopt }, { 0.0, "c", 0.0, 0.2 },
        { 3, "v", 0.5, std::nullopt }, // empty entry
        { 3, "c", 0.5, 0.2 }, { 3 + 1e-9, "c", 0.5, 0.2 }, { 3 + 1e-8, "c", 0.5, 0.3 },
        { 4000, "f", 0.5, std::nullopt }, { 4000, "c", 0.5, 4.0 }, { 4001, "c", 0.5, std::nullopt },
        { 10, "x", 0.5, std::nullopt }, // no such class
    };
    for (auto const& c : casi)
        EXPECT_EQ(norme::interno::cerca(norme::interno::ISO2768_LIN, c.valore, c.classe, c.minimo), c.atteso)
            << c.valore.value_or(-1) << " " << c.classe;
}

// Rounding looks at the exact binary value of the double, and only a true tie goes to the even
// digit. 0.125 is exactly 1/8, so it is a tie and gives 0.12. 2.675 is stored slightly below that
// value and gives 2.67. Multiplying by 100 first would produce 267.5 and lose this difference,
// giving 2.68.
TEST(Arrotonda, SulValoreBinarioConPareggiAlPari)
{
    struct Caso {
        double x;
        int decimali;
        double atteso;
    };
    const Caso casi[] = {
        { 1.0 / 3, 6, 0.333333 },
        { 1.0 / 6, 6, 0.166667 },
        { 1.0 / 12, 6, 0.083333 },
        { 0.125, 2, 0.12 },     // exact tie: to even
        { 0.375, 2, 0.38 },     // exact tie: to even
        { 0.03125, 4, 0.0312 }, // exact tie: to even
        { 2.675, 2, 2.67 },     // the double is below 2.675
        { 1.0005, 3, 1.0 },     // the double is below 1.0005
        { -0.0065, 4, -0.0065 },
        { 0.1 + 0.2, 4, 0.3 },
        { -0.00001, 4, 0.0 },
    };
    for (auto const& c : casi)
        EXPECT_EQ(norme::interno::arrotonda(c.x, c.decimali), c.atteso) << c.x << " " << c.decimali;
    // The table above cannot see this, because -0.0 == 0.0 is true. The sign bit is tested
    // separately so that a tiny negative value does not become a negative zero, which would print
    // as "-0".
    EXPECT_FALSE(std::signbit(norme::interno::arrotonda(-0.00001, 4)));
    // An input that is already negative zero has to lose its sign too.
    EXPECT_FALSE(std::signbit(norme::interno::arrotonda(-0.0, 4)));
}

// The first row includes its lower bound and later rows do not, so in a contiguous table a size of
// 6 belongs to the row that ends at 6. Lengths, diameters, radii and chamfers share the same rows;
// angles and threads get nothing.
TEST(TolleranzaTabella, Casi)
{
    std::vector<norme::RigaTabella> const contigua = { { 0.5, 6, 0.1 }, { 6, 30, 0.2 } };
    // Sizes above 6 and up to 30 are covered by no row. Exactly 30 gives nothing, because it is
    // the excluded lower bound of the second row.
    std::vector<norme::RigaTabella> const con_buco = { { 0.5, 6, 0.1 }, { 30, 120, 0.3 } };
    // 15 lies in both rows. The result is 0.4 from the earlier row, not 0.1 from the narrower one,
    // so the order of the rows is part of a table's meaning.
    std::vector<norme::RigaTabella> const sovrapposta = { { 0, 50, 0.4 }, { 10, 20, 0.1 } };
    struct Caso {
        // A pointer lets several cases share one table without copying it; the tables above are
        // declared first and outlive the array.
        std::vector<norme::RigaTabella> const* tabella;
        std::string_view tipo;
        std::optional<double> nominale;
        std::optional<Tolleranza> atteso;
    };
    const Caso casi[] = {
        { &contigua, "Lineare", 0.5, pm(0.1) },
        { &contigua, "Lineare", 6, pm(0.1) },
        { &contigua, "Lineare", 6 + 1e-10, pm(0.1) },
        { &contigua, "Lineare", 6.01, pm(0.2) },
        { &contigua, "Diametro", -20, pm(0.2) },
        { &contigua, "Raggio", 30, pm(0.2) },
        { &contigua, "Smusso", 1, pm(0.1) },
        { &contigua, "Lineare", 0.4, NULLA },
        { &contigua, "Lineare", 31, NULLA },
        { &contigua, "Angolare", 10, NULLA },
        { &contigua, "Filettatura", 10, NULLA },
        { &contigua, "Lineare", std::nullopt, NULLA },
        // the lower bound of a later row is exclusive
        { &con_buco, "Lineare", 30, NULLA },
        { &con_buco, "Lineare", 30.5, pm(0.3) },
        { &con_buco, "Lineare", 10, NULLA },
        // where rows overlap the earlier row wins
        { &sovrapposta, "Lineare", 0, pm(0.4) },
        { &sovrapposta, "Lineare", 15, pm(0.4) },
    };
    for (auto const& c : casi)
        EXPECT_EQ(norme::tolleranza_tabella(*c.tabella, c.tipo, c.nominale), c.atteso)
            << c.tipo << " " << c.nominale.value_or(-1);
    // An empty table is valid input and covers no size.
    EXPECT_EQ(norme::tolleranza_tabella({}, "Lineare", 5), NULLA);
    EXPECT_EQ(norme::tolleranza_tabella(norme::TABELLA_ESEMPIO, "Lineare", 2500), pm(2.0));
}

// A row is kept when its first three items are numbers, or texts that read as numbers, with a
// lower bound not below 0, an upper bound above it and a tolerance above 0. Bad rows are dropped
// one by one, and the result is empty only when none is left. Rows with equal lower bounds must
// keep their order, since tolleranza_tabella lets the earlier one win: with [1, 9, 0.3] before [1,
// 5, 0.1], size 4 takes 0.3.
TEST(PulisciTabella, RigheAccettateEOrdinate)
{
    struct Caso {
        char const* righe;
        std::optional<norme::Tabella> attesa;
    };
    const Caso casi[] = {
        { R"([["0,5", "6", "±0,1"], [6, 30, "0.2"]])", norme::Tabella { { 0.5, 6, 0.1 }, { 6, 30, 0.2 } } },
        { R"([[30, 120, 0.3], [0.5, 6, 0.1], [6, 30, 0.2]])",
            norme::Tabella { { 0.5, 6, 0.1 }, { 6, 30, 0.2 }, { 30, 120, 0.3 } } },
        // equal lower bounds keep their order
        { R"([[1, 9, 0.3], [1, 5, 0.1]])", norme::Tabella { { 1, 9, 0.3 }, { 1, 5, 0.1 } } },
        // further items ignored, white space and a leading plus allowed
        { R"([[" 0 ", "+10", " ± 0,05 ", "x", 7]])", norme::Tabella { { 0, 10, 0.05 } } },
        { R"([["\u00a00,5\u2009", "6", "0.1"]])", norme::Tabella { { 0.5, 6, 0.1 } } },
        { R"([[".5", "6.", "1e-1"]])", norme::Tabella { { 0.5, 6, 0.1 } } },
        // rows dropped
        { R"([[6, 6, 0.1], [1, 2, 0], [-1, 2, 0.1], [1, 2], ["a", 2, 0.1], [2, 1, 0.1], [1, 2, -0.1]])", std::nullopt },
        { R"([[1, 2, "0,1 mm"], [1, 2, "inf"], [1, "nan", 0.1], ["1e999", 2, 0.1], [null, 2, 0.1]])", std::nullopt },
        { R"([[true, 2, 0.1], [[1], 2, 0.1], [{"a": 1}, 2, 0.1], "1,2,0.1", 7])", std::nullopt },
        { R"([[1, 2, 0.1], [1, 2]])", norme::Tabella { { 1, 2, 0.1 } } },
        // not a list of rows
        { R"([])", std::nullopt },
        { R"("0.5 6 0.1")", std::nullopt },
        { R"(12)", std::nullopt },
        { R"(null)", std::nullopt },
        { R"({"0": [0.5, 6, 0.1]})", std::nullopt },
    };
    for (auto const& c : casi)
        EXPECT_EQ(norme::pulisci_tabella(Json::parse(c.righe)), c.attesa) << c.righe;
}

// The whole text must be one number once the white space around it is removed, so "12,5 mm" is
// refused rather than read as 12.5. Only one decimal mark is allowed and there are no thousands
// separators: "1.234,5" gives nothing. "±0,1" is refused here, though pulisci_tabella accepts it
// as a tolerance.
TEST(NumeroDecimale, TestiDigitati)
{
    struct Caso {
        std::string_view testo;
        std::optional<double> atteso;
    };
    const Caso casi[] = {
        { "12,5", 12.5 },
        { "  -12.5 ", -12.5 },
        { "+3", 3.0 },
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "-,5", -0.5 },
        { "1e-1", 0.1 },
        { "\u00a020,5\u2009", 20.5 }, // Unicode white space around
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "-", std::nullopt },
        { "abc", std::nullopt },
        { "1,2,3", std::nullopt },
        { "1.234,5", std::nullopt },
        { "12,5 mm", std::nullopt },
        { "--5", std::nullopt },
        { "+-5", std::nullopt },
        { "0x10", std::nullopt },
        { "±0,1", std::nullopt }, // a tolerance, not a number
        { "inf", std::nullopt },
        { "-nan", std::nullopt },
        { "1e999", std::nullopt },
    };
    for (auto const& c : casi)
        EXPECT_EQ(norme::numero_decimale(c.testo), c.atteso) << c.testo;
}

// The class must end as a word: "ISO 2768-mK" gives m because K is a permitted second letter, but
// "ISO 2768-medium" gives nothing. A part number is not a class, so "ISO 2768-1" alone finds
// nothing. When a text names two standards, the fixed order of the families decides and not the
// position, so "DIN 7168-m, ISO 2768-f" gives the ISO code.
TEST(RiconosciNorma, Testi)
{
    struct Caso {
        std::string_view testo;
        // The result uses the spelling of NORME_GENERALI whatever the case of the text: "iso 13920
        // c" gives "ISO13920-C".
        std::optional<std::string_view> atteso;
    };
    const Caso casi[] = {
        { "ISO 2768-mK", "ISO2768-m" }, { "UNI EN 22768-m", "ISO2768-m" }, { "ISO 2768-1 c", "ISO2768-c" },
        { "ISO 2768 \u2013 f", "ISO2768-f" }, { "ISO 2768\u2014v", "ISO2768-v" }, { "ISO 2768-medium", std::nullopt },
        { "ISO 2768-1", std::nullopt }, { "ISO 2768-mH", "ISO2768-m" }, { "ISO2768mk", "ISO2768-m" },
        { "ISO 2768: F", "ISO2768-f" }, { "ISO 2768 -1- m", "ISO2768-m" },
        { "ISO 2768--m", std::nullopt },      // at most one hyphen
        { "ISO 2768-m_", std::nullopt },      // an underscore is a word character
        { "ISO 2768-mà", std::nullopt },      // so is any letter
        { "ISO 2768-m\u00a0K", "ISO2768-m" }, // a no-break space is white space
        { "Tolleranze generali ISO 2768-m.", "ISO2768-m" }, { "DIN 7168 mittel", "DIN7168-m" },
        { "DIN 7168 SEHR GROB", "DIN7168-sg" }, { "DIN 7168 sehr\ngrob", "DIN7168-sg" },
        { "DIN 7168 sehrgrob", "DIN7168-sg" }, { "DIN 7168 sehr", std::nullopt }, { "DIN 7168-g", "DIN7168-g" },
        { "DIN 7168 fein", "DIN7168-f" }, { "DIN 7168-SG", "DIN7168-sg" }, { "DIN 7168 Grob", "DIN7168-g" },
        { "DIN 7168 mittelgrob", std::nullopt }, { "ISO 13920-BE", "ISO13920-B" }, { "iso 13920 c", "ISO13920-C" },
        { "EN ISO 13920-A", "ISO13920-A" }, { "ISO 13920-BI", std::nullopt }, { "ISO 13920-E", std::nullopt },
        { "DIN 7168-m, ISO 2768-f", "ISO2768-f" }, // ISO 2768 is tried first
        { "ISO 13920-B / DIN 7168 g", "DIN7168-g" }, { "", std::nullopt }, { "nessuna norma", std::nullopt },
        { "ISO 2768-m \xff\xfe", "ISO2768-m" }, // invalid UTF-8 after the match
        { "\xc3 ISO 2768-c", "ISO2768-c" },     // and before it
    };
    for (auto const& c : casi)
        EXPECT_EQ(norme::riconosci_norma(c.testo), c.atteso) << c.testo;
}

// Codes are matched exactly, case included, so "iso2768-m" has no name. An unknown code gives the
// empty text rather than an empty optional, and callers have to test for that. CARTIGLIO is
// handled although it is not in NORME_GENERALI.
TEST(NomeNorma, Codici)
{
    struct Caso {
        std::string_view codice;
        std::string_view nome;
    };
    const Caso casi[] = {
        { "CARTIGLIO", "Tabella a cartiglio" },
        { "DIN7168-sg", "DIN 7168-sg" },
        { "ISO13920-A", "ISO 13920-A" },
        { "ISO2768-m", "ISO 2768-m" },
        { "", "" },
        { "iso2768-m", "" },
        { "__auto", "" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(norme::nome_norma(c.codice), c.nome) << c.codice;
}

// Keeps the interface list in step with the standards: each code offered must be known, and its
// label must begin with the name printed for that code, as "ISO 2768-f  fine" begins with "ISO
// 2768-f".
TEST(ElencoNorme, OgniVoceEUnCodiceConIlSuoNome)
{
    for (auto const& g : norme::ELENCO_NORME) {
        for (auto const& v : g.norme) {
            auto const nome = norme::nome_norma(v.codice);
            // Needed before the next check, because any text starts with the empty text and an
            // unknown code would pass unnoticed.
            ASSERT_FALSE(nome.empty()) << v.codice;
            EXPECT_TRUE(v.nome.starts_with(nome)) << v.nome;
        }
    }
}

} // namespace
