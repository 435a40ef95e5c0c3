// Every route of the table against the real server with login on: without
// a cookie, as an operator, and with the same paths spelled otherwise. No
// request may reach a handler that its access column keeps it from.
#include <string>

#include <gtest/gtest.h>

#include "server/rotte.h"
#include "test/server/browser_di_prova.h"

namespace {

using prova::Json;

std::string concreto(std::string_view modello)
{
    std::string testo(modello);
    for (auto p = testo.find('<'); p != std::string::npos; p = testo.find('<'))
        testo.replace(p, testo.find('>', p) - p + 1, "0123456789abcdef0123456789abcdef");
    return testo;
}

std::string intestazione(prova::Risposta const& r, std::string const& nome)
{
    auto it = r.intestazioni.find(nome);
    return it == r.intestazioni.end() ? std::string() : it->second;
}

// The router's or the static files' own 404: no handler ran.
bool non_instradata(prova::Risposta const& r)
{
    if (r.stato != 404 || !r.json.is_object())
        return false;
    auto const e = r.json.value("error", "");
    return e == "risorsa non trovata" || e == "file non trovato";
}

// Login on with one administrator and one operator.
class ConLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(
            admin.post("/api/utenti", { { "nome", "Capo" }, { "ruolo", "admin" }, { "password", "capo" } }).stato, 200);
        auto creato
            = admin.post("/api/utenti", { { "nome", "Oper" }, { "ruolo", "operatore" }, { "password", "oper" } });
        ASSERT_EQ(creato.stato, 200);
        id_oper = creato.json["utente"]["id"];
        auto entrato
            = operatore.post("/api/accesso", { { "id", creato.json["utente"]["id"] }, { "password", "oper" } });
        ASSERT_EQ(entrato.stato, 200);
        ASSERT_FALSE(operatore.cookie.empty());
    }

    prova::ServerDiProva server;
    prova::Browser admin { server };
    prova::Browser operatore { server };
    prova::Browser anonimo { server };
    std::string id_oper;
};

TEST_F(ConLogin, OgniRottaSenzaCookieEComeOperatore)
{
    for (auto const& r : rotte::tutte()) {
        std::string const metodo(r.metodo);
        auto const percorso = concreto(r.percorso);
        auto const senza = anonimo.grezza(metodo, percorso);
        if (r.accesso == http::Accesso::libero) {
            // A login failure of the handler itself is fine; the check's refusal is not.
            EXPECT_FALSE(senza.json.is_object()
                && senza.json.value("error", "") == "accesso richiesto: inserisci nome e password")
                << metodo << " " << percorso;
        } else {
            EXPECT_EQ(senza.stato, 401) << metodo << " " << percorso;
            EXPECT_EQ(intestazione(senza, "X-Pentrafil-Accesso"), "entra") << metodo << " " << percorso;
            EXPECT_EQ(
                senza.json, Json({ { "error", "accesso richiesto: inserisci nome e password" }, { "accesso", true } }));
        }
        // An empty body: a failed login or password change counts one wrong
        // attempt of nobody or of the operator, well below the block.
        auto const come_operatore = operatore.grezza(metodo, percorso);
        if (r.accesso == http::Accesso::admin) {
            EXPECT_EQ(come_operatore.stato, 403) << metodo << " " << percorso;
            EXPECT_EQ(intestazione(come_operatore, "X-Pentrafil-Accesso"), "admin") << metodo << " " << percorso;
            EXPECT_EQ(come_operatore.json["error"], "questa operazione è riservata a un amministratore");
        } else {
            EXPECT_TRUE(come_operatore.stato != 403 && intestazione(come_operatore, "X-Pentrafil-Accesso").empty())
                << metodo << " " << percorso << " -> " << come_operatore.stato;
        }
        // Logging out ends the operator's session on the server: log in again.
        if (metodo == "DELETE" && percorso == "/api/accesso") {
            EXPECT_EQ(operatore.get("/api/lavori").stato, 401);
            ASSERT_EQ(operatore.post("/api/accesso", { { "id", id_oper }, { "password", "oper" } }).stato, 200);
        }
    }
}

TEST_F(ConLogin, AltreGrafieDelloStessoPercorso)
{
    // Each spelling either reaches the router as the same path (and meets
    // the same rule) or matches no route at all.
    auto const varianti = [](std::string const& p) {
        auto const dopo_api = p.substr(5); // after "/api/"
        std::string maiuscolo = p;
        for (char& c : maiuscolo)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string codificato = "/api/";
        for (char c : dopo_api)
            codificato += c == '/' ? std::string("%2F")
                                   : "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
        return std::vector<std::string> {
            "/" + p,
            "/api//" + dopo_api,
            "/api/./" + dopo_api,
            "/api/x/../" + dopo_api,
            "/static/../" + p.substr(1),
            "/api/accesso/../" + dopo_api,
            "/api/versione-pagina/../../" + p.substr(1),
            "/api/%61ccesso/../" + dopo_api,
            codificato,
            maiuscolo,
            p + "/",
            p + "?x=1",
            p + "#x",
            p + "%00",
            p + ";x",
        };
    };
    for (auto const& r : rotte::tutte()) {
        if (r.accesso == http::Accesso::libero)
            continue;
        std::string const metodo(r.metodo);
        for (auto const& v : varianti(concreto(r.percorso))) {
            auto const senza = anonimo.grezza(metodo, v);
            EXPECT_TRUE(senza.stato == 401 || senza.stato == 400 || non_instradata(senza))
                << metodo << " " << v << " -> " << senza.stato << " " << senza.corpo;
            if (r.accesso != http::Accesso::admin)
                continue;
            auto const op = operatore.grezza(metodo, v);
            EXPECT_TRUE(op.stato == 403 || op.stato == 400 || non_instradata(op))
                << metodo << " " << v << " -> " << op.stato << " " << op.corpo;
        }
    }
}

TEST_F(ConLogin, MetodoSovrascrittoOInatteso)
{
    // Method-override headers are not honoured: the request is served (or
    // refused) as the method it was sent with.
    for (auto const& r : rotte::tutte()) {
        if (r.accesso != http::Accesso::admin || r.metodo == "POST")
            continue;
        auto const percorso = concreto(r.percorso);
        for (auto const* nome : { "X-HTTP-Method-Override", "X-HTTP-Method", "X-Method-Override" }) {
            auto const op = operatore.grezza("POST", percorso, { { nome, std::string(r.metodo) } });
            EXPECT_TRUE(op.stato == 403 || non_instradata(op))
                << nome << " " << r.metodo << " " << percorso << " -> " << op.stato;
        }
    }
    for (auto const* metodo : { "HEAD", "PUT", "PATCH", "OPTIONS", "TRACE" }) {
        auto const senza = anonimo.grezza(metodo, "/api/utenti");
        EXPECT_TRUE(senza.stato == 401 || senza.stato == 400 || senza.stato >= 404) << metodo << " -> " << senza.stato;
        EXPECT_EQ(senza.corpo.find("Capo"), std::string::npos) << metodo;
    }
}

} // namespace
