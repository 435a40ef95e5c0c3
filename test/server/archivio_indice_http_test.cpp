// The archive's per-job summaries are never stale: after a save through
// each endpoint that changes jobs, the list, the dashboard and the
// non-conformities of the running server equal those of a second server
// that reads every record file afresh. Also: summaries kept on disk are
// not trusted for a record file that changed.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "server/immagine/immagine.h"
#include "test/server/lettura_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;
using prova_lettura::Banco;

struct Viste {
    Json lavori, dashboard, nc;
};

Viste viste(prova::ServerDiProva const& srv)
{
    return { srv.get("/api/lavori?stato=tutti").json, srv.get("/api/dashboard").json, srv.get("/api/nc").json };
}

// The running server's views against those of a server started on the same
// folder without the summaries kept on disk: a full re-read of the records.
void confronta_con_rilettura(prova::ServerDiProva const& srv, std::string const& passo)
{
    auto const correnti = viste(srv);
    fs::remove(srv.instance() / "riepiloghi.json");
    prova::ServerDiProva rilettura(prova::Opzioni { {}, srv.cartella_dati() });
    auto const riletti = viste(rilettura);
    EXPECT_EQ(correnti.lavori, riletti.lavori) << passo;
    EXPECT_EQ(correnti.dashboard, riletti.dashboard) << passo;
    EXPECT_EQ(correnti.nc, riletti.nc) << passo;
}

Json quota(std::string const& id, double nominale, double x, double y)
{
    return { { "id", id }, { "tipo", "Lineare" }, { "nominale", nominale }, { "tol_inf", -0.1 }, { "tol_sup", 0.1 },
        { "x_rel", x }, { "y_rel", y } };
}

TEST(ArchivioIndice, RiepiloghiMaiVecchi)
{
    Banco b;
    auto& srv = *b.srv;
    Json con_misure = { quota("q1", 10, 0.3, 0.3), quota("q2", 20, 0.6, 0.6) };
    con_misure[0]["misure"] = { { "1", { { "rilevato", "10,5" } } } };
    auto const a = b.lavoro({ { 400, 300 } },
        { { "quote", con_misure }, { "meta", { { "cliente", "Torneria  Alfa" } } }, { "n_pezzi", 2 } });
    auto const senza_palloni = b.lavoro({ { 400, 300 }, { 400, 200 } },
        { { "quote", Json::array({ quota("p1", 5, 0.5, 0.2) }) }, { "meta", { { "cliente", "TORNERIA ALFA" } } } });
    auto const da_eliminare = b.lavoro({ { 200, 200 } }, { { "stato", "concluso" }, { "concluso_il", 5.0 } });
    // The index is built before the first change.
    ASSERT_EQ(srv.get("/api/lavori?stato=tutti").json["totale"], 3);
    confronta_con_rilettura(srv, "start");

    std::string disegno_id;
    struct Passo {
        char const* descrizione;
        std::function<prova::Risposta()> richiesta;
    };
    Passo const passi[] = {
        { "measured value",
            [&] {
                return srv.post("/api/rilevato/" + a, { { "qid", "q2" }, { "pezzo", 2 }, { "rilevato", "25" } });
            } },
        { "manual outcome",
            [&] {
                return srv.post("/api/rilevato/" + a, { { "qid", "q1" }, { "pezzo", 1 }, { "esito_manuale", "OK" } });
            } },
        { "pieces",
            [&] {
                return srv.post("/api/lavori/" + a + "/pezzi", { { "n_pezzi", 1 } });
            } },
        { "dimension list",
            [&] {
                auto quote = srv.get("/api/lavori/" + a + "/quote").json["quote"];
                quote.push_back(quota("", 30, 0.4, 0.8));
                return srv.post("/api/quote/" + a, { { "quote", quote } });
            } },
        { "standard",
            [&] {
                return srv.post("/api/lavori/" + a + "/norma", { { "norma", "ISO2768-c" } });
            } },
        { "balloon",
            [&] {
                return srv.post("/api/pallone/" + a, { { "qid", "q1" }, { "automatico", true } });
            } },
        { "reopening places balloons", [&] { return srv.get("/api/lavori/" + senza_palloni); } },
        { "reading",
            [&] {
                b.fp.predefinito(fake::risposta(
                    R"([{"tipo": "Lineare", "nominale": 12, "tol_inf": -0.1, "tol_sup": 0.1, "x_rel": 0.3, "y_rel": 0.5}])"));
                return b.rileva(senza_palloni);
            } },
        { "upload",
            [&] {
                auto const png = immagine::codifica_png(immagine::Immagine(60, 40, 3));
                return srv.post_multipart("/api/upload", { { "pdf", png, "pezzo.png", "image/png" } });
            } },
        { "library",
            [&] {
                disegno_id = srv.post("/api/libreria/salva/" + a, { { "nome", "da libreria" } }).json["id"];
                return srv.post("/api/libreria/carica/" + disegno_id);
            } },
        { "closing",
            [&] {
                return srv.post("/api/lavori/" + a + "/stato", { { "stato", "concluso" } });
            } },
        { "reopening",
            [&] {
                return srv.post("/api/lavori/" + da_eliminare + "/stato", { { "stato", "in_corso" } });
            } },
        { "deletion", [&] { return srv.del("/api/lavori/" + da_eliminare); } },
    };
    for (auto const& p : passi) {
        auto const r = p.richiesta();
        ASSERT_EQ(r.stato, 200) << p.descrizione << ": " << r.corpo.substr(0, 300);
        confronta_con_rilettura(srv, p.descrizione);
    }
    EXPECT_EQ(srv.get("/api/lavori?stato=tutti").json["totale"], 4);
}

// A summary kept on disk for a record file that has since changed (here by
// hand, with the server stopped) is read again from the file.
TEST(ArchivioIndice, RiepilogoSuDiscoDiUnFileCambiato)
{
    prova::DatiDiProva dati("archivio-indice-");
    std::string const id = "00000000000000000000000000000abc";
    Json record = { { "id", id }, { "nome", "vecchio.pdf" }, { "creato", 1.0 }, { "aggiornato", 2.0 }, { "width", 4 },
        { "height", 4 }, { "quote", Json::array() }, { "stato", "in_corso" } };
    dati.scrivi_lavoro(record);
    // Old enough that its summary is kept on disk.
    fs::last_write_time(dati.percorso_lavoro(id), fs::file_time_type::clock::now() - std::chrono::hours(1));
    {
        prova::ServerDiProva srv(dati.opzioni());
        EXPECT_EQ(srv.get("/api/lavori").json["lavori"][0]["nome"], "vecchio.pdf");
    }
    ASSERT_TRUE(fs::exists(dati.instance() / "riepiloghi.json"));
    record["nome"] = "nuovo.pdf";
    std::ofstream(dati.percorso_lavoro(id)) << record.dump();
    {
        prova::ServerDiProva srv(dati.opzioni());
        EXPECT_EQ(srv.get("/api/lavori").json["lavori"][0]["nome"], "nuovo.pdf");
    }
    // A damaged copy on disk is no copy.
    std::ofstream(dati.instance() / "riepiloghi.json") << "{\"versione\"\n{rotto\n";
    prova::ServerDiProva srv(dati.opzioni());
    EXPECT_EQ(srv.get("/api/lavori").json["lavori"][0]["nome"], "nuovo.pdf");
}

// The views list the record files that are there: one put back from the
// trash by hand while the server runs is listed, one taken away is not.
TEST(ArchivioIndice, FileRimessiATolti)
{
    prova::DatiDiProva dati("archivio-indice-");
    auto record = [](std::string const& id, char const* nome) {
        return Json { { "id", id }, { "nome", nome }, { "creato", 1.0 }, { "aggiornato", 2.0 }, { "width", 4 },
            { "height", 4 }, { "quote", Json::array() }, { "stato", "in_corso" } };
    };
    std::string const primo = "00000000000000000000000000000001", secondo = "00000000000000000000000000000002";
    dati.scrivi_lavoro(record(primo, "primo.pdf"));
    prova::ServerDiProva srv(dati.opzioni());
    EXPECT_EQ(srv.get("/api/lavori").json["totale"], 1);
    dati.scrivi_lavoro(record(secondo, "rimesso.pdf"));
    auto const elenco = srv.get("/api/lavori").json;
    ASSERT_EQ(elenco["totale"], 2);
    EXPECT_EQ(elenco["lavori"][1]["nome"], "rimesso.pdf");
    fs::remove(dati.percorso_lavoro(primo));
    EXPECT_EQ(srv.get("/api/lavori").json["lavori"], Json::array({ elenco["lavori"][1] }));
    EXPECT_EQ(srv.get("/api/dashboard").json["n_in_corso"], 1);
}

} // namespace
