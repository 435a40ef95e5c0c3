// Support packages seen from outside: the switch, the package's entries,
// keys masked, the log's tail, the kept packages, hostile names, and the
// desktop-only actions refused to other PCs.
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <zip.h>

#include "test/aggiornamenti/manifesti_di_prova.h"
#include "test/server/richiesta_da.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

// The entries of a ZIP in order, with their texts and whether each is Deflate.
struct Voce {
    std::string nome, contenuto;
    bool deflate = false;
};

std::vector<Voce> leggi_zip(fs::path const& p)
{
    std::vector<Voce> out;
    int errore = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &errore);
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        Voce v { st.name, std::string(st.size, '\0'), st.comp_method == ZIP_CM_DEFLATE };
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, v.contenuto.data(), st.size);
        zip_fclose(f);
        out.push_back(std::move(v));
    }
    zip_close(z);
    return out;
}

std::string const CHIAVE_ANTHROPIC = "sk-ant-api03-configurata-0123456789";
std::string const CHIAVE_GOOGLE_LIBERA = "AIzaSyNonNellaConfigurazione_0123456789";

prova::Opzioni con_assistenza(prova::DatiDiProva const& dati)
{
    auto o = dati.opzioni();
    o.ambiente["MORVELLA_AGGIORNAMENTI"] = "http://127.0.0.1:9/aggiornamenti/aggiornamento.json";
    o.ambiente["MORVELLA_CHIAVE_AGGIORNAMENTI"] = prova::coppia_di_prova().pubblica;
    o.ambiente["XDG_CONFIG_HOME"] = (dati.instance() / ".." / "config-utente").string();
    return o;
}

void scrivi(fs::path const& p, std::string const& testo)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << testo;
}

TEST(Assistenza, ServizioSpentoMaLicenzeSempre)
{
    prova::ServerDiProva srv;
    auto r = srv.post("/api/assistenza", { { "descrizione", "non funziona niente" } });
    EXPECT_EQ(r.stato, 404);
    EXPECT_EQ(r.json["error"], "assistenza non ancora attiva");
    EXPECT_EQ(srv.get("/api/assistenza/x.zip").json["error"], "assistenza non ancora attiva");
    r = srv.get("/api/aggiornamento");
    EXPECT_EQ(r.stato, 404);
    EXPECT_EQ(r.json["error"], "aggiornamenti non ancora attivi");
    EXPECT_EQ(srv.post("/api/aggiornamento/installa").json["error"], "aggiornamenti non ancora attivi");

    auto licenze = srv.get("/api/licenze-terze-parti");
    EXPECT_EQ(licenze.stato, 200);
    EXPECT_EQ(licenze.intestazioni.find("Content-Type")->second, "text/plain; charset=utf-8");
    EXPECT_EQ(licenze.corpo, prova::leggi(prova::sorgenti() / "LICENZE_TERZE_PARTI.txt"));
}

TEST(Assistenza, PacchettoCompletoConChiaviTolte)
{
    prova::DatiDiProva dati;
    std::string const id = "0123456789abcdef0123456789abcdef";
    dati.scrivi_lavoro({ { "id", id }, { "nome", "flangia è.pdf" }, { "width", 20 }, { "height", 10 },
        { "quote", Json::array() }, { "fogli", Json::array({ { { "y", 0 } } }) } });
    scrivi(dati.instance() / "config.json",
        Json { { "provider", "anthropic" }, { "keys", { { "anthropic", CHIAVE_ANTHROPIC }, { "google", "" } } },
            { "azienda", { { "nome", "Officina Rossi" }, { "dettagli", "" } } }, { "mio", CHIAVE_ANTHROPIC } }
            .dump());
    // 5 MiB of log whose last 3 MiB begin inside a three-byte character.
    std::string log(5 * 1048576, 'a');
    std::string const euro = "\xE2\x82\xAC";
    log.replace(log.size() - 3145728 - 1, 3, euro);
    std::string const riga = "\nchiamata con " + CHIAVE_ANTHROPIC + " e " + CHIAVE_GOOGLE_LIBERA + "\n";
    log.replace(log.size() - riga.size(), riga.size(), riga);
    scrivi(dati.instance() / "app.log", log);

    prova::ServerDiProva srv(con_assistenza(dati));
    auto corta = srv.post("/api/assistenza", { { "descrizione", "  rott  " } });
    EXPECT_EQ(corta.stato, 400);
    EXPECT_EQ(corta.json["error"], "descrivi il problema in qualche parola");

    auto r = srv.post("/api/assistenza",
        { { "descrizione", "  rotto  " }, { "contatto", " Mario \n  Rossi\t" }, { "lavoro_id", id } });
    ASSERT_EQ(r.stato, 200) << r.corpo;
    auto const file = r.json["file"].get<std::string>();
    EXPECT_TRUE(std::regex_match(file,
        std::regex(
            "Assistenza Pentrafil - Officina Rossi - [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}\\.zip")))
        << file;
    EXPECT_EQ(r.json["cartella"], (dati.instance().parent_path() / "assistenza").string());
    EXPECT_EQ(r.json["da_questo_pc"], true);
    EXPECT_EQ(r.json["mail"]["oggetto"], "Assistenza Pentrafil - Officina Rossi");
    EXPECT_EQ(r.json["mail"]["testo"],
        "Buongiorno,\n\nrichiedo assistenza per Pentrafil "
            + std::regex_replace(prova::leggi(prova::sorgenti() / "versione.txt"), std::regex("\\s+"), "")
            + ".\n\nrotto\n\nAllego il pacchetto di assistenza: " + file + "\n\nOfficina Rossi\nMario Rossi");

    auto const voci = leggi_zip(r.json["cartella"].get<std::string>() + "/" + file);
    std::vector<std::string> nomi;
    for (auto const& v : voci) {
        nomi.push_back(v.nome);
        EXPECT_TRUE(v.deflate) << v.nome;
        if (v.nome != "lavoro/" + id + ".json" && v.nome != "lavoro/" + id + ".png") {
            EXPECT_EQ(v.contenuto.find(CHIAVE_ANTHROPIC), std::string::npos) << v.nome;
            EXPECT_EQ(v.contenuto.find(CHIAVE_GOOGLE_LIBERA), std::string::npos) << v.nome;
        }
    }
    EXPECT_EQ(nomi,
        (std::vector<std::string> { "richiesta.txt", "diagnostica.json", "impostazioni_senza_chiavi.json", "app.log",
            "lavoro/" + id + ".json", "lavoro/" + id + ".png" }));
    ASSERT_EQ(voci.size(), 6u);
    EXPECT_TRUE(std::regex_match(voci[0].contenuto,
        std::regex("Richiesta di assistenza Pentrafil [^ ]+ - [0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}\r\n"
                   "Azienda: Officina Rossi\r\nContatto: Mario Rossi\r\n\r\nProblema:\r\nrotto\r\n\r\n"
                   "Lavoro allegato: flangia è.pdf")))
        << voci[0].contenuto;

    auto const diagnostica = Json::parse(voci[1].contenuto);
    std::vector<std::string> chiavi;
    for (auto const& [k, v] : diagnostica.items())
        chiavi.push_back(k);
    EXPECT_EQ(chiavi,
        (std::vector<std::string> { "versione", "data", "programma", "windows", "runtime", "cartella_dati",
            "spazio_libero_mb", "azienda", "motore", "chiavi_inserite", "cartella_disegni", "cartella_certificati",
            "edge", "porta", "indirizzo_rete", "lavori", "clienti", "aggiornamenti" }));
    EXPECT_EQ(diagnostica["programma"], "sorgenti");
    EXPECT_EQ(diagnostica["motore"], "anthropic");
    EXPECT_EQ(diagnostica["chiavi_inserite"], (Json { { "anthropic", true }, { "google", false } }));
    EXPECT_EQ(diagnostica["lavori"], (Json { { "totale", 1 }, { "in_corso", 1 }, { "con_piu_fogli", 1 } }));
    EXPECT_EQ(diagnostica["porta"], srv.porta());
    EXPECT_EQ(diagnostica["aggiornamenti"]["attivo"], true);
    EXPECT_EQ(voci[1].contenuto.substr(0, 4), "{\n  ");

    auto const impostazioni = Json::parse(voci[2].contenuto);
    EXPECT_EQ(impostazioni["keys"], (Json { { "anthropic", "(inserita)" } }));
    EXPECT_EQ(impostazioni["mio"], "[chiave tolta]");

    auto const& coda = voci[3].contenuto;
    EXPECT_EQ(coda.substr(0, 8),
        "\xEF\xBF\xBD\xEF\xBF\xBD"
        "aa");
    EXPECT_EQ(coda.size(),
        3145728u + 4 - riga.size() + std::string("\nchiamata con [chiave tolta] e [chiave tolta]\n").size());
    EXPECT_TRUE(coda.ends_with("\nchiamata con [chiave tolta] e [chiave tolta]\n"));

    // The record as the store holds it, with one space of indentation.
    EXPECT_TRUE(voci[4].contenuto.starts_with("{\n \"id\": \"" + id + "\",\n \"nome\": \"flangia è.pdf\""))
        << voci[4].contenuto;
    EXPECT_EQ(voci[5].contenuto, prova::leggi(dati.percorso_immagine(id)));

    auto scaricato = srv.get("/api/assistenza/" + prova::codifica_url(file));
    EXPECT_EQ(scaricato.stato, 200);
    EXPECT_EQ(scaricato.intestazioni.find("Content-Type")->second, "application/zip");
    EXPECT_NE(scaricato.intestazioni.find("Content-Disposition")->second.find("attachment"), std::string::npos);
    EXPECT_EQ(scaricato.corpo, prova::leggi(r.json["cartella"].get<std::string>() + "/" + file));
}

TEST(Assistenza, SenzaAziendaELavoroUndicesimoCancellaIlPiuVecchio)
{
    prova::DatiDiProva dati;
    auto const cartella = dati.instance().parent_path() / "assistenza";
    auto const prima = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 10; ++i) {
        auto const p = cartella / ("Assistenza Pentrafil - vecchio " + std::to_string(i) + ".zip");
        scrivi(p, "x");
        fs::last_write_time(p, prima + std::chrono::minutes(i));
    }
    scrivi(cartella / "altro.zip", "x");
    scrivi(cartella / "Assistenza Pentrafil - appunti.txt", "x");
    fs::last_write_time(cartella / "altro.zip", prima - std::chrono::hours(5));

    prova::ServerDiProva srv(con_assistenza(dati));
    auto r = srv.post("/api/assistenza", { { "descrizione", "12345" }, { "lavoro_id", "../../config" } });
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_TRUE(r.json["file"].get<std::string>().starts_with("Assistenza Pentrafil - cliente - "));
    EXPECT_EQ(r.json["mail"]["oggetto"], "Assistenza Pentrafil - richiesta");
    EXPECT_TRUE(r.json["mail"]["testo"].get<std::string>().ends_with(
        "Allego il pacchetto di assistenza: " + r.json["file"].get<std::string>()));
    EXPECT_FALSE(fs::exists(cartella / "Assistenza Pentrafil - vecchio 0.zip"));
    EXPECT_TRUE(fs::exists(cartella / "Assistenza Pentrafil - vecchio 1.zip"));
    EXPECT_TRUE(fs::exists(cartella / "altro.zip"));
    EXPECT_TRUE(fs::exists(cartella / "Assistenza Pentrafil - appunti.txt"));
    auto const voci = leggi_zip(cartella / r.json["file"].get<std::string>());
    ASSERT_EQ(voci.size(), 3u); // no log, no job
    EXPECT_TRUE(voci[0].contenuto.ends_with("Contatto: -\r\n\r\nProblema:\r\n12345\r\n\r\nLavoro allegato: no"));
}

TEST(Assistenza, NomiOstiliEAzioniDaAltriPc)
{
    prova::DatiDiProva dati;
    scrivi(dati.instance() / "config.json", "{}");
    scrivi(dati.instance().parent_path() / "Assistenza Pentrafil fuori.zip", "fuori");
    prova::ServerDiProva srv(con_assistenza(dati));
    auto r = srv.post("/api/assistenza", { { "descrizione", "qualcosa non va" } });
    ASSERT_EQ(r.stato, 200);
    auto const file = r.json["file"].get<std::string>();

    char const* ostili[] = {
        "..%2Finstance%2Fconfig.json",
        "..%2F..%2F..%2F..%2Fetc%2Fpasswd",
        "Assistenza%20Pentrafil%20fuori.zip",
        "..%2FAssistenza%20Pentrafil%20fuori.zip",
        "Assistenza%20Pentrafil%20-%20manca.zip",
        "Assistenza%20Pentrafil.ZIP",
        "altro.zip",
        "%2E%2E",
        "Assistenza%20Pentrafil%00.zip",
    };
    for (auto const* nome : ostili) {
        auto g = srv.get(std::string("/api/assistenza/") + nome);
        EXPECT_EQ(g.stato, 404) << nome;
        // An encoded slash makes the path longer than the route: the frame's
        // own 404 answers it before the handler.
        if (std::string_view(nome).find("%2F") == std::string_view::npos) {
            EXPECT_EQ(g.json["error"], "pacchetto non trovato") << nome;
        }
    }
    // A name with folder parts is taken by its last component only.
    EXPECT_EQ(srv.post("/api/assistenza/mostra", { { "file", "../../instance/config.json" } }).json["error"],
        "pacchetto non trovato");

    auto const da_altro = prova::richiesta_da(
        "127.0.0.2", srv.porta(), "POST", "/api/assistenza/mostra", Json { { "file", file } }.dump());
    EXPECT_EQ(da_altro.stato, 404);
    EXPECT_EQ(da_altro.json["error"], "pacchetto non trovato");
    auto const mail_da_altro = prova::richiesta_da(
        "127.0.0.2", srv.porta(), "POST", "/api/assistenza/mail", Json { { "url", "mailto:a@b.c" } }.dump());
    EXPECT_EQ(mail_da_altro.stato, 400);
    EXPECT_EQ(mail_da_altro.json["error"], "richiesta non valida");
    auto const non_mailto = srv.post("/api/assistenza/mail", { { "url", "https://esempio.it" } });
    EXPECT_EQ(non_mailto.stato, 400);
    EXPECT_EQ(non_mailto.json["error"], "richiesta non valida");
    // The package itself is still there for the other PCs to download.
    EXPECT_EQ(
        prova::richiesta_da("127.0.0.2", srv.porta(), "GET", "/api/assistenza/" + prova::codifica_url(file), "").stato,
        200);
}

} // namespace
