// The server's start-up and frame, seen from outside: banner, start page,
// page version, LAN address, request log, stopping and failed start-ups.
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;

long long mtime(fs::path const& p)
{
    auto t = std::chrono::file_clock::to_sys(fs::last_write_time(p));
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

TEST(Avvio, BannerPaginaEVersione)
{
    prova::ServerDiProva srv;
    auto const uscita = srv.uscita();
    auto const porta = std::to_string(srv.porta());
    std::regex const banner(
        "\n=== Pentrafil [^ ]+ - server avviato il [0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2} ===\n"
        "Su QUESTO PC apri:      http://localhost:"
        + porta + "\nDagli ALTRI PC apri:    http://[^\n]+:" + porta
        + "\nPer chiudere il server: chiudi questa finestra oppure premi CTRL\\+C\n\n");
    EXPECT_TRUE(std::regex_search(uscita, banner)) << uscita;

    auto pagina = srv.get("/");
    EXPECT_EQ(pagina.stato, 200);
    EXPECT_EQ(pagina.intestazioni.find("Cache-Control")->second, "no-cache");
    auto const v = mtime(prova::sorgenti() / "static" / "app.js");
    EXPECT_NE(pagina.corpo.find("/static/app.js?v=" + std::to_string(v)), std::string::npos) << pagina.corpo;

    // The import map names every module of static/, each at its versioned
    // address: a module added to the folder needs no edit of the page.
    auto const inizio = pagina.corpo.find("<script type=\"importmap\">");
    auto const fine = pagina.corpo.find("</script>", inizio);
    ASSERT_NE(inizio, std::string::npos) << pagina.corpo;
    auto const mappa = prova::Json::parse(pagina.corpo.substr(inizio + 25, fine - inizio - 25));
    std::size_t moduli = 0;
    for (auto const& voce : fs::recursive_directory_iterator(prova::sorgenti() / "static")) {
        if (voce.path().extension() != ".js")
            continue;
        ++moduli;
        auto const nome = voce.path().lexically_relative(prova::sorgenti() / "static").generic_string();
        EXPECT_EQ(mappa["imports"].value("/static/" + nome, std::string()),
            "/static/" + nome + "?v=" + std::to_string(mtime(voce.path())))
            << nome;
    }
    EXPECT_EQ(mappa["imports"].size(), moduli);

    auto versione = srv.get("/api/versione-pagina");
    EXPECT_EQ(versione.stato, 200);
    EXPECT_EQ(versione.json["v"], v);

    auto rete = srv.get("/api/rete");
    EXPECT_EQ(rete.stato, 200);
    ASSERT_TRUE(rete.json.contains("url"));
    if (!rete.json["url"].is_null()) {
        EXPECT_TRUE(std::regex_match(rete.json["url"].get<std::string>(), std::regex("http://[0-9.]+:" + porta)));
    }

    // JSON replies go out uncompressed even to a browser that accepts
    // compression: job payloads are tens of megabytes of Base64.
    auto c = srv.client();
    auto compresso = c->Get("/api/versione-pagina", { { "Accept-Encoding", "gzip, deflate, br" } });
    ASSERT_TRUE(compresso);
    EXPECT_FALSE(compresso->has_header("Content-Encoding"));
    EXPECT_EQ(compresso->get_header_value("Content-Type"), "application/json; charset=utf-8");

    auto statico = srv.get("/static/app.js");
    EXPECT_EQ(statico.stato, 200);
    EXPECT_EQ(statico.corpo, prova::leggi(prova::sorgenti() / "static" / "app.js"));

    for (auto const* sotto : { "uploads", "libreria", "lavori", "anteprime" })
        EXPECT_TRUE(fs::is_directory(srv.instance() / sotto)) << sotto;
}

TEST(Avvio, UnaRigaPerRichiestaSenzaCorpo)
{
    prova::ServerDiProva srv;
    srv.post("/api/rileva/abc", { { "segreto", "sk-ant-NON-NEL-LOG" } });
    srv.get("/api/versione-pagina?x=1");
    // The line is written once the reply is sent: waited for, not timed.
    std::regex const riga("[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9:]{8} 127\\.0\\.0\\.1 POST /api/rileva/abc [0-9]{3}\n");
    auto uscita = srv.uscita();
    for (auto const fine = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !std::regex_search(uscita, riga) && std::chrono::steady_clock::now() < fine; uscita = srv.uscita())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::regex_search(uscita, riga)) << uscita;
    EXPECT_EQ(uscita.find("sk-ant-NON-NEL-LOG"), std::string::npos);
}

TEST(Avvio, SigtermFermaPulito)
{
    prova::ServerDiProva srv;
    EXPECT_EQ(srv.ferma(), 0);
}

// Runs the server with the given environment and answers its exit code and output.
std::pair<int, std::string> avvio_fallito(std::map<std::string, std::string> const& ambiente)
{
    auto const log = prova::cartella_temporanea("avvio-fallito-") / "uscita.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE* f = std::fopen(log.c_str(), "w");
        ::dup2(fileno(f), 1);
        ::dup2(fileno(f), 2);
        for (auto const& [k, v] : ambiente)
            ::setenv(k.c_str(), v.c_str(), 1);
        auto const exe = prova::build() / "pentrafil-server";
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int stato = 0;
    for (int i = 0; i < 1000 && ::waitpid(pid, &stato, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &stato, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &stato, 0);
        return { -1, "ancora in esecuzione" };
    }
    auto uscita = prova::leggi(log);
    fs::remove_all(log.parent_path());
    return { WIFEXITED(stato) ? WEXITSTATUS(stato) : -1, uscita };
}

TEST(Avvio, AvviiFalliti)
{
    auto const dati = prova::cartella_temporanea("avvio-dati-");
    std::ofstream(dati / "file") << "x";
    // The port already taken by another listener.
    int occupante = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    int const porta = prova::porta_libera();
    a.sin_port = htons(static_cast<uint16_t>(porta));
    ASSERT_EQ(::bind(occupante, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(occupante, 1);

    struct Caso {
        std::map<std::string, std::string> ambiente;
        std::string messaggio;
    };
    Caso const casi[] = {
        { { { "MORVELLA_DATI", dati.string() }, { "MORVELLA_PORTA", "cinquemila" } },
            "MORVELLA_PORTA non valida: cinquemila" },
        { { { "MORVELLA_DATI", (dati / "file" / "sotto").string() }, { "MORVELLA_PORTA", "5999" } },
            "impossibile creare la cartella dei dati" },
        { { { "MORVELLA_DATI", dati.string() }, { "MORVELLA_PORTA", std::to_string(porta) } },
            "la porta " + std::to_string(porta) + " è già in uso" },
    };
    for (auto const& c : casi) {
        auto const [codice, uscita] = avvio_fallito(c.ambiente);
        EXPECT_NE(codice, 0) << uscita;
        EXPECT_NE(uscita.find("Avvio non riuscito: "), std::string::npos) << uscita;
        EXPECT_NE(uscita.find(c.messaggio), std::string::npos) << uscita;
    }
    ::close(occupante);
    fs::remove_all(dati);
}

TEST(Avvio, SecondoServerSullaStessaPorta)
{
    prova::ServerDiProva primo;
    auto const dati = prova::cartella_temporanea("avvio-secondo-");
    auto const [codice, uscita]
        = avvio_fallito({ { "MORVELLA_DATI", dati.string() }, { "MORVELLA_PORTA", std::to_string(primo.porta()) } });
    EXPECT_EQ(codice, 1) << uscita;
    EXPECT_NE(uscita.find("Avvio non riuscito: la porta " + std::to_string(primo.porta()) + " è già in uso"),
        std::string::npos)
        << uscita;
    EXPECT_EQ(primo.get("/api/versione-pagina").stato, 200);
    fs::remove_all(dati);
}

// Files beside the static folder (the templates, the data folder, the
// system's own) are not reachable by any spelling of their name.
TEST(Avvio, StaticiSoloDallaCartella)
{
    prova::ServerDiProva srv;
    auto c = srv.client();
    c->set_url_encode(false);
    std::string const config = (srv.instance() / "config.json").string();
    std::string const rifiutati[] = {
        "/static/" + config,
        "/static/%2F" + config.substr(1),
        "/static/..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2F.." + config,
        "/static/../templates/index.html",
        "/static/%2E%2E/templates/index.html",
        "/static/..%5Ctemplates%5Cindex.html",
        "/static//etc/passwd",
        "/static/%2Fetc%2Fpasswd",
    };
    for (auto const& percorso : rifiutati) {
        auto r = c->Get(percorso);
        ASSERT_TRUE(r) << percorso;
        EXPECT_EQ(r->status, 404) << percorso;
        EXPECT_EQ(r->body, R"({"error":"file non trovato"})") << percorso;
    }
}

TEST(Avvio, ConfigurazioneSigillataEChiaviSconosciute)
{
    auto const dati = prova::cartella_temporanea("avvio-config-");
    auto const utente = prova::cartella_temporanea("avvio-utente-");
    fs::create_directories(dati / "instance");
    std::ofstream(dati / "instance" / "config.json")
        << R"({"azienda":{"nome":"Meccanica F\u00f9rlan","dettagli":"via Po"},"futura":[1,{"b":2}],"keys":{"google":"vecchia-chiave-in-chiaro"}})";
    prova::Opzioni opzioni;
    opzioni.cartella_dati = dati;
    opzioni.ambiente["XDG_CONFIG_HOME"] = utente.string();
    {
        prova::ServerDiProva srv(opzioni);
        std::string const chiave = "sk-ant-api03-CHIAVE-DI-PROVA";
        auto r = srv.post("/api/config", { { "provider", "anthropic" }, { "api_key", chiave } });
        EXPECT_EQ(r.stato, 200) << r.corpo;
        auto const testo = prova::leggi(dati / "instance" / "config.json");
        EXPECT_EQ(testo.find(chiave), std::string::npos);
        EXPECT_EQ(testo.find("vecchia-chiave-in-chiaro"), std::string::npos);
        for (unsigned char c : testo)
            ASSERT_LT(c, 0x80) << testo;
        auto const config = prova::Json::parse(testo);
        EXPECT_EQ(config["azienda"]["nome"], "Meccanica Fùrlan");
        EXPECT_EQ(config["futura"], prova::Json::parse(R"([1,{"b":2}])"));
        auto letta = srv.get("/api/config");
        EXPECT_EQ(letta.json["has_key"], true);
        EXPECT_EQ(letta.corpo.find(chiave), std::string::npos);
        EXPECT_EQ(srv.uscita().find(chiave), std::string::npos);

        // The user's sealing key lost: the stored key reads as none, nothing breaks.
        fs::remove_all(utente);
        letta = srv.get("/api/config");
        EXPECT_EQ(letta.stato, 200);
        EXPECT_EQ(letta.json["has_key"], false);
    }
    fs::remove_all(dati);
}

} // namespace
