// The job store seen through the server: old records brought to the current
// format, damaged records refused without being overwritten, and records
// that keep every key they arrive with.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "server/immagine/immagine.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

// A 1×1 white PNG.
std::string const PNG_BIANCO = immagine::codifica_png(immagine::Immagine(1, 1, 3));

fs::path dati_con(std::map<std::string, std::string> const& record)
{
    auto const dati = prova::cartella_temporanea("lavori-prova-");
    fs::create_directories(dati / "instance" / "lavori");
    fs::create_directories(dati / "instance" / "uploads");
    for (auto const& [id, testo] : record) {
        std::ofstream(dati / "instance" / "lavori" / (id + ".json"), std::ios::binary) << testo;
        std::ofstream(dati / "instance" / "uploads" / (id + ".png"), std::ios::binary) << PNG_BIANCO;
    }
    return dati;
}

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
    auto const dati = dati_con({ { ID_VECCHIO, vecchio.dump() }, { ID_ROTTO, TESTO_ROTTO } });
    prova::Opzioni opzioni;
    opzioni.cartella_dati = dati;
    {
        prova::ServerDiProva srv(opzioni);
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
    EXPECT_EQ(prova::leggi(dati / "instance" / "lavori" / (ID_ROTTO + ".json")), TESTO_ROTTO);
    fs::remove_all(dati);
}

} // namespace
