// The job store seen through the server: old records brought to the current
// format, damaged records refused without being overwritten, and records
// that keep every key they arrive with.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
        { "id", ID_VECCHIO },
        { "nome", "flangia.pdf" },
        { "creato", 1767225600.5 },
        { "aggiornato", 1767225601.25 },
        { "width", 1 },
        { "height", 1 },
        { "quote",
            Json::array({ { { "id", "q1" }, { "tipo", "Lineare" }, { "rilevato", "12,3" },
                { "chiave_futura", { { "a", 1 } } } } }) },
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

// Devices saving on one job while the server is killed: after a restart
// every value whose save was answered is there.
TEST(Lavori, NullaDiRiconosciutoPersoDopoKill9)
{
    std::string const id = "abcabcabcabcabcabcabcabcabcabc01";
    constexpr int N_DISPOSITIVI = 8;
    Json quote = Json::array();
    for (int i = 0; i < N_DISPOSITIVI; ++i)
        quote.push_back({ { "id", "q" + std::to_string(i) }, { "tipo", "Lineare" }, { "nominale", 10 } });
    prova::DatiDiProva dati("lavori-kill-");
    dati.scrivi_lavoro({ { "id", id }, { "nome", "a.pdf" }, { "aggiornato", 1.0 }, { "width", 1 }, { "height", 1 },
        { "quote", quote } });
    std::vector<int> riconosciuti(N_DISPOSITIVI, 0);
    std::atomic<int> risposte = 0;
    {
        prova::ServerDiProva srv(dati.opzioni());
        std::vector<std::thread> dispositivi;
        for (int d = 0; d < N_DISPOSITIVI; ++d)
            dispositivi.emplace_back([&, d] {
                auto c = srv.client();
                for (int v = 1;; ++v) {
                    Json const corpo
                        = { { "qid", "q" + std::to_string(d) }, { "pezzo", 1 }, { "rilevato", std::to_string(v) } };
                    auto r = c->Post("/api/rilevato/" + id, corpo.dump(), "application/json");
                    if (!r || r->status != 200)
                        return;
                    riconosciuti[d] = v;
                    ++risposte;
                }
            });
        while (risposte < 300)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        srv.uccidi();
        for (auto& t : dispositivi)
            t.join();
    }
    prova::ServerDiProva srv(dati.opzioni());
    auto const r = srv.get("/api/lavori/" + id);
    ASSERT_EQ(r.stato, 200) << r.corpo;
    for (int d = 0; d < N_DISPOSITIVI; ++d) {
        // The last answered value, or the one sent after it, whose write may
        // have ended before the kill.
        Json const misure = r.json["quote"][d].value("misure", Json::object());
        auto const salvato = misure.contains("1") ? std::stoi(misure["1"]["rilevato"].get<std::string>()) : 0;
        EXPECT_GE(salvato, riconosciuti[d]) << d;
        EXPECT_LE(salvato, riconosciuti[d] + 1) << d;
    }
}

} // namespace
