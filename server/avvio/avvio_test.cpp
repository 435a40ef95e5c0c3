#include "server/avvio/avvio.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class CartellaDati : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = fs::temp_directory_path() / ("avvio-" + comune::esadecimale_casuale(6));
        fs::create_directories(base / "programma_1");
        fs::create_directories(base / "Programma_2");
        fs::create_directories(base / "semplice");
    }
    void TearDown() override { fs::remove_all(base); }

    fs::path base;
};

TEST_F(CartellaDati, Regole)
{
    std::ofstream(base / "semplice" / "pentrafil_dati.txt") << "\xEF\xBB\xBF  /srv/dati officina \r\n";
    std::ofstream(base / "programma_1" / "pentrafil_dati.txt") << " \n\t\n";
    struct Caso {
        char const* descrizione;
        std::optional<std::string> variabile;
        bool installato;
        fs::path eseguibile;
        fs::path atteso;
    };
    fs::path const risorse = "/sorgenti";
    Caso const casi[] = {
        { "variabile vince", "/dati", true, base / "semplice", "/dati" },
        { "variabile vuota ignorata", "", false, base / "semplice", risorse },
        { "sviluppo: cartella delle risorse", std::nullopt, false, base / "programma_1", risorse },
        { "puntatore con BOM e spazi", std::nullopt, true, base / "semplice", "/srv/dati officina" },
        { "puntatore vuoto ignorato, programma_", std::nullopt, true, base / "programma_1", base },
        { "Programma_ maiuscolo: la sua cartella", std::nullopt, true, base / "Programma_2", base / "Programma_2" },
    };
    for (auto const& c : casi) {
        avvio::Ambiente amb { c.variabile, c.installato, c.eseguibile, risorse };
        auto r = avvio::cartella_dati(amb);
        ASSERT_TRUE(r.ok()) << c.descrizione;
        EXPECT_EQ(*r, c.atteso) << c.descrizione;
    }
}

TEST_F(CartellaDati, PuntatoreIlleggibile)
{
    fs::create_directories(base / "semplice" / "pentrafil_dati.txt"); // a folder cannot be read as a file
    avvio::Ambiente amb { std::nullopt, true, base / "semplice", "/sorgenti" };
    EXPECT_FALSE(avvio::cartella_dati(amb).ok());
}

TEST(Avvio, Porta)
{
    struct Caso {
        std::optional<std::string> valore;
        std::optional<int> porta;
    };
    Caso const casi[] = {
        { std::nullopt, 5000 },
        { "8080", 8080 },
        { " 5001 ", 5001 },
        { "abc", std::nullopt },
        { "50.5", std::nullopt },
        { "", std::nullopt },
        { "12x", std::nullopt },
    };
    for (auto const& c : casi)
        EXPECT_EQ(avvio::leggi_porta(c.valore), c.porta) << c.valore.value_or("(assente)");
}

TEST(Avvio, Banner)
{
    EXPECT_EQ(avvio::testo_banner("1.2", 5000, "192.168.1.7", "05/03/2026 09:04"),
        "\n=== Pentrafil 1.2 - server avviato il 05/03/2026 09:04 ===\n"
        "Su QUESTO PC apri:      http://localhost:5000\n"
        "Dagli ALTRI PC apri:    http://192.168.1.7:5000\n"
        "Per chiudere il server: chiudi questa finestra oppure premi CTRL+C\n\n");
    EXPECT_NE(avvio::testo_banner("1.2", 5000, std::nullopt, "x").find("http://<indirizzo-ip-di-questo-pc>:5000\n"),
        std::string::npos);
}

} // namespace

namespace {

class Configurazione : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = fs::temp_directory_path() / ("config-" + comune::esadecimale_casuale(6));
        ::setenv("MORVELLA_DATI", (base / "dati").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base / "utente").c_str(), 1);
        ::unsetenv("MORVELLA_PORTA");
        ASSERT_TRUE(avvio::inizializza());
    }
    void TearDown() override
    {
        ::unsetenv("MORVELLA_DATI");
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(base);
    }
    std::string su_disco() const
    {
        auto t = comune::leggi_file(base / "dati" / "instance" / "config.json");
        return t ? *t : "";
    }
    // Replaces the whole configuration.
    static void salva(comune::Json const& config)
    {
        EXPECT_TRUE(avvio::modifica_config([&](comune::Json& c) {
            c = config;
            return std::monostate {};
        }));
    }

    fs::path base;
};

TEST_F(Configurazione, CartelleCreateEValoriPredefiniti)
{
    for (auto const* sotto : { "uploads", "libreria", "lavori", "anteprime" })
        EXPECT_TRUE(fs::is_directory(base / "dati" / "instance" / sotto)) << sotto;
    EXPECT_EQ(avvio::porta(), 5000);
    EXPECT_EQ(avvio::load_config(), comune::Json::object());
    EXPECT_EQ(avvio::get_active_provider(), "anthropic");
    EXPECT_EQ(avvio::get_key("anthropic"), std::nullopt);
}

TEST_F(Configurazione, AccentiEChiaviSconosciuteSopravvivono)
{
    salva({ { "azienda", { { "nome", "Officina Società Àlfa" }, { "dettagli", "" } } }, { "futura", { 1, 2 } } });
    EXPECT_NE(su_disco().find("Societ\\u00e0"), std::string::npos);
    for (unsigned char c : su_disco())
        ASSERT_LT(c, 0x80);
    EXPECT_TRUE(avvio::set_key("google", "AIza-chiave"));
    auto const c = avvio::load_config();
    EXPECT_EQ(c["azienda"]["nome"], "Officina Società Àlfa");
    EXPECT_EQ(c["futura"], comune::Json({ 1, 2 }));
    EXPECT_EQ(avvio::get_key("google"), "AIza-chiave");
}

// Every key has one default, written as JSON; the absent configuration
// reads with those defaults.
TEST_F(Configurazione, TabellaDelleChiavi)
{
    std::set<std::string_view> visti;
    for (auto const& k : avvio::CHIAVI_CONFIG) {
        EXPECT_TRUE(visti.insert(k.nome).second) << k.nome;
        EXPECT_FALSE(comune::Json::parse(k.predefinito, nullptr, false).is_discarded()) << k.nome;
    }
    EXPECT_EQ(avvio::predefinito_config("provider"), "anthropic");
    EXPECT_EQ(avvio::predefinito_config("sconosciuta"), nullptr);
    EXPECT_EQ(avvio::predefinito_config("azienda"), avvio::dati_azienda());

    // A member of the wrong kind reads as the key's default.
    using comune::Json;
    struct Caso {
        Json config;
        std::string cartella;
        bool configurato;
    };
    Caso const casi[] = {
        { Json::object(), "", false },
        { { { "cartella_disegni", "D:/disegni" }, { "configurato", true } }, "D:/disegni", true },
        { { { "cartella_disegni", 5 }, { "configurato", "sì" } }, "", false },
        { { { "cartella_disegni", nullptr }, { "configurato", 1 } }, "", false },
    };
    for (auto const& c : casi) {
        EXPECT_EQ(avvio::testo_config(c.config, avvio::chiave::CARTELLA_DISEGNI), c.cartella) << c.config;
        EXPECT_EQ(avvio::vero_config(c.config, avvio::chiave::CONFIGURATO), c.configurato) << c.config;
    }
}

// A file that is not a configuration reads as an empty one and is never
// written over: the next change sets it aside beside it.
TEST_F(Configurazione, FileDanneggiatoMessoDaParte)
{
    auto const file = base / "dati" / "instance" / "config.json";
    for (std::string const rotto : { "{rotto", "[1]", "" }) {
        std::ofstream(file) << rotto;
        EXPECT_EQ(avvio::load_config(), comune::Json::object()) << rotto;
        EXPECT_EQ(avvio::get_active_provider(), "anthropic");
        ASSERT_TRUE(avvio::set_key("google", "AIza"));
        EXPECT_EQ(avvio::get_key("google"), "AIza");
        int accanto = 0;
        for (auto const& voce : fs::directory_iterator(file.parent_path()))
            if (voce.path().filename().string().starts_with("config.json.danneggiato-")) {
                EXPECT_EQ(*comune::leggi_file(voce.path()), rotto);
                fs::remove(voce.path());
                ++accanto;
            }
        EXPECT_EQ(accanto, 1) << rotto;
    }
}

TEST_F(Configurazione, ProviderFuoriElencoValeGoogle)
{
    salva({ { "provider", "openai" } });
    EXPECT_EQ(avvio::get_active_provider(), "google");
    salva({ { "provider", "anthropic" } });
    EXPECT_EQ(avvio::get_active_provider(), "anthropic");
}

TEST_F(Configurazione, ChiaviSigillate)
{
    std::string const chiave = "sk-ant-api03-SEGRETISSIMA";
    EXPECT_TRUE(avvio::set_key("anthropic", chiave));
    EXPECT_EQ(su_disco().find(chiave), std::string::npos);
    EXPECT_EQ(avvio::get_key("anthropic"), chiave);

    // A plain value from an older file is read as it is and sealed at the next save.
    std::ofstream(base / "dati" / "instance" / "config.json") << R"({"keys":{"google":"vecchia-in-chiaro"},"x":1})";
    EXPECT_EQ(avvio::get_key("google"), "vecchia-in-chiaro");
    EXPECT_TRUE(avvio::modifica_config([](comune::Json& c) {
        c["x"] = 2;
        return std::monostate {};
    }));
    EXPECT_EQ(su_disco().find("vecchia-in-chiaro"), std::string::npos);
    EXPECT_EQ(avvio::get_key("google"), "vecchia-in-chiaro");

    // The user's key file lost: the sealed value reads as no key.
    fs::remove_all(base / "utente");
    EXPECT_EQ(avvio::get_key("google"), std::nullopt);
}

} // namespace

TEST_F(Configurazione, DatiAziendaSempreDueTesti)
{
    struct Caso {
        comune::Json config;
        comune::Json atteso;
    };
    Caso const casi[] = {
        { comune::Json::object(), { { "nome", "" }, { "dettagli", "" } } },
        { { { "azienda", nullptr } }, { { "nome", "" }, { "dettagli", "" } } },
        { { { "azienda", "Officina" } }, { { "nome", "" }, { "dettagli", "" } } },
        { { { "azienda", { { "nome", "Àlfa" } } } }, { { "nome", "Àlfa" }, { "dettagli", "" } } },
        { { { "azienda", { { "nome", 12 }, { "dettagli", "Via Roma 1" } } } },
            { { "nome", "" }, { "dettagli", "Via Roma 1" } } },
    };
    for (auto const& c : casi) {
        salva(c.config);
        EXPECT_EQ(avvio::dati_azienda(), c.atteso) << c.config.dump();
    }
}

TEST_F(Configurazione, LogoInBase64)
{
    EXPECT_EQ(avvio::percorso_logo(), base / "dati" / "instance" / "logo.png");
    EXPECT_EQ(avvio::logo_base64(), "");
    std::ofstream(avvio::percorso_logo(), std::ios::binary) << std::string("\x89PNG\0\xff", 6);
    EXPECT_EQ(avvio::logo_base64(), "iVBORwD/");
}

TEST_F(Configurazione, CartellaDocumentiNellOrdine)
{
    char const* casa_prima = std::getenv("HOME");
    std::string const salvata = casa_prima ? casa_prima : "";
    auto const casa = base / "casa";
    fs::create_directories(casa);
    ::setenv("HOME", casa.c_str(), 1);
    EXPECT_EQ(avvio::cartella_documenti(), casa);
    for (auto const* sotto : { "Documents", "OneDrive/Documents", "OneDrive/Documenti" }) {
        fs::create_directories(casa / sotto);
        EXPECT_EQ(avvio::cartella_documenti(), casa / sotto);
    }
    // A file of that name is not a folder.
    fs::remove_all(casa / "OneDrive");
    std::ofstream(casa / "OneDrive");
    EXPECT_EQ(avvio::cartella_documenti(), casa / "Documents");
    if (casa_prima)
        ::setenv("HOME", salvata.c_str(), 1);
    else
        ::unsetenv("HOME");
}
