// With login on, the records name who worked on them, and operators keep
// the dimensions they leave out of an edited list.
#include <gtest/gtest.h>

#include "server/immagine/immagine.h"
#include "test/server/browser_di_prova.h"

namespace {

using prova::Json;

// The stored job has this id, and the request paths below are built from it.
std::string const ID = "0123456789abcdef0123456789abcdef";

// The one `x` fills all three horizontal positions, so dimensions built with 0.3 and 0.7 differ in
// place as well as in id. No measurement is included, so one found later came from a request.
Json quota(std::string const& id, double x)
{
    return { { "id", id }, { "tipo", "Lineare" }, { "nominale", 25 }, { "tol_inf", -0.1 }, { "tol_sup", 0.1 },
        { "testo_originale", "25±0,1" }, { "x_rel", x }, { "y_rel", 0.5 }, { "b_x_rel", x }, { "b_y_rel", 0.2 },
        { "a_x_rel", x }, { "a_y_rel", 0.45 }, { "palloni_v", 4 } };
}

// Each test gets its own data, server and two sessions: `capo` acts as the administrator and
// `oper` as the operator.
class ConOperatore : public ::testing::Test {
protected:
    void SetUp() override
    {
        dati.scrivi_lavoro({ { "id", ID }, { "nome", "albero.pdf" }, { "creato", 1.0 }, { "aggiornato", 1.0 },
            { "width", 400 }, { "height", 300 }, { "n_pezzi", 1 },
            { "quote", Json::array({ quota("a1a1a1a1a1", 0.3), quota("b2b2b2b2b2", 0.7) }) },
            { "meta", Json::object() }, { "stato", "in_corso" } });
        server = std::make_unique<prova::ServerDiProva>(dati.opzioni());
        capo = std::make_unique<prova::Browser>(*server);
        oper = std::make_unique<prova::Browser>(*server);
        // The administrator has to come first, because an empty store refuses a first user of any
        // other role.
        ASSERT_EQ(
            capo->post("/api/utenti", { { "nome", "Capo" }, { "ruolo", "admin" }, { "password", "capo" } }).stato, 200);
        auto o
            = capo->post("/api/utenti", { { "nome", "Oper Uno" }, { "ruolo", "operatore" }, { "password", "oper" } });
        // Login goes by the id that the creation answer returned, not by the name.
        ASSERT_EQ(oper->post("/api/accesso", { { "id", o.json["utente"]["id"] }, { "password", "oper" } }).stato, 200);
    }

    // The order of the answer is kept, so comparisons check the order as well as the ids.
    Json ids(prova::Risposta const& r) const
    {
        Json out = Json::array();
        for (auto const& q : r.json["quote"])
            out.push_back(q["id"]);
        return out;
    }

    // Members are destroyed in reverse order, so the browsers go before the server they refer to,
    // and the data goes last.
    prova::DatiDiProva dati;
    std::unique_ptr<prova::ServerDiProva> server;
    std::unique_ptr<prova::Browser> capo;
    std::unique_ptr<prova::Browser> oper;
};

TEST_F(ConOperatore, LOperatoreNonTogliQuote)
{
    // Both users send this same body, which leaves out the second dimension, so only the role can
    // explain the different results.
    Json const solo_a = { { "quote", Json::array({ quota("a1a1a1a1a1", 0.3) }) } };
    auto r = oper->post("/api/quote/" + ID, solo_a);
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(ids(r), Json({ "a1a1a1a1a1", "b2b2b2b2b2" }));
    r = capo->post("/api/quote/" + ID, solo_a);
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(ids(r), Json({ "a1a1a1a1a1" }));
    // The stored job is read too, since the answer alone would not prove that the removal was
    // saved.
    EXPECT_EQ(dati.lavoro(ID)["quote"].size(), 1u);
}

TEST_F(ConOperatore, ChiHaMisuratoEChiHaConcluso)
{
    auto misura
        = oper->post("/api/rilevato/" + ID, { { "qid", "b2b2b2b2b2" }, { "pezzo", 1 }, { "rilevato", "25,02" } });
    ASSERT_EQ(misura.stato, 200) << misura.corpo;
    // The dimension b2b2b2b2b2 is at index 1 of the list, and piece 1 becomes the text key "1".
    EXPECT_EQ(dati.lavoro(ID)["quote"][1]["misure"]["1"]["da"], "Oper Uno");

    ASSERT_EQ(oper->post("/api/lavori/" + ID + "/stato", { { "stato", "concluso" } }).stato, 200);
    EXPECT_EQ(dati.lavoro(ID)["concluso_da"], "Oper Uno");

    // The form field is called "pdf", but what it carries here is a PNG image.
    auto const png = immagine::codifica_png(immagine::Immagine(200, 100, 3, 255));
    auto aperto = oper->post_multipart("/api/upload", { { "pdf", png, "pezzo.png", "image/png" } });
    ASSERT_EQ(aperto.stato, 200) << aperto.corpo.substr(0, 200);
    EXPECT_EQ(dati.lavoro(aperto.json["id"])["creato_da"], "Oper Uno");
}

} // namespace
