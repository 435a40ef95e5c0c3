// Statistics, trend over batches and the characteristics export through the
// real server. The figures are checked against an independent computation
// (Python's statistics module, test/server/statistiche_attese.py); the CSV
// is read back by Python's csv reader and opened by LibreOffice Calc.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/server/disegni_prova.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

// Job records are built as JSON, written into a temporary data directory and served by a real
// server started on it; the HTTP answers are then compared with expected figures, rows or zones.
// Two tests upload a real drawing first, and one of these then rewrites the stored record between
// server runs. The small builders supply dimensions and piece entries, to which the tests add ids
// and measures. CSV answers are turned into rows by an outside reader, so quoting and encoding are
// tested too. Data directories are made per test or per case, which lets this one job id be
// reused.
constexpr char const* ID = "0123456789abcdef0123456789abcdef";

// Entry of one piece as stored in a job: the reading stays text, so a decimal comma or a
// non-number can be passed as typed. The null manual outcome leaves the judgement to the reading
// and the limits.
Json valore(char const* v)
{
    return { { "rilevato", v }, { "esito_manuale", nullptr } };
}

// One dimension of the table: its record, the entries of its pieces, and
// what the test itself reads from them: the values that count and the
// limits they are judged against.
struct Caso {
    // Used only in failure messages, to tell which row of the table went wrong.
    char const* nome;
    Json quota;
    // Position p here becomes piece p + 1 in the stored record, so an entry without a number still
    // takes up a piece number.
    std::vector<Json> misure;
    // Written by hand rather than parsed from the entries, so a mistake in the server's reading of
    // numbers shows up as a difference.
    std::vector<double> valori;
    // Null on either side means there is no limit on that side, both for the Python computation
    // and in the server's answer.
    Json inf;
    Json sup;
};

// A dimension without id or measures; callers must add the id, and add measures where the case
// needs them. The tolerances are offsets from the nominal, not limits: 20 with -0.1 and 0.1 is
// judged between 19.9 and 20.1.
Json quota(char const* tipo, Json nominale, Json tinf, Json tsup)
{
    return { { "tipo", tipo }, { "nominale", nominale }, { "tol_inf", tinf }, { "tol_sup", tsup } };
}

// The order matters: the test below reaches "mancanti" by its index 7 and "fuori_tolleranza" as
// the last row, so a new row must go between those two or the indexes must follow. "solo_tol_sup"
// fixes the rule for one missing tolerance: nominal 20 with only +0.2 gives limits 20.0 and 20.2,
// the missing side counting as zero. With both missing, as in "senza_tolleranza", there are no
// limits.
std::vector<Caso> casi()
{
    // Judged by hand and without a reading: it is a valid outcome for the piece but adds nothing
    // to the statistics. In "mancanti" it is one of three entries out of eight that leave no
    // number, so n is 5.
    Json const manuale_ok = { { "rilevato", "" }, { "esito_manuale", "OK" } };
    return {
        { "un_pezzo", quota("Lineare", 20, -0.1, 0.1), { valore("20,05") }, { 20.05 }, 19.9, 20.1 },
        { "nessun_valore", quota("Lineare", 20, -0.1, 0.1), {}, {}, 19.9, 20.1 },
        { "uguali", quota("Lineare", 20, -0.1, 0.1), std::vector<Json>(6, valore("20.02")),
            std::vector<double>(6, 20.02), 19.9, 20.1 },
        { "quattro_valori", quota("Lineare", 20, -0.1, 0.1),
            { valore("19.98"), valore("20.01"), valore("20.03"), valore("19.99") }, { 19.98, 20.01, 20.03, 19.99 },
            19.9, 20.1 },
        { "cinque_bilaterale", quota("Diametro", 20, 0.0, 0.021),
            { valore("20.004"), valore("20,011"), valore("20.017"), valore("20.008"), valore("20.019") },
            { 20.004, 20.011, 20.017, 20.008, 20.019 }, 20.0, 20.021 },
        { "unilaterale_rugosita", quota("Rugosità", nullptr, nullptr, 3.2),
            { valore("1.6"), valore("1.8"), valore("2.0"), valore("1.7"), valore("1.9"), valore("2.2") },
            { 1.6, 1.8, 2.0, 1.7, 1.9, 2.2 }, nullptr, 3.2 },
        { "solo_tol_sup", quota("Lineare", 20, nullptr, 0.2),
            { valore("20.05"), valore("20.1"), valore("20.12"), valore("20.08"), valore("20.15") },
            { 20.05, 20.1, 20.12, 20.08, 20.15 }, 20.0, 20.2 },
        { "mancanti", quota("Lineare", 50, -0.3, 0.3),
            { valore("50.1"), valore(""), manuale_ok, valore("mm 3"), valore("49,9"), valore("50.0"), valore("50.2"),
                valore("49.8") },
            { 50.1, 49.9, 50.0, 50.2, 49.8 }, 49.7, 50.3 },
        { "senza_tolleranza", quota("Lineare", 12.5, nullptr, nullptr),
            { valore("12.4"), valore("12.5"), valore("12.6"), valore("12.45"), valore("12.55") },
            { 12.4, 12.5, 12.6, 12.45, 12.55 }, nullptr, nullptr },
        { "fuori_tolleranza", quota("Lineare", 8, -0.05, 0.05),
            { valore("8.01"), valore("8.06"), valore("7.98"), valore("8.0"), valore("8.02"), valore("7.99") },
            { 8.01, 8.06, 7.98, 8.0, 8.02, 7.99 }, 7.95, 8.05 },
    };
}

// Compares one figure of the answer with the expected one, null included. The name passed last
// goes into the message, since the same line serves every figure of every case.
void vicino(Json const& avuto, Json const& atteso, std::string const& dove)
{
    // A figure that cannot be computed must come back as null; a zero or a missing-value number in
    // its place fails here.
    if (atteso.is_null()) {
        EXPECT_TRUE(avuto.is_null()) << dove << ": " << avuto;
        return;
    }
    // A fatal assertion leaves this function only, so the caller goes on to the next figure; it
    // also keeps the conversion below from running on a non-number.
    ASSERT_TRUE(avuto.is_number()) << dove << ": " << avuto;
    double const a = avuto.get<double>(), e = atteso.get<double>();
    // The margin is relative above 1 and absolute below it: about 2e-8 for an expected 20.05, and
    // 1e-9 for a deviation of 0.03. Two sound ways of summing may differ in the last digits, so
    // exact equality would be too strict.
    EXPECT_LE(std::fabs(a - e), 1e-9 * std::max(1.0, std::fabs(e))) << dove << ": " << a << " vs " << e;
}

// All cases go into one job, one dimension per case, so a single request returns every figure. The
// same cases go to the Python script as numbers and limits, and the two answers are matched by
// position.
TEST(Statistiche, ControUnCalcoloIndipendente)
{
    auto const tabella = casi();
    // The job needs as many pieces as its longest case, which is the eight entries of "mancanti";
    // the shorter cases simply have no entry for the later pieces.
    int n_pezzi = 1;
    Json quote = Json::array();
    Json richiesta = Json::array();
    for (std::size_t i = 0; i < tabella.size(); ++i) {
        auto const& c = tabella[i];
        Json q = c.quota;
        q["id"] = "q" + std::to_string(i);
        // Set even when there are no entries, so "nessun_valore" is stored with an empty object
        // rather than a null.
        q["misure"] = Json::object();
        for (std::size_t p = 0; p < c.misure.size(); ++p)
            q["misure"][std::to_string(p + 1)] = c.misure[p];
        n_pezzi = std::max<int>(n_pezzi, static_cast<int>(c.misure.size()));
        quote.push_back(q);
        // Python receives numbers and limits already worked out, never the raw texts or the
        // tolerances; deriving those is left to the server and checked through n and the limits.
        richiesta.push_back({ { "valori", c.valori }, { "inf", c.inf }, { "sup", c.sup } });
    }
    prova::DatiDiProva dati("pentrafil-statistiche-");
    dati.scrivi_lavoro(prova::lavoro_di_prova(ID, n_pezzi, quote));
    fs::path const dir = prova::cartella_temporanea("pentrafil-stat-py-");
    prova::scrivi(dir / "casi.json", richiesta.dump());
    // Parsing without exceptions yields a discarded value if the script fails or prints something
    // else; the array check below then reports it as a plain test failure.
    Json const attesi = Json::parse(
        prova::esegui("/usr/bin/python3 " + (prova::sorgenti() / "test/server/statistiche_attese.py").string() + " < "
            + (dir / "casi.json").string()),
        nullptr, false);
    // Removed before the assertion, which would leave the test early and the directory behind.
    fs::remove_all(dir);
    ASSERT_TRUE(attesi.is_array() && attesi.size() == tabella.size()) << attesi;

    prova::ServerDiProva srv(dati.opzioni());
    // The query parameter asks for the single readings too, needed for the chart checks further
    // down.
    auto r = srv.get(std::string("/api/lavori/") + ID + "/statistiche?valori=1");
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_FALSE(srv.get(std::string("/api/lavori/") + ID + "/statistiche").json["quote"][0].contains("valori"))
        << "the values per piece only when asked";
    auto const& avute = r.json["quote"];
    ASSERT_EQ(avute.size(), tabella.size());
    // Position i is the same case in the table, in the Python answer and in the server's list; the
    // check on the id "q" + i confirms that the server kept the order.
    for (std::size_t i = 0; i < tabella.size(); ++i) {
        std::string const nome = tabella[i].nome;
        auto const& a = avute[i];
        EXPECT_EQ(a["qid"], "q" + std::to_string(i)) << nome;
        EXPECT_EQ(a["n"], attesi[i]["n"]) << nome;
        for (auto const* k : { "media", "minimo", "massimo", "escursione", "dev_std", "cp", "cpk" })
            vicino(a[k], attesi[i][k], nome + "." + k);
        vicino(a["limite_inf"], tabella[i].inf, nome + ".limite_inf");
        vicino(a["limite_sup"], tabella[i].sup, nome + ".limite_sup");
        EXPECT_EQ(a["valori"].size(), tabella[i].valori.size()) << nome;
    }
    // The chart's points: piece numbers as stored, NOK marked by the rules.
    auto const& fuori = avute[tabella.size() - 1]["valori"];
    // 8.06 lies above the upper limit 8.05, so this point is marked and the whole dimension with
    // it; its neighbour 8.01 is within limits and is not.
    EXPECT_EQ(fuori[1], Json({ { "pezzo", 2 }, { "valore", 8.06 }, { "nok", true } }));
    EXPECT_EQ(fuori[0]["nok"], false);
    EXPECT_EQ(avute[tabella.size() - 1]["nok"], true);
    auto const& mancanti = avute[7]["valori"];
    // Pieces 2, 3 and 4 hold an empty text, a manual outcome and "mm 3", so the second point is
    // the 49,9 of piece 5.
    EXPECT_EQ(mancanti[1]["pezzo"], 5) << "pieces without a number are skipped, the others keep their numbers";

    EXPECT_EQ(srv.get("/api/lavori/ffffffffffffffffffffffffffffffff/statistiche").stato, 404);
}

// ------------------------------------------------------------------ trend

TEST(Andamento, LottiDelloStessoDisegnoInOrdineDiTempo)
{
    // Seven jobs share one data directory: three uploads of one drawing, two near misses and two
    // from a library entry. Each query must pick out its own group and nothing else.
    prova::DatiDiProva dati("pentrafil-andamento-");
    // Two dimensions per job: the first carries the two readings given, which identify the job in
    // the result, and the second has an upper limit only.
    auto q = [](char const* v1, char const* v2) {
        Json a = quota("Lineare", 20, -0.1, 0.1);
        a["id"] = "a1";
        a["misure"] = { { "1", valore(v1) }, { "2", valore(v2) } };
        Json b = quota("Rugosità", nullptr, nullptr, 3.2);
        b["id"] = "b1";
        b["misure"] = { { "1", valore("1.6") } };
        return Json::array({ a, b });
    };
    Json const byte = { { "byte_disegno", 12345 } };
    // Ids out of time order, so that the order seen is the time's.
    std::string const primo = "00000000000000000000000000000003", secondo = "00000000000000000000000000000001",
                      terzo = "00000000000000000000000000000002";
    // Copies of the same base, so the three jobs agree on the file size and differ only in
    // creation time, id and readings.
    Json e1 = byte, e2 = byte, e3 = byte;
    e1["creato"] = 100.0;
    e2["creato"] = 200.0;
    e3["creato"] = 300.0;
    dati.scrivi_lavoro(prova::lavoro_di_prova(primo, 2, q("20.01", "20.02"), e1));
    dati.scrivi_lavoro(prova::lavoro_di_prova(secondo, 2, q("20.04", "20.05"), e2));
    dati.scrivi_lavoro(prova::lavoro_di_prova(terzo, 2, q("20.08", "20.11"), e3));
    // Same name, another file; another name, same size: not the same drawing.
    Json altro_file = { { "byte_disegno", 999 }, { "creato", 150.0 } };
    // Its time, 150, falls between the first and second batch, and its readings of 1 are far from
    // the others, so a wrong match would show up in the middle of both the ids and the values.
    dati.scrivi_lavoro(prova::lavoro_di_prova("00000000000000000000000000000004", 2, q("1", "1"), altro_file));
    Json altro_nome = prova::lavoro_di_prova("00000000000000000000000000000005", 2, q("1", "1"), byte);
    altro_nome["nome"] = "albero.pdf";
    dati.scrivi_lavoro(altro_nome);
    // Two jobs loaded from one library entry, whatever their names; their
    // image is of another size, so the name alone does not join them to the
    // uploads.
    Json l1 = { { "disegno_libreria", "abcabc" }, { "creato", 10.0 }, { "width", 50 } };
    Json l2 = { { "disegno_libreria", "abcabc" }, { "creato", 20.0 }, { "width", 50 } };
    Json lib1 = prova::lavoro_di_prova("00000000000000000000000000000006", 2, q("19.9", "19.95"), l1);
    Json lib2 = prova::lavoro_di_prova("00000000000000000000000000000007", 2, q("19.97", "19.99"), l2);
    lib2["nome"] = "copia.pdf";
    dati.scrivi_lavoro(lib1);
    dati.scrivi_lavoro(lib2);
    prova::ServerDiProva srv(dati.opzioni());

    // The query may be a job's id, standing for the drawing of that job, or the id of a library
    // entry.
    struct Attesa {
        std::string disegno;
        std::vector<std::string> lavori;
        std::vector<double> valori_pallone_1;
    };
    // The first query names the batch in the middle of the series, so both earlier and later jobs
    // have to be found. The last two must agree: the library group is the same whether reached
    // from one of its jobs or from the entry itself.
    Attesa const attese[] = {
        { secondo, { primo, secondo, terzo }, { 20.01, 20.02, 20.04, 20.05, 20.08, 20.11 } },
        { "00000000000000000000000000000006",
            { "00000000000000000000000000000006", "00000000000000000000000000000007" }, { 19.9, 19.95, 19.97, 19.99 } },
        { "abcabc", { "00000000000000000000000000000006", "00000000000000000000000000000007" },
            { 19.9, 19.95, 19.97, 19.99 } },
    };
    for (auto const& a : attese) {
        auto r = srv.get("/api/andamento?disegno=" + a.disegno);
        ASSERT_EQ(r.stato, 200) << r.corpo;
        std::vector<std::string> ids;
        for (auto const& l : r.json["lavori"])
            ids.push_back(l["id"]);
        // Sorting by id would give the second, third and first batch; only sorting by creation
        // time gives this list.
        EXPECT_EQ(ids, a.lavori) << a.disegno;
        auto const& c = r.json["caratteristiche"];
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(c[0]["pallone"], 1);
        EXPECT_EQ(c[0]["limite_inf"], 19.9);
        EXPECT_EQ(c[1]["limite_inf"], nullptr);
        EXPECT_EQ(c[1]["limite_sup"], 3.2);
        // Readings of all batches in one run: batch by batch, and by piece within a batch, as
        // 20.01 and 20.02 of the first, then 20.04 and 20.05 of the second.
        std::vector<double> valori;
        for (auto const& v : c[0]["punti"]["valore"])
            valori.push_back(v);
        // The points are parallel arrays, so each value needs a batch entry at the same index.
        EXPECT_EQ(c[0]["punti"]["lotto"].size(), valori.size());
        EXPECT_EQ(valori, a.valori_pallone_1) << a.disegno;
    }
    // An id of acceptable form that matches nothing is not found; one with path characters, or
    // none at all, is a bad request.
    EXPECT_EQ(srv.get("/api/andamento?disegno=ffff").stato, 404);
    EXPECT_EQ(srv.get("/api/andamento?disegno=../x").stato, 400);
    EXPECT_EQ(srv.get("/api/andamento").stato, 400);
}

// ------------------------------------------------------------------ CSV

Json righe_csv(std::string const& csv)
{
    fs::path const dir = prova::cartella_temporanea("pentrafil-csv-");
    prova::scrivi(dir / "c.csv", csv);
    std::string const out = prova::esegui("/usr/bin/python3 -c 'import csv,json,sys; "
                                          "print(json.dumps(list(csv.reader(open(sys.argv[1], encoding=\"utf-8-sig\", "
                                          "newline=\"\"), delimiter=\";\"))))' "
        + (dir / "c.csv").string());
    fs::remove_all(dir);
    return Json::parse(out, nullptr, false);
}

// Four dimensions over two pieces, chosen so that the export meets a decimal point and a decimal
// comma, a reading out of tolerance, a manual outcome without reading, pieces never measured, a
// one-sided limit and a tolerance wholly below the nominal. Both export tests use it.
Json lavoro_csv()
{
    Json a = quota("Lineare", 20, -0.1, 0.1);
    a["id"] = "a1";
    // A zone stored without a zoned frame under it is not a zone.
    a["zona_griglia"] = "B3";
    // The semicolon in the user's name is also the separator of the file, so the name survives
    // only if the field is quoted.
    a["misure"] = { { "1", { { "rilevato", "20.05" }, { "esito_manuale", nullptr }, { "da", "Anna; B." } } },
        { "2", valore("20,2") } };
    Json b = quota("Diametro", 20, 0.0, 0.021);
    b["id"] = "b1";
    b["tol_origine"] = "ISO 286 H7";
    b["misure"] = { { "2", { { "rilevato", "" }, { "esito_manuale", "OK" } } } };
    Json c = quota("Rugosità", nullptr, nullptr, 3.2);
    c["id"] = "c1";
    c["testo_originale"] = "Ra 3.2";
    // Both tolerances are negative: the limits are 12.3 and 12.45, so the nominal itself is out
    // and the reading 12.4 is in.
    Json d = quota("Lineare", 12.5, -0.2, -0.05);
    d["id"] = "d1";
    d["misure"] = { { "1", valore("12.4") } };
    Json l = prova::lavoro_di_prova(ID, 2, Json::array({ a, b, c, d }));
    // Measuring times sit beside the dimensions, keyed by dimension id and then by piece, in
    // seconds since the epoch. This one is 5 March 2025, 12:00 UTC; the other readings have none,
    // and their time column stays empty.
    l["ore_misure"] = { { "a1", { { "1", 1741176000.0 } } } };
    return l;
}

TEST(Caratteristiche, UnaRigaPerQuotaEPezzo)
{
    prova::DatiDiProva dati("pentrafil-csv-");
    dati.scrivi_lavoro(lavoro_csv());
    prova::Opzioni o = dati.opzioni();
    // The export writes local time, so without a fixed zone the expected 12:00 would depend on the
    // machine.
    o.ambiente["TZ"] = "UTC";
    prova::ServerDiProva srv(o);
    auto r = srv.get(std::string("/api/caratteristiche/") + ID + ".csv");
    ASSERT_EQ(r.stato, 200) << r.corpo;
    // Checked on the raw bytes, because the Python reader accepts the file with or without the
    // mark.
    EXPECT_EQ(r.corpo.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(r.intestazioni.find("Content-Type")->second, "text/csv; charset=utf-8");
    EXPECT_NE(
        r.intestazioni.find("Content-Disposition")->second.find("flangia_caratteristiche.csv"), std::string::npos);
    Json const righe = righe_csv(r.corpo);
    // Header plus four dimensions times two pieces, nine rows, with unmeasured pieces included.
    // Limits carry the decimals of the tolerance: 0.021 gives "20,000" and "20,021", while -0.05
    // gives "12,30" and "12,45". Readings keep their own digits and only change to a comma. 20,2
    // exceeds 20,1 and is NOK; the manual OK stands without a reading.
    Json const attese = Json::array({
        { "pallone", "zona", "tipo", "requisito", "minimo", "massimo", "pezzo", "valore", "esito", "utente", "ora" },
        { "1", "", "lineare", "20 ±0,1", "19,9", "20,1", "1", "20,05", "OK", "Anna; B.", "05/03/2025 12:00" },
        { "1", "", "lineare", "20 ±0,1", "19,9", "20,1", "2", "20,2", "NOK", "", "" },
        { "2", "", "diametro", "Ø20 +0,021 / 0", "20,000", "20,021", "1", "", "", "", "" },
        { "2", "", "diametro", "Ø20 +0,021 / 0", "20,000", "20,021", "2", "", "OK", "", "" },
        { "3", "", "rugosità", "Ra 3,2", "", "3,2", "1", "", "", "", "" },
        { "3", "", "rugosità", "Ra 3,2", "", "3,2", "2", "", "", "", "" },
        { "4", "", "lineare", "12,5 −0,05 / −0,2", "12,30", "12,45", "1", "12,4", "OK", "", "" },
        { "4", "", "lineare", "12,5 −0,05 / −0,2", "12,30", "12,45", "2", "", "", "", "" },
    });
    EXPECT_EQ(righe, attese);
    EXPECT_EQ(srv.get("/api/caratteristiche/ffffffffffffffffffffffffffffffff.csv").stato, 404);
    // The extension is part of the route, so the bare id finds nothing.
    EXPECT_EQ(srv.get(std::string("/api/caratteristiche/") + ID).stato, 404);
    EXPECT_EQ(srv.get("/api/caratteristiche/..%2F..%2Fx.csv").stato, 404);
}

// LibreOffice Calc opens the file as an Italian user would (separator ";",
// Italian locale): the columns as written, limits and values as numbers.
TEST(Caratteristiche, ApertoDaLibreOffice)
{
    prova::DatiDiProva dati("pentrafil-csv-lo-");
    dati.scrivi_lavoro(lavoro_csv());
    prova::ServerDiProva srv(dati.opzioni());
    auto r = srv.get(std::string("/api/caratteristiche/") + ID + ".csv");
    ASSERT_EQ(r.stato, 200);
    fs::path const dir = prova::cartella_temporanea("pentrafil-csv-lo-");
    prova::scrivi(dir / "c.csv", r.corpo);
    // A user profile inside the temporary directory keeps the conversion apart from the settings
    // and any running instance of the user, and goes away with the directory.
    std::string const profilo = "file://" + (dir / "profilo").string();
    // 59 = ";", 34 = '"', 76 = UTF-8, 1 = first line, language 1040 = Italian.
    prova::esegui("cd " + dir.string() + " && soffice -env:UserInstallation=" + profilo
        + " --headless --norestore --infilter='CSV:59,34,76,1,,1040' --convert-to xlsx --outdir " + dir.string() + " "
        + (dir / "c.csv").string() + " >/dev/null 2>&1");
    ASSERT_TRUE(fs::exists(dir / "c.xlsx")) << "LibreOffice did not open the CSV";
    std::string const out
        = prova::esegui("/usr/bin/python3 -c 'import json,openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1])."
                        "active; print(json.dumps([[c.value for c in r] for r in ws.iter_rows()], "
                        "default=str))' "
            + (dir / "c.xlsx").string());
    fs::remove_all(dir);
    Json const celle = Json::parse(out, nullptr, false);
    ASSERT_TRUE(celle.is_array()) << out;
    ASSERT_EQ(celle.size(), 9u);
    EXPECT_EQ(celle[0].size(), 11u);
    EXPECT_EQ(celle[0][3], "requisito");
    // The requirement must stay text although it begins with a number.
    EXPECT_EQ(celle[1][3], "20 ±0,1");
    EXPECT_EQ(celle[1][4], 19.9) << "limits are numbers for the spreadsheet";
    EXPECT_EQ(celle[1][7], 20.05);
    // Row 7 is the first piece of the fourth dimension, after the header and three pairs of rows;
    // its "12,30" must arrive as the number 12.3.
    EXPECT_EQ(celle[7][4], 12.3);
    EXPECT_EQ(celle[1][0], 1);
}

// A job of two sheets whose second sheet alone has a zoned frame: the
// zone names its sheet; the first sheet has none.
TEST(Zone, SuPiuFogli)
{
    // The sheets are stacked in one image: 700 + 63 + 700 = 1463, so the second begins at y = 763.
    // Stored positions are fractions of this whole image, not of a sheet.
    double const W = 1000, H = 1463; // two sheets of 700 px, a 63 px gap
    // Takes the centre in pixels of the second sheet and stores the top left corner as fractions:
    // "1" at (200, 10) becomes x 195 / 1000 and y (763 + 10 - 5) / 1463.
    auto parola = [&](char const* t, double x, double y) {
        // A 10 px label centred at (x, y) of the second sheet.
        return Json { { "testo", t }, { "x_rel", (x - 5) / W }, { "y_rel", (763 + y - 5) / H }, { "w_rel", 10 / W },
            { "h_rel", 10 / H }, { "angolo", 0 }, { "foglio", 2 } };
    };
    // Columns 1 to 3 lie along the top edge and rows A and B down the left. The "7" in the middle
    // of the sheet is a plain number of the drawing and must not be taken for a column.
    Json parole = Json::array({ parola("1", 200, 10), parola("2", 500, 10), parola("3", 800, 10), parola("A", 10, 200),
        parola("B", 10, 500), parola("7", 500, 350) });
    auto ancora = [&](double x, double y) {
        Json q = quota("Lineare", 10, -0.1, 0.1);
        q["x_rel"] = x / W;
        q["y_rel"] = y / H;
        q["a_x_rel"] = x / W;
        q["a_y_rel"] = y / H;
        return q;
    };
    // One anchor on the first sheet, two on the second. At (700, 600) the nearest labels are 3 at
    // x = 800 and B at y = 500, hence B3; at (150, 100) they are 1 and A, hence A1.
    Json quote = Json::array({ ancora(300, 300), ancora(700, 763 + 600), ancora(150, 763 + 100) });
    for (std::size_t i = 0; i < quote.size(); ++i)
        quote[i]["id"] = "q" + std::to_string(i);
    Json l = prova::lavoro_di_prova(ID, 1, quote);
    l["width"] = W;
    l["height"] = H;
    l["fogli"]
        = Json::array({ { { "y", 0 }, { "w", 1000 }, { "h", 700 } }, { { "y", 763 }, { "w", 1000 }, { "h", 700 } } });
    prova::DatiDiProva dati("pentrafil-zone-fogli-");
    dati.scrivi_lavoro(l);
    // The words of the drawing are stored apart from the job, in a file named after its id; the
    // frame labels are found from there.
    prova::scrivi(dati.instance() / "testi" / (std::string(ID) + ".json"), Json({ { "parole", parole } }).dump());
    prova::ServerDiProva srv(dati.opzioni());
    Json const righe = righe_csv(srv.get(std::string("/api/caratteristiche/") + ID + ".csv").corpo);
    ASSERT_EQ(righe.size(), 4u);
    EXPECT_EQ(righe[1][1], "");
    EXPECT_EQ(righe[2][1], "F2 B3");
    EXPECT_EQ(righe[3][1], "F2 A1");
}

// ------------------------------------------------------------ title block

// The drawing's identity proposed from the title block of real drawings.
TEST(Cartiglio, IdentitaDelDisegno)
{
    // Hides the outer type of the same name inside this test.
    struct Caso {
        char const* disegno;
        Json atteso;
    };
    Caso const casi[] = {
        { "ender3_piastra_y_a4.pdf",
            { { "numero_disegno", "Y plate" }, { "revisione", "A" }, { "nome_parte", "" }, { "materiale", "6061" } } },
    };
    for (auto const& c : casi) {
        // A fresh data directory and server for each drawing, so the identity can come only from
        // the file just uploaded.
        prova::DatiDiProva dati("pentrafil-cartiglio-");
        prova::ServerDiProva srv(dati.opzioni());
        auto r = prova_disegni::carica(srv, c.disegno, prova::leggi(prova::disegni() / c.disegno), "[1]");
        ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 300);
        std::string const id = r.json["id"];
        auto t = srv.get("/api/lavori/" + id + "/cartiglio");
        ASSERT_EQ(t.stato, 200) << t.corpo;
        EXPECT_EQ(t.json, c.atteso) << c.disegno;
    }
    prova::ServerDiProva srv;
    EXPECT_EQ(srv.get("/api/lavori/ffffffffffffffffffffffffffffffff/cartiglio").stato, 404);
}

// ------------------------------------------------------------------ zones

// A real vector drawing with a zoned frame (1 to 4 along the top, b and a
// along the left) and one without: the zone of every dimension at its
// balloon's anchor, in the characteristics export.
TEST(Zone, DallaCorniceDelDisegno)
{
    // Anchors and expected zones are matched by index, so the two lists must have the same length.
    // Anchors are fractions of the image.
    struct Caso {
        char const* disegno;
        std::vector<std::pair<double, double>> ancore;
        std::vector<std::string> zone;
    };
    // In this frame B is above A, the reverse of the two-sheet test: y = 0.3 falls in B and y =
    // 0.8 in A. The letters must therefore be read from the drawing, not counted from the top.
    Caso const casi[] = {
        { "ender3_piastra_y_a4.pdf", { { 0.3, 0.3 }, { 0.7, 0.8 }, { 0.9, 0.2 }, { 0.1, 0.9 } },
            { "B1", "A3", "B4", "A1" } },
        { "odri_puleggia_gdt_a4.pdf", { { 0.3, 0.3 }, { 0.7, 0.8 } }, { "", "" } },
    };
    for (auto const& c : casi) {
        prova::DatiDiProva dati("pentrafil-zone-");
        std::string id;
        Json record;
        {
            prova::ServerDiProva srv(dati.opzioni());
            auto r = prova_disegni::carica(srv, c.disegno, prova::leggi(prova::disegni() / c.disegno), "[1]");
            ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 300);
            id = r.json["id"];
            record = dati.lavoro(id);
        }
        Json quote = Json::array();
        for (std::size_t i = 0; i < c.ancore.size(); ++i) {
            Json q = quota("Lineare", 10, -0.1, 0.1);
            q["id"] = "q" + std::to_string(i);
            q["x_rel"] = c.ancore[i].first;
            q["y_rel"] = c.ancore[i].second;
            // The b_ point is set a little away from the a_ point, as the two are separate
            // positions; the zone is expected from the a_ one.
            q["b_x_rel"] = c.ancore[i].first + 0.02;
            q["b_y_rel"] = c.ancore[i].second + 0.02;
            q["a_x_rel"] = c.ancore[i].first;
            q["a_y_rel"] = c.ancore[i].second;
            q["palloni_v"] = 4;
            quote.push_back(q);
        }
        // One without a position has no zone.
        Json senza = quota("Lineare", 5, -0.1, 0.1);
        senza["id"] = "qx";
        quote.push_back(senza);
        record["quote"] = quote;
        prova::scrivi(dati.percorso_lavoro(id), record.dump());
        prova::ServerDiProva srv(dati.opzioni());
        Json const righe = righe_csv(srv.get("/api/caratteristiche/" + id + ".csv").corpo);
        // Header, one row per anchor for the single piece, and the dimension without a position,
        // which comes last.
        ASSERT_EQ(righe.size(), c.ancore.size() + 2) << c.disegno;
        for (std::size_t i = 0; i < c.ancore.size(); ++i)
            EXPECT_EQ(righe[i + 1][1], c.zone[i]) << c.disegno << " " << i;
        EXPECT_EQ(righe.back()[1], "") << c.disegno;
        // The anchor moved to another zone: the next report follows it.
        if (c.zone[0].empty())
            continue;
        // Only the a_ point of the first dimension moves, from B1 to A2; its other coordinates
        // stay where they were, so a zone taken from those, or kept from the earlier report, would
        // fail.
        record["quote"][0]["a_x_rel"] = 0.45;
        record["quote"][0]["a_y_rel"] = 0.75;
        // Stopped before the file is written, so that no running server holds the old record; a
        // second one then starts on the changed data.
        srv.ferma();
        prova::scrivi(dati.percorso_lavoro(id), record.dump());
        prova::ServerDiProva srv2(dati.opzioni());
        EXPECT_EQ(righe_csv(srv2.get("/api/caratteristiche/" + id + ".csv").corpo)[1][1], "A2");
    }
}

} // namespace
