/*
 * Checks the shared helpers: base64, JSON text, atomic writes, confinement of a name to a folder,
 * UUIDs, trimming and the wording of system errors. Most tests run a table of cases through a
 * helper and print the case that failed. The round trips draw their data from generators with
 * fixed seeds, so a failure repeats. Tests that write files work in a randomly named folder under
 * the system's temporary one and remove it at the end. For the durable write, DiscoOsservato swaps
 * the functions in comune::disco() for ones that record into the Registro named by a global
 * pointer, then puts the old ones back.
 */
#include "comune/comune.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "comune/disco.h"
#include "comune/testo.h"
#include "piattaforma/piattaforma.h"

#include <gtest/gtest.h>

namespace {

TEST(Comune, Base64IdaERitorno)
{
    struct Caso {
        std::string dati;
        std::string testo;
    };
    // The lengths cover the three ways a group of 3 bytes can end: "f" takes two padding signs,
    // "fo" one, "foo" none. The last case needs its explicit length because of the zero byte, and
    // its text uses both / and +.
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
    // 100003 is 3 * 33334 + 1, so the long text also ends in a padded group.
    std::string casuali(100003, '\0');
    for (auto& ch : casuali)
        ch = static_cast<char>(gen());
    EXPECT_EQ(comune::da_base64(comune::base64(casuali)), casuali);
    // A sign outside the alphabet and data after the padding are refused, not skipped.
    EXPECT_FALSE(comune::da_base64("Zm9v!"));
    EXPECT_FALSE(comune::da_base64("Zg==Zg"));
}

TEST(Comune, CorpoNonOggettoValeVuoto)
{
    // Text that is not JSON and JSON that is not an object both give the empty object, so a caller
    // can look up keys without telling the cases apart.
    for (char const* testo : { "", "[1,2]", "{rotto", "42", "null", "\"x\"" })
        EXPECT_EQ(comune::oggetto_da_testo(testo), comune::Json::object()) << testo;
    EXPECT_EQ(comune::oggetto_da_testo(R"({"a":1})")["a"], 1);
}

TEST(Comune, NumeriRiletti)
{
    // Every double written comes back bit for bit.
    std::mt19937_64 gen(11);
    // Between 1.6e9 and 1.9e9 neighbouring doubles lie 2^-22 apart, about 2.4e-7, so a writer that
    // stopped at six decimals would merge some of them.
    std::uniform_real_distribution<double> tempi(1.6e9, 1.9e9), relativi(0, 1);
    for (int i = 0; i < 20000; ++i) {
        double const v = (i % 2) ? tempi(gen) : relativi(gen);
        comune::Json j = { { "v", v } };
        auto const letto = comune::Json::parse(comune::in_testo(j))["v"].get<double>();
        // The bytes are compared because == would also accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&letto, &v, sizeof v), 0) << comune::in_testo(j);
    }
}

TEST(Comune, TestoAsciiONo)
{
    comune::Json j = { { "nome", "Officina Società" } };
    EXPECT_EQ(comune::in_testo(j), "{\"nome\":\"Officina Società\"}");
    // à is U+00E0, two bytes in UTF-8; with the second argument true it becomes a single escape
    // and the text is pure ASCII.
    EXPECT_EQ(comune::in_testo(j, true), "{\"nome\":\"Officina Societ\\u00e0\"}");
}

TEST(Comune, ScritturaAtomica)
{
    auto const cartella = std::filesystem::temp_directory_path() / ("comune-" + comune::esadecimale_casuale(6));
    std::filesystem::create_directories(cartella);
    auto const file = cartella / "dati.json";
    EXPECT_TRUE(comune::scrivi_atomico(file, "uno"));
    // The first call creates the file; this one has to replace a file that exists.
    EXPECT_TRUE(comune::scrivi_atomico(file, "due"));
    EXPECT_EQ(comune::leggi_file(file), "due");
    // The temporary name swaps the extension instead of adding one: dati.json is written through
    // dati.tmp.
    EXPECT_FALSE(std::filesystem::exists(cartella / "dati.tmp"));
    // A target that cannot be replaced leaves the old file and no temporary file.
    auto const cartella_bersaglio = cartella / "occupato.json";
    // A file cannot be renamed over a folder, so the replacement itself is the step that fails
    // here.
    std::filesystem::create_directories(cartella_bersaglio / "dentro");
    EXPECT_FALSE(comune::scrivi_atomico(cartella_bersaglio, "x"));
    EXPECT_FALSE(std::filesystem::exists(cartella / "occupato.tmp"));
    std::filesystem::remove_all(cartella);
}

TEST(Comune, DentroCartella)
{
    namespace fs = std::filesystem;
    auto const radice = fs::temp_directory_path() / ("comune-" + comune::esadecimale_casuale(6));
    auto const cartella = radice / "cartella";
    fs::create_directories(cartella / "sotto");
    // su/cartellabis/a.pdf resolves to a path whose text begins with that of the allowed folder; a
    // comparison of plain string prefixes would take it for inside.
    fs::create_directories(radice / "cartellabis");
    // Symbolic links: the Windows build of the C++ library has none, and there
    // the cases through them are skipped by name.
    std::error_code senza_collegamenti;
    // The first link doubles as the probe: its error is kept, while the calls below throw if they
    // fail.
    fs::create_directory_symlink(radice, cartella / "su", senza_collegamenti);
    if (!senza_collegamenti) {
        fs::create_directory_symlink(cartella / "sotto", cartella / "scorciatoia");
        // nuovo.pdf is never created, which is what leaves this link dangling.
        fs::create_symlink(radice / "nuovo.pdf", cartella / "sospeso.pdf");
    }
    struct Caso {
        std::string nome;
        std::optional<fs::path> atteso;
    };
    // The expected paths are built on the resolved folder, because the temporary folder may itself
    // be reached through a link.
    auto const base = fs::canonical(cartella);
    // Names such as sotto/../a.pdf and ./a.pdf would land inside and are still refused for their
    // form. Backslashes, drive prefixes and colons are refused on every platform, not just on
    // Windows.
    Caso const casi[] = {
        { "a.pdf", base / "a.pdf" }, // need not exist yet
        { "sotto/a.pdf", base / "sotto" / "a.pdf" },
        { "scorciatoia/a.pdf", base / "sotto" / "a.pdf" }, // a link that stays inside
        { "", std::nullopt }, { "/etc/passwd", std::nullopt }, { "../cartellabis/a.pdf", std::nullopt },
        { "sotto/../a.pdf", std::nullopt }, { "./a.pdf", std::nullopt }, { "sotto//a.pdf", std::nullopt },
        { "sotto/", std::nullopt }, { "..\\a.pdf", std::nullopt }, { "C:a.pdf", std::nullopt },
        { "a.pdf:flusso", std::nullopt }, { std::string("a.pdf\0.png", 9), std::nullopt },
        { "su/cartellabis/a.pdf", std::nullopt }, // a link that leads outside
        { "su/cartella/a.pdf", base / "a.pdf" },  // out and back: resolved, it is inside
        { "sospeso.pdf", std::nullopt },          // a dangling link: creating the file would follow it outside
    };
    // Has to stay in step with the links made above: a new case that passes through a link must
    // match here, or it fails where links cannot be made.
    auto const per_collegamento = [](std::string const& nome) {
        return nome.starts_with("su/") || nome.starts_with("scorciatoia/") || nome == "sospeso.pdf";
    };
    for (auto const& c : casi) {
        if (!senza_collegamenti || !per_collegamento(c.nome)) {
            EXPECT_EQ(comune::dentro_cartella(cartella, c.nome), c.atteso) << c.nome;
        }
    }
    // The folder itself must exist, however harmless the name.
    EXPECT_FALSE(comune::dentro_cartella(radice / "manca", "a.pdf"));
    fs::remove_all(radice);
    // GTEST_SKIP leaves the test, so it comes after the remaining cases have run and the folder is
    // removed.
    if (senza_collegamenti)
        GTEST_SKIP() << "collegamenti simbolici non disponibili (" << senza_collegamenti.message()
                     << "): saltati i casi su/, scorciatoia/ e sospeso.pdf";
}

// The system calls of scrivi_atomico, watched: each step is recorded with
// what the disk holds at that moment, and any step can be made to fail.
struct Registro {
    std::vector<std::string> passi;
    // The step to fail: "file", "sostituisci" or "cartella". Empty lets all of them through.
    std::string fallisce;
    std::filesystem::path file;
};
// Disco holds plain function pointers, so the lambdas below cannot capture and reach their record
// through this pointer. It is null while no DiscoOsservato lives.
Registro* registro = nullptr;

std::string contenuto(std::filesystem::path const& p)
{
    auto testo = comune::leggi_file(p);
    return testo ? *testo : "<assente>";
}

// Replaces the disk calls for its lifetime. Two must not be nested: the inner destructor clears
// the shared pointer while the outer one's functions are installed again. The Registro has to
// outlive it.
class DiscoOsservato {
public:
    explicit DiscoOsservato(Registro& r)
        : vero_(comune::disco())
    {
        registro = &r;
        comune::disco() = {
            [](std::FILE* f) {
                // The real flush runs before the record is made, so the contents noted are those
                // that reached the file. When the step is to fail, it is not called at all.
                bool const ok = registro->fallisce != "file" && piattaforma::scarica_file(f);
                // A copy, since replace_extension changes the path it is called on.
                auto tmp = registro->file;
                registro->passi.push_back(
                    "file " + contenuto(tmp.replace_extension(".tmp")) + " " + contenuto(registro->file));
                return ok;
            },
            [](std::filesystem::path const& da, std::filesystem::path const& a) {
                registro->passi.push_back("sostituisci " + da.filename().string() + " " + a.filename().string());
                // A failing rename is simulated by not making it: the target keeps its old content
                // and the temporary file is left for scrivi_atomico to clean up.
                return registro->fallisce != "sostituisci" && piattaforma::sostituisci(da, a);
            },
            [](std::filesystem::path const& c) {
                // The target is read at this moment to show that the rename has already happened.
                registro->passi.push_back("cartella " + contenuto(registro->file) + " "
                    + (c == registro->file.parent_path() ? "giusta" : c.string()));
                return registro->fallisce != "cartella" && piattaforma::scarica_cartella(c);
            },
        };
    }
    ~DiscoOsservato()
    {
        comune::disco() = vero_;
        registro = nullptr;
    }

private:
    comune::Disco vero_;
};

TEST(Comune, ScritturaAtomicaDurevole)
{
    auto const cartella = std::filesystem::temp_directory_path() / ("comune-" + comune::esadecimale_casuale(6));
    std::filesystem::create_directories(cartella);
    auto const file = cartella / "lavoro.json";
    ASSERT_TRUE(comune::scrivi_atomico(file, "vecchio"));

    // The temporary file is whole on the device before the rename, and the
    // folder is flushed after it, when the target holds the new content.
    Registro r { {}, "", file };
    {
        // The inner block ends the observation, so what follows uses the real calls again.
        DiscoOsservato const osservato(r);
        ASSERT_TRUE(comune::scrivi_atomico(file, "nuovo"));
    }
    // The first entry gives the temporary file's content, then the target's: at the flush
    // lavoro.tmp holds "nuovo" and lavoro.json still "vecchio".
    std::vector<std::string> const attesi
        = { "file nuovo vecchio", "sostituisci lavoro.tmp lavoro.json", "cartella nuovo giusta" };
    EXPECT_EQ(r.passi, attesi);

    // A flush or a rename that fails is an error, never a success; before
    // the rename the old content stays and no temporary file is left.
    struct Caso {
        std::string passo;
        std::string dopo;
    };
    // When the folder flush fails the rename is already done, so the target holds "terzo" although
    // the call answers an error.
    Caso const casi[] = { { "file", "nuovo" }, { "sostituisci", "nuovo" }, { "cartella", "terzo" } };
    for (auto const& c : casi) {
        {
            // Declared before the observer, so it is destroyed after it.
            Registro guasto { {}, c.passo, file };
            DiscoOsservato const osservato(guasto);
            auto const esito = comune::scrivi_atomico(file, "terzo");
            ASSERT_FALSE(esito) << c.passo;
            EXPECT_EQ(esito.errore().stato, 500) << c.passo;
            EXPECT_EQ(contenuto(file), c.dopo) << c.passo;
            EXPECT_FALSE(std::filesystem::exists(cartella / "lavoro.tmp")) << c.passo;
        }
        // Brings the content back to "nuovo" for the next case, whatever the failed write left.
        ASSERT_TRUE(comune::scrivi_atomico(file, "nuovo"));
    }
    std::filesystem::remove_all(cartella);
}

TEST(Comune, Uuid4)
{
    auto const u = comune::uuid4_hex();
    // Stops the test here on a wrong length, before the digits are indexed.
    ASSERT_EQ(u.size(), 32u);
    EXPECT_TRUE(comune::solo_esadecimale_minuscolo(u));
    EXPECT_EQ(u[12], '4');
    // The two top bits of this digit are the variant, 10 in binary, which leaves 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(u[16]), std::string::npos);
    EXPECT_NE(comune::uuid4_hex(), u);
}

} // namespace

namespace {

// Builds a random value by recursion. Beyond depth 3 the draw stops at 4, which excludes arrays
// and objects, so at most four containers nest, each with up to four children.
comune::Json casuale(std::mt19937_64& gen, int profondita)
{
    std::uniform_int_distribution<int> tipo(0, profondita > 3 ? 4 : 6);
    // Quotes, control characters, accents and an emoji beyond U+FFFF, which takes a surrogate pair
    // when escaped.
    static char const* const TESTI[]
        = { "", "Ø12 H7", "a\"b\\c", "riga\nnuova\t\x01", "Società – àè 😀", "</script>", "\x7f" };
    switch (tipo(gen)) {
    case 0:
        return nullptr;
    case 1:
        return std::uniform_int_distribution<int>(0, 1)(gen) == 1;
    case 2:
        return std::uniform_int_distribution<int64_t>(-1'000'000'000'000, 1'000'000'000'000)(gen);
    case 3: {
        // Edge values for the number writer: negative zero, the smallest subnormal 5e-324 and one
        // close to the largest double.
        static double const SPECIALI[]
            = { 0.0, -0.0, 1.0, 0.1, 1e-7, 1e21, 123456789.125, 1.7e308, 5e-324, 1767225600.123456 };
        if (gen() % 3 == 0)
            return SPECIALI[gen() % std::size(SPECIALI)];
        return std::uniform_real_distribution<double>(-1e6, 1e6)(gen);
    }
    case 4:
        return TESTI[gen() % std::size(TESTI)];
    case 5: {
        comune::Json a = comune::Json::array();
        for (int i = 0, n = static_cast<int>(gen() % 5); i < n; ++i)
            a.push_back(casuale(gen, profondita + 1));
        return a;
    }
    default: {
        comune::Json o = comune::Json::object();
        // The index at the end keeps the keys of one object distinct even when the same text is
        // drawn twice.
        for (int i = 0, n = static_cast<int>(gen() % 5); i < n; ++i)
            o[TESTI[gen() % std::size(TESTI)] + std::to_string(i)] = casuale(gen, profondita + 1);
        return o;
    }
    }
}

TEST(Comune, ScrittoreComeIlDumpDellaLibreria)
{
    std::mt19937_64 gen(17);
    for (int i = 0; i < 3000; ++i) {
        comune::Json const j = casuale(gen, 0);
        for (bool ascii : { false, true }) {
            auto const nostro = comune::in_testo(j, ascii);
            comune::Json const riletto = comune::Json::parse(nostro);
            // The library's == holds between 1 and 1.0 and between 0.0 and -0.0; comparing the
            // dumps below is what tells these apart.
            ASSERT_EQ(riletto, j) << nostro;
            // Whole doubles stay doubles.
            ASSERT_EQ(riletto.dump(), j.dump());
            if (ascii) {
                // Read as unsigned, because with a signed char the bytes from 0x80 up are negative
                // and would pass the test.
                for (unsigned char c : nostro)
                    ASSERT_LT(c, 0x80) << nostro;
            }
        }
    }
}

TEST(Comune, ScrittoreSostituisceUtf8NonValido)
{
    // The literal is split because a hex escape takes all the hex digits that follow, and b is one
    // of them. 0xC3 opens a two-byte sequence that the end of the text cuts short.
    comune::Json const j = { { "t",
        std::string("a\xff"
                    "b\xc3") } };
    EXPECT_EQ(comune::in_testo(j),
        "{\"t\":\"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD\"}");
    EXPECT_EQ(comune::in_testo(j, true), "{\"t\":\"a\\ufffdb\\ufffd\"}");
    // JSON has no way to write NaN.
    EXPECT_EQ(comune::in_testo(comune::Json(std::nan(""))), "null");
}

// Each primitive covers exactly the set its name says, and no more.
TEST(Testo, CoperturaDichiarata)
{
    struct Caso {
        std::string_view testo;
        std::string_view senza_spazi_unicode;
        std::string_view senza_spazi_ascii;
    };
    Caso const casi[] = {
        { " \t a b \n", "a b", "a b" },
        { "\u00a0\u2003x\u3000", "x", "\u00a0\u2003x\u3000" }, // no-break, em and ideographic spaces
        { "\x1c\x85x", "\x85x", "\x1c\x85x" },             // U+001C is a separator; a lone 0x85 byte is no character
        { "\xc2\x85x\xc2\x85", "x", "\xc2\x85x\xc2\x85" }, // NEL written as UTF-8
        { "\xff ", "\xff", "\xff" },                       // invalid UTF-8 stays
        { "   ", "", "" },
    };
    for (auto const& c : casi) {
        EXPECT_EQ(comune::senza_spazi_unicode(c.testo), c.senza_spazi_unicode) << c.testo;
        EXPECT_EQ(comune::senza_spazi(c.testo), c.senza_spazi_ascii) << c.testo;
    }
    // × (U+00D7) lies among the capitals; adding 0x20 to the whole range would turn it into ÷. Œ
    // is outside Latin-1 and stays.
    EXPECT_EQ(comune::minuscolo_latino("ÀÉÎ×ÞZ-ßŒ"), "àéî×þz-ßŒ");

    comune::Json const r = { { "n", 2.5 }, { "t", "3" }, { "b", true }, { "z", nullptr } };
    EXPECT_EQ(comune::numero_json(r, "n"), 2.5);
    // A number in quotes, a boolean and null are not converted: they answer nothing, as a missing
    // key does.
    for (char const* chiave : { "t", "b", "z", "assente" })
        EXPECT_EQ(comune::numero_json(r, chiave), std::nullopt) << chiave;
    EXPECT_EQ(comune::numero_json(comune::Json::array({ 1 }), "n"), std::nullopt);
    EXPECT_EQ(comune::numero_json(comune::Json(7)), 7.0);
}

// The reasons a file or folder failed, in the interface's language, for the
// codes the operating system gives and for those a real call returns.
TEST(Comune, MotiviInItaliano)
{
    struct Caso {
        std::error_code ec;
        char const* atteso;
    };
    // ENOENT is tried in the system category as well as the generic one, since both must give the
    // same words. An unknown code falls back to its number.
    Caso const casi[] = {
        { std::make_error_code(std::errc::not_a_directory), "non è una cartella" },
        { std::make_error_code(std::errc::no_such_file_or_directory), "non esiste" },
        { std::make_error_code(std::errc::permission_denied), "accesso negato" },
        { std::error_code(ENOENT, std::system_category()), "non esiste" },
        { std::error_code(999999, std::generic_category()), "errore di sistema 999999" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(comune::motivo_di(c.ec), c.atteso) << c.ec.message();
    std::error_code ec;
    // With an error_code the constructor reports the failure there instead of throwing.
    std::filesystem::directory_iterator(std::filesystem::path("/questa/cartella/non/esiste"), ec);
    EXPECT_EQ(comune::motivo_di(ec), "non esiste");
}

} // namespace
