/*
 * Checks the basic helpers by known values and by round trips: Base64, lenient JSON parsing, exact
 * numbers, escaping, file replacement and identifiers. The random data comes from fixed seeds, so
 * a failure can be repeated; the file test works in a temporary folder of its own and removes it
 * at the end.
 */
#include "server/comune/comune.h"

#include <cstring>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

namespace {

TEST(Comune, Base64IdaERitorno)
{
    struct Caso { std::string dati; std::string testo; };
    // Covers the empty text, tails of one, two and no bytes, and a full group followed by a tail.
    // The last case yields both '/' and '+' and has its length given because it contains a NUL.
    Caso const casi[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { std::string("\xff\x00\xfe", 3), "/wD+" },
    };
    for (auto const& c : casi) {
        EXPECT_EQ(comune::base64(c.dati), c.testo);
        EXPECT_EQ(comune::da_base64(c.testo), c.dati);
    }
    std::mt19937 gen(7);
    // 100003 is 3 × 33334 + 1, so the long run of full groups ends in a one-byte tail.
    std::string casuali(100003, '\0');
    for (auto& ch : casuali)
        ch = static_cast<char>(gen());
    EXPECT_EQ(comune::da_base64(comune::base64(casuali)), casuali);
    EXPECT_FALSE(comune::da_base64("Zm9v!"));
    EXPECT_FALSE(comune::da_base64("Zg==Zg"));
}

TEST(Comune, CorpoNonOggettoValeVuoto)
{
    for (char const* testo : { "", "[1,2]", "{rotto", "42", "null", "\"x\"" })
        EXPECT_EQ(comune::oggetto_da_testo(testo), comune::Json::object()) << testo;
    EXPECT_EQ(comune::oggetto_da_testo(R"({"a":1})")["a"], 1);
}

TEST(Comune, NumeriRiletti)
{
    // Every double written comes back bit for bit.
    std::mt19937_64 gen(11);
    // Seconds since the epoch from 2020 to 2030, and fractions between 0 and 1.
    std::uniform_real_distribution<double> tempi(1.6e9, 1.9e9), relativi(0, 1);
    for (int i = 0; i < 20000; ++i) {
        double const v = (i % 2) ? tempi(gen) : relativi(gen);
        comune::Json j = { { "v", v } };
        auto const letto = comune::Json::parse(comune::in_testo(j))["v"].get<double>();
        EXPECT_EQ(std::memcmp(&letto, &v, sizeof v), 0) << comune::in_testo(j);
    }
}

TEST(Comune, TestoAsciiONo)
{
    comune::Json j = { { "nome", "Officina Società" } };
    EXPECT_EQ(comune::in_testo(j), "{\"nome\":\"Officina Società\"}");
    EXPECT_EQ(comune::in_testo(j, true), "{\"nome\":\"Officina Societ\\u00e0\"}");
}

TEST(Comune, ScritturaAtomica)
{
    auto const cartella = std::filesystem::temp_directory_path() / ("comune-" + comune::esadecimale_casuale(6));
    std::filesystem::create_directories(cartella);
    auto const file = cartella / "dati.json";
    // False is success here: the function answers an error text or nothing.
    EXPECT_FALSE(comune::scrivi_atomico(file, "uno"));
    EXPECT_FALSE(comune::scrivi_atomico(file, "due"));
    EXPECT_EQ(comune::leggi_file(file), "due");
    EXPECT_FALSE(std::filesystem::exists(cartella / "dati.tmp"));
    // A target that cannot be replaced leaves the old file and no temporary file.
    auto const cartella_bersaglio = cartella / "occupato.json";
    // A folder that is not empty cannot be replaced by renaming a file onto it, which forces the
    // failure after the temporary file was written.
    std::filesystem::create_directories(cartella_bersaglio / "dentro");
    EXPECT_TRUE(comune::scrivi_atomico(cartella_bersaglio, "x"));
    EXPECT_FALSE(std::filesystem::exists(cartella / "occupato.tmp"));
    std::filesystem::remove_all(cartella);
}

TEST(Comune, Uuid4)
{
    auto const u = comune::uuid4_hex();
    ASSERT_EQ(u.size(), 32u);
    EXPECT_TRUE(comune::solo_esadecimale_minuscolo(u));
    EXPECT_EQ(u[12], '4');
    EXPECT_NE(std::string("89ab").find(u[16]), std::string::npos);
    EXPECT_NE(comune::uuid4_hex(), u);
}

} // namespace
