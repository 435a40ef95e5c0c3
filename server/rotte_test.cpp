#include "server/rotte.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Rotte, NessunDoppione)
{
    std::set<std::string> viste;
    for (auto const& r : rotte::tutte())
        EXPECT_TRUE(viste.insert(std::string(r.metodo) + " " + std::string(r.percorso)).second) << r.percorso;
}

TEST(Rotte, OgniPercorsoHaUnaSolaRottaPerMetodo)
{
    // Two patterns that match the same concrete path under one method would
    // make the second unreachable.
    auto const tutte = rotte::tutte();
    for (std::size_t i = 0; i < tutte.size(); ++i) {
        std::string concreto(tutte[i].percorso);
        for (auto p = concreto.find('<'); p != std::string::npos; p = concreto.find('<')) {
            auto const f = concreto.find('>', p);
            concreto.replace(p, f - p + 1, "abc123");
        }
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
    for (auto const& r : rotte::tutte())
        if (r.metodo == "GET" && r.percorso == "/")
            trovata = r.gestore != nullptr;
    EXPECT_TRUE(trovata);
}

} // namespace
