/*
 * Checks the pure pieces of the login session without a server or a user store: signing and
 * reading a cookie value, finding it in a Cookie header, writing the Set-Cookie header, and
 * building the refusal reply. The clock and key are passed in as constants, so results are
 * repeatable.
 */
#include "server/accesso/accesso.h"

#include <gtest/gtest.h>

#include "server/accesso/interno.h"

namespace {

using comune::Json;
using namespace accesso::interno;

std::string const CHIAVE(32, 'k');
constexpr long long ORA = 1'700'000'000;

TEST(Cookie, FirmatoERiletto)
{
    // There is no "sessione" id here: leggi_cookie checks only signature, age and form, while the
    // id is demanded later, when a request's session is loaded.
    Json const sessione = { { "utente", "0123456789ab" }, { "firma", "a1b2c3d4e5f6" } };
    auto const valore = cookie_firmato(sessione, ORA, CHIAVE);
    EXPECT_EQ(valore.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
        std::string::npos);
    EXPECT_EQ(leggi_cookie(valore, ORA, CHIAVE), sessione);
    // The limit is inclusive: an age of exactly 43200 seconds passes, and 43201 is refused in the
    // table below.
    EXPECT_EQ(leggi_cookie(valore, ORA + 12 * 3600, CHIAVE), sessione);

    auto const altro = cookie_firmato({ { "utente", "ffffffffffff" }, { "firma", "a1b2c3d4e5f6" } }, ORA, CHIAVE);
    auto const p1 = valore.find('.');
    auto const p2 = valore.find('.', p1 + 1);
    std::string manomesso = valore;
    // The swap always yields a different character, and the signature covers the encoded text, so
    // any change to it must fail.
    manomesso[p1 - 2] = manomesso[p1 - 2] == 'A' ? 'B' : 'A';
    struct Caso {
        std::string valore;
        long long ora;
        std::string chiave;
        char const* perche;
    };
    // The changed time lies after ORA, so the age test alone would accept it; only the signature
    // refuses it. The extra "A" makes the signature decode to 33 bytes instead of 32.
    Caso const casi[] = {
        { valore, ORA + 12 * 3600 + 1, CHIAVE, "older than 12 hours" },
        { valore, ORA, std::string(32, 'x'), "another key" },
        { manomesso, ORA, CHIAVE, "contents changed" },
        { altro.substr(0, altro.find('.')) + valore.substr(p1), ORA, CHIAVE, "contents of another cookie" },
        { valore.substr(0, p1) + ".1800000000" + valore.substr(p2), ORA, CHIAVE, "time changed" },
        { valore.substr(0, valore.size() - 3), ORA, CHIAVE, "truncated" },
        { valore.substr(0, p2), ORA, CHIAVE, "no signature" },
        { valore + "A", ORA, CHIAVE, "signature too long" },
        { "", ORA, CHIAVE, "empty" },
        { "..", ORA, CHIAVE, "dots only" },
        { valore, ORA, "", "no key yet" },
    };
    for (auto const& c : casi)
        EXPECT_FALSE(leggi_cookie(c.valore, c.ora, c.chiave)) << c.perche;
}

TEST(Cookie, IntestazioniDelBrowser)
{
    EXPECT_EQ(valore_cookie("pentrafil_accesso=abc.1.x"), "abc.1.x");
    EXPECT_EQ(valore_cookie("tema=scuro; pentrafil_accesso=abc.1.x; altro=1"), "abc.1.x");
    // The name must start the pair and be followed directly by "=".
    EXPECT_FALSE(valore_cookie("pentrafil_accessox=abc; xpentrafil_accesso=def"));
    EXPECT_FALSE(valore_cookie(""));

    // ORA is 14 Nov 2023 22:13:20 GMT, so twelve hours more crosses midnight into the 15th.
    auto const posa = intestazione_cookie("v.1.s", ORA);
    EXPECT_EQ(posa,
        "pentrafil_accesso=v.1.s; Expires=Wed, 15 Nov 2023 10:13:20 GMT; Max-Age=43200; HttpOnly; Path=/; "
        "SameSite=Lax");
    EXPECT_EQ(intestazione_cookie(std::nullopt, ORA),
        "pentrafil_accesso=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; Path=/; SameSite=Lax");
}

TEST(Accesso, RispostaDiRifiuto)
{
    auto const entra = accesso::risposta_accesso("accesso richiesto", 401);
    EXPECT_EQ(entra.stato, 401);
    EXPECT_EQ(Json::parse(entra.corpo), Json({ { "error", "accesso richiesto" }, { "accesso", true } }));
    ASSERT_EQ(entra.intestazioni.size(), 1u);
    EXPECT_EQ(entra.intestazioni[0].first, "X-Pentrafil-Accesso");
    EXPECT_EQ(entra.intestazioni[0].second, "entra");
    // Every code other than 401 gives "admin".
    EXPECT_EQ(accesso::risposta_accesso("no", 403).intestazioni[0].second, "admin");
}

} // namespace
