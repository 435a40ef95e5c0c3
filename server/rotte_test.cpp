/*
 * Checks the route table as data, with no server started: it walks the rows of rotte::tutte() and
 * calls the path matcher and the access rules directly. Two tests guard the table's shape, so that
 * no row repeats or hides another, and one makes sure the start page has a handler. The last two
 * compare access levels, first the column of each row with the path rules, then a fixed list of
 * requests with the level the whole table yields.
 */
#include "server/rotte.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "server/accesso/accesso.h"

namespace {

// The route's pattern with every <name> segment filled in.
std::string concreto(std::string_view modello)
{
    std::string testo(modello);
    // The search restarts from the beginning after each replacement and ends because the filler
    // holds no '<': "/api/lavori/<lavoro_id>/pezzi" becomes "/api/lavori/abc123/pezzi".
    for (auto p = testo.find('<'); p != std::string::npos; p = testo.find('<'))
        testo.replace(p, testo.find('>', p) - p + 1, "abc123");
    return testo;
}

TEST(Rotte, NessunDoppione)
{
    std::set<std::string> viste;
    // The key joins method and path, so GET and POST on "/api/config" count as two routes; insert
    // answers false in second for a repeated key.
    for (auto const& r : rotte::tutte())
        EXPECT_TRUE(viste.insert(std::string(r.metodo) + " " + std::string(r.percorso)).second) << r.percorso;
}

TEST(Rotte, OgniPercorsoHaUnaSolaRottaPerMetodo)
{
    // Two patterns that match the same concrete path under one method would
    // make the second unreachable.
    auto const tutte = rotte::tutte();
    // Only earlier rows are tried, so order matters: a literal path may stand before a pattern
    // that would also match it, but not after.
    for (std::size_t i = 0; i < tutte.size(); ++i) {
        // The :: is needed because the variable being declared already hides the function of the
        // same name.
        auto const concreto = ::concreto(tutte[i].percorso);
        for (std::size_t j = 0; j < i; ++j) {
            if (tutte[j].metodo != tutte[i].metodo)
                continue;
            EXPECT_FALSE(http::corrisponde(tutte[j].percorso, concreto))
                << tutte[i].percorso << " oscurata da " << tutte[j].percorso;
        }
    }
}

TEST(Rotte, PaginaIniziale)
{
    bool trovata = false;
    // A missing row and a row with a null handler both leave trovata false.
    for (auto const& r : rotte::tutte())
        if (r.metodo == "GET" && r.percorso == "/")
            trovata = r.gestore != nullptr;
    EXPECT_TRUE(trovata);
}

TEST(Rotte, ColonnaAccessoComeLeRegole)
{
    // The column says what the tables of exempt and reserved paths say, so
    // a new route cannot get a rule of its own by mistake.
    for (auto const& r : rotte::tutte())
        EXPECT_EQ(r.accesso, accesso::accesso_per_regole(r.metodo, concreto(r.percorso)))
            << r.metodo << " " << r.percorso;
}

TEST(Rotte, RiservateAgliAmministratori)
{
    using enum http::Accesso;
    struct Caso {
        std::string_view metodo;
        std::string_view percorso;
        http::Accesso atteso;
    };
    // Some requests match no row, such as PUT on a user or an unknown /api path; they must still
    // get a level, as must spellings with a doubled or trailing slash.
    Caso const casi[] = {
        { "GET", "/", libero },
        { "GET", "/static/app.js", libero },
        { "GET", "/api/versione-pagina", libero },
        { "POST", "/api/accesso", libero },
        { "POST", "/api/accesso/password", libero },
        { "GET", "/api/licenze-terze-parti", libero },
        { "GET", "/api/rete", login },
        { "GET", "/api/config", login },
        { "POST", "/api/cartella/apri", login },
        { "POST", "/api/clienti", login },
        { "GET", "/api/cartella", login },
        { "GET", "/api/inesistente", login },
        { "POST", "/api/config", admin },
        { "POST", "/api/cartella", admin },
        { "GET", "/api/utenti", admin },
        { "GET", "/api/utenti/", admin },
        { "PUT", "/api/utenti/abc", admin },
        { "DELETE", "/api/lavori/0123456789abcdef0123456789abcdef", admin },
        { "DELETE", "/api/lavori//0123456789abcdef0123456789abcdef", admin },
        { "DELETE", "/api/clienti/x", admin },
        { "DELETE", "/api/libreria/x", admin },
        { "DELETE", "/api/logo", admin },
        { "POST", "/api/impostazioni", admin },
        { "POST", "/api/aggiornamento/installa", admin },
    };
    for (auto const& c : casi)
        EXPECT_EQ(accesso::accesso_richiesto(rotte::tutte(), c.metodo, c.percorso), c.atteso)
            << c.metodo << " " << c.percorso;
}

} // namespace
