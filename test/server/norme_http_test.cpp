// The standards' endpoints through the real server: the list of standards,
// the tolerance preview and the choice of a job's standard, on jobs prepared
// as files in the data folder before the server starts.

#include <string>

#include <gtest/gtest.h>

#include "test/server/server_di_prova.h"

namespace {

using prova::Json;

// Starts a real server over job files written to disk beforehand, sends it requests and compares
// the answers with literal JSON. CartellaConLavori writes the two jobs, and each test builds its
// own server, so no state passes from one test to another. The tests that post a choice also read
// the job file back, because answer and disk have to agree. Inside those tests the requests share
// one job, so the order of the rows in their tables matters.
constexpr char const* SENZA_TABELLA = "0123456789abcdef0123456789abcdef";
constexpr char const* CON_TABELLA = "fedcba9876543210fedcba9876543210";

// A linear 25 mm dimension without tolerance, a written ±0.1 one, a fit,
// an angle and a thread.
Json quote_di_prova()
{
    // In the steps below only q1 and q4 follow the chosen standard. q2 keeps its own ±0.1, q3
    // takes the H7 deviations at nominal 20 (0 to +0.021) whatever the standard, even with none
    // chosen, and q5 stays null.
    return Json::parse(R"([
        {"id":"q1","tipo":"Lineare","nominale":25,"tol_inf":null,"tol_sup":null},
        {"id":"q2","tipo":"Lineare","nominale":25,"tol_inf":-0.1,"tol_sup":0.1},
        {"id":"q3","tipo":"Diametro","nominale":20,"accoppiamento":"H7","tol_inf":null,"tol_sup":null},
        {"id":"q4","tipo":"Angolare","nominale":30,"tol_inf":null,"tol_sup":null},
        {"id":"q5","tipo":"Filettatura","nominale":10,"tol_inf":null,"tol_sup":null}
    ])");
}

// Builds a complete job and lays extra over it, so a test states just the fields that differ.
Json record_di_prova(char const* id, Json extra)
{
    // The start value of aggiornato is repeated in CambioDiNormaRicalcolaLeTolleranze, which
    // expects the first save to change it; keep the two equal.
    Json l = {
        { "id", id },
        { "nome", "flangia.pdf" },
        { "creato", 1700000000.25 },
        { "aggiornato", 1700000000.25 },
        { "width", 2 },
        { "height", 2 },
        { "n_pezzi", 1 },
        { "quote", quote_di_prova() },
        { "meta", Json::object() },
        { "stato", "in_corso" },
    };
    // Keys of extra replace those of the same name and new ones are added. An empty object leaves
    // the record as it is, while a value that is not an object would throw.
    l.update(extra);
    return l;
}

// A data folder with two jobs: one without standard or table, one whose
// standard ISO 2768-m was read on the drawing together with a table.
struct CartellaConLavori : prova::DatiDiProva {
    CartellaConLavori()
        : prova::DatiDiProva("pentrafil-norme-")
    {
        // A table row is lower limit, upper limit, deviation: a length of 10 falls in the row from
        // 6 to 30 and gets ±0.2.
        Json const letta = { { "norma_generale", "ISO2768-m" }, { "norma_letta", true },
            { "tabella_generale", Json::parse("[[0.5, 6, 0.1], [6, 30, 0.2]]") } };
        // Both pairs must deduce to the same type for the braced list to compile, which is why the
        // first one passes an empty Json object and not a null.
        for (auto [id, extra] : { std::pair { SENZA_TABELLA, Json::object() }, std::pair { CON_TABELLA, letta } })
            scrivi_lavoro(record_di_prova(id, extra));
    }
};

std::string norma(char const* id)
{
    return std::string("/api/lavori/") + id + "/norma";
}

// The tolerance fields of every dimension, in order.
Json tolleranze_di(Json const& quote)
{
    Json r = Json::array();
    for (auto const& q : quote) {
        Json t = Json::object();
        // A key is copied only if the dimension has it, so a missing tol_origine differs from a
        // null one. A dimension that loses its tolerance must therefore lose the origin key too in
        // order to match the expected text.
        for (char const* k : { "tol_inf", "tol_sup", "tol_origine" }) {
            if (q.contains(k))
                t[k] = q[k];
        }
        // A dimension with none of the three keys still adds an empty object, which keeps the
        // positions in step with q1 to q5.
        r.push_back(t);
    }
    return r;
}

TEST(NormeServer, ElencoDelleNorme)
{
    prova::ServerDiProva srv;
    auto const r = srv.get("/api/norme");
    // Stops here on a failure: r is const, and operator[] on a const Json needs the key to exist.
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["cartiglio"], "CARTIGLIO");
    EXPECT_EQ(r.json["nome_cartiglio"], "Tabella a cartiglio");
    // Numbers compare by value, so it does not matter whether the server writes the last deviation
    // as 2 or 2.0.
    EXPECT_EQ(r.json["tabella_esempio"],
        Json::parse(
            "[[0.5,6,0.1],[6,30,0.2],[30,120,0.3],[120,400,0.5],[400,1000,0.8],[1000,2000,1.2],[2000,4000,2]]"));
    ASSERT_EQ(r.json["gruppi"].size(), 3u);
    EXPECT_EQ(r.json["gruppi"][0]["gruppo"], "ISO 2768-1 (lavorazioni meccaniche)");
    EXPECT_EQ(r.json["gruppi"][1]["gruppo"], "DIN 7168 (disegni vecchi)");
    EXPECT_EQ(r.json["gruppi"][2]["gruppo"], "ISO 13920 (carpenteria saldata)");
    // A braced list of pairs that start with a string becomes a JSON object, so this compares the
    // whole entry and an additional key would fail.
    EXPECT_EQ(r.json["gruppi"][0]["norme"][3],
        Json({ { "codice", "ISO2768-v" }, { "nome", "ISO 2768-v  molto grossolana" } }));
    EXPECT_EQ(
        r.json["gruppi"][1]["norme"][3], Json({ { "codice", "DIN7168-sg" }, { "nome", "DIN 7168-sg  sehr grob" } }));
    EXPECT_EQ(r.json["gruppi"][2]["norme"][0], Json({ { "codice", "ISO13920-A" }, { "nome", "ISO 13920-A" } }));
}

// Runs each query against one server and compares the whole body. Input that yields no tolerance
// is answered with status 200 and a null tol, not with an error.
TEST(NormeServer, AnteprimaDellaTolleranza)
{
    // Declared before the server so that the files exist when it starts and the folder object
    // outlives it.
    CartellaConLavori cartella;
    prova::ServerDiProva srv(cartella.opzioni());
    // The query is a std::string because some rows append a job id to it; tol is JSON text, where
    // "null" parses to a JSON null.
    struct Caso {
        std::string query;
        char const* tol;
    };
    // The nominal may use a decimal comma, have spaces around it or be negative: -20.5 gets the
    // same ±0.1 as a positive length of that size. A fit wins over the standard, and H7 at 600
    // gives null instead of falling back on ISO2768-m. CARTIGLIO needs a job with a table: 10 lies
    // between 6 and 30 and gives ±0.2, while an angle, a job without a table, an unknown job or no
    // job gives null. The ISO 13920-A angle is a third, rounded to six decimals.
    const Caso casi[] = {
        { "nominale=20,5&tipo=Lineare&norma=ISO2768-m", R"({"tol_inf":-0.2,"tol_sup":0.2,"origine":"ISO 2768-m"})" },
        { "nominale=%20-20.5%20&tipo=Diametro&norma=ISO2768-f",
            R"({"tol_inf":-0.1,"tol_sup":0.1,"origine":"ISO 2768-f"})" },
        { "nominale=20&accoppiamento=h6", R"({"tol_inf":-0.013,"tol_sup":0.0,"origine":"ISO 286 h6"})" },
        { "nominale=20&accoppiamento=%20H7%20&norma=ISO2768-m&tipo=Lineare",
            R"({"tol_inf":0.0,"tol_sup":0.021,"origine":"ISO 286 H7"})" },
        { "nominale=600&accoppiamento=H7&norma=ISO2768-m&tipo=Lineare", "null" },
        { std::string("nominale=10&tipo=Lineare&norma=CARTIGLIO&lavoro=") + CON_TABELLA,
            R"({"tol_inf":-0.2,"tol_sup":0.2,"origine":"Tabella a cartiglio"})" },
        { std::string("nominale=10&tipo=Angolare&norma=CARTIGLIO&lavoro=") + CON_TABELLA, "null" },
        { std::string("nominale=10&tipo=Lineare&norma=CARTIGLIO&lavoro=") + SENZA_TABELLA, "null" },
        { "nominale=10&tipo=Lineare&norma=CARTIGLIO&lavoro=00000000000000000000000000000000", "null" },
        { "nominale=10&tipo=Lineare&norma=CARTIGLIO&lavoro=..%2F..%2Fetc", "null" },
        { "nominale=10&tipo=Lineare&norma=CARTIGLIO", "null" },
        { "nominale=30&tipo=Angolare&norma=ISO13920-A",
            R"({"tol_inf":-0.333333,"tol_sup":0.333333,"origine":"ISO 13920-A"})" },
        { "nominale=10&tipo=Filettatura&norma=ISO2768-m", "null" },
        { "nominale=10&tipo=Lineare&norma=ISO2768-x", "null" },
        { "nominale=10&tipo=Lineare", "null" },
        { "nominale=abc&tipo=Lineare&norma=ISO2768-m", "null" },
        { "nominale=&tipo=Lineare&norma=ISO2768-m", "null" },
        { "nominale=1,2,3&tipo=Lineare&norma=ISO2768-m", "null" },
        { "nominale=nan&tipo=Lineare&norma=ISO2768-m", "null" },
        { "tipo=Lineare&norma=ISO2768-m", "null" },
    };
    for (auto const& c : casi) {
        // The queries are already percent-encoded and are appended as they stand, so %20 and %2F
        // reach the server in that form.
        auto const r = srv.get("/api/tolleranza?" + c.query);
        EXPECT_EQ(r.stato, 200) << c.query;
        EXPECT_EQ(r.json, Json({ { "tol", Json::parse(c.tol) } })) << c.query << " -> " << r.corpo;
    }
}

// Sends choices that must be refused and checks status, message and, at the end, that the job file
// is the same as before.
TEST(NormeServer, ErroriDellaSceltaDellaNorma)
{
    CartellaConLavori cartella;
    prova::ServerDiProva srv(cartella.opzioni());
    // Taken before the first request, as the reference for the comparison after the loop.
    Json const prima = cartella.lavoro(SENZA_TABELLA);
    struct Caso {
        std::string percorso;
        char const* corpo;
        int stato;
        char const* errore;
    };
    // Codes are case-sensitive, and a number is refused with its value in the message. CARTIGLIO
    // has two different errors: without the key tabella the job's own table is missing, while a
    // tabella that is present but unusable, null included, counts as badly written. Of the two
    // rows [6,6,0.1] and ["a",2,0.1] none can be used, the first having equal limits and the
    // second a limit that is no number.
    const Caso casi[] = {
        { norma("00000000000000000000000000000000"), R"({"norma":"ISO2768-m"})", 404, "lavoro non trovato" },
        { "/api/lavori/ZZZ/norma", R"({"norma":"ISO2768-m"})", 404, "lavoro non trovato" },
        { norma(SENZA_TABELLA), R"({"norma":"ISO2768-x"})", 400, "norma sconosciuta: ISO2768-x" },
        { norma(SENZA_TABELLA), R"({"norma":"iso2768-m"})", 400, "norma sconosciuta: iso2768-m" },
        { norma(SENZA_TABELLA), R"({"norma":"__auto"})", 400, "norma sconosciuta: __auto" },
        { norma(SENZA_TABELLA), R"({"norma":5})", 400, "norma sconosciuta: 5" },
        { norma(SENZA_TABELLA), R"({"norma":"CARTIGLIO"})", 400, "nessuna tabella del cartiglio: scrivila prima" },
        { norma(SENZA_TABELLA), R"({"norma":"CARTIGLIO","tabella":[]})", 400, "la tabella è vuota o scritta male" },
        { norma(SENZA_TABELLA), R"({"norma":"CARTIGLIO","tabella":[[6,6,0.1],["a",2,0.1]]})", 400,
            "la tabella è vuota o scritta male" },
        { norma(SENZA_TABELLA), R"({"norma":"CARTIGLIO","tabella":"0.5 6 0.1"})", 400,
            "la tabella è vuota o scritta male" },
        { norma(SENZA_TABELLA), R"({"norma":"CARTIGLIO","tabella":null})", 400, "la tabella è vuota o scritta male" },
    };
    for (auto const& c : casi) {
        auto const r = srv.post(c.percorso, Json::parse(c.corpo));
        EXPECT_EQ(r.stato, c.stato) << c.corpo;
        // The char const* is turned into a JSON string for the comparison, so the texts are
        // compared and not the addresses.
        EXPECT_EQ(r.json["error"], c.errore) << c.corpo;
    }
    // A refused request changes nothing.
    EXPECT_EQ(cartella.lavoro(SENZA_TABELLA), prima);
}

// The steps run in order on one job, each starting from what the one before stored; moving or
// removing a step changes what the later ones must expect.
TEST(NormeServer, CambioDiNormaRicalcolaLeTolleranze)
{
    // The stored form of the table sent in the third step: rows sorted by lower limit, "0,5" and
    // "±0,3" read as 0.5 and 0.3, and the fourth column "x" dropped.
    constexpr char const* TABELLA = "[[0.5,6,0.1],[6,30,0.2],[30,120,0.3]]";
    CartellaConLavori cartella;
    prova::ServerDiProva srv(cartella.opzioni());
    // A null corpo means a request with an empty body; tabella_generale and tolleranze are JSON
    // text.
    struct Passo {
        char const* corpo;
        char const* norma_generale;
        char const* tabella_generale;
        char const* tolleranze; // of q1..q5 after the step
    };
    // For q4 the steps m and f both give ±1.0, so only the origin shows that it was worked out
    // again. The drawing's table covers lengths, hence q4 falls back to null under CARTIGLIO. The
    // table [[0,1000,5]] sent along with an empty standard is ignored, and the next step finds the
    // earlier one still there.
    const Passo passi[] = {
        { R"({"norma":"ISO2768-m"})", "ISO2768-m", "null",
            R"([{"tol_inf":-0.2,"tol_sup":0.2,"tol_origine":"ISO 2768-m"},{"tol_inf":-0.1,"tol_sup":0.1},
                {"tol_inf":0.0,"tol_sup":0.021,"tol_origine":"ISO 286 H7"},
                {"tol_inf":-1.0,"tol_sup":1.0,"tol_origine":"ISO 2768-m"},{"tol_inf":null,"tol_sup":null}])" },
        { R"({"norma":"ISO2768-f"})", "ISO2768-f", "null",
            R"([{"tol_inf":-0.1,"tol_sup":0.1,"tol_origine":"ISO 2768-f"},{"tol_inf":-0.1,"tol_sup":0.1},
                {"tol_inf":0.0,"tol_sup":0.021,"tol_origine":"ISO 286 H7"},
                {"tol_inf":-1.0,"tol_sup":1.0,"tol_origine":"ISO 2768-f"},{"tol_inf":null,"tol_sup":null}])" },
        { R"({"norma":"CARTIGLIO","tabella":[[30,120,"±0,3"],["0,5","6","0,1"],[6,30,0.2,"x"]]})", "CARTIGLIO", TABELLA,
            R"([{"tol_inf":-0.2,"tol_sup":0.2,"tol_origine":"Tabella a cartiglio"},{"tol_inf":-0.1,"tol_sup":0.1},
                {"tol_inf":0.0,"tol_sup":0.021,"tol_origine":"ISO 286 H7"},
                {"tol_inf":null,"tol_sup":null},{"tol_inf":null,"tol_sup":null}])" },
        // the table stays when another standard is chosen, and is used again
        { R"({"norma":"","tabella":[[0,1000,5]]})", "", TABELLA,
            R"([{"tol_inf":null,"tol_sup":null},{"tol_inf":-0.1,"tol_sup":0.1},
                {"tol_inf":0.0,"tol_sup":0.021,"tol_origine":"ISO 286 H7"},
                {"tol_inf":null,"tol_sup":null},{"tol_inf":null,"tol_sup":null}])" },
        { R"({"norma":"CARTIGLIO"})", "CARTIGLIO", TABELLA,
            R"([{"tol_inf":-0.2,"tol_sup":0.2,"tol_origine":"Tabella a cartiglio"},{"tol_inf":-0.1,"tol_sup":0.1},
                {"tol_inf":0.0,"tol_sup":0.021,"tol_origine":"ISO 286 H7"},
                {"tol_inf":null,"tol_sup":null},{"tol_inf":null,"tol_sup":null}])" },
        // no body: no standard
        { nullptr, "", TABELLA,
            R"([{"tol_inf":null,"tol_sup":null},{"tol_inf":-0.1,"tol_sup":0.1},
                {"tol_inf":0.0,"tol_sup":0.021,"tol_origine":"ISO 286 H7"},
                {"tol_inf":null,"tol_sup":null},{"tol_inf":null,"tol_sup":null}])" },
    };
    double aggiornato = 1700000000.25;
    for (auto const& p : passi) {
        // The last step has no text to parse, so it goes through post_testo, which sends an empty
        // body still declared as JSON.
        auto const r = p.corpo ? srv.post(norma(SENZA_TABELLA), Json::parse(p.corpo))
                               : srv.post_testo(norma(SENZA_TABELLA), "", "application/json");
        ASSERT_EQ(r.stato, 200) << (p.corpo ? p.corpo : "") << " -> " << r.corpo;
        EXPECT_EQ(r.json["ok"], true);
        EXPECT_EQ(r.json["norma_generale"], p.norma_generale);
        EXPECT_EQ(r.json["norma_letta"], false);
        EXPECT_EQ(r.json["tabella_generale"], Json::parse(p.tabella_generale)) << r.corpo;
        EXPECT_EQ(tolleranze_di(r.json["quote"]), Json::parse(p.tolleranze)) << (p.corpo ? p.corpo : "");
        ASSERT_TRUE(r.json["aggiornato"].is_number());
        // Each step must stamp a new save time; the value is carried forward so that it is
        // compared with the previous step and not with the start.
        EXPECT_NE(r.json["aggiornato"].get<double>(), aggiornato);
        aggiornato = r.json["aggiornato"].get<double>();

        // What was answered is what was stored.
        Json const disco = cartella.lavoro(SENZA_TABELLA);
        // An empty standard is expected in the file as an empty string, not as a missing key.
        EXPECT_EQ(disco["norma_generale"], p.norma_generale);
        EXPECT_EQ(disco["quote"], r.json["quote"]);
        EXPECT_EQ(disco["aggiornato"], r.json["aggiornato"]);
    }
}

// Checks when a standard read on the drawing stops counting as read: the flag survives a choice
// that changes nothing and falls once a table comes with the request.
TEST(NormeServer, NormaLettaRestaSeLaNormaNonCambia)
{
    CartellaConLavori cartella;
    prova::ServerDiProva srv(cartella.opzioni());
    struct Passo {
        char const* corpo;
        bool norma_letta;
    };
    // The order matters: the first step needs the flag still true from the prepared file, and the
    // second one clears it.
    const Passo passi[] = {
        { R"({"norma":"ISO2768-m"})", true },                         // the stored standard again
        { R"({"norma":"ISO2768-m","tabella":[[0,10,0.5]]})", false }, // a table sent: chosen by hand
    };
    for (auto const& p : passi) {
        auto const r = srv.post(norma(CON_TABELLA), Json::parse(p.corpo));
        ASSERT_EQ(r.stato, 200) << r.corpo;
        EXPECT_EQ(r.json["norma_letta"], p.norma_letta) << p.corpo;
        // A table sent with another standard than CARTIGLIO is not stored.
        EXPECT_EQ(r.json["tabella_generale"], Json::parse("[[0.5,6,0.1],[6,30,0.2]]"));
        // Read from disk again, since an answer with the right flag does not prove that it was
        // saved.
        EXPECT_EQ(cartella.lavoro(CON_TABELLA)["norma_letta"], p.norma_letta);
    }
}

} // namespace
