// Deleting a job: its files go to the trash, old trash is purged, and no
// device can bring it back.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

// Runs the real server on a data folder prepared beforehand and checks each HTTP answer together
// with the files it leaves behind. Every test builds its own DatiDiProva, writes job records into
// it, then starts a ServerDiProva on it, so no test relies on what another left. The folder object
// is declared before the server and so outlives it. A job's life is followed through deletion,
// trash, restore, edits and closing; times in aggiornato and the dopo parameter tie the saves to
// the change checks.
std::string const ID = "00112233445566778899aabbccddeeff";

TEST(Archivio, EliminazioneNelCestino)
{
    // Declared outside the server's block below, so the server is gone before this object is
    // destroyed.
    prova::DatiDiProva dati("archivio-prova-");
    auto const instance = dati.instance();
    // The aggiornato of 2.0 is what the later request with dopo=2 refers to: a device that already
    // holds this very version.
    Json const record = { { "id", ID }, { "nome", "flangia.pdf" }, { "creato", 1.0 }, { "aggiornato", 2.0 },
        { "width", 1 }, { "height", 1 },
        { "quote", Json::array({ { { "id", "q1" }, { "tipo", "Lineare" }, { "nominale", 10 } } }) } };
    // The image is just the text "png", not a picture; nothing here decodes it, and the same bytes
    // are looked for in the trash afterwards.
    dati.scrivi_lavoro(ID, record.dump(), "png");
    // An ofstream does not create missing folders and would fail without a word, so both must
    // exist before the files below are written.
    for (auto const* sotto : { "anteprime", "eliminati" })
        fs::create_directories(instance / sotto);
    std::ofstream(instance / "anteprime" / (ID + ".jpg")) << "jpg";
    // Trash older than thirty days goes at the next deletion; younger stays.
    std::ofstream(instance / "eliminati" / "vecchio.json") << "x";
    std::ofstream(instance / "eliminati" / "recente.json") << "x";
    // Read from the file clock, so that it can be compared directly with last_write_time.
    auto const ora = fs::file_time_type::clock::now();
    // Ages are set by hand after writing, since writing stamps the current time. 31 days is one
    // day past the limit and 29 one day short of it, so a limit off by more than a day shows up.
    fs::last_write_time(instance / "eliminati" / "vecchio.json", ora - std::chrono::hours(24 * 31));
    fs::last_write_time(instance / "eliminati" / "recente.json", ora - std::chrono::hours(24 * 29));

    {
        prova::ServerDiProva srv(dati.opzioni());
        // Proves that the job opens before the deletion, so the 404 answers further down can be
        // put down to the deletion.
        ASSERT_EQ(srv.get("/api/lavori/" + ID).stato, 200);
        auto r = srv.del("/api/lavori/" + ID);
        EXPECT_EQ(r.stato, 200);
        EXPECT_EQ(r.json, Json({ { "ok", true } }));

        // Record, image and preview must leave together; a leftover of one would keep part of the
        // job alive.
        EXPECT_FALSE(fs::exists(instance / "lavori" / (ID + ".json")));
        EXPECT_FALSE(fs::exists(instance / "uploads" / (ID + ".png")));
        EXPECT_FALSE(fs::exists(instance / "anteprime" / (ID + ".jpg")));
        EXPECT_EQ(Json::parse(prova::leggi(instance / "eliminati" / (ID + ".json")))["nome"], "flangia.pdf");
        EXPECT_EQ(prova::leggi(instance / "eliminati" / (ID + ".png")), "png");
        // The record was written just before ora was read, so a file moved with its old time could
        // be slightly older than ora. The minute of slack allows for that.
        EXPECT_GT(fs::last_write_time(instance / "eliminati" / (ID + ".json")), ora - std::chrono::minutes(1));
        EXPECT_FALSE(fs::exists(instance / "eliminati" / "vecchio.json"));
        EXPECT_TRUE(fs::exists(instance / "eliminati" / "recente.json"));

        // Devices still showing the job learn it is gone, and cannot write it back.
        EXPECT_EQ(srv.get("/api/lavori/" + ID + "/quote?dopo=2").stato, 404);
        EXPECT_EQ(srv.post("/api/rilevato/" + ID, { { "id", "q1" }, { "pezzo", 1 }, { "rilevato", "10" } }).stato, 404);
        // The refused measurement must not have created the record file anew as a side effect.
        EXPECT_FALSE(fs::exists(instance / "lavori" / (ID + ".json")));
        // Deleting twice is not a silent success: the second call finds no job and says so.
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
    // The size is passed as Json so that null can stand for a record with no size at all, which a
    // number could not express.
    auto lavoro = [&](std::string const& id, std::string const& nome, Json byte, std::string const& stato, double agg) {
        Json r = { { "id", id }, { "nome", nome }, { "creato", 1.0 }, { "aggiornato", agg }, { "width", 1 },
            { "height", 1 }, { "stato", stato },
            { "quote", Json::array({ { { "id", "q1" }, { "tipo", "Lineare" } } }) } };
        // With null the key is left out altogether rather than stored as null.
        if (!byte.is_null())
            r["byte_disegno"] = byte;
        dati.scrivi_lavoro(id, r.dump(), "png");
    };
    std::string const A = "000000000000000000000000000000aa", B = "000000000000000000000000000000bb";
    // A and B are the two that must be found. B changed later (7.0 against 5.0), so it comes first
    // in the expected answers.
    lavoro(A, "flangia.pdf", 153600, "in_corso", 5.0);
    lavoro(B, "flangia.pdf", 153600, "in_corso", 7.0);
    // From here on each job misses on one point: closed, another size, no size, name in other
    // case. Their aggiornato of 9.0 would put them ahead of A and B if one slipped through.
    lavoro("000000000000000000000000000000cc", "flangia.pdf", 153600, "concluso", 9.0);
    lavoro("000000000000000000000000000000dd", "flangia.pdf", 99999, "in_corso", 9.0);
    lavoro("000000000000000000000000000000ee", "flangia.pdf", nullptr, "in_corso", 9.0);
    lavoro("000000000000000000000000000000ff", "FLANGIA.pdf", 153600, "in_corso", 9.0);
    prova::ServerDiProva srv(dati.opzioni());

    struct Caso {
        std::string query;
        std::vector<std::string> attesi;
    };
    // 153600 bytes are exactly 150 * 1024, so byte=153600 and kb=150 find the same jobs, while one
    // byte or one kB more finds none. A query lacking the name or the size, or with a size that is
    // negative or not a number, matches nothing.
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
        // Even unusable queries answer 200 with an empty list, not an error.
        ASSERT_EQ(r.stato, 200) << c.query;
        std::vector<std::string> ids;
        for (auto const& l : r.json["lavori"])
            ids.push_back(l["id"]);
        // Comparing vectors checks the order as well as the members.
        EXPECT_EQ(ids, c.attesi) << c.query;
    }
    auto r = srv.get("/api/lavori-uguali?nome=flangia.pdf&byte=153600");
    // The whole object is compared, so a key added to or dropped from the answer fails here too.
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
    // The versione already present is never sent below, so it shows whether a save leaves
    // untouched keys alone.
    Json const record = { { "id", ID }, { "nome", "flangia.pdf" }, { "creato", 1.0 }, { "aggiornato", 2.0 },
        { "width", 1 }, { "height", 1 }, { "meta", { { "versione", "B" } } }, { "quote", Json::array() } };
    dati.scrivi_lavoro(ID, record.dump(), "png");
    prova::ServerDiProva srv(dati.opzioni());

    // A body to send and the complete meta expected after it, not just the part that changed.
    struct Caso {
        Json corpo;
        Json atteso;
    };
    // The cases build on each other and must stay in this order. The third shows the conversions:
    // null becomes an empty string, the number 42 becomes "42", and the key altro is dropped. The
    // empty body of the fourth changes no detail.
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
        // The time must grow strictly with each save, the one with an empty body included.
        EXPECT_GT(r.json["aggiornato"].get<double>(), prima);
        prima = r.json["aggiornato"].get<double>();
        // dopo stays at 2, the time of the original record, so each save counts as newer and the
        // answer carries the details.
        auto cambiato = srv.get("/api/lavori/" + ID + "/quote?dopo=2");
        EXPECT_EQ(cambiato.json["meta"], c.atteso);
    }
    // Read from disk, after two further saves that did not mention commessa.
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
    // The two jobs differ just in id and name, so the name tells which one a trash entry stands
    // for.
    for (auto const& [id, nome] : { std::pair { A, "flangia.pdf" }, std::pair { B, "albero.pdf" } }) {
        Json const record = { { "id", id }, { "nome", nome }, { "creato", 1.0 }, { "aggiornato", 2.0 }, { "width", 1 },
            { "height", 1 }, { "meta", { { "cliente", "Alfa" } } },
            { "quote", Json::array({ { { "id", "q1" }, { "tipo", "Lineare" }, { "nominale", 10 } } }) } };
        dati.scrivi_lavoro(id, record.dump(), "png");
    }
    prova::ServerDiProva srv(dati.opzioni());
    // An empty trash is an empty array, not null or a missing key.
    EXPECT_EQ(srv.get("/api/cestino").json["cestino"], Json::array());
    // A goes first and B second, which is why B's albero.pdf heads the list below.
    ASSERT_EQ(srv.del("/api/lavori/" + A).stato, 200);
    ASSERT_EQ(srv.del("/api/lavori/" + B).stato, 200);
    // a stray file of the trash is no job
    std::ofstream(dati.instance() / "eliminati" / "appunti.json") << "{}";

    auto elenco = srv.get("/api/cestino");
    ASSERT_EQ(elenco.stato, 200);
    // Two, although appunti.json lies in the same folder.
    ASSERT_EQ(elenco.json["cestino"].size(), 2u) << elenco.json.dump();
    auto const& primo = elenco.json["cestino"][0];
    EXPECT_EQ(elenco.json["giorni"], 30);
    EXPECT_EQ(primo["nome"], "albero.pdf");
    EXPECT_EQ(primo["cliente"], "Alfa");
    EXPECT_EQ(primo["n_quote"], 1);
    // 30 * 86400 is 2592000 seconds. The small tolerance absorbs the rounding of subtracting two
    // large floating point times.
    EXPECT_NEAR(primo["scade"].get<double>() - primo["eliminato"].get<double>(), 30 * 86400.0, 1e-3);

    struct Caso {
        std::string id;
        int stato;
        std::string errore;
    };
    // A well-formed id that is unknown, a path to the parent folder, and the stray file, which
    // exists but is no job: all three get the same answer.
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
    // dopo=0 lies before the record's time of 2.0, so the dimensions are sent in full.
    EXPECT_EQ(srv.get("/api/lavori/" + A + "/quote?dopo=0").json["quote"][0]["nominale"], 10);
    EXPECT_EQ(srv.post("/api/rilevato/" + A, { { "qid", "q1" }, { "rilevato", "10" } }).stato, 200);
    auto const aperti = srv.get("/api/lavori");
    // Looks for the id anywhere in the list, since its position does not matter here.
    bool elencato = false;
    for (auto const& l : aperti.json["lavori"])
        elencato = elencato || l["id"] == A;
    EXPECT_TRUE(elencato) << aperti.json.dump();
    EXPECT_EQ(srv.get("/api/cestino").json["cestino"].size(), 1u);
    // Restoring moves the entry out, so a second try no longer finds it in the trash.
    EXPECT_EQ(srv.post("/api/cestino/" + A + "/ripristina").stato, 404);

    auto svuotato = srv.del("/api/cestino");
    // B counts as one although it has a record and an image, and the stray file is not counted.
    EXPECT_EQ(svuotato.json, Json({ { "ok", true }, { "tolti", 1 } }));
    EXPECT_EQ(srv.get("/api/cestino").json["cestino"], Json::array());
    EXPECT_FALSE(fs::exists(dati.instance() / "eliminati" / (B + ".png")));
    // Emptying the trash must not touch the job restored from it.
    EXPECT_EQ(srv.get("/api/lavori/" + A).stato, 200);
}

} // namespace

namespace {

// A closed job can still be measured and changed: every change of its
// measurements, pieces, dimensions, balloons, standard and details is
// stored as on an open job, and the job stays closed with when and by whom
// it was closed (it is the screen that keeps it read only until reopened).
TEST(Archivio, UnLavoroConclusoSiMisuraERestaConcluso)
{
    prova::DatiDiProva dati("archivio-concluso-");
    std::string const id = "0000000000000000000000000000c105";
    // Measurements are keyed by piece number written as text, so "1" is the first piece.
    Json const quota = { { "id", "q1" }, { "tipo", "Lineare" }, { "nominale", 10 }, { "x_rel", 0.4 }, { "y_rel", 0.4 },
        { "b_x_rel", 0.3 }, { "b_y_rel", 0.3 }, { "a_x_rel", 0.4 }, { "a_y_rel", 0.4 }, { "palloni_v", 99 },
        { "misure", { { "1", { { "rilevato", "10" } } } } } };
    dati.scrivi_lavoro({ { "id", id }, { "nome", "flangia.pdf" }, { "creato", 1.0 }, { "aggiornato", 2.0 },
        { "width", 400 }, { "height", 400 }, { "n_pezzi", 1 }, { "quote", Json::array({ quota }) } });
    prova::ServerDiProva srv(dati.opzioni());

    auto chiusura = srv.post("/api/lavori/" + id + "/stato", { { "stato", "concluso" } });
    ASSERT_EQ(chiusura.stato, 200) << chiusura.corpo;
    // Kept as it was on disk right after closing, to compare with the record after the edits.
    Json const chiuso = dati.lavoro(id);
    EXPECT_EQ(chiuso["stato"], "concluso");
    EXPECT_TRUE(chiuso["concluso_il"].is_number());
    EXPECT_EQ(chiuso["concluso_da"], "");

    // A copy that still carries the old measurement "10" and differs in the nominal value alone.
    Json cambiata = quota;
    cambiata["nominale"] = 12;
    struct Caso {
        std::string percorso;
        Json corpo;
    };
    // The order matters: the measured value 10,5 is saved before the dimension list, whose copy of
    // the dimension still says "10".
    Caso const casi[] = {
        { "/api/rilevato/" + id, { { "qid", "q1" }, { "pezzo", 1 }, { "rilevato", "10,5" } } },
        { "/api/lavori/" + id + "/pezzi", { { "n_pezzi", 3 } } },
        { "/api/quote/" + id, { { "quote", Json::array({ cambiata }) } } },
        { "/api/pallone/" + id, { { "qid", "q1" }, { "b_x_rel", 0.6 }, { "b_y_rel", 0.6 } } },
        { "/api/lavori/" + id + "/norma", { { "norma", "ISO2768-f" } } },
        { "/api/lavori/" + id + "/meta", { { "cliente", "Rossi" } } },
        { "/api/lavori/" + id + "/fai", { { "fai_numero_parte", "X1" } } },
        { "/api/lavori/" + id + "/caratteristica", { { "qid", "q1" }, { "attrezzatura", "calibro" } } },
    };
    for (auto const& c : casi) {
        auto const r = srv.post(c.percorso, c.corpo);
        EXPECT_EQ(r.stato, 200) << c.percorso << " " << r.corpo;
    }
    Json const dopo = dati.lavoro(id);
    EXPECT_EQ(dopo["stato"], "concluso");
    // The eight saves must not stamp the closing time again.
    EXPECT_EQ(dopo["concluso_il"], chiuso["concluso_il"]);
    EXPECT_EQ(dopo["concluso_da"], "");
    EXPECT_EQ(dopo["n_pezzi"], 3);
    EXPECT_EQ(dopo["quote"][0]["nominale"], 12);
    // The value saved first survives the later dimension list, even though that list carried the
    // older "10".
    EXPECT_EQ(dopo["quote"][0]["misure"]["1"]["rilevato"], "10,5");
    EXPECT_EQ(dopo["meta"]["cliente"], "Rossi");

    // Opened and checked as it is, with when and by whom it was closed.
    auto const aperto = srv.get("/api/lavori/" + id);
    EXPECT_EQ(aperto.stato, 200);
    EXPECT_EQ(aperto.json["stato"], "concluso");
    EXPECT_EQ(aperto.json["concluso_il"], chiuso["concluso_il"]);
    EXPECT_EQ(aperto.json["concluso_da"], "");
    auto const controllo = srv.get("/api/lavori/" + id + "/quote?dopo=0");
    EXPECT_EQ(controllo.json["stato"], "concluso");
    EXPECT_EQ(controllo.json["concluso_il"], chiuso["concluso_il"]);
}

} // namespace

namespace {

// The start screen asks cheaply whether anything it shows changed: the
// mark moves with a job saved, a customer written, a job deleted, restored,
// the trash emptied, and stays while nothing happens.
TEST(Archivio, IlSegnoDeiCambiamentiDellaSchermataIniziale)
{
    prova::DatiDiProva dati("archivio-segno-");
    std::string const id = "0000000000000000000000000000d001";
    dati.scrivi_lavoro({ { "id", id }, { "nome", "flangia.pdf" }, { "creato", 1.0 }, { "aggiornato", 2.0 },
        { "width", 10 }, { "height", 10 },
        { "quote", Json::array({ { { "id", "q1" }, { "tipo", "Lineare" }, { "nominale", 10 } } }) } });
    prova::ServerDiProva srv(dati.opzioni());
    // A missing key gives an empty string, which the next line refuses; without a first mark the
    // comparisons below would mean nothing.
    std::string segno = srv.get("/api/dashboard/cambiato").json.value("versione", "");
    ASSERT_FALSE(segno.empty());
    // Asks for changes since segno and, if there are some, moves segno to the new mark. The same
    // change is therefore reported once, and a second call without new events must answer false.
    auto cambiato = [&] {
        auto const r = srv.get("/api/dashboard/cambiato?dopo=" + segno);
        EXPECT_EQ(r.stato, 200);
        if (r.json.value("cambiato", false))
            segno = r.json.value("versione", "");
        return r.json.value("cambiato", false);
    };
    EXPECT_FALSE(cambiato());
    // Without dopo there is nothing to compare with, so the answer is always a change.
    EXPECT_EQ(srv.get("/api/dashboard/cambiato").json["cambiato"], true);

    struct Passo {
        char const* cosa;
        std::function<int()> fai;
    };
    // The steps run in this order and depend on it: the job must exist to be deleted, be in the
    // trash to be restored, and be deleted again so that the emptying has something to remove.
    Passo const passi[] = {
        { "misura",
            [&] {
                return srv.post("/api/rilevato/" + id, { { "qid", "q1" }, { "rilevato", "10" } }).stato;
            } },
        { "chiusura",
            [&] {
                return srv.post("/api/lavori/" + id + "/stato", { { "stato", "concluso" } }).stato;
            } },
        { "cliente",
            [&] {
                return srv.post("/api/clienti", { { "nome", "Rossi" } }).stato;
            } },
        { "eliminazione", [&] { return srv.del("/api/lavori/" + id).stato; } },
        { "ripristino", [&] { return srv.post("/api/cestino/" + id + "/ripristina", Json::object()).stato; } },
        { "seconda eliminazione", [&] { return srv.del("/api/lavori/" + id).stato; } },
        { "cestino svuotato", [&] { return srv.del("/api/cestino").stato; } },
    };
    for (auto const& p : passi) {
        EXPECT_EQ(p.fai(), 200) << p.cosa;
        // The first call must see the change and takes over the new mark; the second then proves
        // that the mark stands still.
        EXPECT_TRUE(cambiato()) << p.cosa;
        EXPECT_FALSE(cambiato()) << p.cosa;
        // a screen loading now starts from the same mark
        EXPECT_EQ(srv.get("/api/dashboard/cambiato").json.value("versione", ""), segno) << p.cosa;
    }
}

} // namespace
