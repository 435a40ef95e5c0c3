// The server attacked from outside: requests sent by pages of other sites
// or through names that are not the server's, bodies too large to take,
// one device opening connections without end, and who may read the files
// of the data folder.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ranges>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/stat.h>

#include "test/server/browser_di_prova.h"
#include "test/server/richiesta_da.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

// One request with its headers exactly as given.
prova::Risposta richiesta(int porta, std::string const& metodo, std::string const& percorso,
    std::vector<std::string> const& intestazioni, std::string const& corpo = "")
{
    std::string testo = metodo + " " + percorso + " HTTP/1.1\r\nConnection: close\r\n";
    for (auto const& i : intestazioni)
        testo += i + "\r\n";
    testo += "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
    prova::Connessione c("127.0.0.1", porta);
    c.invia(testo);
    return prova::leggi_risposta(c.ricevi_tutto());
}

std::string nome_host()
{
    char nome[256] = "";
    ::gethostname(nome, sizeof nome - 1);
    return nome;
}

// An IPv4 address of an interface other than loopback, or empty.
std::string indirizzo_di_rete()
{
    ifaddrs* elenco = nullptr;
    std::string out;
    if (::getifaddrs(&elenco) != 0)
        return out;
    for (auto* i = elenco; i && out.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char testo[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, testo, sizeof testo);
        if (!std::string(testo).starts_with("127."))
            out = testo;
    }
    ::freeifaddrs(elenco);
    return out;
}

std::string const ALTRO_SITO = "richiesta rifiutata: arriva da una pagina di un altro sito";

// With logins off (a fresh installation) every page open in a browser of
// the shop could otherwise change the server: a request that a page of
// another site sends is refused before it does anything.
TEST(Provenienza, RichiesteDaAltriSitiRifiutate)
{
    prova::ServerDiProva srv;
    auto const p = std::to_string(srv.porta());
    std::string const host = "Host: 127.0.0.1:" + p;
    std::string const json = "Content-Type: application/json";
    std::string const impostazioni = R"({"azienda": {"nome": "Officina Ostile", "dettagli": ""}})";
    struct Caso {
        std::string metodo;
        std::string percorso;
        std::vector<std::string> intestazioni;
        int stato;
    };
    Caso const casi[] = {
        { "POST", "/api/impostazioni", { host, "Origin: http://pagina-estranea.example", "Content-Type: text/plain" },
            403 },
        { "POST", "/api/impostazioni", { host, "Origin: http://pagina-estranea.example", json }, 403 },
        { "POST", "/api/impostazioni", { host, "Origin: null", json }, 403 },
        { "POST", "/api/impostazioni", { host, "Origin: http://127.0.0.1:1", json }, 403 },
        { "POST", "/api/impostazioni", { host, "Origin: https://127.0.0.1:" + p, json }, 403 },
        { "POST", "/api/impostazioni", { host, "Sec-Fetch-Site: cross-site", json }, 403 },
        { "POST", "/api/impostazioni", { host, "Sec-Fetch-Site: same-site", json }, 403 },
        { "DELETE", "/api/logo", { host, "Origin: http://pagina-estranea.example" }, 403 },
        { "POST", "/api/clienti", { host, "Origin: http://pagina-estranea.example", json }, 403 },
        // The server's own pages, and scripts that send no Origin.
        { "POST", "/api/impostazioni", { host, "Origin: http://127.0.0.1:" + p, json }, 200 },
        { "POST", "/api/impostazioni", { "Host: LocalHost:" + p, "Origin: http://localhost:" + p, json }, 200 },
        { "POST", "/api/impostazioni", { host, "Sec-Fetch-Site: same-origin", json }, 200 },
        { "POST", "/api/impostazioni", { host, "Sec-Fetch-Site: none", json }, 200 },
        { "POST", "/api/impostazioni", { host, json }, 200 },
        // Reading is not changing: another site's page cannot read the reply.
        { "GET", "/api/impostazioni", { host, "Origin: http://pagina-estranea.example" }, 200 },
    };
    for (auto const& c : casi) {
        auto const r = richiesta(srv.porta(), c.metodo, c.percorso, c.intestazioni, impostazioni);
        std::string const cosa = c.metodo + " " + c.percorso + " " + c.intestazioni[1];
        EXPECT_EQ(r.stato, c.stato) << cosa << "\n" << r.corpo;
        if (c.stato == 403) {
            EXPECT_EQ(r.json["error"], ALTRO_SITO) << cosa;
        }
    }

    // Nothing refused changed anything: the first administrator was not
    // created, and no customer was added.
    auto const admin = richiesta(srv.porta(), "POST", "/api/utenti",
        { host, "Origin: http://pagina-estranea.example", json }, R"({"nome": "Intruso", "password": "abcd"})");
    EXPECT_EQ(admin.stato, 403);
    EXPECT_EQ(srv.get("/api/accesso").json["attivi"], false);
    EXPECT_EQ(srv.get("/api/clienti").json["clienti"], Json::array());
}

// A body sent as anything but application/json (what a form of another
// site can send without the browser asking first) is no JSON body.
TEST(Provenienza, CorpoJsonSoloComeApplicationJson)
{
    prova::ServerDiProva srv;
    std::string const host = "Host: 127.0.0.1:" + std::to_string(srv.porta());
    std::string const utente = R"({"nome": "Intruso", "ruolo": "admin", "password": "abcd"})";
    for (auto const* tipo :
        { "text/plain", "application/x-www-form-urlencoded", "", "multipart/form-data; boundary=x" }) {
        std::vector<std::string> intestazioni { host };
        if (*tipo)
            intestazioni.push_back(std::string("Content-Type: ") + tipo);
        auto const r = richiesta(srv.porta(), "POST", "/api/utenti", intestazioni, utente);
        EXPECT_EQ(r.stato, 400) << tipo << " " << r.corpo;
        if (!std::string_view(tipo).starts_with("multipart")) {
            EXPECT_NE(r.corpo.find("scrivi il nome"), std::string::npos) << tipo << " " << r.corpo;
        }
    }
    EXPECT_EQ(srv.get("/api/accesso").json["attivi"], false);
    auto const giusto = richiesta(
        srv.porta(), "POST", "/api/utenti", { host, "Content-Type: Application/JSON; charset=utf-8" }, utente);
    EXPECT_EQ(giusto.stato, 200) << giusto.corpo;
}

// A name that points at the server by a trick (DNS rebinding) reaches no
// page; every name and address of the server does, with any port.
TEST(Provenienza, SoloINomiDelServer)
{
    prova::ServerDiProva srv;
    auto const p = std::to_string(srv.porta());
    std::vector<std::pair<std::string, int>> casi = {
        { "pagina-estranea.example:" + p, 403 },
        { "pagina-estranea.example", 403 },
        { "127.0.0.1.pagina-estranea.example:" + p, 403 },
        { "127.0.0.1:" + p, 200 },
        { "127.0.0.1", 200 },
        { "localhost:" + p, 200 },
        { "[::1]:" + p, 200 },
        { nome_host() + ":" + p, 200 },
        { nome_host() + ":80", 200 },
    };
    if (auto const lan = indirizzo_di_rete(); !lan.empty())
        casi.emplace_back(lan + ":" + p, 200);
    for (auto const& [host, stato] : casi) {
        for (auto const* percorso : { "/", "/api/lavori" }) {
            auto const r = richiesta(srv.porta(), "GET", percorso, { "Host: " + host });
            EXPECT_EQ(r.stato, stato) << host << " " << percorso << "\n" << r.corpo;
        }
    }
    auto const r = richiesta(srv.porta(), "GET", "/api/lavori", { "Host: pagina-estranea.example" });
    EXPECT_EQ(r.json["error"], "richiesta rifiutata: «pagina-estranea.example» non è un indirizzo di questo server");
}

// The head of a request with its body announced but never sent.
std::string testa(std::string const& percorso, unsigned long long lunghezza, std::string const& altre = "")
{
    return "POST " + percorso + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + altre
        + "Content-Length: " + std::to_string(lunghezza) + "\r\n\r\n";
}

// The access check and the size of the body come before the body: a huge
// body is refused at its head, without the server reading (or holding)
// any of it.
TEST(Corpo, RifiutatoPrimaDiLeggerlo)
{
    prova::ServerDiProva srv;
    ASSERT_EQ(srv.get("/api/versione-pagina").stato, 200);
    auto const prima = prova::picco_memoria_mb(srv.pid());
    struct Caso {
        std::string percorso;
        unsigned long long lunghezza;
        std::string altre;
        int stato;
        std::string errore;
    };
    std::string const grande = "richiesta troppo grande: al massimo ";
    Caso const senza_login[] = {
        { "/api/impostazioni", 1ULL << 30, "", 413, grande + "8 MB" },
        { "/api/impostazioni", (8ULL << 20) + 1, "", 413, grande + "8 MB" },
        { "/api/upload", 3ULL << 30, "", 413, grande + "256 MB" },
        { "/api/upload", 3ULL << 30, "Expect: 100-continue\r\n", 413, grande + "256 MB" },
        { "/api/logo", 1ULL << 40, "", 413, grande + "256 MB" },
    };
    for (auto const& c : senza_login) {
        prova::Connessione con("127.0.0.1", srv.porta());
        ASSERT_TRUE(con.invia(testa(c.percorso, c.lunghezza, c.altre)));
        auto const r = prova::leggi_risposta(con.ricevi_tutto());
        EXPECT_EQ(r.stato, c.stato) << c.percorso << " " << c.lunghezza;
        EXPECT_EQ(r.json["error"], c.errore) << c.percorso;
    }

    // With logins on, the check answers first: 401, never a bad upload.
    prova::Browser capo(srv);
    ASSERT_EQ(capo.post("/api/utenti", { { "nome", "Capo" }, { "password", "capo" } }).stato, 200);
    Caso const con_login[] = {
        { "/api/upload", 2ULL << 30, "", 401, "accesso richiesto: inserisci nome e password" },
        { "/api/upload", 2ULL << 30, "Expect: 100-continue\r\n", 401, "accesso richiesto: inserisci nome e password" },
        { "/api/impostazioni", 1ULL << 30, "", 401, "accesso richiesto: inserisci nome e password" },
        { "/api/upload", 3ULL << 30, "Cookie: pentrafil_accesso=" + capo.cookie + "\r\n", 413, grande + "256 MB" },
    };
    for (auto const& c : con_login) {
        prova::Connessione con("127.0.0.2", srv.porta());
        ASSERT_TRUE(con.invia(testa(c.percorso, c.lunghezza, c.altre)));
        auto const testo = con.ricevi_tutto();
        EXPECT_TRUE(testo.starts_with("HTTP/1.1 " + std::to_string(c.stato))) << c.percorso << "\n" << testo;
        EXPECT_EQ(prova::leggi_risposta(testo).json["error"], c.errore) << c.percorso;
    }
    auto const dopo = prova::picco_memoria_mb(srv.pid());
    // The server took nothing of those bodies: its peak memory grew by far
    // less than the smallest of them.
    if (prima && dopo) {
        EXPECT_LT(*dopo - *prima, 256) << "MB";
    }
}

// A body sent in chunks tells no size at its head: it is read up to its
// route's limit and then refused with the same answer as a long
// Content-Length (with logins on, the access check answers before any of
// it). The sender sends far more than the limit and still reads the reply;
// the server holds no more than the limit.
TEST(Corpo, APezziFermatoAlLimite)
{
    prova::ServerDiProva srv;
    ASSERT_EQ(srv.get("/api/versione-pagina").stato, 200);
    auto const prima = prova::picco_memoria_mb(srv.pid());
    constexpr unsigned long long MB = 1ULL << 20;
    std::string const json = "application/json";
    std::string const multipart = "multipart/form-data; boundary=confine";
    std::string const inizio_file = "--confine\r\nContent-Disposition: form-data; name=\"pdf\"; filename=\"d.pdf\"\r\n"
                                    "Content-Type: application/pdf\r\n\r\n%PDF-1.4\n";
    // The head, then chunks of 64 KiB of blanks until `byte` are sent or
    // the server stops taking them, and the last chunk; everything the
    // server answered.
    auto manda = [&](std::string const& da, std::string const& percorso, std::string const& tipo,
                     std::string const& inizio, unsigned long long byte, std::string const& altre = "") {
        prova::Connessione con(da, srv.porta());
        std::string const pezzo = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
        std::string testa = "POST " + percorso + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + tipo + "\r\n"
            + altre + "Transfer-Encoding: chunked\r\n\r\n";
        if (!inizio.empty()) {
            char dimensione[32];
            std::snprintf(dimensione, sizeof dimensione, "%zx\r\n", inizio.size());
            testa += dimensione + inizio + "\r\n";
        }
        bool ok = con.invia(testa);
        for (unsigned long long mandati = 0; ok && mandati < byte; mandati += 0x10000)
            ok = con.invia(pezzo);
        if (ok)
            con.invia("0\r\n\r\n");
        return con.ricevi_tutto();
    };
    std::string const grande = "richiesta troppo grande: al massimo ";
    struct Caso {
        std::string percorso, tipo, inizio;
        unsigned long long byte;
        int stato;
        std::string errore;
    };
    Caso const senza_login[] = {
        { "/api/impostazioni", json, "", 24 * MB, 413, grande + "8 MB" },
        { "/api/impostazioni", json, "", 8 * MB + 0x10000, 413, grande + "8 MB" },
        { "/api/upload", multipart, inizio_file, 320 * MB, 413, grande + "256 MB" },
    };
    for (auto const& c : senza_login) {
        auto const testo = manda("127.0.0.1", c.percorso, c.tipo, c.inizio, c.byte);
        EXPECT_TRUE(testo.starts_with("HTTP/1.1 " + std::to_string(c.stato))) << c.percorso << "\n" << testo;
        EXPECT_EQ(prova::leggi_risposta(testo).json["error"], c.errore) << c.percorso << " " << c.byte;
    }

    // A body in chunks under the limit is read as any other: here it makes
    // the first administrator, and logins are on.
    auto const capo = prova::leggi_risposta(
        manda("127.0.0.1", "/api/utenti", json, R"({"nome": "Capo", "ruolo": "admin", "password": "capo"})", 0));
    ASSERT_EQ(capo.stato, 200) << capo.corpo;
    prova::Browser browser(srv);
    ASSERT_EQ(browser.post("/api/accesso", { { "id", capo.json["utente"]["id"] }, { "password", "capo" } }).stato, 200);
    ASSERT_FALSE(browser.cookie.empty());
    std::string const accesso = "accesso richiesto: inserisci nome e password";
    struct CasoLogin {
        std::string percorso, tipo, inizio;
        unsigned long long byte;
        std::string altre;
        int stato;
        std::string errore;
    };
    CasoLogin const con_login[] = {
        { "/api/upload", multipart, inizio_file, 320 * MB, "", 401, accesso },
        { "/api/impostazioni", json, "", 24 * MB, "", 401, accesso },
        { "/api/upload", multipart, inizio_file, 320 * MB, "Cookie: pentrafil_accesso=" + browser.cookie + "\r\n", 413,
            grande + "256 MB" },
    };
    for (auto const& c : con_login) {
        auto const testo = manda("127.0.0.2", c.percorso, c.tipo, c.inizio, c.byte, c.altre);
        EXPECT_TRUE(testo.starts_with("HTTP/1.1 " + std::to_string(c.stato))) << c.percorso << "\n" << testo;
        EXPECT_EQ(prova::leggi_risposta(testo).json["error"], c.errore) << c.percorso;
    }
    EXPECT_EQ(srv.get("/api/versione-pagina").stato, 200);
    auto const dopo = prova::picco_memoria_mb(srv.pid());
    // At most the upload's limit was held, once.
    if (prima && dopo) {
        EXPECT_LT(*dopo - *prima, 1024) << "MB";
    }
}

// One device opening connections without end keeps only its share: past
// its cap the server closes them at once, and serves everybody else.
TEST(Connessioni, UnDispositivoNonOccupaIlServer)
{
    prova::ServerDiProva srv;
    std::vector<std::unique_ptr<prova::Connessione>> aperte;
    int chiuse = 0;
    for (int i = 0; i < 60; ++i) {
        auto c = std::make_unique<prova::Connessione>("127.0.0.2", srv.porta());
        ASSERT_GE(c->s, 0) << i;
        // Half a request, the rest never sent.
        c->invia("GET /api/versione-pagina HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lento: ");
        aperte.push_back(std::move(c));
    }
    // Connections past the cap (32, in the order they came) are closed
    // without a reply; the first ones stay open, waiting for their head.
    for (auto const& c : aperte | std::views::drop(32))
        chiuse += c->chiusa_senza_risposta() ? 1 : 0;
    EXPECT_EQ(chiuse, 28);
    auto const altro = prova::richiesta_da("127.0.0.3", srv.porta(), "GET", "/api/versione-pagina", "");
    EXPECT_EQ(altro.stato, 200);
    EXPECT_EQ(srv.get("/api/versione-pagina").stato, 200);
    // Once the half requests are dropped, the device is served again: as
    // soon as the server has seen them close, so asked until it answers.
    aperte.clear();
    int stato = 0;
    auto const limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stato != 200 && std::chrono::steady_clock::now() < limite) {
        prova::Connessione ancora("127.0.0.2", srv.porta());
        ancora.invia("GET /api/versione-pagina HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        stato = prova::leggi_risposta(ancora.ricevi_tutto()).stato;
        if (stato != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(stato, 200);

    // The server may keep as many files open as the system lets it.
    std::ifstream limiti("/proc/" + std::to_string(srv.pid()) + "/limits");
    std::smatch m;
    for (std::string riga; std::getline(limiti, riga);)
        if (std::regex_search(riga, m, std::regex("^Max open files +(\\S+) +(\\S+)"))) {
            EXPECT_EQ(m[1].str(), m[2].str()) << riga;
        }
}

// The data folder holds password hashes, sealed keys and the customers'
// jobs: nobody but the account that runs the server reads it.
TEST(FileDeiDati, PrivatiAllUtenteDelServer)
{
    prova::DatiDiProva dati("pentrafil-privati-");
    fs::create_directories(dati.instance());
    fs::permissions(dati.instance(),
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);
    prova::ServerDiProva srv(dati.opzioni());
    prova::Browser capo(srv);
    ASSERT_EQ(capo.post("/api/utenti", { { "nome", "Capo" }, { "password", "capo" } }).stato, 200);
    ASSERT_EQ(
        capo.post("/api/config", { { "provider", "anthropic" }, { "api_key", "sk-ant-di-prova-0123456789" } }).stato,
        200);
    ASSERT_EQ(capo.post("/api/clienti", { { "nome", "Torneria Alfa" } }).stato, 200);
    auto modo = [](fs::path const& p) {
        struct stat st { };
        return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    for (auto const* file : { "utenti.json", "config.json", "clienti.json", "segreto_accessi.bin" })
        EXPECT_EQ(modo(dati.instance() / file), 0600) << file;
    for (auto const* cartella : { "", "lavori", "uploads", "libreria", "anteprime" })
        EXPECT_EQ(modo(dati.instance() / cartella), 0700) << cartella;
}

} // namespace
