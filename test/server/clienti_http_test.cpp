// The customer register through the HTTP interface: listing, adding,
// renaming, the duplicate refusal, deleting, the dashboard's count, and a
// damaged register file.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

// Reads the register straight from the instance folder, without the server, so a test can compare
// what the interface answers with what was really saved. Text that is not valid JSON makes the
// parse throw, which fails the calling test.
Json registro_su_disco(prova::ServerDiProva const& srv)
{
    return Json::parse(prova::leggi(srv.instance() / "clienti.json"));
}

// One long sequence on a single server: each step relies on the customers left by those before it,
// so moving or adding a request shifts the later counts and list comparisons.
TEST(ClientiHttp, AggiuntaRinominaEDoppioni)
{
    prova::ServerDiProva srv;
    EXPECT_EQ(srv.get("/api/clienti").json, Json({ { "clienti", Json::array() } }));

    // Blanks at both ends are dropped and inner runs shrink to one, so the stored name is
    // "Torneria Alfa srl".
    auto r = srv.post("/api/clienti", { { "nome", "  Torneria   Alfa  srl " }, { "email", "a@b.it" } });
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["ok"], true);
    // A copy, because r is overwritten by later requests while the original creation time is still
    // needed.
    Json const alfa = r.json["cliente"];
    EXPECT_EQ(alfa["nome"], "Torneria Alfa srl");
    auto const id = alfa["id"].get<std::string>();

    struct Caso {
        char const* descrizione;
        Json corpo;
        int stato;
        char const* errore;
    };
    // The first three bodies have no name left once blanks are trimmed. The other three match the
    // stored customer after ignoring case and joining blanks, the no-break space included. An id
    // that belongs to nobody does not exempt a request from the duplicate check.
    Caso const rifiuti[] = {
        { "no name", { { "email", "x" } }, 400, "la ragione sociale è obbligatoria" },
        { "blank name", { { "nome", " \t " } }, 400, "la ragione sociale è obbligatoria" },
        { "null name", { { "nome", nullptr } }, 400, "la ragione sociale è obbligatoria" },
        { "same name in capitals", { { "nome", "TORNERIA ALFA SRL" } }, 400,
            "esiste già un cliente \"Torneria Alfa srl\"" },
        { "doubled blanks", { { "nome", "torneria  alfa\u00A0srl" } }, 400,
            "esiste già un cliente \"Torneria Alfa srl\"" },
        { "another id", { { "id", "0123456789" }, { "nome", "Torneria Alfa SRL" } }, 400,
            "esiste già un cliente \"Torneria Alfa srl\"" },
    };
    for (auto const& c : rifiuti) {
        auto const rifiuto = srv.post("/api/clienti", c.corpo);
        EXPECT_EQ(rifiuto.stato, c.stato) << c.descrizione;
        // Comparing the whole body also proves that a refusal carries nothing besides the error.
        EXPECT_EQ(rifiuto.json, Json({ { "error", c.errore } })) << c.descrizione;
    }
    EXPECT_EQ(registro_su_disco(srv)["clienti"].size(), 1u);

    // The same id renames it to a form that differs only in case.
    r = srv.post("/api/clienti", { { "id", id }, { "nome", "TORNERIA ALFA SRL" } });
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["cliente"]["nome"], "TORNERIA ALFA SRL");
    // The e-mail was not in the request: a field left out keeps its stored value, unlike a null
    // one, which is emptied.
    EXPECT_EQ(r.json["cliente"]["email"], "a@b.it");
    // Only the e-mail changes; a null field becomes empty text.
    r = srv.post(
        "/api/clienti", { { "id", id }, { "nome", "TORNERIA ALFA SRL" }, { "email", "c@d.it" }, { "note", nullptr } });
    // The whole object is compared, so this also checks that the creation time survives both
    // changes and that no unsent field has appeared.
    EXPECT_EQ(r.json["cliente"],
        Json({ { "id", id }, { "creato", alfa["creato"] }, { "nome", "TORNERIA ALFA SRL" }, { "email", "c@d.it" },
            { "note", "" } }));

    // An unknown id creates a new customer with a fresh id.
    r = srv.post("/api/clienti", { { "id", "ffffffffff" }, { "nome", "Beta" } });
    ASSERT_EQ(r.stato, 200);
    EXPECT_NE(r.json["cliente"]["id"], "ffffffffff");
    EXPECT_EQ(r.json["cliente"]["id"].get<std::string>().size(), 10u);

    // Hostile text is stored as text and never reaches a path.
    r = srv.post("/api/clienti",
        { { "nome", "../../<script>x</script>" }, { "codice", std::string(5000, 'c') }, { "referente", "a\\b/c:d" } });
    ASSERT_EQ(r.stato, 200);
    EXPECT_EQ(r.json["cliente"]["nome"], "../../<script>x</script>");
    EXPECT_EQ(r.json["cliente"]["codice"], std::string(5000, 'c'));

    auto const elenco = srv.get("/api/clienti").json["clienti"];
    // Array comparison depends on order, so the list must come back in the same order in which it
    // is stored.
    EXPECT_EQ(elenco, registro_su_disco(srv)["clienti"]);
    // Three creations succeeded; the refusals and the changes to the first customer added no
    // entry.
    ASSERT_EQ(elenco.size(), 3u);
    EXPECT_EQ(elenco[0]["nome"], "../../<script>x</script>");
    EXPECT_EQ(elenco[1]["nome"], "Beta");
    EXPECT_EQ(elenco[2]["nome"], "TORNERIA ALFA SRL");
    EXPECT_EQ(srv.get("/api/dashboard").json["n_clienti"], 3);

    // Deleting an unknown id changes nothing; a known one goes.
    EXPECT_EQ(srv.del("/api/clienti/sconosciuto").json, Json({ { "ok", true } }));
    EXPECT_EQ(srv.del("/api/clienti/..").json, Json({ { "ok", true } }));
    EXPECT_EQ(srv.get("/api/clienti").json["clienti"], elenco);
    EXPECT_EQ(srv.del("/api/clienti/" + id).json, Json({ { "ok", true } }));
    EXPECT_EQ(srv.get("/api/clienti").json["clienti"].size(), 2u);
    EXPECT_EQ(srv.get("/api/dashboard").json["n_clienti"], 2);
    // Deleting frees the name: a spelling that would have been refused as a duplicate before is
    // now accepted.
    EXPECT_EQ(srv.post("/api/clienti", { { "nome", "torneria alfa srl" } }).stato, 200);
}

TEST(ClientiHttp, CancellazioneSenzaRegistroLoCrea)
{
    prova::ServerDiProva srv;
    // The delete finds nothing to remove and still answers ok, yet it writes a register holding an
    // empty list.
    EXPECT_EQ(srv.del("/api/clienti/0123456789").json, Json({ { "ok", true } }));
    EXPECT_EQ(registro_su_disco(srv), Json({ { "clienti", Json::array() } }));
}

// A damaged register answers a clear 500 everywhere it is read, is never
// replaced by an empty list, and the first change keeps it aside.
TEST(ClientiHttp, RegistroDanneggiato)
{
    prova::ServerDiProva srv;
    // The folder must exist first, since opening a file stream does not create directories and
    // would fail silently.
    fs::create_directories(srv.instance());
    auto const file = srv.instance() / "clienti.json";
    // The text lacks its closing "]}", so it cannot be parsed. The temporary stream closes at the
    // end of this statement, so the content is on disk before the first request.
    std::ofstream(file) << R"({"clienti": [{"id": "0123456789", "nome": "Alfa"})";
    std::string const letto = "il file dei clienti " + file.string()
        + " è danneggiato (non è JSON valido): il prossimo salvataggio di un cliente lo metterà da parte";
    // These reads must come before the first POST, which moves the damaged file away.
    for (auto const* percorso : { "/api/clienti", "/api/dashboard" }) {
        auto const r = srv.get(percorso);
        EXPECT_EQ(r.stato, 500) << percorso;
        EXPECT_EQ(r.json, Json({ { "error", letto } })) << percorso;
    }
    auto r = srv.post("/api/clienti", { { "nome", "Beta" } });
    EXPECT_EQ(r.stato, 500);
    auto const messaggio = r.json["error"].get<std::string>();
    std::string const prefisso
        = "il file dei clienti era danneggiato (non è JSON valido) ed è stato messo da parte in ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It asserts because the extraction below depends on it.
    ASSERT_EQ(messaggio.rfind(prefisso, 0), 0u) << messaggio;
    // The path lies between the prefix and ": ripeti"; searching for that longer text keeps a
    // colon inside the path from cutting it short.
    auto const accanto = messaggio.substr(prefisso.size(), messaggio.find(": ripeti") - prefisso.size());
    EXPECT_EQ(fs::path(accanto).parent_path(), srv.instance());
    EXPECT_EQ(prova::leggi(accanto), R"({"clienti": [{"id": "0123456789", "nome": "Alfa"})");
    // The damaged file was moved, not copied, so repeating the request starts a new register.
    EXPECT_FALSE(fs::exists(file));

    r = srv.post("/api/clienti", { { "nome", "Beta" } });
    EXPECT_EQ(r.stato, 200);
    EXPECT_EQ(srv.get("/api/clienti").json["clienti"].size(), 1u);
    // The successful save leaves the file set aside untouched.
    EXPECT_EQ(prova::leggi(accanto), R"({"clienti": [{"id": "0123456789", "nome": "Alfa"})");
}

} // namespace

namespace {

// Renaming a customer with rinomina_lavori carries the jobs that name it
// (in any case and spacing) to the new name; without it, or for a job of
// another customer, nothing moves.
TEST(ClientiHttp, RinominaCheSiPortaILavori)
{
    prova::DatiDiProva dati("clienti-rinomina-");
    auto lavoro = [&](std::string const& id, std::string const& cliente) {
        Json const r = { { "id", id }, { "nome", "x.pdf" }, { "creato", 1.0 }, { "aggiornato", 2.0 }, { "width", 1 },
            { "height", 1 }, { "meta", { { "cliente", cliente }, { "commessa", "C1" } } }, { "quote", Json::array() } };
        dati.scrivi_lavoro(id, r.dump(), "png");
    };
    std::string const A = "000000000000000000000000000000aa", B = "000000000000000000000000000000bb",
                      C = "000000000000000000000000000000cc";
    lavoro(A, "Torneria Alfa");
    lavoro(B, "TORNERIA  alfa");
    lavoro(C, "Beta srl");
    // Declared after the data, so the server is destroyed before the folder it works on.
    prova::ServerDiProva srv(dati.opzioni());
    auto const id = srv.post("/api/clienti", { { "nome", "Torneria Alfa" } }).json["cliente"]["id"];
    auto cliente_di = [&](std::string const& lavoro_id) {
        return srv.get("/api/lavori/" + lavoro_id + "/quote?dopo=0").json["meta"]["cliente"];
    };

    struct Caso {
        char const* descrizione;
        Json corpo;
        Json rinominati;
        char const* cliente_a;
    };
    // Order matters. The first case leaves the customer as "Torneria Alfa spa" while the jobs
    // still say "Torneria Alfa", so the second, which looks for the customer's previous name,
    // finds 0 jobs.
    Caso const casi[] = {
        { "rename only the customer", { { "id", id }, { "nome", "Torneria Alfa spa" } }, nullptr, "Torneria Alfa" },
        { "rename the jobs too", { { "id", id }, { "nome", "Officine Alfa" }, { "rinomina_lavori", true } }, 0,
            "Torneria Alfa" },
    };
    for (auto const& c : casi) {
        auto r = srv.post("/api/clienti", c.corpo);
        ASSERT_EQ(r.stato, 200) << c.descrizione << r.corpo;
        // A missing key yields null, which is how the first case expects no count at all when the
        // flag is not sent.
        EXPECT_EQ(r.json.value("lavori_rinominati", Json()), c.rinominati) << c.descrizione;
        EXPECT_EQ(cliente_di(A), c.cliente_a) << c.descrizione;
        // The flag steers the request and must not be saved as a customer field.
        EXPECT_FALSE(r.json["cliente"].contains("rinomina_lavori"));
    }
    // the jobs spelled the first name: back to it, then carried along
    ASSERT_EQ(srv.post("/api/clienti", { { "id", id }, { "nome", "Torneria Alfa" } }).stato, 200);
    auto r = srv.post("/api/clienti", { { "id", id }, { "nome", "Officine Alfa" }, { "rinomina_lavori", true } });
    // Jobs A and B match, B despite its capitals and doubled blank; C names another customer.
    EXPECT_EQ(r.json["lavori_rinominati"], 2);
    EXPECT_EQ(r.json["nome_precedente"], "Torneria Alfa");
    EXPECT_EQ(cliente_di(A), "Officine Alfa");
    EXPECT_EQ(cliente_di(B), "Officine Alfa");
    EXPECT_EQ(cliente_di(C), "Beta srl");
    EXPECT_EQ(srv.get("/api/lavori/" + A + "/quote?dopo=0").json["meta"]["commessa"], "C1");
    // Read from the job's own file, to prove the new name was saved and not only served.
    EXPECT_EQ(
        Json::parse(prova::leggi(dati.instance() / "lavori" / (B + ".json")))["meta"]["cliente"], "Officine Alfa");
}

} // namespace
