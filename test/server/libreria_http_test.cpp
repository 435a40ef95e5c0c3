// The drawing library through the HTTP interface: saving a job's drawing
// without its measurements, making new jobs from an entry (ids, balloons,
// sheets and the title-block standard kept), listing, deleting, and a
// damaged manifest.
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

// Saves a hand-written job to the library of a real server, makes new jobs from the entry and
// compares the replies with the files on disk. Each test writes the job below into its own data
// folder before starting the server on it. A save returns the entry's id, which the load and
// delete requests then take. Between requests the tests also read, remove or overwrite files under
// `instance()`, so they depend on its layout: `libreria` for the manifest and entry images,
// `lavori` and `uploads` for the jobs.
std::string const ID = "0123456789abcdef0123456789abcdef";

// Three sheets of 300 × 200 stacked 63 pixels apart; one dimension per
// sheet, the first with its balloon already placed under the current rules,
// the second moved by hand, the third without one; three pieces measured.
Json lavoro_di_tre_fogli()
{
    // Shared by all three dimensions, so a save that strips the measurements from only some of
    // them is noticed.
    Json const misure = { { "1", { { "rilevato", "10,01" } } }, { "2", { { "rilevato", "9,9" } } },
        { "3", { { "esito_manuale", "NOK" } } } };
    // The height is 3 × 200 + 2 × 63 = 726, with sheets starting at 0, 263 and 526. The `y_rel`
    // values 0.1, 0.5 and 0.9 fall at about 73, 363 and 653 pixels, one inside each sheet;
    // changing a height or a gap means working these out again.
    return {
        { "id", ID },
        { "nome", "flangia.pdf" },
        { "creato", 1.0 },
        { "aggiornato", 2.0 },
        { "width", 300 },
        { "height", 726 },
        { "n_pezzi", 3 },
        { "quote",
            Json::array({
                { { "id", "aaaaaaaaaa" }, { "tipo", "Lineare" }, { "nominale", 10 }, { "x_rel", 0.5 }, { "y_rel", 0.1 },
                    { "b_x_rel", 0.8 }, { "b_y_rel", 0.05 }, { "a_x_rel", 0.55 }, { "a_y_rel", 0.1 },
                    { "palloni_v", 4 }, { "misure", misure } },
                { { "id", "bbbbbbbbbb" }, { "tipo", "Diametro" }, { "nominale", 20 }, { "tol_inf", -0.1 },
                    { "tol_sup", 0.1 }, { "x_rel", 0.5 }, { "y_rel", 0.5 }, { "b_x_rel", 0.2 }, { "b_y_rel", 0.45 },
                    { "pallone_manuale", true }, { "misure", misure } },
                { { "id", "cccccccccc" }, { "tipo", "Lineare" }, { "nominale", 30 }, { "x_rel", 0.5 }, { "y_rel", 0.9 },
                    { "misure", misure } },
            }) },
        { "meta", { { "cliente", "Alfa" } } },
        { "stato", "concluso" },
        { "fogli",
            Json::array({ { { "y", 0 }, { "w", 300 }, { "h", 200 } }, { { "y", 263 }, { "w", 300 }, { "h", 200 } },
                { { "y", 526 }, { "w", 300 }, { "h", 200 } } }) },
        { "pagine_pdf", Json::array({ 1, 2, 3 }) },
        { "norma_generale", "CARTIGLIO" },
        { "norma_letta", true },
        { "tabella_generale", Json::array({ Json::array({ 0, 100, 0.3 }) }) },
    };
}

// Counts the entries directly inside a folder, subfolders included. With the error code, a folder
// that can't be opened gives an end iterator instead of an exception, so a missing folder counts
// as 0.
std::size_t file_in(fs::path const& cartella)
{
    std::error_code ec;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(cartella, ec), fs::directory_iterator()));
}

TEST(LibreriaHttp, SalvaECaricaSenzaMisure)
{
    prova::DatiDiProva dati("libreria-prova-");
    dati.scrivi_lavoro(lavoro_di_tre_fogli());
    prova::ServerDiProva srv(dati.opzioni());

    // The name carries outer blanks and an accented letter, so one save shows both the trimming
    // and how the manifest escapes text.
    auto r = srv.post("/api/libreria/salva/" + ID, { { "nome", "  Flangia è DN50 " } });
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["ok"], true);
    auto const disegno_id = r.json["id"].get<std::string>();
    EXPECT_EQ(disegno_id.size(), 32u);

    // The manifest is pure ASCII; the image a byte-for-byte copy.
    auto const testo = prova::leggi(srv.instance() / "libreria" / "manifest.json");
    // The cast matters: where `char` is signed, bytes from 0x80 up are negative and would pass the
    // comparison without it.
    EXPECT_TRUE(std::all_of(testo.begin(), testo.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_NE(testo.find("Flangia \\u00e8 DN50"), std::string::npos) << testo;
    EXPECT_EQ(
        prova::leggi(srv.instance() / "libreria" / (disegno_id + ".png")), prova::leggi(dati.percorso_immagine(ID)));
    auto const voce = Json::parse(testo)["disegni"][0];
    std::vector<std::string> chiavi;
    for (auto const& [k, v] : voce.items())
        chiavi.push_back(k);
    // Compared as a sequence, so the order of the keys is fixed along with their set. Members tied
    // to one job, such as `meta`, `n_pezzi`, `stato` and `pagine_pdf`, must not appear.
    EXPECT_EQ(chiavi,
        (std::vector<std::string> { "id", "nome", "creato", "width", "height", "quote", "fogli", "norma_generale",
            "norma_letta", "tabella_generale" }));
    EXPECT_EQ(voce["nome"], "Flangia è DN50");
    EXPECT_EQ(voce["fogli"], lavoro_di_tre_fogli()["fogli"]);
    for (auto const& q : voce["quote"])
        EXPECT_FALSE(q.contains("misure")) << q;
    auto const creato = voce["creato"].get<std::string>();
    // The time of saving varies, so only its shape is checked; the length must hold before single
    // characters are indexed. Two digits, slash, two digits, slash, four digits, blank and hh:mm
    // make 16.
    ASSERT_EQ(creato.size(), 16u) << creato;
    EXPECT_EQ(creato[2], '/');
    EXPECT_EQ(creato[5], '/');
    EXPECT_EQ(creato[13], ':');

    r = srv.post("/api/libreria/carica/" + disegno_id);
    ASSERT_EQ(r.stato, 200) << r.corpo;
    auto const nuovo = r.json;
    EXPECT_NE(nuovo["id"], ID);
    EXPECT_EQ(nuovo["nome"], "Flangia è DN50");
    EXPECT_EQ(nuovo["n_pezzi"], 1);
    EXPECT_EQ(nuovo["stato"], "in_corso");
    EXPECT_EQ(nuovo["meta"], Json::object());
    EXPECT_EQ(nuovo["fogli"], lavoro_di_tre_fogli()["fogli"]);
    // The entry doesn't keep the PDF page numbers, so the new job has none to give.
    EXPECT_EQ(nuovo["pagine_pdf"], nullptr);
    EXPECT_EQ(prova::base64(prova::leggi(dati.percorso_immagine(ID))), nuovo["image"]);
    auto const& quote = nuovo["quote"];
    ASSERT_EQ(quote.size(), 3u);
    auto const originali = lavoro_di_tre_fogli()["quote"];
    for (std::size_t i = 0; i < 3; ++i) {
        // Compared by position, so the order of the dimensions must survive the round trip as well
        // as their ids.
        EXPECT_EQ(quote[i]["id"], originali[i]["id"]);
        EXPECT_FALSE(quote[i].contains("misure"));
        // Each dimension stays on its sheet.
        EXPECT_EQ(quote[i]["y_rel"], originali[i]["y_rel"]);
    }
    // Balloons placed under the current rules, or by hand, keep their place;
    // the one without a balloon gets one.
    for (auto const* k : { "b_x_rel", "b_y_rel", "a_x_rel", "a_y_rel" })
        EXPECT_EQ(quote[0][k], originali[0][k]) << k;
    EXPECT_EQ(quote[1]["b_x_rel"], 0.2);
    EXPECT_EQ(quote[1]["b_y_rel"], 0.45);
    EXPECT_TRUE(quote[2].contains("b_x_rel"));
    // The first dimension of `lavoro_di_tre_fogli` carries the same 4, which marks its balloon as
    // placed under the current rules. The two numbers have to change together, or that balloon
    // would no longer count as current.
    EXPECT_EQ(quote[2]["palloni_v"], 4);
    // The title-block standard applied: the linear ones without a written
    // tolerance take the table's, the written one is kept.
    EXPECT_EQ(nuovo["norma_generale"], "CARTIGLIO");
    EXPECT_EQ(nuovo["norma_letta"], true);
    EXPECT_EQ(nuovo["tabella_generale"], lavoro_di_tre_fogli()["tabella_generale"]);
    // The nominal 10 lies between the first two numbers of the table's only row, { 0, 100, 0.3 },
    // so its last number is expected with both signs.
    EXPECT_EQ(quote[0]["tol_sup"], 0.3);
    EXPECT_EQ(quote[0]["tol_inf"], -0.3);
    EXPECT_EQ(quote[0]["tol_origine"], "Tabella a cartiglio");
    EXPECT_EQ(quote[1]["tol_sup"], 0.1);
    // `tol_origine` marks a tolerance taken from the table; this dimension came with its own ±0.1.
    EXPECT_FALSE(quote[1].contains("tol_origine"));
    // Stored as replied.
    auto const su_disco = dati.lavoro(nuovo["id"].get<std::string>());
    EXPECT_EQ(su_disco["quote"], quote);
    EXPECT_EQ(su_disco["norma_generale"], "CARTIGLIO");

    // A second job from the same entry is another job.
    auto const secondo = srv.post("/api/libreria/carica/" + disegno_id);
    ASSERT_EQ(secondo.stato, 200);
    EXPECT_NE(secondo.json["id"], nuovo["id"]);
}

TEST(LibreriaHttp, ErroriENomiOstili)
{
    prova::DatiDiProva dati("libreria-prova-");
    Json senza_norma = lavoro_di_tre_fogli();
    // Blanked before the save, because the entry is made from the stored job. The table stays in
    // the record, which lets the load further down show that a table alone is not applied.
    senza_norma["norma_generale"] = "";
    dati.scrivi_lavoro(senza_norma);
    prova::ServerDiProva srv(dati.opzioni());

    struct Caso {
        char const* descrizione;
        std::string percorso;
        Json corpo;
        int stato;
        char const* errore;
    };
    // The upper-case id is `ID` in capitals: where file names ignore case it could still reach the
    // stored job, so the 404 has to come from the id's text.
    Caso const casi[] = {
        { "unknown job", "/api/libreria/salva/ffffffffffffffffffffffffffffffff", { { "nome", "x" } }, 404,
            "lavoro non trovato" },
        { "upper-case job id", "/api/libreria/salva/0123456789ABCDEF0123456789ABCDEF", { { "nome", "x" } }, 404,
            "lavoro non trovato" },
        { "no name", "/api/libreria/salva/" + ID, Json::object(), 400, "inserisci un nome per il disegno" },
        { "blank name", "/api/libreria/salva/" + ID, { { "nome", " \t" } }, 400, "inserisci un nome per il disegno" },
        { "name not text", "/api/libreria/salva/" + ID, { { "nome", 12 } }, 400, "inserisci un nome per il disegno" },
        { "unknown entry", "/api/libreria/carica/ffffffffffffffffffffffffffffffff", Json::object(), 404,
            "disegno non trovato in libreria" },
        { "entry id with a path", "/api/libreria/carica/..", Json::object(), 404, "disegno non trovato in libreria" },
    };
    for (auto const& c : casi) {
        auto const r = srv.post(c.percorso, c.corpo);
        EXPECT_EQ(r.stato, c.stato) << c.descrizione;
        EXPECT_EQ(r.json, Json({ { "error", c.errore } })) << c.descrizione;
    }
    // All the refusals above ran on this one server, and a successful save writes the manifest;
    // its absence shows that none of them got that far.
    EXPECT_FALSE(fs::exists(srv.instance() / "libreria" / "manifest.json"));

    // Hostile names are text: listed and given to jobs as they are.
    std::string const ostile = "../../lavori/<b>x</b>\\:*" + std::string(3000, 'n');
    auto r = srv.post("/api/libreria/salva/" + ID, { { "nome", ostile } });
    ASSERT_EQ(r.stato, 200);
    auto const disegno_id = r.json["id"].get<std::string>();
    // The manifest and one image. Files are named after the entry's id, so the slashes and the
    // 3000 letters of the name must neither add a file nor move one.
    EXPECT_EQ(file_in(srv.instance() / "libreria"), 2u);
    auto const elenco = srv.get("/api/libreria").json["disegni"];
    ASSERT_EQ(elenco.size(), 1u);
    EXPECT_EQ(elenco[0]["nome"], ostile);
    EXPECT_EQ(elenco[0]["n_quote"], 3);

    // An entry without a standard leaves the job without one, even with a table.
    r = srv.post("/api/libreria/carica/" + disegno_id);
    ASSERT_EQ(r.stato, 200);
    EXPECT_EQ(r.json["nome"], ostile);
    EXPECT_EQ(r.json["norma_generale"], "");
    EXPECT_EQ(r.json["tabella_generale"], nullptr);
    // The first dimension has nominal 10 and no written tolerance, so the table would have matched
    // it had it been applied.
    EXPECT_FALSE(r.json["quote"][0].contains("tol_origine"));

    // A missing image: 404 and nothing created.
    fs::remove(srv.instance() / "libreria" / (disegno_id + ".png"));
    // Counted here because the successful load above has already added a job; what matters is that
    // the counts don't change.
    auto const lavori_prima = file_in(srv.instance() / "lavori");
    auto const immagini_prima = file_in(srv.instance() / "uploads");
    r = srv.post("/api/libreria/carica/" + disegno_id);
    EXPECT_EQ(r.stato, 404);
    EXPECT_EQ(r.json, Json({ { "error", "immagine del disegno mancante in libreria" } }));
    EXPECT_EQ(file_in(srv.instance() / "lavori"), lavori_prima);
    EXPECT_EQ(file_in(srv.instance() / "uploads"), immagini_prima);
    // Deleting the entry whose image is gone is still ok.
    EXPECT_EQ(srv.del("/api/libreria/" + disegno_id).json, Json({ { "ok", true } }));
    EXPECT_EQ(srv.get("/api/libreria").json, Json({ { "disegni", Json::array() } }));
}

TEST(LibreriaHttp, ElencoOrdinatoECancellazione)
{
    prova::DatiDiProva dati("libreria-prova-");
    dati.scrivi_lavoro(lavoro_di_tre_fogli());
    prova::ServerDiProva srv(dati.opzioni());
    std::vector<std::string> id;
    // The same job is saved four times and `id[i]` belongs to the i-th name. Two entries may share
    // a name, since only the id tells them apart.
    for (auto const* nome : { "Charlie", "bravo", "Alfa", "bravo" }) {
        auto const r = srv.post("/api/libreria/salva/" + ID, { { "nome", nome } });
        ASSERT_EQ(r.stato, 200);
        id.push_back(r.json["id"].get<std::string>());
    }
    auto elenco = srv.get("/api/libreria").json["disegni"];
    ASSERT_EQ(elenco.size(), 4u);
    std::vector<std::string> nomi, ordine;
    for (auto const& d : elenco) {
        nomi.push_back(d["nome"].get<std::string>());
        ordine.push_back(d["id"].get<std::string>());
        EXPECT_EQ(d.size(), 4u) << d; // id, nome, creato, n_quote
    }
    // Case is ignored: plain byte order would put "Charlie" before "bravo", as capitals come first
    // in ASCII.
    EXPECT_EQ(nomi, (std::vector<std::string> { "Alfa", "bravo", "bravo", "Charlie" }));
    // The equal names keep the order of saving, so `id[1]` comes before `id[3]`.
    EXPECT_EQ(ordine, (std::vector<std::string> { id[2], id[1], id[3], id[0] }));

    // An id that is in no entry changes nothing.
    EXPECT_EQ(srv.del("/api/libreria/ffffffffffffffffffffffffffffffff").json, Json({ { "ok", true } }));
    EXPECT_EQ(srv.get("/api/libreria").json["disegni"], elenco);
    // Removes the first of the two entries called "bravo". The image of the other must stay, which
    // shows that the id and not the name picks what is deleted.
    EXPECT_EQ(srv.del("/api/libreria/" + id[1]).json, Json({ { "ok", true } }));
    EXPECT_FALSE(fs::exists(srv.instance() / "libreria" / (id[1] + ".png")));
    EXPECT_TRUE(fs::exists(srv.instance() / "libreria" / (id[3] + ".png")));
    EXPECT_EQ(srv.get("/api/libreria").json["disegni"].size(), 3u);

    // An entry whose id is not hex (a hand-edited manifest) goes, but no
    // file is removed for it.
    auto const manifest_percorso = srv.instance() / "libreria" / "manifest.json";
    auto manifest = Json::parse(prova::leggi(manifest_percorso));
    manifest["disegni"].push_back({ { "id", "manifest" }, { "nome", "a mano" } });
    // The unnamed stream closes at the end of the statement, so the whole text is on disk before
    // the next request.
    std::ofstream(manifest_percorso) << manifest.dump();
    // The decoy has the name that the id "manifest" plus ".png" would give. Building the path from
    // an unchecked id would delete it.
    auto const esca = srv.instance() / "libreria" / "manifest.png";
    std::ofstream(esca) << "x";
    EXPECT_EQ(srv.del("/api/libreria/manifest").json, Json({ { "ok", true } }));
    EXPECT_TRUE(fs::exists(esca));
    EXPECT_EQ(srv.get("/api/libreria").json["disegni"].size(), 3u);
}

// A damaged manifest answers a clear 500, is never replaced by an empty
// one, and the first change keeps it aside.
TEST(LibreriaHttp, ManifestDanneggiato)
{
    prova::DatiDiProva dati("libreria-prova-");
    dati.scrivi_lavoro(lavoro_di_tre_fogli());
    prova::ServerDiProva srv(dati.opzioni());
    // Nothing has been saved yet, so the folder may not exist; the stream below would not create
    // it and would fail without a word.
    fs::create_directories(srv.instance() / "libreria");
    auto const file = srv.instance() / "libreria" / "manifest.json";
    // Well-formed JSON with the wrong type: parsing succeeds, so it is the check on "disegni" that
    // must refuse it.
    std::ofstream(file) << R"({"disegni": "rotto"})";
    auto r = srv.get("/api/libreria");
    EXPECT_EQ(r.stato, 500);
    EXPECT_EQ(r.json["error"],
        "l'indice della libreria " + file.string()
            + " è danneggiato (\"disegni\" non è un elenco): il prossimo salvataggio in libreria lo metterà da parte");
    // An unknown id gets 500 here and not the usual 404, because a damaged index can't tell
    // whether the entry exists.
    EXPECT_EQ(srv.post("/api/libreria/carica/ffffffffffffffffffffffffffffffff").stato, 500);

    r = srv.post("/api/libreria/salva/" + ID, { { "nome", "x" } });
    EXPECT_EQ(r.stato, 500);
    auto const messaggio = r.json["error"].get<std::string>();
    std::string const prefisso
        = "l'indice della libreria era danneggiato (\"disegni\" non è un elenco) ed è stato messo da parte in ";
    // `rfind` with position 0 can match only at the start, so this is a "starts with" test. It has
    // to hold before the path is cut out below.
    ASSERT_EQ(messaggio.rfind(prefisso, 0), 0u) << messaggio;
    // The path lies between the prefix and ": ripeti". `substr` takes a length, hence the prefix
    // size is subtracted from the position found.
    auto const accanto = messaggio.substr(prefisso.size(), messaggio.find(": ripeti") - prefisso.size());
    EXPECT_EQ(prova::leggi(accanto), R"({"disegni": "rotto"})");
    // The refused save left no image behind.
    EXPECT_EQ(file_in(srv.instance() / "libreria"), 1u);

    // The same request now succeeds, because the damaged file is out of the way; the list starts
    // again with this entry alone.
    r = srv.post("/api/libreria/salva/" + ID, { { "nome", "x" } });
    EXPECT_EQ(r.stato, 200);
    EXPECT_EQ(srv.get("/api/libreria").json["disegni"].size(), 1u);
}

// Deleting an entry while jobs are made from it: each job is either made
// whole or refused because the entry is gone, never left without its image.
TEST(LibreriaHttp, CancellazioneDuranteIlCaricamento)
{
    prova::DatiDiProva dati("libreria-prova-");
    dati.scrivi_lavoro(lavoro_di_tre_fogli());
    prova::ServerDiProva srv(dati.opzioni());
    // The outcome depends on timing, so the race is run several times. Each round saves an entry
    // of its own, as the previous one has been deleted.
    for (int giro = 0; giro < 6; ++giro) {
        auto const disegno_id
            = srv.post("/api/libreria/salva/" + ID, { { "nome", "x" } }).json["id"].get<std::string>();
        std::vector<std::future<prova::Risposta>> caricamenti;
        // `std::launch::async` is essential: a deferred call would run only at `get()`, after the
        // deletion, and nothing would overlap. Capturing `disegno_id` by reference is fine because
        // every future is collected before the round ends.
        for (int i = 0; i < 3; ++i)
            caricamenti.push_back(
                std::async(std::launch::async, [&] { return srv.post("/api/libreria/carica/" + disegno_id); }));
        // Sent while the three loads may be waiting, running or done, so a round can end with any
        // mix of jobs made and refused.
        EXPECT_EQ(srv.del("/api/libreria/" + disegno_id).stato, 200);
        for (auto& c : caricamenti) {
            auto const r = c.get();
            // A refusal must carry exactly the "not found" error. The one about a missing image
            // would mean that a load saw the entry listed after its file had gone.
            if (r.stato == 200)
                EXPECT_TRUE(fs::exists(srv.instance() / "uploads" / (r.json["id"].get<std::string>() + ".png")));
            else
                EXPECT_EQ(r.json, Json({ { "error", "disegno non trovato in libreria" } })) << r.stato;
        }
        // Checked once all the loads have ended, so neither they nor the deletion may leave the
        // entry's image behind.
        EXPECT_FALSE(fs::exists(srv.instance() / "libreria" / (disegno_id + ".png")));
    }
}

} // namespace
