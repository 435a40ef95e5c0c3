// Login on and off, sessions and the two roles, against the real server.
#include <fstream>

#include <gtest/gtest.h>

#include "test/server/browser_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

std::string intestazione(prova::Risposta const& r, std::string const& nome)
{
    auto it = r.intestazioni.find(nome);
    return it == r.intestazioni.end() ? std::string() : it->second;
}

Json utente(std::string nome, std::string ruolo, std::string password)
{
    return { { "nome", std::move(nome) }, { "ruolo", std::move(ruolo) }, { "password", std::move(password) } };
}

TEST(Accesso, SenzaUtentiTuttoAperto)
{
    prova::ServerDiProva server;
    prova::Browser b(server);
    auto stato = b.get("/api/accesso");
    EXPECT_EQ(stato.json, Json({ { "attivi", false }, { "utente", nullptr }, { "nomi", Json::array() } }));
    auto elenco = b.get("/api/utenti");
    EXPECT_EQ(elenco.stato, 200);
    EXPECT_EQ(elenco.json["ruoli"], Json({ { "admin", "Amministratore" }, { "operatore", "Operatore" } }));
    EXPECT_EQ(elenco.json["min_password"], 4);
    EXPECT_EQ(b.get("/api/config").stato, 200);
    EXPECT_EQ(b.post("/api/accesso/password", { { "attuale", "x" } }).stato, 401);
    EXPECT_TRUE(b.cookie.empty());
}

TEST(Accesso, IlPrimoUtenteAccendeIlLogin)
{
    prova::ServerDiProva server;
    prova::Browser capo(server);
    auto creato = capo.post("/api/utenti", utente("  Anna   Rossi ", "operatore", "abcd"));
    ASSERT_EQ(creato.stato, 200) << creato.corpo;
    EXPECT_EQ(creato.json["utente"]["ruolo"], "admin");
    EXPECT_EQ(creato.json["utente"]["nome"], "Anna Rossi");
    EXPECT_FALSE(capo.cookie.empty());
    auto const set_cookie = intestazione(creato, "Set-Cookie");
    EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set_cookie.find("SameSite=Lax"), std::string::npos);
    EXPECT_NE(set_cookie.find("Max-Age=43200"), std::string::npos);

    // Logged in by the creation.
    auto io = capo.get("/api/accesso");
    EXPECT_EQ(io.json["attivi"], true);
    EXPECT_EQ(io.json["utente"]["nome"], "Anna Rossi");
    EXPECT_EQ(io.json["nomi"], Json::array());
    // Every reply to a valid session renews it.
    EXPECT_NE(intestazione(io, "Set-Cookie").find("pentrafil_accesso="), std::string::npos);

    prova::Browser altro(server);
    struct Caso {
        std::string percorso;
        int stato;
    };
    Caso const casi[] = {
        { "/api/versione-pagina", 200 },
        { "/", 200 },
        { "/static/app.js", 200 },
        { "/api/config", 401 },
        { "/api/rete", 401 },
        { "/api/utenti", 401 },
    };
    for (auto const& c : casi) {
        auto r = altro.get(c.percorso);
        EXPECT_EQ(r.stato, c.stato) << c.percorso;
        if (c.stato == 401) {
            EXPECT_EQ(intestazione(r, "X-Pentrafil-Accesso"), "entra") << c.percorso;
        }
    }
    auto chi = altro.get("/api/accesso");
    EXPECT_EQ(chi.json["utente"], nullptr);
    EXPECT_EQ(chi.json["nomi"], Json::array({ { { "id", creato.json["utente"]["id"] }, { "nome", "Anna Rossi" } } }));
    EXPECT_TRUE(altro.cookie.empty());

    // A second user is the administrator's choice and logs nobody in.
    auto secondo = capo.post("/api/utenti", utente("Bruno", "operatore", "bbbb"));
    EXPECT_EQ(secondo.json["utente"]["ruolo"], "operatore");
    EXPECT_EQ(capo.get("/api/accesso").json["utente"]["nome"], "Anna Rossi");
    EXPECT_EQ(capo.post("/api/utenti", utente("anna rossi", "operatore", "cccc")).json["error"],
        "esiste già un utente «anna rossi»");
}

class DueUtenti : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto a = capo.post("/api/utenti", utente("Capo", "admin", "capo"));
        ASSERT_EQ(a.stato, 200);
        id_capo = a.json["utente"]["id"];
        auto o = capo.post("/api/utenti", utente("Oper", "operatore", "oper"));
        ASSERT_EQ(o.stato, 200);
        id_oper = o.json["utente"]["id"];
        ASSERT_EQ(entra(oper, id_oper, "oper").stato, 200);
    }

    prova::Risposta entra(prova::Browser& b, std::string const& id, std::string const& password)
    {
        return b.post("/api/accesso", { { "id", id }, { "password", password } });
    }

    prova::ServerDiProva server;
    prova::Browser capo { server };
    prova::Browser oper { server };
    std::string id_capo;
    std::string id_oper;
};

TEST_F(DueUtenti, OperatoreERiservate)
{
    auto vietato = oper.del("/api/lavori/0123456789abcdef0123456789abcdef");
    EXPECT_EQ(vietato.stato, 403);
    EXPECT_EQ(intestazione(vietato, "X-Pentrafil-Accesso"), "admin");
    EXPECT_EQ(
        vietato.json, Json({ { "error", "questa operazione è riservata a un amministratore" }, { "accesso", true } }));
    EXPECT_EQ(oper.get("/api/utenti").stato, 403);
    EXPECT_EQ(oper.get("/api/accesso").json["utente"]["ruolo"], "operatore");
    EXPECT_EQ(oper.get("/api/lavori").stato, 200);
    // Opening a drawing of the shared folder is the operator's work: the
    // handler answers (no folder set), not the check.
    auto apri = oper.post("/api/cartella/apri", { { "percorso", "x.pdf" } });
    EXPECT_NE(apri.stato, 403);
    EXPECT_EQ(intestazione(apri, "X-Pentrafil-Accesso"), "");
    EXPECT_EQ(oper.post("/api/cartella", { { "percorso", "/tmp" } }).stato, 403);
}

TEST_F(DueUtenti, LoginSbagliatoEUscita)
{
    auto sbagliata = entra(capo, id_capo, "nonlaso");
    EXPECT_EQ(sbagliata.stato, 401);
    EXPECT_EQ(sbagliata.json, Json({ { "error", "password sbagliata" } }));
    EXPECT_EQ(intestazione(sbagliata, "X-Pentrafil-Accesso"), "");
    EXPECT_EQ(entra(capo, "ffffffffffff", "x").json["error"], "utente non trovato o disattivato");

    auto uscito = oper.del("/api/accesso");
    EXPECT_EQ(uscito.stato, 200);
    EXPECT_NE(intestazione(uscito, "Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_TRUE(oper.cookie.empty());
    EXPECT_EQ(oper.get("/api/lavori").stato, 401);
}

TEST_F(DueUtenti, CookieManomessiOStranieri)
{
    auto const buono = oper.cookie;
    ASSERT_EQ(oper.get("/api/lavori").stato, 200);
    // A cookie signed by another installation (another key).
    prova::ServerDiProva altro_server;
    prova::Browser straniero(altro_server);
    ASSERT_EQ(straniero.post("/api/utenti", utente("Oper", "admin", "oper")).stato, 200);
    std::string manomesso = buono;
    manomesso[3] = manomesso[3] == 'A' ? 'B' : 'A';
    for (auto const& c : { manomesso, buono.substr(0, buono.size() - 1), straniero.cookie, std::string("x.y.z") }) {
        oper.cookie = c;
        auto r = oper.get("/api/lavori");
        EXPECT_EQ(r.stato, 401) << c;
        EXPECT_EQ(intestazione(r, "Set-Cookie"), "") << c; // nothing to renew
    }
}

TEST_F(DueUtenti, CambiDiPasswordERuolo)
{
    prova::Browser oper_tablet(server);
    ASSERT_EQ(entra(oper_tablet, id_oper, "oper").stato, 200);

    // A new name alone keeps the sessions.
    ASSERT_EQ(capo.post("/api/utenti/" + id_oper, { { "nome", "Operatore Uno" } }).stato, 200);
    EXPECT_EQ(oper.get("/api/accesso").json["utente"]["nome"], "Operatore Uno");

    // The administrator sets the operator's password: both sessions end.
    ASSERT_EQ(capo.post("/api/utenti/" + id_oper, { { "password", "nuova" }, { "nome", nullptr } }).stato, 200);
    EXPECT_EQ(oper.get("/api/lavori").stato, 401);
    EXPECT_EQ(oper_tablet.get("/api/lavori").stato, 401);
    EXPECT_EQ(capo.get("/api/utenti").stato, 200);

    // The operator's own change keeps this browser and ends the other.
    ASSERT_EQ(entra(oper, id_oper, "nuova").stato, 200);
    ASSERT_EQ(entra(oper_tablet, id_oper, "nuova").stato, 200);
    EXPECT_EQ(oper.post("/api/accesso/password", { { "attuale", "sbagliata" }, { "nuova", "terza" } }).json,
        Json({ { "error", "password sbagliata" } }));
    EXPECT_EQ(oper.post("/api/accesso/password", { { "attuale", "nuova" }, { "nuova", "ab" } }).json["error"],
        "la password deve avere almeno 4 caratteri");
    EXPECT_EQ(oper.post("/api/accesso/password", { { "attuale", "nuova" }, { "nuova", "terza" } }).stato, 200);
    EXPECT_EQ(oper.get("/api/lavori").stato, 200);
    EXPECT_EQ(oper_tablet.get("/api/lavori").stato, 401);

    // The administrator's own password through the users' endpoint.
    ASSERT_EQ(capo.post("/api/utenti/" + id_capo, { { "password", "capo2" } }).stato, 200);
    EXPECT_EQ(capo.get("/api/utenti").stato, 200);

    // A role change ends the operator's session; the same role does not.
    ASSERT_EQ(capo.post("/api/utenti/" + id_oper, { { "ruolo", "operatore" } }).stato, 200);
    EXPECT_EQ(oper.get("/api/lavori").stato, 200);
    ASSERT_EQ(capo.post("/api/utenti/" + id_oper, { { "ruolo", "admin" } }).stato, 200);
    EXPECT_EQ(oper.get("/api/lavori").stato, 401);

    EXPECT_EQ(
        capo.post("/api/utenti/ffffffffffff", { { "nome", "x" } }).json, Json({ { "error", "utente non trovato" } }));
    EXPECT_EQ(capo.post("/api/utenti/ffffffffffff", { { "nome", "x" } }).stato, 404);
}

// Wrong passwords block the user on the device that sent them, not on the
// others (one device must not lock everybody out), and the server PC's own
// login is never blocked.
TEST_F(DueUtenti, CinquePasswordSbagliateBloccanoIlLogin)
{
    oper.da = "127.0.0.2"; // the operator's tablet
    for (int i = 0; i < 5; ++i) {
        auto r = oper.post("/api/accesso/password", { { "attuale", "sbagliata" }, { "nuova", "xxxx" } });
        EXPECT_EQ(r.stato, 400);
        EXPECT_EQ(r.json["error"], "password sbagliata");
    }
    // Blocked even with the right password, without looking at it.
    prova::Browser tablet(server);
    tablet.da = "127.0.0.2";
    auto bloccato = entra(tablet, id_oper, "oper");
    EXPECT_EQ(bloccato.stato, 401);
    EXPECT_TRUE(bloccato.json["error"].get<std::string>().starts_with("troppi tentativi sbagliati: riprova tra "))
        << bloccato.corpo;
    EXPECT_TRUE(tablet.cookie.empty());
    // The block is the user's on that device: the administrator logs in
    // there, the operator from another device and from the server PC.
    EXPECT_EQ(entra(tablet, id_capo, "capo").stato, 200);
    prova::Browser altro(server);
    altro.da = "127.0.0.3";
    EXPECT_EQ(entra(altro, id_oper, "oper").stato, 200);
    prova::Browser server_pc(server);
    EXPECT_EQ(entra(server_pc, id_oper, "oper").stato, 200);

    // The server PC itself is never blocked, however many wrong passwords.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(entra(server_pc, id_capo, "sbagliata").json["error"], "password sbagliata") << i;
    EXPECT_EQ(entra(server_pc, id_capo, "capo").stato, 200);
}

// Logging out ends that session on the server: a copy of its cookie is
// refused (and not renewed); the user's other devices stay logged in.
TEST_F(DueUtenti, UscireChiudeLaSessioneSulServer)
{
    prova::Browser tablet(server);
    ASSERT_EQ(entra(tablet, id_oper, "oper").stato, 200);
    auto const copia = oper.cookie;
    ASSERT_EQ(oper.del("/api/accesso").stato, 200);
    oper.cookie = copia;
    auto r = oper.get("/api/lavori");
    EXPECT_EQ(r.stato, 401);
    EXPECT_EQ(intestazione(r, "Set-Cookie"), "");
    EXPECT_EQ(oper.get("/api/accesso").json["utente"], nullptr);
    EXPECT_EQ(tablet.get("/api/lavori").stato, 200);

    // Still refused by the server started again on the same data.
    server.ferma();
    prova::Opzioni o;
    o.cartella_dati = server.cartella_dati();
    prova::ServerDiProva di_nuovo(o);
    prova::Browser vecchio(di_nuovo);
    vecchio.cookie = copia;
    EXPECT_EQ(vecchio.get("/api/lavori").stato, 401);
    vecchio.cookie = tablet.cookie;
    EXPECT_EQ(vecchio.get("/api/lavori").stato, 200);
}

// An administrator editing a user with the password field left empty (or
// null, or absent) changes the rest and leaves the password as it was.
TEST_F(DueUtenti, PasswordVuotaLasciaQuellaDiPrima)
{
    Json const corpi[] = {
        { { "nome", "Oper Uno" }, { "password", "" } },
        { { "nome", "Oper Due" }, { "password", nullptr } },
        { { "nome", "Oper Tre" } },
    };
    for (auto const& corpo : corpi) {
        auto r = capo.post("/api/utenti/" + id_oper, corpo);
        EXPECT_EQ(r.stato, 200) << corpo << r.corpo;
        // The password unchanged keeps the operator's session.
        EXPECT_EQ(oper.get("/api/lavori").stato, 200) << corpo;
    }
    EXPECT_EQ(oper.get("/api/accesso").json["utente"]["nome"], "Oper Tre");
    prova::Browser tablet(server);
    EXPECT_EQ(entra(tablet, id_oper, "oper").stato, 200);
}

TEST_F(DueUtenti, EliminazioniESpegnimento)
{
    EXPECT_EQ(capo.del("/api/utenti/" + id_capo).json["error"], "deve restare almeno un amministratore attivo");
    EXPECT_EQ(capo.post("/api/utenti/" + id_capo, { { "attivo", false } }).json["error"],
        "deve restare almeno un amministratore attivo");

    // A second administrator deletes themself and is logged out by the reply.
    auto nuovo = capo.post("/api/utenti", utente("Vice", "admin", "vice"));
    prova::Browser vice(server);
    ASSERT_EQ(entra(vice, nuovo.json["utente"]["id"], "vice").stato, 200);
    auto via = vice.del("/api/utenti/" + nuovo.json["utente"]["id"].get<std::string>());
    EXPECT_EQ(via.stato, 200);
    EXPECT_EQ(via.json["attivi"], true);
    EXPECT_TRUE(vice.cookie.empty());

    // Disabled: the session ends and the name leaves the login list.
    ASSERT_EQ(capo.post("/api/utenti/" + id_oper, { { "attivo", false } }).stato, 200);
    EXPECT_EQ(oper.get("/api/lavori").stato, 401);
    prova::Browser anonimo(server);
    EXPECT_EQ(anonimo.get("/api/accesso").json["nomi"].size(), 1u);

    EXPECT_EQ(capo.del("/api/utenti/" + id_oper).stato, 200);
    auto ultimo = capo.del("/api/utenti/" + id_capo);
    EXPECT_EQ(ultimo.json["attivi"], false);
    EXPECT_EQ(ultimo.json["utenti"], Json::array());
    EXPECT_TRUE(capo.cookie.empty());
    EXPECT_FALSE(fs::exists(server.instance() / "utenti.json"));
    EXPECT_EQ(anonimo.get("/api/lavori").stato, 200);
}

TEST_F(DueUtenti, NessunSegretoNelleRisposte)
{
    auto const registro = Json::parse(prova::leggi(server.instance() / "utenti.json"));
    std::vector<std::string> segreti;
    for (auto const& u : registro["utenti"]) {
        segreti.push_back(u["hash"]);
        segreti.push_back(u["firma"]);
    }
    segreti.push_back("scrypt:");
    auto const chiave = prova::leggi(server.instance() / "segreto_accessi.bin");
    ASSERT_EQ(chiave.size(), 32u);
    segreti.push_back(prova::base64(chiave));
    prova::Risposta const risposte[] = {
        capo.get("/api/utenti"),
        capo.get("/api/accesso"),
        oper.get("/api/accesso"),
        prova::Browser(server).get("/api/accesso"),
        capo.post("/api/utenti", utente("Terzo", "operatore", "terzo")),
        capo.post("/api/utenti/" + id_oper, { { "nome", "Oper" } }),
        entra(oper, id_oper, "oper"),
    };
    for (auto const& r : risposte)
        for (auto const& s : segreti)
            EXPECT_EQ(r.corpo.find(s), std::string::npos) << s << " in " << r.corpo;
    EXPECT_EQ(prova::leggi(server.instance() / "utenti.json").find("\"oper\""), std::string::npos);
}

// A users' file that cannot be read is never taken for "no users": every
// request that needs to know who is asking answers the store's 500 and
// the file stays as it was.
TEST_F(DueUtenti, FileDegliUtentiGuasto)
{
    auto const file = server.instance() / "utenti.json";
    std::string const guasto = "{\"utenti\": [ {\"id\": ";
    std::ofstream(file) << guasto;
    std::string const motivo = "archivio degli utenti illeggibile: " + file.string();
    prova::Browser anonimo(server);
    struct Caso {
        std::string cosa;
        prova::Risposta risposta;
        int stato;
    };
    Caso const casi[] = {
        { "lavori di chi è entrato", oper.get("/api/lavori"), 500 },
        { "lavori di nessuno", anonimo.get("/api/lavori"), 401 },
        { "accesso di chi è entrato", oper.get("/api/accesso"), 500 },
        { "accesso di nessuno", anonimo.get("/api/accesso"), 500 },
        { "entrata", anonimo.post("/api/accesso", { { "id", id_oper }, { "password", "oper" } }), 500 },
        { "password", oper.post("/api/accesso/password", { { "attuale", "oper" } }), 500 },
        { "elenco degli utenti", capo.get("/api/utenti"), 500 },
        { "nuovo utente", capo.post("/api/utenti", utente("Terzo", "operatore", "terzo")), 500 },
    };
    for (auto const& c : casi) {
        EXPECT_EQ(c.risposta.stato, c.stato) << c.cosa;
        if (c.stato == 500) {
            EXPECT_EQ(c.risposta.json, Json({ { "error", motivo } })) << c.cosa;
        }
    }
    EXPECT_EQ(prova::leggi(file), guasto);
}

// An ended session whose id cannot be written down is a 500 with the
// disk's reason, not a logout that would be forgotten at the next start.
TEST_F(DueUtenti, UscitaNonScritta)
{
    fs::create_directories(server.instance() / "sessioni_chiuse.json" / "dentro");
    auto uscita = oper.del("/api/accesso");
    EXPECT_EQ(uscita.stato, 500);
    EXPECT_EQ(uscita.json["error"], "impossibile sostituire " + (server.instance() / "sessioni_chiuse.json").string());
}

} // namespace
