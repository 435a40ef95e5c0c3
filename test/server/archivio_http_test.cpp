// Deleting a job: its files go to the trash, old trash is purged, and no
// device can bring it back.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

std::string const ID = "00112233445566778899aabbccddeeff";

TEST(Archivio, EliminazioneNelCestino)
{
    prova::DatiDiProva dati("archivio-prova-");
    auto const instance = dati.instance();
    Json const record = { { "id", ID }, { "nome", "flangia.pdf" }, { "creato", 1.0 }, { "aggiornato", 2.0 },
        { "width", 1 }, { "height", 1 }, { "quote", Json::array({ { { "id", "q1" }, { "tipo", "Lineare" }, { "nominale", 10 } } }) } };
    dati.scrivi_lavoro(ID, record.dump(), "png");
    for (auto const* sotto : { "anteprime", "eliminati" })
        fs::create_directories(instance / sotto);
    std::ofstream(instance / "anteprime" / (ID + ".jpg")) << "jpg";
    // Trash older than thirty days goes at the next deletion; younger stays.
    std::ofstream(instance / "eliminati" / "vecchio.json") << "x";
    std::ofstream(instance / "eliminati" / "recente.json") << "x";
    auto const ora = fs::file_time_type::clock::now();
    fs::last_write_time(instance / "eliminati" / "vecchio.json", ora - std::chrono::hours(24 * 31));
    fs::last_write_time(instance / "eliminati" / "recente.json", ora - std::chrono::hours(24 * 29));

    {
        prova::ServerDiProva srv(dati.opzioni());
        ASSERT_EQ(srv.get("/api/lavori/" + ID).stato, 200);
        auto r = srv.del("/api/lavori/" + ID);
        EXPECT_EQ(r.stato, 200);
        EXPECT_EQ(r.json, Json({ { "ok", true } }));

        EXPECT_FALSE(fs::exists(instance / "lavori" / (ID + ".json")));
        EXPECT_FALSE(fs::exists(instance / "uploads" / (ID + ".png")));
        EXPECT_FALSE(fs::exists(instance / "anteprime" / (ID + ".jpg")));
        EXPECT_EQ(Json::parse(prova::leggi(instance / "eliminati" / (ID + ".json")))["nome"], "flangia.pdf");
        EXPECT_EQ(prova::leggi(instance / "eliminati" / (ID + ".png")), "png");
        EXPECT_GT(fs::last_write_time(instance / "eliminati" / (ID + ".json")), ora - std::chrono::minutes(1));
        EXPECT_FALSE(fs::exists(instance / "eliminati" / "vecchio.json"));
        EXPECT_TRUE(fs::exists(instance / "eliminati" / "recente.json"));

        // Devices still showing the job learn it is gone, and cannot write it back.
        EXPECT_EQ(srv.get("/api/lavori/" + ID + "/quote?dopo=2").stato, 404);
        EXPECT_EQ(srv.post("/api/rilevato/" + ID, { { "id", "q1" }, { "pezzo", 1 }, { "rilevato", "10" } }).stato, 404);
        EXPECT_FALSE(fs::exists(instance / "lavori" / (ID + ".json")));
        auto ancora = srv.del("/api/lavori/" + ID);
        EXPECT_EQ(ancora.stato, 404);
        EXPECT_EQ(ancora.json["error"], "lavoro non trovato");
    }
}

} // namespace
