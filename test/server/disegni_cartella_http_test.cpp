// The drawing folder (GET/POST /api/cartella, POST /api/cartella/apri) and
// browsing (GET /api/sfoglia, POST /api/sfoglia/apri) on the real server.
#include <fstream>

#include "test/server/disegni_prova.h"

namespace {

using namespace prova_disegni;
using prova::Json;
namespace fs = std::filesystem;

// Creates missing parent folders, overwrites the file and sets its modification time eta_s seconds
// back from now, cut to whole seconds. Tests that expect an order by date rely on these ages and
// not on the order of writing.
void scrivi(fs::path const& p, std::string const& contenuto, double eta_s = 0)
{
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // The time must be set after that: a later flush would replace it with the current time.
    std::ofstream(p, std::ios::binary) << contenuto;
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(static_cast<long long>(eta_s)));
}

// Asks until the background read has ended (the server never waits for it).
Json elenco_letto(prova::ServerDiProva const& srv, std::string const& query = "")
{
    // Gives up after 500 tries with 20 ms between them, so about 10 seconds plus the requests
    // themselves. The failure is recorded but does not stop the test: callers still get the last
    // reply.
    Json j;
    for (int i = 0; i < 500; ++i) {
        j = srv.get("/api/cartella" + query).json;
        // The defaults are the pessimistic ones: a reply without these keys, such as an error,
        // counts as a read still going on and is asked again.
        if (j.value("pronto", false) && !j.value("in_lettura", true))
            return j;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the folder read never ended: " << j.dump();
    return j;
}

// Every byte outside the unreserved set percent-encoded, for query values.
std::string in_url(std::string const& s)
{
    std::string out;
    // The loop variable is unsigned because isalnum is undefined for negative values, which the
    // bytes of accented letters would be where char is signed.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the closing zero: a double quote
            // becomes %22 and a slash %2F.
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

// Replaces the whole configuration under dati. The tests call it before they build the server on
// the same folder, so that the server finds the settings in place.
void configura(fs::path const& dati, Json const& config)
{
    fs::create_directories(dati / "instance");
    std::ofstream(dati / "instance" / "config.json") << config.dump();
}

// With no folder set, the search text and the forced refresh change nothing. The reply is compared
// as a whole object, so an added or missing key fails the test as much as a wrong value.
TEST(Cartella, NessunaCartellaImpostata)
{
    prova::ServerDiProva srv;
    auto r = srv.get("/api/cartella?q=x&aggiorna=1");
    EXPECT_EQ(r.stato, 200);
    EXPECT_EQ(r.json, Json::parse(R"({"cartella":"","nessuna":true,"errore":null,"in_lettura":false,
        "pronto":true,"totale":0,"trovati":0,"file":[]})"));
    auto apri = srv.post("/api/cartella/apri", { { "nome", "a.pdf" } });
    EXPECT_EQ(apri.stato, 400);
    EXPECT_EQ(apri.json["error"], "nessuna cartella dei disegni impostata");
}

// Refused paths answer 400 with their own message; an accepted one must show up both in the saved
// configuration and in the list.
TEST(Cartella, ImpostazioneDelPercorso)
{
    prova::ServerDiProva srv;
    fs::path const cartella = prova::cartella_temporanea("disegni_cartella");
    struct Caso {
        std::string percorso;
        std::string errore;
    };
    // Two quotes among blanks strip down to nothing and so count as an empty path. The message for
    // a missing folder repeats the path, which is why it is built from the temporary folder at run
    // time.
    const Caso casi[] = {
        { "", "inserisci il percorso della cartella" },
        { "  \"\"  ", "inserisci il percorso della cartella" },
        { (cartella / "manca").string(),
            "cartella non trovata o non accessibile da questo PC: " + (cartella / "manca").string() },
    };
    for (auto const& c : casi) {
        auto r = srv.post("/api/cartella", { { "percorso", c.percorso } });
        EXPECT_EQ(r.stato, 400) << c.percorso;
        EXPECT_EQ(r.json["error"], c.errore);
    }
    // Quotes and blanks around a path copied from the file manager are dropped.
    auto r = srv.post("/api/cartella", { { "percorso", " \"" + cartella.string() + "\" " } });
    EXPECT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json, Json::parse(R"({"ok":true})"));
    // Reads the file on disk and not a server reply, so the cleaned path is known to have been
    // saved, without quotes or blanks.
    auto const config = Json::parse(prova::leggi(srv.instance() / "config.json"));
    EXPECT_EQ(config["cartella_disegni"], cartella.string());
    EXPECT_EQ(elenco_letto(srv)["cartella"], cartella.string());
}

// The folder holds 204 files that count: 200 numbered ones, three named after "flangia" and
// vero.pdf. The text file, the file in the sub-folder, the folder named like a PDF, the broken
// link and the link leading outside must all stay out of that total.
TEST(Cartella, ElencoRicercaEApertura)
{
    fs::path const cartella = prova::cartella_temporanea("disegni_elenco");
    for (int i = 0; i < 200; ++i) {
        char nome[32];
        // Zero padding keeps the numbers at three digits, so a search for "d19" finds exactly d190
        // to d199: d019 does not contain that text.
        std::snprintf(nome, sizeof nome, "d%03d.pdf", i);
        scrivi(cartella / nome, "x", 1000 + i); // d000 is the most recent
    }
    scrivi(cartella / "note.txt", "x");
    scrivi(cartella / "sotto" / "dentro.pdf", "x");  // sub-folders are not read
    fs::create_directory(cartella / "cartella.pdf"); // a folder with a drawing's name
    // The target never exists, so this link is broken. The same name, manca.pdf, serves below as a
    // file that cannot be opened.
    fs::create_symlink(cartella / "manca.pdf", cartella / "rotto.pdf");
    scrivi(cartella / "Pezzo Flangia.PNG", std::string(1536, 'x'), 10);    // 1.5 KiB: 2
    scrivi(cartella / "pezzo flangia v2.tif", std::string(2560, 'x'), 20); // 2.5 KiB: 2
    scrivi(cartella / "flangia pezzo.jpg", std::string(512, 'x'), 30);     // 0.5 KiB: 0
    // At 5000 seconds this is the oldest file, past the 150 that the list returns, and it is still
    // expected to open by name further down.
    scrivi(cartella / "vero.pdf", prova::leggi(prova::disegni() / "odri_puleggia_gdt_a4.pdf"), 5000);
    // A link to a drawing outside the folder is neither listed nor opened.
    fs::path const fuori = prova::cartella_temporanea("disegni_fuori");
    // The target is a real, readable drawing, so a refusal to open it through the link cannot be
    // put down to bad content.
    scrivi(fuori / "segreto.pdf", prova::leggi(prova::disegni() / "odri_puleggia_gdt_a4.pdf"));
    fs::create_symlink(fuori / "segreto.pdf", cartella / "fuori.pdf");

    prova::ServerDiProva srv;
    ASSERT_EQ(srv.post("/api/cartella", { { "percorso", cartella.string() } }).stato, 200);
    Json tutto = elenco_letto(srv);
    EXPECT_EQ(tutto["totale"], 204);
    EXPECT_EQ(tutto["trovati"], 204);
    EXPECT_EQ(tutto["errore"], nullptr);
    // The counts cover the whole folder while the returned array stops at 150. This is an ASSERT
    // because the lines below index into the array.
    ASSERT_EQ(tutto["file"].size(), 150u);
    EXPECT_EQ(tutto["file"][0]["nome"], "Pezzo Flangia.PNG"); // most recent first
    EXPECT_EQ(tutto["file"][0]["kb"], 2);
    // The three "flangia" files are 10, 20 and 30 seconds old and take places 0 to 2; d000, at
    // 1000 seconds, comes next.
    EXPECT_EQ(tutto["file"][3]["nome"], "d000.pdf");
    EXPECT_GT(tutto["file"][0]["data"].get<double>(), tutto["file"][1]["data"].get<double>());

    struct Ricerca {
        std::string q;
        std::vector<std::string> nomi;
    };
    // The queries are already percent-encoded, with %20 for a blank, because they are appended to
    // the address as they stand. The expected names are in byte order, where "P" comes before "p",
    // to match the sort below.
    const Ricerca ricerche[] = {
        { "PEZZO%20FLANGIA", { "Pezzo Flangia.PNG", "pezzo flangia v2.tif" } }, // the whole text, blank included
        { "%20%20flangia%20pezzo%20", { "flangia pezzo.jpg" } },                // trimmed
        { "d19",
            { "d190.pdf", "d191.pdf", "d192.pdf", "d193.pdf", "d194.pdf", "d195.pdf", "d196.pdf", "d197.pdf",
                "d198.pdf", "d199.pdf" } },
        { "dentro", {} },
    };
    for (auto const& c : ricerche) {
        // One request is enough here, since elenco_letto has already waited for the folder to be
        // read. The search narrows "trovati" and "file" but must leave "totale" at 204.
        Json r = srv.get("/api/cartella?q=" + c.q).json;
        std::vector<std::string> nomi;
        for (auto const& f : r["file"])
            nomi.push_back(f["nome"]);
        std::sort(nomi.begin(), nomi.end());
        EXPECT_EQ(nomi, c.nomi) << c.q;
        EXPECT_EQ(r["trovati"], c.nomi.size());
        EXPECT_EQ(r["totale"], 204);
    }
    Json jpg = srv.get("/api/cartella?q=.jpg").json;
    ASSERT_EQ(jpg["file"].size(), 1u);
    EXPECT_EQ(jpg["file"][0]["kb"], 0); // half to even

    struct Apertura {
        Json nome;
        int stato;
        std::string errore;
    };
    // Names with a path, a drive, another file type or a zero byte are refused as names, and so is
    // the link leading outside. The names that pass fail later, with a message that says why. The
    // zero-byte case needs the explicit length 13 (8 + 1 + 4 characters), or the string would end
    // at "d001.pdf".
    const Apertura aperture[] = {
        { "", 400, "nome file non valido" }, { nullptr, 400, "nome file non valido" },
        { "sotto/dentro.pdf", 400, "nome file non valido" }, { "..\\d001.pdf", 400, "nome file non valido" },
        { "note.txt", 400, "nome file non valido" }, { "fuori.pdf", 400, "nome file non valido" },
        { (fuori / "segreto.pdf").string(), 400, "nome file non valido" },
        { "C:d001.pdf", 400, "nome file non valido" },
        { std::string("d001.pdf\0.pdf", 13), 400, "nome file non valido" },
        { "manca.pdf", 400, "impossibile aprire manca.pdf: non esiste" },
        { "cartella.pdf", 400, "impossibile aprire cartella.pdf: è una cartella, non un file" },
        { "d005.pdf", 400, "impossibile leggere il PDF: " }, // prefix: a one-byte file is no PDF
    };
    for (auto const& c : aperture) {
        auto r = srv.post("/api/cartella/apri", { { "nome", c.nome } });
        EXPECT_EQ(r.stato, c.stato) << c.nome;
        // Compares only the beginning, because the text after "impossibile leggere il PDF: " comes
        // from the failed read and is not fixed here.
        EXPECT_TRUE(r.json.value("error", "").starts_with(c.errore)) << c.nome << ": " << r.corpo;
    }
    auto r = srv.post("/api/cartella/apri", { { "nome", "vero.pdf" } });
    ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 200);
    EXPECT_EQ(r.json["nome"], "vero.pdf");
    // The id in the reply is also the name of the page image in the uploads folder.
    EXPECT_TRUE(fs::exists(srv.instance() / "uploads" / (r.json["id"].get<std::string>() + ".png")));
}

// A folder that vanishes after a good read must replace the old list with an error and an empty
// one, and not go on showing the file that was there.
TEST(Cartella, CartellaIlleggibile)
{
    fs::path const base = prova::cartella_temporanea("disegni_illeggibile");
    fs::path const cartella = base / "c";
    fs::create_directories(cartella);
    scrivi(cartella / "a.pdf", "x");
    prova::ServerDiProva srv;
    ASSERT_EQ(srv.post("/api/cartella", { { "percorso", cartella.string() } }).stato, 200);
    // Waiting here matters beyond the count: it makes sure the first read has ended before the
    // folder is removed.
    EXPECT_EQ(elenco_letto(srv)["totale"], 1);
    fs::remove_all(cartella);
    // No read runs now, so the forced one starts; the next requests, within
    // the list's 30 seconds, start none and only wait for it to end.
    srv.get("/api/cartella?aggiorna=1");
    Json r = elenco_letto(srv);
    EXPECT_EQ(r["errore"], "impossibile leggere la cartella (non esiste)");
    EXPECT_EQ(r["file"], Json::array());
    EXPECT_EQ(r["totale"], 0);
    // "pronto" stays true after a failed read. It means that a result exists, not that it is good,
    // and elenco_letto depends on it to stop asking.
    EXPECT_EQ(r["pronto"], true);
}

// Without a path, browsing answers with starting points only: the drawing folder, network shares,
// the user's folders, then the root. Places that coincide must appear once, under the first of
// these kinds.
TEST(Sfoglia, PosizioniSenzaDoppioni)
{
    fs::path const casa = prova::cartella_temporanea("disegni_casa");
    fs::create_directories(casa / "Desktop");
    // Documents exists only under OneDrive, so the expected entry shows that this location is
    // looked at too.
    fs::create_directories(casa / "OneDrive" / "Documents");
    fs::create_directories(casa / "Downloads");
    fs::path const dati = prova::cartella_temporanea("disegni_dati");
    // The drawing folder is the Desktop written in other case (as on Windows).
    configura(dati,
        { { "cartella_disegni", (casa / "DESKTOP").string() }, { "cartella_certificati", "\\\\srv\\disegni\\cert" } });
    // HOME points at the made-up home, so the user's folders in the reply do not depend on the
    // account running the test.
    prova::ServerDiProva srv({ { { "HOME", casa.string() } }, dati });
    auto r = srv.get("/api/sfoglia");
    ASSERT_EQ(r.stato, 200);
    EXPECT_EQ(r.json["percorso"], "");
    EXPECT_EQ(r.json["su"], nullptr);
    EXPECT_EQ(r.json["cartelle"], Json::array());
    EXPECT_EQ(r.json["pdf"], Json::array());
    // The Desktop is missing on purpose: it is the drawing folder already listed first, spelled
    // DESKTOP. The certificates path \\srv\disegni\cert is cut down to its share, \\srv\disegni.
    Json const attese = {
        { { "nome", "DESKTOP (predefinita)" }, { "percorso", (casa / "DESKTOP").string() }, { "tipo", "attuale" } },
        { { "nome", "disegni su srv" }, { "percorso", "\\\\srv\\disegni" }, { "tipo", "rete" } },
        { { "nome", "Documenti" }, { "percorso", (casa / "OneDrive" / "Documents").string() }, { "tipo", "utente" } },
        { { "nome", "Download" }, { "percorso", (casa / "Downloads").string() }, { "tipo", "utente" } },
        { { "nome", "Radice" }, { "percorso", "/" }, { "tipo", "unita" } },
    };
    EXPECT_EQ(r.json["posizioni"], attese);

    // A network drawing folder and a certificates folder on the same share give one point.
    fs::path const dati2 = prova::cartella_temporanea("disegni_dati");
    configura(
        dati2, { { "cartella_disegni", "\\\\SRV\\Disegni\\" }, { "cartella_certificati", "\\\\srv\\disegni\\cert" } });
    prova::ServerDiProva srv2({ { { "HOME", casa.string() } }, dati2 });
    auto p = srv2.get("/api/sfoglia").json["posizioni"];
    ASSERT_GE(p.size(), 2u);
    // The drawing folder keeps its path exactly as configured, final backslash included, while the
    // network point made from it loses the backslash. The spelling in capitals wins because this
    // folder comes before the certificates one.
    EXPECT_EQ(p[0],
        Json({ { "nome", "Disegni (predefinita)" }, { "percorso", "\\\\SRV\\Disegni\\" }, { "tipo", "attuale" } }));
    EXPECT_EQ(p[1], Json({ { "nome", "Disegni su SRV" }, { "percorso", "\\\\SRV\\Disegni" }, { "tipo", "rete" } }));
    EXPECT_EQ(p[2]["nome"], "Desktop"); // no second network point for the same share
}

// System folders and the "~$" lock file are left out, and an entry's real kind counts for more
// than its name: gamma.pdf goes among the folders.
TEST(Sfoglia, ElencoDiUnaCartella)
{
    fs::path const c = prova::cartella_temporanea("disegni_sfoglia");
    fs::create_directories(c / "beta");
    fs::create_directories(c / "Alfa");
    fs::create_directories(c / "$RECYCLE.BIN");
    fs::create_directories(c / "System Volume Information");
    fs::create_directories(c / "gamma.pdf"); // a folder, whatever its name
    scrivi(c / "~$blocco.pdf", "x");
    scrivi(c / "vecchio.pdf", "x", 100);
    scrivi(c / "nuovo.TIF", "x", 1);
    scrivi(c / "note.txt", "x");
    prova::ServerDiProva srv;
    // The path arrives in quotes and with a detour through beta. The reply must hold the plain
    // folder, since the client gets its position and its parent from it.
    auto r = srv.get("/api/sfoglia?percorso=" + in_url("\"" + c.string() + "/beta/..\""));
    ASSERT_EQ(r.stato, 200);
    EXPECT_EQ(r.json["percorso"], c.string());
    EXPECT_EQ(r.json["su"], c.parent_path().string());
    std::vector<std::string> cartelle, file;
    for (auto const& x : r.json["cartelle"])
        cartelle.push_back(x["nome"]);
    for (auto const& x : r.json["pdf"])
        file.push_back(x["nome"]);
    EXPECT_EQ(cartelle, (std::vector<std::string> { "Alfa", "beta", "gamma.pdf" }));
    EXPECT_EQ(file, (std::vector<std::string> { "nuovo.TIF", "vecchio.pdf" }));
    EXPECT_EQ(r.json["totale_pdf"], 2);
    EXPECT_EQ(r.json["pdf"][0]["kb"], 0);
}

// Failures to open a folder still answer 200, with "errore" in place of "totale_pdf", so that the
// client can show the message and go up through "su".
TEST(Sfoglia, GenitoriECartelleIlleggibili)
{
    prova::ServerDiProva srv;
    fs::path const c = prova::cartella_temporanea("disegni_su");
    scrivi(c / "file.pdf", "x");
    struct Caso {
        std::string percorso;
        std::string normalizzato;
        std::string su;
        bool errore;
    };
    // "su" comes from the text of the path, not from the disk: the network paths cannot be opened
    // here and still have a parent, down to the share's root, where it is empty. In the last case
    // the parent is itself a file.
    const Caso casi[] = {
        { "/", "/", "", false },
        { "/tmp/../", "/", "", false },
        { "\\\\srv\\quota", "\\\\srv\\quota", "", true }, // a share's root
        { "\\\\srv", "\\\\srv", "", true },
        { "\\\\srv\\quota\\lavori\\", "\\\\srv\\quota\\lavori", "\\\\srv\\quota", true },
        { (c / "file.pdf" / "dentro").string(), (c / "file.pdf" / "dentro").string(), (c / "file.pdf").string(), true },
    };
    for (auto const& x : casi) {
        auto r = srv.get("/api/sfoglia?percorso=" + in_url(x.percorso));
        ASSERT_EQ(r.stato, 200) << x.percorso;
        EXPECT_EQ(r.json["percorso"], x.normalizzato) << x.percorso;
        EXPECT_EQ(r.json["su"], x.su) << x.percorso;
        EXPECT_EQ(r.json.contains("errore"), x.errore) << x.percorso;
        EXPECT_EQ(r.json.contains("totale_pdf"), !x.errore) << x.percorso;
        if (x.errore) {
            std::string const errore = r.json.value("errore", "");
            EXPECT_TRUE(errore.starts_with("impossibile aprire la cartella (")) << r.corpo;
            EXPECT_EQ(r.json["cartelle"], Json::array());
            EXPECT_EQ(r.json["pdf"], Json::array());
        }
    }
    auto r = srv.get("/api/sfoglia?percorso=" + in_url((c / "file.pdf" / "dentro").string()));
    EXPECT_EQ(r.json["errore"], "impossibile aprire la cartella (non è una cartella)");
}

// A path that is empty, of another type, missing or a folder gets one and the same message; blanks
// around a good path are dropped.
TEST(Sfoglia, AperturaDiUnFile)
{
    fs::path const c = prova::cartella_temporanea("disegni_apri");
    scrivi(c / "scan.png", file_vips(immagine_vips(30, 20, 3).get(), ".png"));
    scrivi(c / "note.txt", "x");
    fs::create_directories(c / "cartella.pdf");
    prova::ServerDiProva srv;
    const std::string non_trovati[]
        = { "", (c / "note.txt").string(), (c / "manca.pdf").string(), (c / "cartella.pdf").string() };
    for (auto const& p : non_trovati) {
        auto r = srv.post("/api/sfoglia/apri", { { "percorso", p } });
        EXPECT_EQ(r.stato, 400) << p;
        EXPECT_EQ(r.json["error"], "disegno non trovato (si aprono PDF, PNG, JPG e TIFF)") << p;
    }
    auto r = srv.post("/api/sfoglia/apri", { { "percorso", "  " + (c / "scan.png").string() + " " } });
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["nome"], "scan.png");
    EXPECT_EQ(r.json["width"], 30);
    // The choice of pages travels as in an upload, here as a JSON list.
    scrivi(c / "due.pdf", prova::leggi(prova::disegni() / "amr_staffa_centrale_a2_2fogli.pdf"));
    // Without "pagine" a file of two sheets answers with the request to choose. The next call
    // names one sheet, which gives a single-sheet job, hence the null "fogli".
    auto scelta = srv.post("/api/sfoglia/apri", { { "percorso", (c / "due.pdf").string() } });
    EXPECT_EQ(scelta.json["scegli_fogli"], true);
    auto due = srv.post("/api/sfoglia/apri", { { "percorso", (c / "due.pdf").string() }, { "pagine", { 2 } } });
    ASSERT_EQ(due.stato, 200);
    EXPECT_EQ(due.json["fogli"], nullptr);
}

} // namespace
