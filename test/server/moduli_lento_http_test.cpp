// The first-article forms through the real server: the workbook read back by
// openpyxl (every field in its cell, the merged ranges, the print set-up),
// printed to PDF by LibreOffice headless (one landscape A4 page per form for
// a small job), the report numbers, and the form fields kept by the report
// details. The CSV export opened by LibreOffice Calc is here too, as it
// also needs LibreOffice.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::esegui;
using prova::Json;
using prova::scrivi;

constexpr char const* ID = "0123456789abcdef0123456789abcdef";
// A second job in the same folder, needed to see the report numbers grow from one job to the next.
constexpr char const* ID2 = "fedcba9876543210fedcba9876543210";

// A null manual result leaves the outcome to the measured value.
Json valore(char const* v)
{
    return { { "rilevato", v }, { "esito_manuale", nullptr } };
}

Json lavoro(std::string const& id)
{
    // Limits 19.9 and 20.1, so all three pieces pass. The third value is written with a comma to
    // check that it still reaches the workbook as the number 20.01.
    Json a = { { "id", "a1" }, { "tipo", "Lineare" }, { "nominale", 20 }, { "tol_inf", -0.1 }, { "tol_sup", 0.1 },
        { "zona_griglia", "B3" }, { "designatore", "chiave" }, { "attrezzatura", "Calibro 0-150" },
        { "misure", { { "1", valore("20.05") }, { "2", valore("19.98") }, { "3", valore("20,01") } } } };
    // Limits 20 and 20.021. Piece 2 at 20.03 is the only measurement out of tolerance in the job,
    // and it is what brings the nonconformity number and the chart. Piece 3 has no value but a
    // manual OK, so its cell must show the word.
    Json b = { { "id", "b1" }, { "tipo", "Diametro" }, { "nominale", 20 }, { "tol_inf", 0.0 }, { "tol_sup", 0.021 },
        { "tol_origine", "ISO 286 H7" }, { "zona_griglia", "C2" }, { "designatore", "critica" },
        { "misure",
            { { "1", valore("20.01") }, { "2", valore("20.03") },
                { "3", { { "rilevato", "" }, { "esito_manuale", "OK" } } } } } };
    // No nominal, only an upper limit and no measurement: the row must still appear, with the
    // requirement written from the original text or the limit.
    Json c = { { "id", "c1" }, { "tipo", "Rugosità" }, { "nominale", nullptr }, { "tol_inf", nullptr },
        { "tol_sup", 3.2 }, { "testo_originale", "Ra 3.2" }, { "note", "vista A" } };
    // The two measuring times are noon UTC on 6 and 7 March 2025. The later one belongs to b1, so
    // the inspection date must come from the latest of all dimensions and not from the first. The
    // empty "versione" leaves the revision to the form's own field.
    return prova::lavoro_di_prova(id, 3, Json::array({ a, b, c }),
        {
            { "meta",
                { { "cliente", "Torneria Alfa" }, { "commessa", "123/24" }, { "codice", "FL-1" },
                    { "versione", "" } } },
            { "ore_misure", { { "a1", { { "1", 1741262400.0 } } }, { "b1", { { "2", 1741348800.0 } } } } },
        });
}

// Form fields as the browser would send them. The ampersand checks the escaping in the workbook
// and in the page, the second product has no certificate, and the last key is one the server must
// drop. Customer and order number are left out on purpose of the checks that they survive.
Json campi_fai()
{
    return {
        { "nome_parte", "Flangia & mozzo" },
        { "numero_disegno", "DIS-0042" },
        { "revisione", "C" },
        { "materiale", "AISI 304" },
        { "numero_serie", "L-77" },
        { "ordine", "PO 5521" },
        { "fai_tipo", "Partial FAI / Parziale" },
        { "fai_motivo", "cambio fornitore" },
        { "firma", "M. Rossi" },
        { "data_firma", "07/03/2025" },
        { "fai_prodotto",
            Json::array({ { { "categoria", "Materiale" }, { "nome", "AISI 304" }, { "norma_tecnica", "EN 10088-3" },
                              { "certificato", "3.1 n. 998" } },
                { { "categoria", "Processo speciale" }, { "nome", "Passivazione" },
                    { "fornitore", "Galvano srl" } } }) },
        { "chiave_sconosciuta", "non salvata" },
    };
}

Json leggi_moduli(std::string const& xlsx)
{
    // The script reads a file, so the workbook passes through a temporary folder. Its output is
    // already in memory when the folder is removed.
    fs::path const dir = prova::cartella_temporanea("pentrafil-fai-");
    scrivi(dir / "f.xlsx", xlsx);
    std::string const out = esegui("/usr/bin/python3 " + (prova::sorgenti() / "test/server/leggi_moduli.py").string()
        + " " + (dir / "f.xlsx").string());
    fs::remove_all(dir);
    // Parsing without exceptions gives a discarded value on bad output, so the test can fail on
    // is_object() with a message of its own.
    return Json::parse(out, nullptr, false);
}

// Two jobs, a company and a certificate folder, with a server started over them. The members are
// destroyed in reverse order, so the server stops before its data folder is removed.
class Moduli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dati.scrivi_lavoro(lavoro(ID));
        dati.scrivi_lavoro(lavoro(ID2));
        // The settings go to disk before the server starts. The company name also contains an
        // ampersand, which has a special meaning in the page headings of a workbook.
        scrivi(dati.instance() / "config.json",
            Json({ { "azienda", { { "nome", "Officina Beta & C." }, { "dettagli", "Via Roma 1" } } },
                     { "cartella_certificati", certificati.string() } })
                .dump());
        prova::Opzioni o = dati.opzioni();
        // Dates are worked out from the measuring times in the server's time zone. Fixing it keeps
        // the expected day the same on any machine.
        o.ambiente["TZ"] = "UTC";
        srv.emplace(o);
    }
    prova::DatiDiProva dati { "pentrafil-fai-" };
    fs::path certificati = dati.instance().parent_path() / "certificati";
    // Optional so that the server can start after the files are written, and so that a test can
    // replace it with a new one.
    std::optional<prova::ServerDiProva> srv;
};

TEST_F(Moduli, CampiNelleLoroCelleEImpaginazione)
{
    // One request does two things: it saves the fields in the job and returns the workbook. The
    // checks below look at both sides.
    auto r = srv->post(std::string("/api/fai/") + ID, campi_fai());
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_NE(r.intestazioni.find("Content-Disposition")->second.find("flangia_FAI.xlsx"), std::string::npos);
    Json const meta = dati.lavoro(ID)["meta"];
    std::string const numero = meta.value("numero_rapporto", "");
    // Four digits, a dash and a counter. The folder is new for each test, so the first report is
    // 0001.
    EXPECT_TRUE(std::regex_match(numero, std::regex(R"(\d{4}-0001)"))) << numero;
    EXPECT_EQ(meta["numero_disegno"], "DIS-0042");
    EXPECT_EQ(meta["cliente"], "Torneria Alfa") << "the report details stay";
    EXPECT_FALSE(meta.contains("chiave_sconosciuta"));
    // A product field that was not sent is stored as an empty text.
    EXPECT_EQ(meta["fai_prodotto"][1]["certificato"], "");

    Json const x = leggi_moduli(r.corpo);
    ASSERT_TRUE(x.is_object()) << "openpyxl could not read the forms";
    EXPECT_EQ(x["fogli"], Json({ "Modulo 1", "Modulo 2", "Modulo 3" }));

    struct Atteso {
        char const* foglio;
        char const* cella;
        Json valore;
    };
    // A merged block keeps its value in the top left cell, so only that one is read. In the third
    // form rows 6, 7 and 8 are a1, b1 and c1, and columns E to G are the three pieces. Measured
    // values must be numbers, not text. For b1 the nonconformity number is the report number
    // followed by /2, the dimension's own number, and the note names piece 2.
    Atteso const attesi[] = {
        { "Modulo 1", "A2", "1. Part Number / Codice parte" },
        { "Modulo 1", "A3", "FL-1" },
        { "Modulo 1", "D3", "Flangia & mozzo" },
        { "Modulo 1", "G3", "L-77" },
        { "Modulo 1", "J3", numero },
        { "Modulo 1", "A5", "C" },
        { "Modulo 1", "D4", "6. Drawing Number / N° disegno" },
        { "Modulo 1", "D5", "DIS-0042" },
        { "Modulo 1", "G5", "C" },
        { "Modulo 1", "D7", "Officina Beta & C." },
        { "Modulo 1", "J7", "PO 5521" },
        { "Modulo 1", "A9", "Detail FAI / Particolare" },
        { "Modulo 1", "D9", "Partial FAI / Parziale" },
        { "Modulo 1", "J9", "cambio fornitore" },
        { "Modulo 1", "A11", "Torneria Alfa" },
        { "Modulo 1", "E11", "AISI 304" },
        // The inspection date is the last measurement's (7 March 2025).
        { "Modulo 1", "I11", "07/03/2025" },
        { "Modulo 1", "A14", "19. Signature / Firma" },
        { "Modulo 1", "A15", "M. Rossi" },
        { "Modulo 1", "D15", "07/03/2025" },
        { "Modulo 2", "J3", numero },
        { "Modulo 2", "A6", "Materiale" },
        { "Modulo 2", "C6", "AISI 304" },
        { "Modulo 2", "E6", "EN 10088-3" },
        { "Modulo 2", "K6", "3.1 n. 998" },
        { "Modulo 2", "C7", "Passivazione" },
        { "Modulo 2", "H7", "Galvano srl" },
        { "Modulo 3", "A4", "5. Char. No. / N° pallone" },
        { "Modulo 3", "E4", "9. Results / Risultati" },
        { "Modulo 3", "E5", "Pz 1" },
        { "Modulo 3", "G5", "Pz 3" },
        { "Modulo 3", "H4", "10. Designed / Qualified Tooling / Strumento" },
        { "Modulo 3", "A6", 1 },
        // No zoned frame under the job: no zone, whatever was stored.
        { "Modulo 3", "B6", nullptr },
        { "Modulo 3", "C6", "Key / Chiave" },
        { "Modulo 3", "D6", "20 ±0,1" },
        { "Modulo 3", "E6", 20.05 },
        { "Modulo 3", "G6", 20.01 },
        { "Modulo 3", "H6", "Calibro 0-150" },
        { "Modulo 3", "J6", "OK" },
        { "Modulo 3", "A7", 2 },
        { "Modulo 3", "C7", "Critical / Critica" },
        { "Modulo 3", "D7", "Ø20 +0,021 / 0" },
        { "Modulo 3", "F7", 20.03 },
        { "Modulo 3", "G7", "OK" },
        { "Modulo 3", "I7", "NC " + numero + "/2" },
        { "Modulo 3", "J7", "NON CONFORME (Pz 2)" },
        { "Modulo 3", "A8", 3 },
        { "Modulo 3", "D8", "Ra 3,2" },
        { "Modulo 3", "J8", "vista A" },
    };
    // A cell absent from the read data counts as null, which is how the empty zone in B6 is
    // matched.
    for (auto const& a : attesi)
        EXPECT_EQ(x["dati"][a.foglio]["celle"].value(a.cella, Json()), a.valore) << a.foglio << "!" << a.cella;
    EXPECT_FALSE(x["dati"]["Modulo 3"]["celle"].contains("I6")) << "no NC number for a conforming row";
    // Five heading rows plus three dimensions give row 8.
    EXPECT_EQ(x["dati"]["Modulo 3"]["max_riga"], 8) << "one row per dimension after the headers";
    EXPECT_EQ(x["dati"]["Modulo 3"]["grassetti"].contains("F7"), false);

    auto const unioni1 = x["dati"]["Modulo 1"]["unioni"];
    for (auto const* u : { "A1:L1", "A2:C2", "A3:C3", "J3:L3", "A11:D11", "E11:H11", "I11:L11", "A17:F17", "G17:L17" })
        EXPECT_NE(std::find(unioni1.begin(), unioni1.end(), u), unioni1.end()) << u;
    auto const unioni3 = x["dati"]["Modulo 3"]["unioni"];
    for (auto const* u : { "A4:A5", "E4:G4", "H4:H5", "J4:J5" })
        EXPECT_NE(std::find(unioni3.begin(), unioni3.end(), u), unioni3.end()) << u;

    // Fitting one page in width with a height of 0 lets a long form run over as many pages as it
    // needs without shrinking. Paper 9 is A4.
    for (auto const* nome : { "Modulo 1", "Modulo 2", "Modulo 3" }) {
        auto const& s = x["dati"][nome]["stampa"];
        EXPECT_EQ(s["orientamento"], "landscape") << nome;
        EXPECT_EQ(s["carta"], 9) << nome;
        EXPECT_EQ(s["adatta"], true) << nome;
        EXPECT_EQ(s["larghezza_pagine"], 1) << nome;
        EXPECT_EQ(s["altezza_pagine"], 0) << nome;
        // In a workbook heading the ampersand starts a code, so a literal one is doubled. &P and
        // &N are the page number and the page count.
        EXPECT_EQ(s["testata_sx"], "Officina Beta && C.") << nome;
        EXPECT_EQ(s["testata_dx"], "FAI " + numero + " - &P / &N") << nome;
    }
    // Four fixed columns, three for the pieces and three after them end at J; with other piece
    // counts the area changes. The five heading rows repeat on each page, and the frozen part ends
    // just above A6.
    EXPECT_EQ(x["dati"]["Modulo 3"]["stampa"]["area"], "$A$1:$J$8");
    EXPECT_EQ(x["dati"]["Modulo 3"]["stampa"]["righe_ripetute"], "$1:$5");
    EXPECT_EQ(x["dati"]["Modulo 3"]["blocco"], "A6");
    EXPECT_EQ(x["dati"]["Modulo 1"]["stampa"]["area"], "$A$1:$L$17");
}

TEST_F(Moduli, NumeriDiRapportoCrescentiEStabili)
{
    // The first job is asked for twice, with the other in between. If a repeated request took a
    // new number, the first job would end up with 0003.
    auto a = srv->post(std::string("/api/fai/") + ID);
    auto b = srv->post(std::string("/api/fai/") + ID2);
    auto a2 = srv->post(std::string("/api/fai/") + ID);
    ASSERT_EQ(a.stato, 200);
    ASSERT_EQ(b.stato, 200);
    ASSERT_EQ(a2.stato, 200);
    std::string const na = dati.lavoro(ID)["meta"]["numero_rapporto"];
    std::string const nb = dati.lavoro(ID2)["meta"]["numero_rapporto"];
    // Only the counter is compared, so the test does not depend on the prefix.
    EXPECT_EQ(na.substr(na.size() - 4), "0001");
    EXPECT_EQ(nb.substr(nb.size() - 4), "0002");
    // A print keeps the form fields and the number.
    ASSERT_EQ(srv->post(std::string("/api/lavori/") + ID + "/fai", { { "materiale", "Ottone" } }).stato, 200);
    ASSERT_EQ(srv->post(std::string("/api/export/") + ID, { { "cliente", "Altro" } }).stato, 200);
    Json const meta = dati.lavoro(ID)["meta"];
    EXPECT_EQ(meta["numero_rapporto"], na);
    EXPECT_EQ(meta["materiale"], "Ottone");
    EXPECT_EQ(meta["cliente"], "Altro");
    // The details are replaced as a group: the export did not send the order number, so the one
    // from the job file becomes empty.
    EXPECT_EQ(meta["commessa"], "");
    EXPECT_EQ(srv->post("/api/fai/ffffffffffffffffffffffffffffffff").stato, 404);
}

// LibreOffice prints the forms: each of a small job on one A4 landscape page.
TEST_F(Moduli, StampatiDaLibreOffice)
{
    auto r = srv->post(std::string("/api/fai/") + ID, campi_fai());
    ASSERT_EQ(r.stato, 200);
    fs::path const dir = prova::cartella_temporanea("pentrafil-fai-lo-");
    scrivi(dir / "fai.xlsx", r.corpo);
    // A profile inside the temporary folder keeps this run apart from the user's own LibreOffice,
    // whose open instance could otherwise take over the conversion.
    esegui("cd " + dir.string() + " && soffice -env:UserInstallation=file://" + (dir / "profilo").string()
        + " --headless --norestore --convert-to pdf --outdir " + dir.string() + " " + (dir / "fai.xlsx").string()
        + " >/dev/null 2>&1");
    // The command's output is thrown away, so the PDF itself is the sign that the conversion
    // worked.
    ASSERT_TRUE(fs::exists(dir / "fai.pdf")) << "LibreOffice did not print the forms";
    std::string const info = esegui("pdfinfo " + (dir / "fai.pdf").string());
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+))"))) << info;
    // Sizes are in points: an A4 page on its side is about 842 by 595. Width above height shows
    // the orientation, and the width shows the paper.
    EXPECT_GT(std::stod(m[1]), std::stod(m[2])) << "landscape";
    EXPECT_NEAR(std::stod(m[1]), 842, 2) << "A4";
    // Kept for looking at when PENTRAFIL_PAGINE names a folder.
    if (char const* cartella = std::getenv("PENTRAFIL_PAGINE"))
        fs::copy_file(dir / "fai.pdf", fs::path(cartella) / "fai.pdf", fs::copy_options::overwrite_existing);
    fs::remove_all(dir);
}

// The forms as a page printed by the real headless Chromium and filed
// beside the report's certificate: three landscape A4 pages, each with the
// running heading (drawing, customer, report number, page).
TEST_F(Moduli, CertificatoFaiStampatoDaChromium)
{
    // The page request saves the fields. The certificate request further down has no body, so it
    // depends on this one having been made first.
    auto pagina = srv->post(std::string("/api/fai/") + ID + "/stampa", campi_fai());
    ASSERT_EQ(pagina.stato, 200) << pagina.corpo;
    EXPECT_NE(pagina.corpo.find("Flangia &amp; mozzo"), std::string::npos);
    EXPECT_NE(pagina.corpo.find("data:image/svg+xml;base64,"), std::string::npos) << "the NOK dimension's chart";
    // Inline drawings are forbidden in the page; the chart must arrive as an encoded image.
    EXPECT_EQ(pagina.corpo.find("<svg"), std::string::npos) << "charts are images, nothing of them runs";
    auto r = srv->post(std::string("/api/fai/") + ID + "/certificato");
    ASSERT_EQ(r.stato, 200) << r.corpo;
    // The slash of order 123/24 becomes an underscore, since a file name cannot contain one.
    EXPECT_EQ(r.json["file"], "flangia - Torneria Alfa - Comm 123_24 - FAI.pdf");
    // Certificates are filed in a subfolder named after the customer.
    fs::path const pdf = certificati / "Torneria Alfa" / r.json["file"].get<std::string>();
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(dati.lavoro(ID)["certificato_fai"], r.json["file"]);
    // The file name contains spaces, so the path is quoted for the shell here and in the commands
    // below.
    std::string const info = esegui("pdfinfo '" + pdf.string() + "'");
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+))"))) << info;
    EXPECT_GT(std::stod(m[1]), std::stod(m[2])) << "landscape";
    std::string const numero = dati.lavoro(ID)["meta"]["numero_rapporto"];
    // The text is taken one page at a time, so a heading found on page 1 cannot stand in for one
    // missing on page 3.
    for (int p = 1; p <= 3; ++p) {
        std::string const testo
            = esegui("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" + pdf.string() + "' -");
        EXPECT_NE(testo.find("FAI " + numero), std::string::npos) << "page " << p << ": " << testo.substr(0, 300);
        EXPECT_NE(testo.find("Pagina " + std::to_string(p) + " di 3"), std::string::npos) << "page " << p;
    }
    fs::path const dir = prova::build() / "rapporti_pdf" / "fai";
    // Small pictures of the pages stay in the build folder to be looked at. The folder is emptied
    // first so that no page of an earlier run remains.
    fs::remove_all(dir);
    fs::create_directories(dir);
    esegui("pdftoppm -r 60 -png '" + pdf.string() + "' " + (dir / "pagina").string());
    // Issued again: the same file is replaced.
    auto di_nuovo = srv->post(std::string("/api/fai/") + ID + "/certificato");
    EXPECT_EQ(di_nuovo.json["file"], r.json["file"]);
}

// The report as a customer reads it: its number and revision, the heading
// of every page, the drawing's identity, the inspection date of the last
// measurement, the general tolerance of free dimensions on request, the
// charts of NOK dimensions, and the workbook's print set-up.
TEST_F(Moduli, RapportoComeDocumento)
{
    Json l = lavoro(ID2);
    l["norma_generale"] = "ISO2768-m";
    // A dimension whose tolerance comes from the general standard: 30 ±0.2, with limits 29.8 and
    // 30.2. Its value of 30.1 passes, so the chart still comes from b1 alone.
    l["quote"].push_back({ { "id", "d1" }, { "tipo", "Lineare" }, { "nominale", 30 }, { "tol_inf", -0.2 },
        { "tol_sup", 0.2 }, { "tol_origine", "ISO 2768-m" }, { "misure", { { "1", valore("30.1") } } } });
    // The job file is changed with the server stopped, and a new one starts over it. The options
    // are built again, so the time zone must be set again too.
    srv->ferma();
    dati.scrivi_lavoro(l);
    prova::Opzioni o = dati.opzioni();
    o.ambiente["TZ"] = "UTC";
    srv.emplace(o);
    // The drawing's identity is saved through the form fields and the rest through the print, so
    // the report has to put both together.
    Json const identita = { { "numero_disegno", "DIS-0042" }, { "revisione", "C" }, { "nome_parte", "Flangia" },
        { "materiale", "AISI 304" } };
    Json const dettagli
        = { { "cliente", "Torneria Alfa" }, { "commessa", "123/24" }, { "codice", "FL-1" }, { "versione", "v2" } };

    // Option off: a free dimension shows no tolerance, as always.
    ASSERT_EQ(srv->post(std::string("/api/lavori/") + ID2 + "/fai", identita).stato, 200);
    auto senza = srv->post(std::string("/api/stampa/") + ID2, dettagli);
    ASSERT_EQ(senza.stato, 200) << senza.corpo;
    // The option was not sent at all, which must count as off.
    EXPECT_EQ(senza.corpo.find("ISO 2768-m ±0,2"), std::string::npos);
    std::string const numero = dati.lavoro(ID2)["meta"]["numero_rapporto"];
    EXPECT_FALSE(numero.empty()) << "numbered at the first print";

    // The same fields are sent again with the option added, so the option is the only difference
    // between the two prints.
    Json con = identita;
    con["tolleranza_libere"] = true;
    ASSERT_EQ(srv->post(std::string("/api/lavori/") + ID2 + "/fai", con).stato, 200);
    auto r = srv->post(std::string("/api/stampa/") + ID2, dettagli);
    ASSERT_EQ(r.stato, 200);
    // Each text proves one source: the number given at the first print, the saved identity, the
    // general tolerance with its limits worked out from 30, the latest measuring time, and the
    // chart for 20.03.
    for (std::string const& atteso : { "Rapporto N° " + numero, std::string("DIS-0042 · rev. C"),
             std::string("AISI 304"), std::string("ISO 2768-m ±0,2"), std::string("29,8 / 30,2"),
             std::string("07/03/2025"), std::string("data:image/svg+xml;base64,") })
        EXPECT_NE(r.corpo.find(atteso), std::string::npos) << atteso;
    // Printing alone makes no revision, even after two prints.
    EXPECT_EQ(r.corpo.find("Rev. 1"), std::string::npos);
    EXPECT_EQ(dati.lavoro(ID2)["meta"]["numero_rapporto"], numero) << "the number stays";
    auto bianco = srv->post(std::string("/api/stampa/") + ID2, { { "in_bianco", true } });
    EXPECT_EQ(bianco.corpo.find("Rapporto N°"), std::string::npos) << "a blank form has no number";

    // Two certificates: the second is revision 1, every page has the heading.
    ASSERT_EQ(srv->post(std::string("/api/stampa/") + ID2, dettagli).stato, 200);
    auto c1 = srv->post(std::string("/api/certificato/") + ID2);
    ASSERT_EQ(c1.stato, 200) << c1.corpo;
    auto c2 = srv->post(std::string("/api/certificato/") + ID2);
    ASSERT_EQ(c2.stato, 200) << c2.corpo;
    // The name does not change with the revision, so the file opened below is the one from the
    // second certificate.
    EXPECT_EQ(c2.json["file"], c1.json["file"]);
    fs::path const pdf = certificati / "Torneria Alfa" / c2.json["file"].get<std::string>();
    std::string const info = esegui("pdfinfo '" + pdf.string() + "'");
    std::smatch m;
    // The page count is read and not fixed, since the report's length depends on its content. It
    // is then used to check the total printed on each page.
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) << info;
    int const pagine = std::stoi(m[1]);
    EXPECT_GE(pagine, 1);
    for (int p = 1; p <= pagine; ++p) {
        std::string const testo
            = esegui("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" + pdf.string() + "' -");
        // The first certificate carries no revision check here; the second must show Rev. 1 next
        // to an unchanged report number.
        EXPECT_NE(testo.find("Rapporto " + numero + " Rev. 1"), std::string::npos)
            << "page " << p << testo.substr(0, 400);
        EXPECT_NE(testo.find("Torneria Alfa"), std::string::npos) << "page " << p;
        EXPECT_NE(testo.find("Pagina " + std::to_string(p) + " di " + std::to_string(pagine)), std::string::npos)
            << "page " << p;
    }
    fs::path const dir = prova::build() / "rapporti_pdf" / "documento";
    fs::remove_all(dir);
    fs::create_directories(dir);
    esegui("pdftoppm -r 60 -png '" + pdf.string() + "' " + (dir / "pagina").string());

    // The workbook prints as one document.
    auto x = srv->post(std::string("/api/export/") + ID2, dettagli);
    ASSERT_EQ(x.stato, 200);
    Json const w = leggi_moduli(x.corpo);
    auto const& s = w["dati"]["Report"]["stampa"];
    EXPECT_EQ(s["orientamento"], "landscape");
    EXPECT_EQ(s["carta"], 9);
    EXPECT_EQ(s["adatta"], true);
    EXPECT_EQ(s["larghezza_pagine"], 1);
    EXPECT_EQ(s["altezza_pagine"], 0);
    // Only the table's heading row repeats, not the ten rows above it.
    EXPECT_EQ(s["righe_ripetute"], "$11:$11") << "the header row, under the company's";
    EXPECT_EQ(s["testata_sx"], "Officina Beta && C.");
    EXPECT_EQ(s["testata"], "flangia.pdf");
    // Here the order number keeps its slash, unlike in the certificate's file name.
    EXPECT_EQ(s["testata_dx"], "Torneria Alfa · Comm. 123/24 - &P / &N");
}

} // namespace
