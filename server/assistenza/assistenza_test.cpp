#include "server/assistenza/assistenza.h"

#include <gtest/gtest.h>

#include "server/assistenza/interno.h"

namespace {

TEST(Assistenza, ChiaviTolteDalTesto)
{
    std::string const g = "AIza" + std::string(20, 'x');
    struct Caso {
        std::string testo, atteso;
    };
    Caso const casi[] = {
        { "chiave " + g + " fine", "chiave [chiave tolta] fine" },
        { "AIza" + std::string(19, 'x'), "AIza" + std::string(19, 'x') }, // one character short
        { "sk-ant-api03-abcd", "[chiave tolta]" },                        // 10 key characters after the prefix
        { "sk-ant-api03-abc", "sk-ant-api03-abc" },                       // 9
        { "sk-" + std::string(20, 'Z') + ".", "[chiave tolta]." },
        { "sk-" + std::string(19, 'Z'), "sk-" + std::string(19, 'Z') },
        { "x=" + g + g, "x=[chiave tolta]" }, // as long as the key characters allow
        { "a,sk-ant-0123456789_-;b", "a,[chiave tolta];b" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(assistenza::senza_chiavi(c.testo), c.atteso) << c.testo;
}

TEST(Assistenza, Utf8Riparato)
{
    std::string const fffd = "\xEF\xBF\xBD";
    struct Caso {
        std::string byte, atteso;
    };
    Caso const casi[] = {
        { "perché", "perché" }, { "\x82\xAC fine", fffd + fffd + " fine" }, // a cut first character: its stray bytes
        { "a\xE2\x82", "a" + fffd },                                        // a sequence cut at the end
        { "\xC0\xAF", fffd + fffd },                                        // an overlong form
        { "\xED\xA0\x80", fffd + fffd + fffd },                             // a surrogate
        { "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!" },                       // four bytes
    };
    for (auto const& c : casi)
        EXPECT_EQ(assistenza::interno::utf8_riparato(c.byte), c.atteso) << c.byte;
}

} // namespace
