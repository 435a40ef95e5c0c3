// Reports through the real server: the workbook read back by an independent
// reader (openpyxl), the print page with hostile texts, and certificates
// filed by a stand-in browser that records its command line, plus one print
// through the real headless Chromium.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::esegui;
using prova::Json;
using prova::lavoro_di_prova;
using prova::scrivi;

// Drives the three report endpoints on jobs written to disk: /api/export for the workbook,
// /api/stampa for the HTML page and /api/certificato for the filed PDF. The first two groups of
// tests read the answer itself, while the certificate tests look mostly at the files, the job
// record and what the browser was given. quote_di_prova supplies the same six dimensions to nearly
// all of them, so a change there moves expected cells, texts and counts throughout. Certificate
// names depend on what earlier requests stored, and the order of calls in those tests is part of
// what they check.
constexpr char const* ID = "0123456789abcdef0123456789abcdef";
constexpr char const* ID2 = "fedcba9876543210fedcba9876543210";

// The workbook as openpyxl reads it.
Json leggi_xlsx(std::string const& xlsx)
{
    // A folder of its own for each call, removed as soon as the script's output is held in a
    // string.
    fs::path const dir = prova::cartella_temporanea("pentrafil-xlsx-");
    scrivi(dir / "r.xlsx", xlsx);
    std::string const out = esegui("/usr/bin/python3 " + (prova::sorgenti() / "test/server/leggi_xlsx.py").string()
        + " " + (dir / "r.xlsx").string());
    fs::remove_all(dir);
    // With exceptions switched off, output that is not JSON gives a discarded value instead of a
    // throw; callers that test is_object() can then report it as an unreadable file.
    return Json::parse(out, nullptr, false);
}

// One measurement as the job stores it: the text as typed, a manual outcome or null, and who took
// it.
Json misura(char const* rilevato, Json esito = nullptr, char const* da = "")
{
    Json m = { { "rilevato", rilevato }, { "esito_manuale", esito } };
    // Reads the first character, so da must not be null. With an empty name the key is left out
    // altogether.
    if (*da)
        m["da"] = da;
    return m;
}

// The dimensions that show each rule of the workbook: a tolerance formula,
// a manual outcome, a free dimension, a fit, a roughness, no tolerance.
Json quote_di_prova(int n_pezzi)
{
    // The note has two parts separated by a semicolon, and the workbook is expected to show just
    // "vista A".
    Json q1 = { { "id", "q1" }, { "tipo", "Lineare" }, { "nominale", 20 }, { "tol_inf", -0.1 }, { "tol_sup", 0.1 },
        { "note", "vista A; VERIFICARE ±: letta una sola tolleranza" }, { "misure", Json::object() } };
    Json q2 = { { "id", "q2" }, { "tipo", "Diametro" }, { "nominale", 20 }, { "tol_inf", 0.0 }, { "tol_sup", 0.021 },
        { "tol_origine", "ISO 286 H7" }, { "misure", Json::object() } };
    // Its origin is a general standard, which makes it a free dimension: the workbook shows no
    // tolerance cells and a fixed OK.
    Json q3 = { { "id", "q3" }, { "tipo", "Lineare" }, { "nominale", 50 }, { "tol_inf", -0.3 }, { "tol_sup", 0.3 },
        { "tol_origine", "ISO 2768-m" }, { "misure", Json::object() } };
    // Has an upper limit and no nominal, so its outcome formula looks only at the maximum.
    Json q4 = { { "id", "q4" }, { "tipo", "Rugosità" }, { "nominale", nullptr }, { "tol_inf", nullptr },
        { "tol_sup", 3.2 }, { "testo_originale", "Ra 3.2" }, { "misure", Json::object() } };
    Json q5 = { { "id", "q5" }, { "tipo", "Lineare" }, { "nominale", 12.5 }, { "tol_inf", nullptr },
        { "tol_sup", nullptr }, { "misure", Json::object() } };
    Json q6 = { { "id", "q6" }, { "tipo", "Lineare" }, { "nominale", 8 }, { "tol_inf", -0.05 }, { "tol_sup", 0.05 },
        { "misure", Json::object() } };
    q1["misure"]["1"] = misura("20,05", nullptr, "Anna");
    // The limit is 20 + 0.021 = 20.021, so 20.03 is out by 0.009.
    q2["misure"]["1"] = misura("20.03", nullptr, "Anna"); // NOK
    q3["misure"]["1"] = misura("50.1", nullptr, "Bruno");
    q4["misure"]["1"] = misura("1,6", nullptr, "Anna");
    q5["misure"]["1"] = misura("12.4");
    // The value is empty and the outcome is given by hand, which must win over any formula.
    q6["misure"]["1"] = misura("", "OK", "Bruno");
    // The later pieces add a value out of tolerance, one that cannot be read and a manual NOK. No
    // piece after the third is ever measured, whatever number of pieces the job declares.
    if (n_pezzi >= 3) {
        q1["misure"]["2"] = misura("19.95");
        q1["misure"]["3"] = misura("20.2"); // NOK
        q2["misure"]["2"] = misura("mm 3"); // unreadable
        q6["misure"]["2"] = misura("", "NOK", "Anna");
        q6["misure"]["3"] = misura("8.01");
    }
    return Json::array({ q1, q2, q3, q4, q5, q6 });
}

// Replaces the whole configuration. Certificati.Errori also calls it while its server is running
// and expects the next request to follow the new content.
void scrivi_config(prova::DatiDiProva const& dati, Json const& config)
{
    scrivi(dati.instance() / "config.json", config.dump());
}

// An expected cell: valore is compared by type as well as content, so the number 20.05 differs
// from the text "20,05", and nullptr means a cell without a value.
struct Atteso {
    char const* cella;
    Json valore;
};

// ------------------------------------------------------------------ workbook

TEST(Excel, UnPezzoSenzaAzienda)
{
    // Compares the workbook cell by cell for one piece and no company: eight heading lines, the
    // column titles in row 10 and the dimensions from row 11.
    prova::DatiDiProva dati("pentrafil-excel-");
    dati.scrivi_lavoro(lavoro_di_prova(ID, 1, quote_di_prova(1)));
    fs::path const tmp = prova::cartella_temporanea("pentrafil-excel-tmp-");
    prova::Opzioni o = dati.opzioni();
    // A temporary folder used by this server alone, so that anything left behind by the writer can
    // be seen.
    o.ambiente["TMPDIR"] = tmp.string();
    prova::ServerDiProva srv(o);
    auto r = srv.post(std::string("/api/export/") + ID,
        { { "cliente", "Torneria Alfa" }, { "commessa", "123/24" }, { "codice", "FL-1" }, { "versione", "" } });
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.intestazioni.find("Content-Type")->second,
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_NE(
        r.intestazioni.find("Content-Disposition")->second.find("filename=\"flangia_report.xlsx\""), std::string::npos);
    // The details are stored in the job.
    EXPECT_EQ(dati.lavoro(ID)["meta"],
        Json({ { "cliente", "Torneria Alfa" }, { "commessa", "123/24" }, { "codice", "FL-1" }, { "versione", "" } }));

    // The writer's temporary folder is gone.
    EXPECT_TRUE(fs::is_empty(tmp));
    fs::remove_all(tmp);
    Json const x = leggi_xlsx(r.corpo);
    ASSERT_TRUE(x.is_object()) << "openpyxl non ha letto il file";
    EXPECT_EQ(x["fogli"], Json({ "Report" }));
    auto const& c = x["celle"];
    // For row 11 the formula checks 20.05 against B11+D11 = 19.9 and B11+C11 = 20.1. The interval
    // text takes its decimals from the tolerance, hence "19,9 / 20,1" but "20,000 / 20,021".
    // Measured values must arrive as numbers even when typed with a comma, or COUNT in the formula
    // would not see them.
    Atteso const attesi[] = {
        { "A1", "Report — flangia.pdf" },
        { "A2", "Cliente: Torneria Alfa" },
        { "A3", "Commessa: 123/24" },
        { "A4", "Codice: FL-1" },
        { "A5", "Versione: " },
        { "A7", "N° Quote: 6" },
        { "A8", "N° Pezzi: 1" },
        { "A10", "#" },
        { "B10", "Nominale" },
        { "C10", "Toll.+" },
        { "D10", "Toll.-" },
        { "E10", "Intervallo (min / max)" },
        { "F10", "Tipo" },
        { "G10", "Unità" },
        { "H10", "Valore Rilevato" },
        { "I10", "Esito" },
        { "J10", "Note" },
        // 20 ±0.1 measured 20,05: numbers and the outcome formula.
        { "A11", 1 },
        { "B11", 20 },
        { "C11", 0.1 },
        { "D11", -0.1 },
        { "E11", "19,9 / 20,1" },
        { "F11", "lineare" },
        { "G11", "mm" },
        { "H11", 20.05 },
        { "I11",
            "=IF(COUNT(H11:H11)=0,\"\",IF(AND(MIN(H11:H11)>=B11+D11,MAX(H11:H11)<=B11+C11),\"OK\",\"NON CONFORME\"))" },
        { "J11", "vista A" },
        // A fit: its deviations and the origin in the note.
        { "B12", 20 },
        { "C12", 0.021 },
        { "D12", 0 },
        { "E12", "20,000 / 20,021" },
        { "F12", "diametro" },
        { "H12", 20.03 },
        { "J12", "Toll. ISO 286 H7" },
        // A free dimension: no tolerance cells, a fixed outcome, the note.
        { "C13", nullptr },
        { "D13", nullptr },
        { "E13", nullptr },
        { "I13", "OK" },
        { "J13", "Quota libera" },
        // Roughness: the maximum formula.
        { "B14", nullptr },
        { "C14", 3.2 },
        { "E14", "≤ 3,2" },
        { "H14", 1.6 },
        { "I14", "=IF(COUNT(H14:H14)=0,\"\",IF(MAX(H14:H14)<=C14,\"OK\",\"NON CONFORME\"))" },
        // No tolerance: no outcome.
        { "H15", 12.4 },
        { "I15", nullptr },
        // A manual OK: fixed text, no formula, empty value cell.
        { "H16", nullptr },
        { "I16", "OK" },
    };
    for (auto const& a : attesi)
        EXPECT_EQ(c[a.cella]["v"], a.valore) << a.cella;
    EXPECT_TRUE(c["A6"]["v"].get<std::string>().starts_with("Data: ")) << c["A6"];
    // The date is that of the run, so only its shape can be compared.
    EXPECT_TRUE(std::regex_match(c["A6"]["v"].get<std::string>(), std::regex(R"(Data: \d\d/\d\d/\d{4} \d\d:\d\d)")));
    // Six dimensions starting at row 11 end at row 16, and nothing may follow them.
    EXPECT_FALSE(c.contains("A17"));

    std::vector<std::string> unioni;
    // The eight heading lines are each merged over all ten columns, A to J, for a single piece.
    for (int riga = 1; riga <= 8; ++riga)
        unioni.push_back("A" + std::to_string(riga) + ":J" + std::to_string(riga));
    std::sort(unioni.begin(), unioni.end());
    EXPECT_EQ(x["unioni"], Json(unioni));
    // The first dimension row; with a company line above the heading it becomes A12.
    EXPECT_EQ(x["blocco"], "A11");
    // Widths as the spreadsheet shows them (the file stores them with the
    // cell padding of the default font, 5 characters being 5.7109375).
    double const larghezze[] = { 5, 12, 9, 9, 20, 14, 8, 16, 16, 40 };
    for (int i = 0; i < 10; ++i) {
        // Turns the index into a column letter, 0 into A and 9 into J; it works for single
        // letters, which is enough for ten columns.
        std::string const col(1, char('A' + i));
        EXPECT_NEAR(x["larghezze"][col].get<double>(), larghezze[i] + 0.7109375, 0.01) << col;
    }

    // Styles: heading, header row, dimension cells, measurement cells.
    EXPECT_EQ(
        c["A1"]["font"], Json({ { "nome", "Arial" }, { "dim", 13 }, { "grassetto", true }, { "colore", nullptr } }));
    EXPECT_EQ(c["A2"]["font"]["dim"], 10);
    Json const testata = c["E10"];
    EXPECT_EQ(
        testata["font"], Json({ { "nome", "Arial" }, { "dim", 11 }, { "grassetto", true }, { "colore", "FFFFFF" } }));
    EXPECT_EQ(testata["sfondo"], "1F4E78");
    EXPECT_EQ(testata["allinea"], Json({ "center", "center", true }));
    // One style and colour for each of the four sides.
    Json const bordo
        = Json::array({ { "thin", "B7B7B7" }, { "thin", "B7B7B7" }, { "thin", "B7B7B7" }, { "thin", "B7B7B7" } });
    // H16 is included because an empty value cell must be drawn like the filled ones, ready to be
    // written in.
    for (char const* nome : { "A11", "E11", "F11", "H11", "I11", "J11", "H16" })
        EXPECT_EQ(c[nome]["bordo"], bordo) << nome;
    // Element 0 is the horizontal alignment, and null means that none was set.
    EXPECT_EQ(c["B11"]["allinea"][0], "center");
    EXPECT_EQ(c["F11"]["allinea"][0], nullptr);
    EXPECT_EQ(c["J11"]["allinea"][0], nullptr);
    EXPECT_EQ(c["H11"]["sfondo"], "FFF2CC");
    EXPECT_EQ(c["H16"]["sfondo"], "FFF2CC"); // empty but yellow
    EXPECT_EQ(c["B11"]["sfondo"], nullptr);
    // 20.05 is within tolerance and keeps the plain font, while 20.03 in the next row is out and
    // must be bold and red.
    EXPECT_EQ(
        c["H11"]["font"], Json({ { "nome", "Arial" }, { "dim", 10 }, { "grassetto", false }, { "colore", nullptr } }));
    EXPECT_EQ(
        c["H12"]["font"], Json({ { "nome", "Arial" }, { "dim", 10 }, { "grassetto", true }, { "colore", "C6362F" } }));
}

// Covers what changes with several pieces, a company name and two sheets: a heading line more, one
// value column for each piece and the sheet number in the notes.
TEST(Excel, TrePezziConAziendaEFogli)
{
    prova::DatiDiProva dati("pentrafil-excel-");
    Json lavoro = lavoro_di_prova(ID, 3, quote_di_prova(3));
    // Two sheets: the fit lies on the second.
    lavoro["height"] = 63;
    // Two sheets 30 high with a gap of 3 between them: 30 + 3 + 30 gives the height of 63 set
    // above.
    lavoro["fogli"]
        = Json::array({ { { "y", 0 }, { "w", 40 }, { "h", 30 } }, { { "y", 33 }, { "w", 40 }, { "h", 30 } } });
    // 0.2 of 63 is 12.6, on the first sheet, and 0.8 of 63 is 50.4, within 33 to 63 and so on the
    // second. The other dimensions get no position and therefore no sheet number in their notes.
    lavoro["quote"][0]["y_rel"] = 0.2;
    lavoro["quote"][1]["y_rel"] = 0.8;
    dati.scrivi_lavoro(lavoro);
    // The accent and the angle brackets must come through the workbook's XML unchanged. The empty
    // dettagli must not add a line of its own, which the count of merged rows confirms.
    scrivi_config(dati, { { "azienda", { { "nome", "Meccanica Fùrlan <srl>" }, { "dettagli", "" } } } });
    prova::ServerDiProva srv(dati.opzioni());
    auto r = srv.post(std::string("/api/export/") + ID, Json::object());
    ASSERT_EQ(r.stato, 200) << r.corpo;
    Json const x = leggi_xlsx(r.corpo);
    ASSERT_TRUE(x.is_object());
    auto const& c = x["celle"];
    // The company line pushes everything down by one, so titles are in row 11 and dimensions start
    // at row 12. Three value columns, H to J, move the outcome to K and the notes to L, and the
    // formula ranges widen to H12:J12.
    Atteso const attesi[] = {
        { "A1", "Meccanica Fùrlan <srl>" },
        { "A2", "Report — flangia.pdf" },
        { "A3", "Cliente: " },
        { "A6", "Versione: v1.0" },
        { "A9", "N° Pezzi: 3" },
        { "H11", "Pz 1" },
        { "I11", "Pz 2" },
        { "J11", "Pz 3" },
        { "K11", "Esito" },
        { "L11", "Note" },
        { "H12", 20.05 },
        { "I12", 19.95 },
        { "J12", 20.2 },
        { "K12",
            "=IF(COUNT(H12:J12)=0,\"\",IF(AND(MIN(H12:J12)>=B12+D12,MAX(H12:J12)<=B12+C12),\"OK\",\"NON CONFORME\"))" },
        { "L12", "Foglio 1 · vista A" },
        { "L13", "Foglio 2 · Toll. ISO 286 H7" },
        { "I13", nullptr },        // unreadable value: empty but yellow
        { "L14", "Quota libera" }, // no y_rel: no sheet number
        // Manual NOK on piece 2: fixed text with the pieces out of tolerance.
        { "K17", "NON CONFORME (Pz 2)" },
        { "I17", nullptr },
    };
    for (auto const& a : attesi)
        EXPECT_EQ(c[a.cella]["v"], a.valore) << a.cella;
    EXPECT_EQ(c["A1"]["font"]["dim"], 11);
    EXPECT_TRUE(c["A1"]["font"]["grassetto"]);
    EXPECT_EQ(c["I13"]["sfondo"], "FFF2CC");
    // 20.2 is over the limit of 20.1, while 19.95 in the column before is within it and keeps its
    // default colour.
    EXPECT_EQ(c["J12"]["font"]["colore"], "C6362F");
    EXPECT_EQ(c["I17"]["font"]["colore"], "C6362F"); // manual NOK without a value
    EXPECT_EQ(c["I12"]["font"]["colore"], nullptr);
    EXPECT_EQ(x["blocco"], "A12");
    // Eight heading lines and the company's.
    EXPECT_EQ(x["unioni"].size(), 9u);
    EXPECT_NE(std::find(x["unioni"].begin(), x["unioni"].end(), "A1:L1"), x["unioni"].end());
    // Value columns are narrower with three pieces, 10 characters where a single piece has 16.
    for (char const* col : { "H", "I", "J" })
        EXPECT_NEAR(x["larghezze"][col].get<double>(), 10.7109375, 0.01) << col;
    EXPECT_NEAR(x["larghezze"]["K"].get<double>(), 16.7109375, 0.01);
    EXPECT_NEAR(x["larghezze"]["L"].get<double>(), 40.7109375, 0.01);
}

// Covers the edges of the export: an unknown job, a body that is not JSON, a name without
// extension and a job with no dimensions.
TEST(Excel, LavoroVuotoEAssente)
{
    prova::DatiDiProva dati("pentrafil-excel-");
    Json lavoro = lavoro_di_prova(ID, 1, Json::array());
    lavoro["nome"] = "disegno senza quote";
    dati.scrivi_lavoro(lavoro);
    prova::ServerDiProva srv(dati.opzioni());
    auto assente = srv.post("/api/export/ffffffffffffffffffffffffffffffff", Json::object());
    EXPECT_EQ(assente.stato, 404);
    EXPECT_EQ(assente.corpo, "lavoro non trovato");
    // rfind with position 0 tests only the beginning, so a charset may follow the type.
    EXPECT_EQ(assente.intestazioni.find("Content-Type")->second.rfind("text/plain", 0), 0u);

    // A body that cannot be parsed must not stop the export; the workbook is still produced.
    auto r = srv.post_testo(std::string("/api/export/") + ID, "non è JSON", "application/json");
    ASSERT_EQ(r.stato, 200);
    EXPECT_NE(
        r.intestazioni.find("Content-Disposition")->second.find("disegno senza quote_report.xlsx"), std::string::npos);
    Json const x = leggi_xlsx(r.corpo);
    // Row 10 holds the column titles, so with no dimensions the sheet ends there.
    EXPECT_EQ(x["max_riga"], 10);
    EXPECT_EQ(x["celle"]["J10"]["v"], "Note");
    EXPECT_EQ(x["blocco"], "A11");
}

// ------------------------------------------------------------- print page

TEST(Stampa, OgniTestoEscapato)
{
    // Puts markup into the fields of the job, the company and the request, then searches the page
    // for it both raw and escaped.
    prova::DatiDiProva dati("pentrafil-stampa-");
    Json quote = quote_di_prova(1);
    quote[0]["tipo"] = "<b>Lineare</b>";
    quote[1]["tol_origine"] = "ISO 286 <i>H7</i>";
    quote[4]["testo_originale"] = "<img src=x onerror=alert(1)>";
    quote[4]["nominale"] = nullptr;
    // Replaces the numeric measurement of q1, so that the value cell and the name of who measured
    // carry markup too.
    quote[0]["misure"]["1"] = misura("<script>alert(2)</script>", nullptr, "<u>Anna</u>");
    Json lavoro = lavoro_di_prova(ID, 1, quote);
    lavoro["nome"] = "<svg onload=alert(3)>.pdf";
    dati.scrivi_lavoro(lavoro);
    scrivi_config(dati, { { "azienda", { { "nome", "<h1>Officina</h1>" }, { "dettagli", "via \"Po\" & 'Dora'" } } } });
    prova::ServerDiProva srv(dati.opzioni());
    Json const meta = { { "cliente", "<script>alert(4)</script>" }, { "commessa", "\"><iframe src=x>" },
        { "codice", "</style><b>" }, { "versione", "<marquee>" } };
    auto r = srv.post(std::string("/api/stampa/") + ID, meta);
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.intestazioni.find("Content-Type")->second, "text/html; charset=utf-8");
    // The search covers the whole page, so its own template cannot use these tags either without
    // failing the test.
    for (char const* vietato :
        { "<script", "<svg", "<img src=x", "<iframe", "<marquee", "<b>", "<i>", "<u>", "<h1>Officina", "</style><b>" })
        EXPECT_EQ(r.corpo.find(vietato), std::string::npos) << vietato;
    // Finding the escaped form proves that the text is printed and not just dropped.
    for (char const* visibile : { "&lt;script&gt;alert(4)&lt;/script&gt;", "&lt;svg onload=alert(3)&gt;",
             "&lt;h1&gt;Officina&lt;/h1&gt;", "&lt;u&gt;Anna&lt;/u&gt;", "ISO 286 &lt;i&gt;H7&lt;/i&gt;" })
        EXPECT_NE(r.corpo.find(visibile), std::string::npos) << visibile;
}

// Prints a job of 14 pieces with its measurements and one of 6 as a blank form, and counts the
// tables in each.
TEST(Stampa, TabelleBiancoEStampaUnitaAlPercorso)
{
    prova::DatiDiProva dati("pentrafil-stampa-");
    // The job declares 14 pieces but only the first three have measurements; the others must still
    // get their columns.
    dati.scrivi_lavoro(lavoro_di_prova(ID, 14, quote_di_prova(3)));
    dati.scrivi_lavoro(lavoro_di_prova(ID2, 6, quote_di_prova(3)));
    prova::ServerDiProva srv(dati.opzioni());
    // Counts how often cosa occurs, moving on by one character after each hit. "<table" is
    // searched without the closing bracket so that tags with attributes count too.
    auto conta = [](std::string const& testo, std::string const& cosa) {
        std::size_t n = 0;
        for (auto p = testo.find(cosa); p != std::string::npos; p = testo.find(cosa, p + 1))
            ++n;
        return n;
    };
    // salva_cliente asks for the customer to be remembered, which is checked in clienti.json
    // further down.
    auto quattordici = srv.post(std::string("/api/stampa/") + ID, { { "cliente", "Beta" }, { "salva_cliente", true } });
    ASSERT_EQ(quattordici.stato, 200);
    // 14 pieces are split over three tables, while the 6 of the second job fit into one.
    EXPECT_EQ(conta(quattordici.corpo, "<table"), 3u);
    EXPECT_NE(quattordici.corpo.find("<th>Pz 13</th>"), std::string::npos);
    EXPECT_NE(quattordici.corpo.find("<th>Pz 14</th>"), std::string::npos);
    EXPECT_EQ(quattordici.corpo.find("<th>Pz 15</th>"), std::string::npos);
    // A typed 20.05 prints with a comma; a manual NOK without value prints NO, marked.
    EXPECT_NE(quattordici.corpo.find(">20,05<"), std::string::npos);
    EXPECT_NE(quattordici.corpo.find("<td class=\"valore nok\">NO</td>"), std::string::npos);
    // Piece 3 is out through the 20.2 of q1 and piece 2 through the manual NOK of q6.
    EXPECT_NE(quattordici.corpo.find("<span class=\"pezzi-fuori\">Pz 3</span>"), std::string::npos);
    EXPECT_NE(quattordici.corpo.find("<span class=\"pezzi-fuori\">Pz 2</span>"), std::string::npos);
    EXPECT_NE(quattordici.corpo.find("ISO 286 H7"), std::string::npos);
    EXPECT_NE(quattordici.corpo.find("Anna, Bruno"), std::string::npos); // 4 by Anna, 2 by Bruno
    EXPECT_EQ(Json::parse(prova::leggi(dati.instance() / "clienti.json"))["clienti"][0]["nome"], "Beta");

    // The second job has the same measurements as the first, so their absence below comes from
    // in_bianco and not from a lack of data.
    auto sei = srv.post(std::string("/api/stampa/") + ID2, { { "in_bianco", true } });
    ASSERT_EQ(sei.stato, 200);
    EXPECT_EQ(conta(sei.corpo, "<table"), 1u);
    EXPECT_EQ(sei.corpo.find("20,05"), std::string::npos);
    EXPECT_EQ(sei.corpo.find("NON CONFORME"), std::string::npos);
    EXPECT_EQ(sei.corpo.find("Anna"), std::string::npos);
    EXPECT_NE(sei.corpo.find("MODULO DI COLLAUDO"), std::string::npos);
    // The request sends no version, so the default is printed.
    EXPECT_NE(sei.corpo.find("v1.0"), std::string::npos);

    auto assente = srv.post("/api/stampa/ffffffffffffffffffffffffffffffff", Json::object());
    EXPECT_EQ(assente.stato, 404);
    // Here the error is a JSON object, unlike the export, which answers the same case in plain
    // text.
    EXPECT_EQ(assente.json, Json({ { "error", "lavoro non trovato" } }));
}

// ------------------------------------------------------------ certificates

// A stand-in for the browser: records its arguments one per line and writes
// a small PDF where --print-to-pdf says, or, with PENTRAFIL_NIENTE_PDF set,
// prints some lines and fails without one.
void scrivi_browser_finto(fs::path const& cartella)
{
    // Quoting "$@" keeps an argument that contains spaces on one line. Both record files are
    // overwritten at each run, so a test must read them before the next certificate. The failing
    // branch writes to standard output and to standard error, with a blank line between, because
    // the server is expected to join the two and leave the blank out. In printf, %% writes a
    // single % sign.
    scrivi(cartella / "msedge", R"(#!/bin/sh
printf '%s\n' "$@" > "$PENTRAFIL_ARGOMENTI"
env > "$PENTRAFIL_ARGOMENTI.env"
if [ -n "$PENTRAFIL_NIENTE_PDF" ]; then
  echo "riga uno"; echo ""; echo "errore: nessuna stampante" >&2; exit 3
fi
for a in "$@"; do
  case "$a" in --print-to-pdf=*) printf '%%PDF-1.4 finto\n' > "${a#--print-to-pdf=}";; esac
done
exit 0
)");
    // The script must have the execute permission, or the server could not start it as a browser.
    fs::permissions(cartella / "msedge", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

struct Certificati : ::testing::Test {
    prova::DatiDiProva dati { "pentrafil-cert-" };
    // Must be declared before the paths below, which are built from it in declaration order.
    fs::path const radice = prova::cartella_temporanea("pentrafil-cert-");
    fs::path const certificati = radice / "certificati";
    fs::path const bin = radice / "bin";
    fs::path const tmp = radice / "tmp";
    fs::path const argomenti = radice / "argomenti.txt";

    void SetUp() override
    {
        scrivi_browser_finto(bin);
        // The temporary folder has to exist for the server to use it. The certificates folder is
        // left out on purpose: the server must create it when it files the first PDF.
        fs::create_directories(tmp);
        scrivi_config(dati, { { "cartella_certificati", certificati.string() } });
        // Registers the customer in its proper spelling; NomiCartelleENumerazione sends it in
        // lower case with two spaces and expects this form in folder and file names.
        scrivi(dati.instance() / "clienti.json",
            Json({ { "clienti", Json::array({ { { "id", "0123456789" }, { "nome", "Torneria Alfa srl" } } }) } })
                .dump());
    }
    void TearDown() override
    {
        // Clears the immutable flag in case a test ended early with it set, since remove_all could
        // not delete such a file. Errors are discarded because normally there is nothing to clear.
        esegui("chattr -R -i " + radice.string() + " 2>/dev/null");
        fs::remove_all(radice);
    }

    prova::Opzioni opzioni(std::map<std::string, std::string> altre = {}) const
    {
        prova::Opzioni o = dati.opzioni();
        o.ambiente = { { "PATH", bin.string() + ":/usr/bin:/bin" }, { "TMPDIR", tmp.string() },
            { "PENTRAFIL_ARGOMENTI", argomenti.string() }, { "__COMPAT_LAYER", "RunAsInvoker" } };
        // Applied last, so a test can replace one of the values above, as Errori does with an
        // empty PATH.
        for (auto const& [k, v] : altre)
            o.ambiente[k] = v;
        return o;
    }
    // Writes the job anew with the given details. Done again on a running server, it also wipes
    // the certificate name stored by an earlier request.
    void scrivi_lavoro(std::string const& id, Json meta) const
    {
        Json l = lavoro_di_prova(id, 1, quote_di_prova(1));
        l["meta"] = std::move(meta);
        dati.scrivi_lavoro(l);
    }
};

// A job's stored name is its own only in the folder it was written to and
// while the file there is the one it wrote: after the folder changed, or the
// file was moved and another job took the name, a reprint is numbered
// rather than overwriting the other job's certificate.
TEST_F(Certificati, RistampaNonSovrascriveIlCertificatoDiUnAltroLavoro)
{
    // Both jobs have the same details and so want the same file name; with no customer it lies
    // directly in the certificates folder.
    Json const meta = { { "cliente", "" }, { "commessa", "77" } };
    scrivi_lavoro(ID, meta);
    scrivi_lavoro(ID2, meta);
    prova::ServerDiProva srv(opzioni());
    std::string const nome = "flangia - Comm 77.pdf";
    std::string const numerato = "flangia - Comm 77 (2).pdf";
    auto certificato = [&](char const* id) { return srv.post(std::string("/api/certificato/") + id); };

    // The file moved away by someone: the name is free for another job.
    ASSERT_EQ(certificato(ID).json["file"], nome);
    // The target is in the same root, as a rename cannot cross file systems.
    fs::rename(certificati / nome, radice / "spostato.pdf");
    ASSERT_EQ(certificato(ID2).json["file"], nome);
    // The write time serves as a witness: if the first job's reprint wrote over this file, it
    // would change.
    auto const scritto_da_id2 = fs::last_write_time(certificati / nome);
    // The first job still has the plain name stored, but the file there now belongs to the second,
    // so it must move to the number 2.
    EXPECT_EQ(certificato(ID).json["file"], numerato);
    EXPECT_EQ(fs::last_write_time(certificati / nome), scritto_da_id2);
    EXPECT_EQ(dati.lavoro(ID2)["certificato"], nome);

    // The certificates folder changed: each job's name there belongs to
    // whoever writes it first in the new folder.
    fs::path const nuova = radice / "nuovi certificati";
    fs::create_directories(nuova);
    // Changed through the settings endpoint while the server runs, as the stored names must be
    // judged against the new folder without a restart.
    auto cambio = srv.post("/api/impostazioni", { { "cartella_certificati", nuova.string() } });
    ASSERT_EQ(cambio.stato, 200) << cambio.corpo;
    // In the new folder the roles are swapped: the first job, numbered in the old one, writes
    // first and gets the plain name, and the second is numbered.
    ASSERT_EQ(certificato(ID).json["file"], nome);
    auto const nuovo_di_id = fs::last_write_time(nuova / nome);
    EXPECT_EQ(certificato(ID2).json["file"], numerato);
    EXPECT_EQ(fs::last_write_time(nuova / nome), nuovo_di_id);
    // A reprint in the same folder, the file untouched, keeps its name.
    EXPECT_EQ(certificato(ID).json["file"], nome);
    EXPECT_EQ(certificato(ID2).json["file"], numerato);
}

// Follows the naming from the customer's spelling to the number for a second job, and checks the
// browser's command line on the way.
TEST_F(Certificati, NomiCartelleENumerazione)
{
    // The slash of the order number cannot stand in a file name and becomes an underscore, 123/24
    // turning into 123_24.
    Json const meta
        = { { "cliente", "torneria alfa  srl" }, { "commessa", "123/24" }, { "codice", "" }, { "versione", "" } };
    scrivi_lavoro(ID, meta);
    scrivi_lavoro(ID2, meta);
    prova::ServerDiProva srv(opzioni());
    std::string const base = "flangia - Torneria Alfa srl - Comm 123_24";
    fs::path const cartella = certificati / "Torneria Alfa srl";

    auto primo = srv.post(std::string("/api/certificato/") + ID);
    ASSERT_EQ(primo.stato, 200) << primo.corpo;
    // Compares the whole answer, so neither a missing nor an additional field gets through.
    EXPECT_EQ(primo.json, Json({ { "ok", true }, { "file", base + ".pdf" }, { "cartella", cartella.string() } }));
    EXPECT_EQ(prova::leggi(cartella / (base + ".pdf")), "%PDF-1.4 finto\n");
    EXPECT_EQ(dati.lavoro(ID)["certificato"], base + ".pdf");
    EXPECT_EQ(dati.lavoro(ID)["certificato_base"], base + ".pdf");

    // The browser's command line, exactly; the throw-away folder is gone.
    std::vector<std::string> righe;
    std::ifstream in(argomenti);
    for (std::string riga; std::getline(in, riga);)
        righe.push_back(riga);
    // Must stop the test on a mismatch, as the lines are then read by index up to 8.
    ASSERT_EQ(righe.size(), 9u);
    std::vector<std::string> const fisse
        = { "--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--no-pdf-header-footer" };
    EXPECT_EQ(std::vector<std::string>(righe.begin(), righe.begin() + 5), fisse);
    std::smatch m;
    // Captures the throw-away folder, whose name differs at each run; the PDF and page paths below
    // are then built from it.
    ASSERT_TRUE(std::regex_match(righe[5], m, std::regex("--user-data-dir=(.*)/profilo")));
    fs::path const temporanea = m[1].str();
    EXPECT_EQ(temporanea.parent_path(), tmp);
    EXPECT_TRUE(temporanea.filename().string().starts_with("pentrafil_pdf_"));
    EXPECT_EQ(righe[6], "--print-to-pdf=" + (temporanea / "report.pdf").string());
    EXPECT_EQ(righe[7], "--no-sandbox"); // the tests run as root
    EXPECT_EQ(righe[8], "file://" + (temporanea / "report.html").string());
    EXPECT_TRUE(fs::is_empty(tmp));
    // The server was started with this variable and has to remove it from the browser's
    // environment.
    EXPECT_EQ(prova::leggi(argomenti.string() + ".env").find("__COMPAT_LAYER"), std::string::npos);

    // A reprint replaces the same file; another job of the same base name
    // is numbered, and keeps its number when reprinted.
    EXPECT_EQ(srv.post(std::string("/api/certificato/") + ID).json["file"], base + ".pdf");
    EXPECT_EQ(srv.post(std::string("/api/certificato/") + ID2).json["file"], base + " (2).pdf");
    EXPECT_EQ(srv.post(std::string("/api/certificato/") + ID2).json["file"], base + " (2).pdf");
    EXPECT_EQ(srv.post(std::string("/api/certificato/") + ID).json["file"], base + ".pdf");
    std::vector<std::string> file;
    // The order of a directory listing is not specified, so the names are sorted. A space comes
    // before a dot, which puts " (2).pdf" first.
    for (auto const& e : fs::directory_iterator(cartella))
        file.push_back(e.path().filename().string());
    std::sort(file.begin(), file.end());
    EXPECT_EQ(file, (std::vector<std::string> { base + " (2).pdf", base + ".pdf" }));

    // Without an order number the creation date names the file; without a
    // customer it lies in the certificates folder itself.
    srv.post(std::string("/api/stampa/") + ID2, { { "cliente", "" }, { "commessa", "" } });
    // The print request just before stored the empty customer and order number in the job, and the
    // certificate takes its details from there.
    auto senza = srv.post(std::string("/api/certificato/") + ID2);
    EXPECT_EQ(senza.json["file"], "flangia - 05-03-2025.pdf");
    EXPECT_EQ(senza.json["cartella"], certificati.string());
    EXPECT_TRUE(fs::exists(certificati / "flangia - 05-03-2025.pdf"));
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Sends customers and order numbers made of path pieces, reserved characters and control
// characters, and checks that each PDF still lies in the certificates folder or one level below
// it.
TEST_F(Certificati, NomiOstiliRestanoNellaCartella)
{
    struct Caso {
        char const* cliente;
        char const* commessa;
        char const* cartella; // expected sub-folder, "" for none
    };
    // With slashes turned into underscores and the dots at both ends dropped, "../../.." becomes
    // "_.._", while ".." and "  . " leave nothing and so get no sub-folder. Dots in the middle may
    // stay, as in "a_.._.._b", since without a separator they are part of a plain name.
    const Caso casi[] = {
        { "../../..", "1", "_.._" },
        { "..", "../../x", "" },
        { "/etc/passwd", "a\\..\\..\\b", "_etc_passwd" },
        { "  . ", "CON:<>|?*", "" },
        { "a/../../b", "\x01\x1f", "a_.._.._b" },
    };
    prova::ServerDiProva srv(opzioni());
    for (auto const& c : casi) {
        // Rewriting the job also removes the certificate name of the previous round, so each case
        // starts as a first print.
        scrivi_lavoro(ID, { { "cliente", c.cliente }, { "commessa", c.commessa } });
        // Sends the same texts through the request as well, so that they pass the route by which
        // details are normally stored.
        srv.post(std::string("/api/stampa/") + ID, { { "cliente", c.cliente }, { "commessa", c.commessa } });
        auto r = srv.post(std::string("/api/certificato/") + ID);
        ASSERT_EQ(r.stato, 200) << r.corpo;
        // An empty expected name stands for the certificates folder itself.
        fs::path const cartella = *c.cartella ? certificati / c.cartella : certificati;
        EXPECT_EQ(r.json["cartella"], cartella.string()) << c.cliente;
        std::string const file = r.json["file"];
        EXPECT_EQ(file.find('/'), std::string::npos);
        EXPECT_EQ(file.find('\\'), std::string::npos);
        EXPECT_TRUE(fs::exists(cartella / file)) << file;
    }
    // Nothing was written outside the certificates folder.
    for (auto const& e : fs::directory_iterator(radice))
        EXPECT_TRUE(e.path() == certificati || e.path() == bin || e.path() == tmp
            || e.path().string().starts_with(argomenti.string()))
            << e.path();
}

// Brings about the failures one after the other. The first two blocks have their own server, which
// ends with the block; the later ones share a third server and the certificate it has filed, and
// each block depends on the state the one before leaves.
TEST_F(Certificati, Errori)
{
    scrivi_lavoro(ID, { { "cliente", "Torneria Alfa srl" }, { "commessa", "7" } });
    std::string const nome = "flangia - Torneria Alfa srl - Comm 7.pdf";
    fs::path const cartella = certificati / "Torneria Alfa srl";
    std::string const percorso = std::string("/api/certificato/") + ID;
    {
        // No browser anywhere on PATH.
        prova::ServerDiProva srv(opzioni({ { "PATH", "" } }));
        auto r = srv.post(percorso);
        EXPECT_EQ(r.stato, 500);
        EXPECT_EQ(r.json["error"], "PDF non creato: Microsoft Edge non trovato (serve a creare il PDF)");
        // A failed print must not leave a certificate name in the job, or a later one would take
        // it for a file already written.
        EXPECT_FALSE(dati.lavoro(ID).contains("certificato"));
        auto assente = srv.post("/api/certificato/ffffffffffffffffffffffffffffffff");
        EXPECT_EQ(assente.stato, 404);
        EXPECT_EQ(assente.json["error"], "lavoro non trovato");
    }
    {
        // A browser that leaves no PDF: its exit code and last lines go to
        // the server's output.
        prova::ServerDiProva srv(opzioni({ { "PENTRAFIL_NIENTE_PDF", "1" } }));
        auto r = srv.post(percorso);
        EXPECT_EQ(r.stato, 500);
        EXPECT_EQ(r.json["error"], "PDF non creato: Edge non ha creato il PDF (codice 3)");
        // The exit code comes first, then the output of the script with both streams joined and
        // the blank line left out.
        EXPECT_NE(srv.uscita().find("Edge non ha creato il PDF:\n3\nriga uno\nerrore: nessuna stampante\n"),
            std::string::npos)
            << srv.uscita();
        EXPECT_TRUE(fs::is_empty(tmp));
    }
    prova::ServerDiProva srv(opzioni());
    // This first success gives the following blocks a certificate to protect.
    ASSERT_EQ(srv.post(percorso).stato, 200);
    Json const salvato = dati.lavoro(ID);
    {
        // A folder in place of the temporary file: another failure; the
        // certificate written before and the job stay as they were.
        auto const prima = fs::last_write_time(cartella / nome);
        // The PDF is first written under the final name with .tmp added. A folder there, made
        // non-empty so that it cannot simply be removed, makes that step fail before the old
        // certificate is touched.
        fs::create_directories(cartella / (nome + ".tmp") / "dentro");
        auto r = srv.post(percorso);
        EXPECT_EQ(r.stato, 500);
        // The message goes on in brackets with a reason that is not compared, so only its
        // beginning is fixed.
        EXPECT_TRUE(
            r.json["error"].get<std::string>().starts_with("salvataggio in " + cartella.string() + " non riuscito ("))
            << r.json;
        EXPECT_EQ(fs::last_write_time(cartella / nome), prima);
        EXPECT_EQ(dati.lavoro(ID)["aggiornato"], salvato["aggiornato"]);
        // Clears the obstacle, as the next block needs the temporary name free again.
        fs::remove_all(cartella / (nome + ".tmp"));
    }
    {
        // A folder in place of the job's own file is not its certificate:
        // the reprint takes the next number rather than fail on it.
        fs::remove(cartella / nome);
        // The folder has something in it, so the check below also shows that its content was left
        // alone.
        fs::create_directories(cartella / nome / "dentro");
        auto r = srv.post(percorso);
        EXPECT_EQ(r.stato, 200) << r.corpo;
        // Cuts the four characters of ".pdf" so that the number can go before the extension.
        EXPECT_EQ(r.json["file"], nome.substr(0, nome.size() - 4) + " (2).pdf");
        EXPECT_TRUE(fs::is_directory(cartella / nome / "dentro"));
    }
    {
        // A file in place of the customer's folder.
        fs::remove_all(cartella);
        // A plain file now has the name the folder needs, so the folder can be neither created nor
        // entered.
        scrivi(cartella, "non una cartella");
        auto r = srv.post(percorso);
        EXPECT_EQ(r.stato, 500);
        EXPECT_TRUE(
            r.json["error"].get<std::string>().starts_with("cartella " + cartella.string() + " non raggiungibile ("))
            << r.json;
    }
    EXPECT_TRUE(fs::is_empty(tmp));
    // Empties the configuration under the running server. A folder that was never set is answered
    // with 400, as something for the user to fill in, and not with the 500 of a failed write.
    scrivi_config(dati, Json::object());
    auto senza_cartella = srv.post(percorso);
    EXPECT_EQ(senza_cartella.stato, 400);
    EXPECT_EQ(senza_cartella.json["error"], "cartella dei certificati non impostata (Impostazioni → Cartelle)");
}

// The filed certificate made unchangeable with the immutable flag, which
// stops root too (permissions do not): the reprint is refused as a file
// held open, leaves no temporary file and stores nothing.
TEST_F(Certificati, FileBloccatoDaUnAltroProgramma)
{
    scrivi_lavoro(ID, { { "cliente", "Torneria Alfa srl" }, { "commessa", "7" } });
    std::string const nome = "flangia - Torneria Alfa srl - Comm 7.pdf";
    fs::path const cartella = certificati / "Torneria Alfa srl";
    std::string const percorso = std::string("/api/certificato/") + ID;
    prova::ServerDiProva srv(opzioni());
    ASSERT_EQ(srv.post(percorso).stato, 200);
    Json const salvato = dati.lavoro(ID);
    esegui("chattr +i '" + (cartella / nome).string() + "' 2>/dev/null");
    // The flag i is the fifth character of the lsattr output. Where the file system or the rights
    // do not allow it the test is skipped, since the reprint would simply succeed.
    if (esegui("lsattr '" + (cartella / nome).string() + "' 2>/dev/null").substr(0, 5) != "----i")
        GTEST_SKIP() << "chattr +i non disponibile su " << cartella;
    auto r = srv.post(percorso);
    EXPECT_EQ(r.stato, 409);
    EXPECT_EQ(r.json["error"], "il file " + nome + " è aperto in un altro programma: chiudilo e ristampa");
    EXPECT_FALSE(fs::exists(cartella / (nome + ".tmp")));
    // The save time has not moved, so the refused reprint did not save the job.
    EXPECT_EQ(dati.lavoro(ID)["aggiornato"], salvato["aggiornato"]);
    // With the flag removed the same request must work again, which shows that the refusal left
    // nothing in the way.
    esegui("chattr -i '" + (cartella / nome).string() + "'");
    EXPECT_EQ(srv.post(percorso).stato, 200);
}

// One print through the real headless Chromium: a real PDF with the table's
// texts and the drawing as an image.
TEST(CertificatoChromium, PdfVeroDalBrowser)
{
    prova::DatiDiProva dati("pentrafil-cert-");
    // Serves both as parent of the certificates folder and as TMPDIR, so one listing at the end
    // shows whatever the browser or the server left behind.
    fs::path const radice = prova::cartella_temporanea("pentrafil-chromium-");
    scrivi_config(dati, { { "cartella_certificati", (radice / "certificati").string() } });
    Json lavoro = lavoro_di_prova(ID, 1, quote_di_prova(1));
    // This customer has a character outside ASCII, which has to come through the folder name, the
    // page and the PDF text.
    lavoro["meta"] = { { "cliente", "Officina Ø" }, { "commessa", "" } };
    dati.scrivi_lavoro(lavoro);
    prova::Opzioni o = dati.opzioni();
    o.ambiente["TMPDIR"] = radice.string();
    prova::ServerDiProva srv(o);
    auto r = srv.post(std::string("/api/certificato/") + ID);
    ASSERT_EQ(r.stato, 200) << r.corpo << srv.uscita();
    fs::path const pdf = radice / "certificati" / "Officina Ø" / r.json["file"].get<std::string>();
    EXPECT_TRUE(prova::leggi(pdf).starts_with("%PDF-"));
    std::string const testo = esegui("pdftotext -layout '" + pdf.string() + "' -");
    // "NON CONFORME" comes from the 20.03 of q2 against its limit of 20.021, and the interval and
    // "20,05" from q1.
    for (char const* atteso :
        { "RAPPORTO DI COLLAUDO", "Officina Ø", "19,9 / 20,1", "20,05", "NON CONFORME", "Pagina 1 di 1" })
        EXPECT_NE(testo.find(atteso), std::string::npos) << atteso << "\n" << testo;
    EXPECT_NE(esegui("pdfimages -list '" + pdf.string() + "'").find("image"), std::string::npos);
    std::vector<fs::path> rimaste;
    for (auto const& e : fs::directory_iterator(radice))
        if (e.path().filename() != "certificati")
            rimaste.push_back(e.path());
    // The message is built only when the expectation fails, and then the list has at least one
    // element, so front() is valid.
    EXPECT_TRUE(rimaste.empty()) << rimaste.front();
    // This test does not use the Certificati fixture and has to delete its folder itself; after a
    // failed ASSERT above, the folder stays.
    fs::remove_all(radice);
}

} // namespace
