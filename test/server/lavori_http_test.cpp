// The job store seen through the server: old records brought to the current
// format, damaged records refused without being overwritten, and records
// that keep every key they arrive with.
#include <gtest/gtest.h>

#include "server/immagine/immagine.h"
#include "test/server/server_di_prova.h"

namespace {

using prova::Json;

// A 1×1 white PNG.
std::string const PNG_BIANCO = immagine::codifica_png(immagine::Immagine(1, 1, 3));

std::string const ID_VECCHIO = "0123456789abcdef0123456789abcdef";
std::string const ID_ROTTO = "fedcba9876543210fedcba9876543210";
std::string const TESTO_ROTTO = "{\"id\":\"" + ID_ROTTO + "\",\"quote\":[{\"tipo\":";

TEST(Lavori, RecordVecchioEDanneggiato)
{
    Json vecchio = {
        { "id", ID_VECCHIO }, { "nome", "flangia.pdf" }, { "creato", 1767225600.5 }, { "aggiornato", 1767225601.25 },
        { "width", 1 }, { "height", 1 },
        { "quote", Json::array({ { { "id", "q1" }, { "tipo", "Lineare" }, { "rilevato", "12,3" }, { "chiave_futura", { { "a", 1 } } } } }) },
    };
    prova::DatiDiProva dati("lavori-prova-");
    dati.scrivi_lavoro(vecchio);
    dati.scrivi_lavoro(ID_ROTTO, TESTO_ROTTO, PNG_BIANCO);
    {
        prova::ServerDiProva srv(dati.opzioni());
        auto r = srv.get("/api/lavori/" + ID_VECCHIO);
        ASSERT_EQ(r.stato, 200) << r.corpo;
        EXPECT_EQ(r.json["n_pezzi"], 1);
        auto const& q = r.json["quote"][0];
        EXPECT_EQ(q["misure"], Json::parse(R"({"1":{"rilevato":"12,3","esito_manuale":null}})"));
        EXPECT_FALSE(q.contains("rilevato"));
        EXPECT_EQ(q["chiave_futura"]["a"], 1);
        EXPECT_EQ(r.json["fogli"], nullptr);
        EXPECT_EQ(r.json["pagine_pdf"], nullptr);
        EXPECT_EQ(r.json["meta"], Json::object());
        EXPECT_EQ(r.json["stato"], "in_corso");
        ASSERT_TRUE(r.json["image"].is_string());
        EXPECT_FALSE(r.json["image"].get<std::string>().empty());

        for (int volta = 0; volta < 2; ++volta) {
            auto rotto = srv.get("/api/lavori/" + ID_ROTTO);
            EXPECT_EQ(rotto.stato, 500);
            EXPECT_EQ(rotto.json["error"], "il file del lavoro " + ID_ROTTO + " è danneggiato");
            auto misura = srv.post("/api/rilevato/" + ID_ROTTO, { { "id", "x" }, { "pezzo", 1 }, { "rilevato", "1" } });
            EXPECT_EQ(misura.stato, 500);
        }
        EXPECT_EQ(srv.get("/api/lavori/" + ID_VECCHIO.substr(0, 31) + "A").stato, 404);
    }
    EXPECT_EQ(prova::leggi(dati.percorso_lavoro(ID_ROTTO)), TESTO_ROTTO);
}

} // namespace
