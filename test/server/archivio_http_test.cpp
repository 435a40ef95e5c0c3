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
        { "width", 1 }, { "height", 1 },
        { "quote", Json::array({ { { "id", "q1" }, { "tipo", "Lineare" }, { "nominale", 10 } } }) } };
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

namespace {

// Opening the same drawing again: the open jobs made from a file of that
// name and size, by exact bytes or by kB as the drawing lists show them.
TEST(Archivio, StessoDisegnoTraILavoriAperti)
{
    prova::DatiDiProva dati("archivio-uguali-");
    auto lavoro = [&](std::string const& id, std::string const& nome, Json byte, std::string const& stato, double agg) {
        Json r = { { "id", id }, { "nome", nome }, { "creato", 1.0 }, { "aggiornato", agg }, { "width", 1 },
            { "height", 1 }, { "stato", stato },
            { "quote", Json::array({ { { "id", "q1" }, { "tipo", "Lineare" } } }) } };
        if (!byte.is_null())
            r["byte_disegno"] = byte;
        dati.scrivi_lavoro(id, r.dump(), "png");
    };
    std::string const A = "000000000000000000000000000000aa", B = "000000000000000000000000000000bb";
    lavoro(A, "flangia.pdf", 153600, "in_corso", 5.0);
    lavoro(B, "flangia.pdf", 153600, "in_corso", 7.0);
    lavoro("000000000000000000000000000000cc", "flangia.pdf", 153600, "concluso", 9.0);
    lavoro("000000000000000000000000000000dd", "flangia.pdf", 99999, "in_corso", 9.0);
    lavoro("000000000000000000000000000000ee", "flangia.pdf", nullptr, "in_corso", 9.0);
    lavoro("000000000000000000000000000000ff", "FLANGIA.pdf", 153600, "in_corso", 9.0);
    prova::ServerDiProva srv(dati.opzioni());

    struct Caso {
        std::string query;
        std::vector<std::string> attesi;
    };
    std::vector<Caso> const casi = {
        { "nome=flangia.pdf&byte=153600", { B, A } },
        { "nome=flangia.pdf&kb=150", { B, A } },
        { "nome=flangia.pdf&byte=153601", {} },
        { "nome=flangia.pdf&kb=151", {} },
        { "nome=flangia.pdf", {} },
        { "byte=153600", {} },
        { "nome=flangia.pdf&byte=-1", {} },
        { "nome=flangia.pdf&byte=abc", {} },
        { "nome=altro.pdf&byte=153600", {} },
    };
    for (auto const& c : casi) {
        auto r = srv.get("/api/lavori-uguali?" + c.query);
        ASSERT_EQ(r.stato, 200) << c.query;
        std::vector<std::string> ids;
        for (auto const& l : r.json["lavori"])
            ids.push_back(l["id"]);
        EXPECT_EQ(ids, c.attesi) << c.query;
    }
    auto r = srv.get("/api/lavori-uguali?nome=flangia.pdf&byte=153600");
    EXPECT_EQ(
        r.json["lavori"][0], Json({ { "id", B }, { "nome", "flangia.pdf" }, { "aggiornato", 7.0 }, { "n_quote", 1 } }));
}

} // namespace

namespace {

// Report details saved as they are typed: only the keys sent change, so two
// devices typing two different fields keep both; the export's details and
// the change check see them.
TEST(Archivio, DettagliDelRapportoMentreSiScrivono)
{
    prova::DatiDiProva dati("archivio-meta-");
    Json const record = { { "id", ID }, { "nome", "flangia.pdf" }, { "creato", 1.0 }, { "aggiornato", 2.0 },
        { "width", 1 }, { "height", 1 }, { "meta", { { "versione", "B" } } }, { "quote", Json::array() } };
    dati.scrivi_lavoro(ID, record.dump(), "png");
    prova::ServerDiProva srv(dati.opzioni());

    struct Caso {
        Json corpo;
        Json atteso;
    };
    std::vector<Caso> const casi = {
        { { { "cliente", "Torneria Alfa" } }, { { "versione", "B" }, { "cliente", "Torneria Alfa" } } },
        { { { "commessa", "24/117" } },
            { { "versione", "B" }, { "cliente", "Torneria Alfa" }, { "commessa", "24/117" } } },
        { { { "cliente", nullptr }, { "codice", 42 }, { "altro", "x" } },
            { { "versione", "B" }, { "cliente", "" }, { "commessa", "24/117" }, { "codice", "42" } } },
        { Json::object(), { { "versione", "B" }, { "cliente", "" }, { "commessa", "24/117" }, { "codice", "42" } } },
    };
    double prima = 2.0;
    for (auto const& c : casi) {
        auto r = srv.post("/api/lavori/" + ID + "/meta", c.corpo);
        ASSERT_EQ(r.stato, 200) << c.corpo.dump();
        EXPECT_EQ(r.json["ok"], true);
        EXPECT_EQ(r.json["meta"], c.atteso) << c.corpo.dump();
        EXPECT_GT(r.json["aggiornato"].get<double>(), prima);
        prima = r.json["aggiornato"].get<double>();
        auto cambiato = srv.get("/api/lavori/" + ID + "/quote?dopo=2");
        EXPECT_EQ(cambiato.json["meta"], c.atteso);
    }
    EXPECT_EQ(Json::parse(prova::leggi(dati.instance() / "lavori" / (ID + ".json")))["meta"]["commessa"], "24/117");
    auto ignoto = srv.post("/api/lavori/ffffffffffffffffffffffffffffffff/meta", { { "cliente", "x" } });
    EXPECT_EQ(ignoto.stato, 404);
    EXPECT_EQ(ignoto.json["error"], "lavoro non trovato");
}

} // namespace

namespace {

// The trash as administrators see it: deleted jobs listed latest first, one
// restored as it was (listed, opened, measured again), the rest emptied.
TEST(Archivio, CestinoElencoRipristinoSvuotamento)
{
    prova::DatiDiProva dati("archivio-cestino-");
    std::string const A = "000000000000000000000000000000aa", B = "000000000000000000000000000000bb";
    for (auto const& [id, nome] : { std::pair { A, "flangia.pdf" }, std::pair { B, "albero.pdf" } }) {
        Json const record = { { "id", id }, { "nome", nome }, { "creato", 1.0 }, { "aggiornato", 2.0 }, { "width", 1 },
            { "height", 1 }, { "meta", { { "cliente", "Alfa" } } },
            { "quote", Json::array({ { { "id", "q1" }, { "tipo", "Lineare" }, { "nominale", 10 } } }) } };
        dati.scrivi_lavoro(id, record.dump(), "png");
    }
    prova::ServerDiProva srv(dati.opzioni());
    EXPECT_EQ(srv.get("/api/cestino").json["cestino"], Json::array());
    ASSERT_EQ(srv.del("/api/lavori/" + A).stato, 200);
    ASSERT_EQ(srv.del("/api/lavori/" + B).stato, 200);
    // a stray file of the trash is no job
    std::ofstream(dati.instance() / "eliminati" / "appunti.json") << "{}";

    auto elenco = srv.get("/api/cestino");
    ASSERT_EQ(elenco.stato, 200);
    ASSERT_EQ(elenco.json["cestino"].size(), 2u) << elenco.json.dump();
    auto const& primo = elenco.json["cestino"][0];
    EXPECT_EQ(elenco.json["giorni"], 30);
    EXPECT_EQ(primo["nome"], "albero.pdf");
    EXPECT_EQ(primo["cliente"], "Alfa");
    EXPECT_EQ(primo["n_quote"], 1);
    EXPECT_NEAR(primo["scade"].get<double>() - primo["eliminato"].get<double>(), 30 * 86400.0, 1e-3);

    struct Caso {
        std::string id;
        int stato;
        std::string errore;
    };
    for (auto const& c :
        std::vector<Caso> { { "ffffffffffffffffffffffffffffffff", 404, "lavoro non trovato nel cestino" },
            { "..", 404, "lavoro non trovato nel cestino" }, { "appunti", 404, "lavoro non trovato nel cestino" } }) {
        auto r = srv.post("/api/cestino/" + c.id + "/ripristina");
        EXPECT_EQ(r.stato, c.stato) << c.id;
        EXPECT_EQ(r.json["error"], c.errore) << c.id;
    }

    auto r = srv.post("/api/cestino/" + A + "/ripristina");
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_TRUE(fs::exists(dati.instance() / "lavori" / (A + ".json")));
    EXPECT_EQ(prova::leggi(dati.instance() / "uploads" / (A + ".png")), "png");
    EXPECT_EQ(srv.get("/api/lavori/" + A + "/quote?dopo=0").json["quote"][0]["nominale"], 10);
    EXPECT_EQ(srv.post("/api/rilevato/" + A, { { "qid", "q1" }, { "rilevato", "10" } }).stato, 200);
    auto const aperti = srv.get("/api/lavori");
    bool elencato = false;
    for (auto const& l : aperti.json["lavori"])
        elencato = elencato || l["id"] == A;
    EXPECT_TRUE(elencato) << aperti.json.dump();
    EXPECT_EQ(srv.get("/api/cestino").json["cestino"].size(), 1u);
    EXPECT_EQ(srv.post("/api/cestino/" + A + "/ripristina").stato, 404);

    auto svuotato = srv.del("/api/cestino");
    EXPECT_EQ(svuotato.json, Json({ { "ok", true }, { "tolti", 1 } }));
    EXPECT_EQ(srv.get("/api/cestino").json["cestino"], Json::array());
    EXPECT_FALSE(fs::exists(dati.instance() / "eliminati" / (B + ".png")));
    EXPECT_EQ(srv.get("/api/lavori/" + A).stato, 200);
}

} // namespace
