// Settings, company data and logo against the real server.
#include <fstream>

#include <gtest/gtest.h>

#include "server/immagine/immagine.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

// The server with a home folder of its own (documents folder, sealing key).
class Impostazioni : public ::testing::Test {
protected:
    Impostazioni()
        : casa(prova::cartella_temporanea("casa-"))
        , server(opzioni())
    {
    }
    ~Impostazioni() override { fs::remove_all(casa); }

    prova::Opzioni opzioni() const
    {
        fs::create_directories(casa / "OneDrive" / "Documents");
        prova::Opzioni o;
        o.ambiente = { { "HOME", casa.string() }, { "XDG_CONFIG_HOME", (casa / ".config").string() } };
        return o;
    }
    std::string config() const
    {
        auto const p = server.instance() / "config.json";
        return fs::exists(p) ? prova::leggi(p) : std::string("(nessun file)");
    }

    fs::path casa;
    prova::ServerDiProva server;
};

TEST_F(Impostazioni, SezioniInOrdineENienteSalvatoSeUnaFallisce)
{
    std::ofstream(server.instance() / "config.json") << R"({"futura": 7})";
    auto const prima = config();
    auto const file = casa / "un_file.txt";
    std::ofstream(file) << "x";
    struct Caso {
        Json corpo;
        std::string campo;
        std::string errore;
    };
    Caso const casi[] = {
        { { { "azienda", { { "nome", "  \t " } } } }, "azienda", "scrivi il nome dell'azienda" },
        { { { "azienda", nullptr } }, "azienda", "scrivi il nome dell'azienda" },
        // The order of the sections, not of the body.
        { { { "cartella_disegni", "/non/esiste" }, { "azienda", { { "nome", "" } } } }, "azienda",
            "scrivi il nome dell'azienda" },
        { { { "azienda", { { "nome", "ACME" } } }, { "cartella_disegni", "/non/esiste" } }, "cartella_disegni",
            "cartella dei disegni non trovata o non accessibile da questo PC: /non/esiste" },
        { { { "provider", "openai" }, { "api_key", "x" } }, "provider", "motore sconosciuto" },
        { { { "provider", "google" } }, "chiave", "incolla la chiave API" },
        { { { "provider", "google" }, { "api_key", "   " }, { "chiave_facoltativa", false } }, "chiave",
            "incolla la chiave API" },
        { { { "provider", "google" }, { "chiave_facoltativa", true },
              { "cartella_certificati", (file / "sotto").string() } },
            "cartella_certificati",
            "impossibile creare o usare la cartella dei certificati " + (file / "sotto").string()
                + " (non è una cartella)" },
    };
    for (auto const& c : casi) {
        auto r = server.post("/api/impostazioni", c.corpo);
        EXPECT_EQ(r.stato, 400) << c.corpo.dump();
        EXPECT_EQ(r.json, Json({ { "error", c.errore }, { "campo", c.campo } })) << c.corpo.dump();
        EXPECT_EQ(config(), prima) << c.corpo.dump();
    }
}

TEST_F(Impostazioni, SalvataggioERilettura)
{
    auto const disegni = casa / "disegni condivisi";
    fs::create_directories(disegni);
    auto const certificati = casa / "cert" / "nuova" / "sotto";
    auto salvato = server.post("/api/impostazioni",
        {
            { "configurato", true },
            { "cartella_certificati", "  \"" + certificati.string() + "\" " },
            { "cartella_disegni", "\"" + disegni.string() + "\"" },
            { "provider", "google" },
            { "chiave_facoltativa", true },
            { "azienda",
                { { "nome", "  Officina   Società\n Àlfa " }, { "dettagli", "\n Via Roma 1\n20100 Milano  " } } },
        });
    ASSERT_EQ(salvato.json, Json({ { "ok", true } })) << salvato.corpo;
    EXPECT_TRUE(fs::is_directory(certificati));

    auto letto = server.get("/api/impostazioni");
    ASSERT_EQ(letto.stato, 200);
    auto const& j = letto.json;
    EXPECT_EQ(j["configurato"], true);
    EXPECT_EQ(j["azienda"], Json({ { "nome", "Officina Società Àlfa" }, { "dettagli", "Via Roma 1\n20100 Milano" } }));
    EXPECT_EQ(j["logo"], false);
    EXPECT_EQ(j["provider"], "google");
    EXPECT_EQ(j["chiavi"], Json({ { "anthropic", false }, { "google", false } }));
    EXPECT_EQ(j["cartella_disegni"], disegni.string());
    EXPECT_EQ(j["cartella_certificati"], certificati.string());
    EXPECT_EQ(
        j["cartella_certificati_suggerita"], (casa / "OneDrive" / "Documents" / "Pentrafil" / "Certificati").string());
    EXPECT_EQ(j["installatore"], false);
    EXPECT_EQ(j["assistenza"], false);
    EXPECT_EQ(j["aggiornamenti"], false);
    EXPECT_TRUE(j["versione"].is_string());
    EXPECT_TRUE(j["indirizzo_rete"].is_null() || j["indirizzo_rete"].get<std::string>().starts_with("http://"));
    // The company name is kept escaped in the file.
    EXPECT_NE(config().find("Societ\\u00e0"), std::string::npos);

    // A key: stored sealed, shown only as a boolean; the other sections stay.
    std::string const chiave = "sk-ant-prova-SEGRETA";
    ASSERT_EQ(
        server.post("/api/impostazioni", { { "provider", "anthropic" }, { "api_key", "  " + chiave + " " } }).stato,
        200);
    letto = server.get("/api/impostazioni");
    EXPECT_EQ(letto.json["chiavi"], Json({ { "anthropic", true }, { "google", false } }));
    EXPECT_EQ(letto.json["provider"], "anthropic");
    EXPECT_EQ(letto.corpo.find(chiave), std::string::npos);
    EXPECT_EQ(config().find(chiave), std::string::npos);
    EXPECT_EQ(server.get("/api/config").json,
        Json({ { "provider", "anthropic" }, { "has_key", true }, { "configurato", true } }));
    // With a key stored the provider may be chosen again without one.
    EXPECT_EQ(server.post("/api/impostazioni", { { "provider", "anthropic" } }).stato, 200);

    // An empty certificate folder clears the setting and creates nothing.
    ASSERT_EQ(
        server.post("/api/impostazioni", { { "cartella_certificati", "" }, { "configurato", false } }).stato, 200);
    letto = server.get("/api/impostazioni");
    EXPECT_EQ(letto.json["cartella_certificati"], "");
    EXPECT_EQ(letto.json["configurato"], true); // never set back
    EXPECT_EQ(letto.json["azienda"]["nome"], "Officina Società Àlfa");
}

TEST_F(Impostazioni, InstallatoreSoloNellInstallazione)
{
    auto r = server.get("/api/installatore");
    EXPECT_EQ(r.stato, 404);
    EXPECT_EQ(r.json["error"], "installatore non disponibile (Pentrafil non è stato installato con Pentrafil-Setup)");
}

// Width, height and colour type from a PNG's header chunk.
struct Testata {
    unsigned larghezza, altezza, tipo_colore;
};
Testata testata_png(std::string const& png)
{
    auto const u32 = [&](std::size_t i) {
        return (unsigned(static_cast<unsigned char>(png[i])) << 24)
            | (unsigned(static_cast<unsigned char>(png[i + 1])) << 16)
            | (unsigned(static_cast<unsigned char>(png[i + 2])) << 8)
            | unsigned(static_cast<unsigned char>(png[i + 3]));
    };
    if (png.size() < 33 || png.compare(12, 4, "IHDR") != 0)
        return { 0, 0, 0 };
    return { u32(16), u32(20), static_cast<unsigned char>(png[25]) };
}

prova::Risposta carica(prova::ServerDiProva const& s, std::string const& dati, std::string const& campo = "logo")
{
    return s.post_multipart("/api/logo", { { campo, dati, "logo.png", "application/octet-stream" } });
}

std::string rgb_png(int l, int a)
{
    immagine::Immagine img(l, a, 3, 255);
    for (int y = 0; y < a; ++y)
        for (int x = 0; x < l; ++x)
            img.riga(y)[3 * x] = static_cast<uint8_t>((x * 7 + y) & 0xff);
    return immagine::codifica_png(img);
}

TEST_F(Impostazioni, LogoRidottoOTenutoComE)
{
    EXPECT_EQ(server.get("/api/logo").json, Json({ { "error", "nessun logo" } }));
    struct Caso {
        std::string dati;
        unsigned larghezza, altezza;
    };
    Caso const casi[] = {
        { rgb_png(3000, 600), 1200, 240 },
        { rgb_png(300, 100), 300, 100 },
        { rgb_png(1000, 1000), 400, 400 },
        { rgb_png(2401, 400), 1200, 200 }, // 199.9 rounds to 200
        { immagine::codifica_jpeg(immagine::Immagine(1300, 50, 1, 90), 90), 1200, 46 },
    };
    for (auto const& c : casi) {
        ASSERT_EQ(carica(server, c.dati).json, Json({ { "ok", true } }));
        auto logo = server.get("/api/logo");
        ASSERT_EQ(logo.stato, 200);
        EXPECT_EQ(logo.intestazioni.find("Content-Type")->second, "image/png");
        EXPECT_EQ(logo.intestazioni.find("Cache-Control")->second, "max-age=0");
        auto const t = testata_png(logo.corpo);
        EXPECT_EQ(t.larghezza, c.larghezza);
        EXPECT_EQ(t.altezza, c.altezza);
        EXPECT_EQ(t.tipo_colore, 6u); // RGBA
    }
    EXPECT_EQ(server.get("/api/impostazioni").json["logo"], true);
}

TEST_F(Impostazioni, LogoRifiutatoLasciaQuelloDiPrima)
{
    ASSERT_EQ(carica(server, rgb_png(300, 100)).stato, 200);
    auto const prima = prova::leggi(server.instance() / "logo.png");
    auto const png = rgb_png(400, 300);
    std::string const guasti[] = {
        "non sono un'immagine",
        png.substr(0, png.size() / 2),
        png.substr(0, 40),
        "\x89PNG\r\n\x1a\n",
        "GIF89a rotta",
        "",
    };
    for (auto const& g : guasti) {
        auto r = carica(server, g);
        EXPECT_EQ(r.stato, 400) << g.size();
        EXPECT_EQ(
            r.json["error"], g.empty() ? "nessun file ricevuto" : "immagine non riconosciuta: usa un file PNG o JPG");
    }
    EXPECT_EQ(carica(server, png, "altro").json["error"], "nessun file ricevuto");
    EXPECT_EQ(prova::leggi(server.instance() / "logo.png"), prima);

    EXPECT_EQ(server.del("/api/logo").json, Json({ { "ok", true } }));
    EXPECT_FALSE(fs::exists(server.instance() / "logo.png"));
    EXPECT_EQ(server.del("/api/logo").json, Json({ { "ok", true } }));
    EXPECT_EQ(server.get("/api/logo").stato, 404);
}

} // namespace
