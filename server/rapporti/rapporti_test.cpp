/*
 * Checks the file names, the browser run and the page variables behind the reports, partly through
 * the `interno` functions that the public ones are built on. Name rules run as tables of input and
 * expected text. The tests that need files work in a folder of fixed name below the temporary
 * folder, cleared first so that leavings of an interrupted run do not count. The browser test
 * replaces the real browser with a shell script found through PATH, and the page test reads the
 * JSON variables without rendering the template.
 */
#include "server/rapporti/rapporti.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "server/rapporti/interno.h"
#include "server/rapporti/nomi_file.h"

namespace {

namespace fs = std::filesystem;
using rapporti::Json;

TEST(NomiFile, NomeValido)
{
    struct Caso {
        std::string testo;
        std::size_t lunghezza;
        std::string atteso;
    };
    // The order of the steps decides several results. In "../.." the slash first becomes "_",
    // giving ".._..", and then the points at both ends go, which leaves "_". In " . . " nothing
    // but blanks and points remains, so the name is empty.
    const Caso casi[] = {
        { "a<b>c", 80, "a_b_c" },
        { "  Torneria   Alfa\tsrl. ", 80, "Torneria Alfa srl" },
        { std::string(200, 'x'), 150, std::string(150, 'x') },
        { "a:b\"c/d\\e|f?g*h", 80, "a_b_c_d_e_f_g_h" },
        { std::string("a\x01"
                      "b\x1f"
                      "c"),
            80, "a_b_c" },
        { "a\nb", 80, "a b" }, // a line break is white space
        { "..", 80, "" },
        { " . . ", 80, "" },
        { "../..", 80, "_" },
        { "abc. def", 4, "abc" },          // cut first, then the point goes
        { "Fùrlan àèìòù", 8, "Fùrlan à" }, // characters, not bytes
        { "", 10, "" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(rapporti::nome_valido(c.testo, c.lunghezza), c.atteso) << c.testo;
}

TEST(Certificati, NomeCertificato)
{
    struct Caso {
        Json lavoro;
        std::string atteso;
    };
    ::setenv("TZ", "UTC", 1);
    // 1741176000 is noon UTC on 5 March 2025, hence 05-03-2025 with the zone fixed to UTC. A blank
    // customer counts as none. "Comm ..." loses its points and the blank before them. The cut to
    // 150 characters comes before ".pdf" is added, so the long name loses its order number but
    // keeps its extension.
    const Caso casi[] = {
        { { { "nome", "flangia.pdf" }, { "meta", { { "cliente", "Alfa" }, { "commessa", "123/24" } } } },
            "flangia - Alfa - Comm 123_24.pdf" },
        { { { "nome", "flangia.pdf" }, { "creato", 1741176000.0 }, { "meta", { { "cliente", " " } } } },
            "flangia - 05-03-2025.pdf" },
        { { { "nome", "albero.v2.tif" }, { "creato", 1741176000.0 } }, "albero.v2 - 05-03-2025.pdf" },
        { { { "nome", ".pdf" }, { "meta", { { "commessa", "..." } } } }, "pdf - Comm.pdf" },
        { { { "nome", std::string(300, 'n') + ".pdf" }, { "meta", { { "commessa", "1" } } } },
            std::string(150, 'n') + ".pdf" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(rapporti::nome_certificato(c.lavoro), c.atteso) << c.lavoro;
}

TEST(Certificati, NomeLibero)
{
    // The expected numbers depend on which files exist, so the folder must start empty.
    fs::path const dir = fs::temp_directory_path() / "pentrafil-nome-libero";
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto tocca = [&](std::string const& n) { std::ofstream(dir / n) << "x"; };
    using rapporti::interno::impronta_file;
    using rapporti::interno::nome_libero;
    // What a job remembers of its last certificate: the base name asked for, the name really
    // given, the folder and the fingerprint of the file written.
    auto precedente = [&](Json base, Json nome, fs::path const& cartella, std::string impronta) {
        return Json { { "certificato_base", base }, { "certificato", nome },
            { "certificato_cartella", cartella.string() }, { "certificato_impronta", impronta } };
    };
    Json const nessuno = Json::object();
    EXPECT_EQ(nome_libero(dir, "a.pdf", nessuno), "a.pdf");
    tocca("a.pdf");
    EXPECT_EQ(nome_libero(dir, "a.pdf", nessuno), "a (2).pdf");
    tocca("a (2).pdf");
    // Taken from the file as it lies on disk now; the cases below compare against it, so "a
    // (2).pdf" must not change after this point.
    auto const mia = impronta_file(dir / "a (2).pdf");
    ASSERT_FALSE(mia.empty());
    // The stored base is "b.pdf", so the record does not apply to "a.pdf"; with "a.pdf" and "a
    // (2).pdf" both taken, the next free number is 3.
    EXPECT_EQ(nome_libero(dir, "a.pdf", precedente("b.pdf", "b.pdf", dir, mia)), "a (3).pdf");
    // The same base as last time, in another letter case, the same folder
    // and the file as written: the stored name.
    EXPECT_EQ(nome_libero(dir, "a.pdf", precedente("A.PDF", "a (2).pdf", dir, mia)), "a (2).pdf");
    struct Caso {
        Json precedente;
        char const* perche;
    };
    // Each record fails to prove that the file there is the job's own, so none may overwrite "a
    // (2).pdf" and all get the next free name.
    Caso const casi[] = {
        { precedente("a.pdf", "../a.pdf", dir, mia), "not a plain file name" },
        { precedente("a.pdf", "a (2).pdf", dir / "altrove", mia), "written to another folder" },
        { precedente("a.pdf", "a (2).pdf", dir, "1:2"), "the file there is another one" },
        { precedente("a.pdf", "a (2).pdf", dir, ""), "nothing known of the file written" },
        { Json { { "certificato_base", "a.pdf" }, { "certificato", "a (2).pdf" } }, "a record of an older version" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(nome_libero(dir, "a.pdf", c.precedente), "a (3).pdf") << c.perche;
    fs::remove_all(dir);
}

TEST(Pdf, UltimeRigheEUri)
{
    // Every numbered line is followed by one holding a single blank, which must not count. That
    // leaves 21 lines with the broken one at the end, so the last 15 are "riga 7" to "riga 20" and
    // "rotto".
    std::string uscita;
    for (int i = 1; i <= 20; ++i)
        uscita += "riga " + std::to_string(i) + "\r\n \n";
    uscita += "rotto \xff\xfe fine";
    auto const righe = rapporti::interno::ultime_righe(uscita, 15);
    ASSERT_EQ(righe.size(), 15u);
    EXPECT_EQ(righe.front(), "riga 7");
    EXPECT_EQ(righe.back(), "rotto \uFFFD\uFFFD fine");
    EXPECT_EQ(rapporti::uri_file("/tmp/pentrafil_pdf_x/report à#%.html"),
        "file:///tmp/pentrafil_pdf_x/report%20%C3%A0%23%25.html");
}

// Whether a process runs (a zombie waiting for its parent does not).
bool vivo(int pid)
{
    // The state is the third word of the file, which holds for a command name without blanks such
    // as sleep. For a process that is gone the file does not open, the reads fail and the answer
    // is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_testo, nome, stato;
    return stat >> pid_testo >> nome >> stato && stato != "Z";
}

// A browser that never finishes is killed at the limit, with what it
// started, and its folder goes.
TEST(Pdf, LimiteDiTempo)
{
    fs::path const dir = fs::temp_directory_path() / "pentrafil-browser-lento";
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "tmp");
    {
        std::ofstream s(dir / "bin" / "msedge");
        // The script starts a child, notes its process id in "figlio" and then becomes a sleep
        // itself, so both outlast the limit. Full paths are needed because PATH holds only the
        // script's folder during the run.
        s << "#!/bin/sh\n/bin/sleep 60 &\necho $! > " << (dir / "figlio").string() << "\nexec /bin/sleep 60\n";
    }
    fs::permissions(dir / "bin" / "msedge", fs::perms::owner_all);
    // Copied into a string, since the pointer from getenv may not survive the setenv that follows.
    std::string const path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    // The inner function takes the limit as an argument, which spares the test the 120 seconds of
    // the public one.
    auto const r = rapporti::interno::html_in_pdf("<p>x</p>", std::chrono::seconds(4));
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("TMPDIR");
    // Checked only after PATH and TMPDIR are restored, because a failing ASSERT leaves the test at
    // once and later tests would inherit them.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errore().stato, 500);
    EXPECT_NE(r.errore().messaggio.find("entro"), std::string::npos) << r.errore().messaggio;
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    std::ifstream in(dir / "figlio");
    int figlio = 0;
    ASSERT_TRUE(in >> figlio);
    // A killed process goes once the system has delivered the signal.
    for (int i = 0; i < 200 && vivo(figlio); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_FALSE(vivo(figlio));
    fs::remove_all(dir);
}

TEST(Stampa, BlocchiDiSeiPezzi)
{
    // Only piece 13 is measured, at 10.5 against an upper limit of 10.1. It is out of tolerance
    // with 14 pieces, while with 6 or 1 it lies beyond the count and the outcome stays empty.
    Json q = { { "tipo", "Lineare" }, { "nominale", 10 }, { "tol_inf", -0.1 }, { "tol_sup", 0.1 },
        { "misure", { { "13", { { "rilevato", "10.5" } } } } } };
    for (auto [n, attesi] :
        std::vector<std::pair<int, std::vector<std::size_t>>> { { 14, { 6, 6, 2 } }, { 6, { 6 } }, { 1, { 1 } } }) {
        Json lavoro = { { "nome", "x.pdf" }, { "n_pezzi", n }, { "quote", Json::array({ q }) } };
        Json const v = rapporti::interno::variabili_pagina(lavoro, Json::object(), false);
        ASSERT_EQ(v["blocchi"].size(), attesi.size()) << n;
        for (std::size_t i = 0; i < attesi.size(); ++i) {
            EXPECT_EQ(v["blocchi"][i]["pezzi"].size(), attesi[i]);
            // Tables start at pieces 1, 7 and 13.
            EXPECT_EQ(v["blocchi"][i]["pezzi"][0], int(i) * 6 + 1);
            EXPECT_EQ(v["blocchi"][i]["righe"][0]["valori"].size(), attesi[i]);
        }
        // The row's outcome covers all pieces, in every table.
        for (auto const& b : v["blocchi"])
            EXPECT_EQ(b["righe"][0]["esito"], n == 14 ? "NON CONFORME" : "");
    }
    Json lavoro = { { "nome", "x.pdf" }, { "n_pezzi", 14 }, { "quote", Json::array({ q }) },
        { "norma_generale", "CARTIGLIO" } };
    // Index 2 is the third table, whose first column is piece 13. The empty version must come out
    // as the default "v1.0".
    Json const v = rapporti::interno::variabili_pagina(lavoro, { { "versione", "" } }, false);
    EXPECT_EQ(v["blocchi"][2]["righe"][0]["valori"][0], Json({ { "testo", "10,5" }, { "nok", true } }));
    EXPECT_EQ(v["blocchi"][2]["righe"][0]["pezzi_fuori"], "Pz 13");
    EXPECT_EQ(v["blocchi"][2]["righe"][0]["esito_codice"], "nok");
    EXPECT_EQ(v["norma"], "Tabella a cartiglio");
    EXPECT_EQ(v["meta"]["versione"], "v1.0");
}

} // namespace
