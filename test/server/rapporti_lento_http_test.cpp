// Reports of real drawings: a one-sheet A4 job with one piece and the
// three-sheet A1 job with six pieces, uploaded through the server, with
// callouts on the drawings' own lettering and measurements of every kind,
// printed to PDF by the real headless Chromium and turned back into PNG
// pages (left in build/rapporti_pdf/ for review); and the workbook of the
// six-piece job recalculated by LibreOffice, whose outcomes must be the
// server's.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "server/immagine/immagine.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::esegui;
using prova::Json;
using prova::scrivi;

// The kinds of callout the report must show, taken in turn.
struct Genere {
    // A kind is a set of limits for one callout. A null nominale marks a kind with an upper limit
    // only, where tol_sup is the limit itself and not an offset from the nominal; the null checks
    // further down depend on that.
    char const* tipo;
    Json nominale, tol_inf, tol_sup;
    // An empty string means no origin: tol_origine is then left out of the callout, not written as
    // blank.
    char const* origine;
};
// Picked by callout index modulo the table's length, so the order decides which kinds fall on the
// out-of-limit callouts: index 3 is the roughness, index 10 the angle. The tests also look for
// texts that come from these numbers, such as 19,9 / 20,1 from the first row.
Genere const GENERI[] = {
    { "Lineare", 20.0, -0.1, 0.1, "" },
    { "Diametro", 12.0, 0.0, 0.018, "ISO 286 H7" },
    { "Lineare", 50.0, -0.3, 0.3, "ISO 2768-m" },
    { "Rugosità", nullptr, nullptr, 3.2, "" },
    { "Angolare", 45.0, -0.5, 0.5, "" },
    { "Raggio", 2.5, -0.05, 0.1, "" },
};

// A measured value for piece p of callout i: inside the limits, except for
// every seventh callout on some pieces.
std::string valore(Genere const& g, int i, int p)
{
    double const centro = g.nominale.is_null() ? 1.6 : g.nominale.get<double>();
    double const ampiezza = g.tol_sup.get<double>() - (g.tol_inf.is_null() ? 0.0 : g.tol_inf.get<double>());
    // The value sits at 20% to 70% of the tolerance band, so rounding to three decimals cannot
    // push it over a limit. Callout 0 on piece 1 gives 20 - 0.1 + 0.2 * 0.3 = 19.96. Roughness
    // goes through 1.6, 1.7 and 1.8, all under 3.2.
    double v = g.nominale.is_null()
        ? 1.6 + 0.1 * (p % 3)
        : centro + (g.tol_inf.is_null() ? 0.0 : g.tol_inf.get<double>()) + ampiezza * (0.2 + 0.1 * ((i + p) % 6));
    // Twice the band width above the centre is beyond the upper limit for every kind in the table,
    // as no lower offset is positive. Callout 10 on piece 1 is an angle: 45 + 2 * 1 = 47, over
    // 45.5. Roughness callout 3 becomes 1.6 + 6.4 + 3.2 = 11.2. Even pieces stay within limits.
    if (i % 7 == 3 && p % 2 == 1)
        v = centro + 2 * ampiezza + (g.nominale.is_null() ? 3.2 : 0.0);
    char testo[32];
    std::snprintf(testo, sizeof testo, "%.3f", v);
    std::string s = testo;
    // Odd callouts get the comma, so both spellings reach the server in the same job: callout 1 on
    // piece 1 is stored as "12,007".
    if (i % 2)
        s[s.find('.')] = ','; // typed with a comma
    return s;
}

// Callouts on the lettering of every page, moved onto the stacked job image.
Json quote_sui_disegni(fs::path const& pdf, Json const& lavoro, int per_pagina, int n_pezzi)
{
    Json const fogli = lavoro.value("fogli", Json());
    // A job without a list of sheets counts as a single page that covers the whole image.
    int const pagine = fogli.is_array() && !fogli.empty() ? int(fogli.size()) : 1;
    double const W = lavoro["width"], H = lavoro["height"];
    fs::path const tmp = prova::cartella_temporanea("pentrafil-quote-");
    Json quote = Json::array();
    for (int pagina = 1; pagina <= pagine; ++pagina) {
        fs::path const uscita = tmp / ("p" + std::to_string(pagina) + ".json");
        esegui("/usr/bin/python3 " + (prova::sorgenti() / "bench/palloni/genera_quote.py").string() + " '"
            + pdf.string() + "' " + std::to_string(pagina) + " " + std::to_string(per_pagina) + " " + uscita.string());
        // The sheet's place in the stacked image: its top edge, width and height, in the same unit
        // as W and H.
        Json const f = pagine > 1 ? fogli[pagina - 1] : Json { { "y", 0 }, { "w", W }, { "h", H } };
        for (auto q : Json::parse(prova::leggi(uscita))) {
            // The index runs on across pages, which keeps the ids unique and the cycle of kinds
            // unbroken from one sheet to the next.
            int const i = int(quote.size());
            Genere const& g = GENERI[i % std::size(GENERI)];
            q["id"] = "q" + std::to_string(100000000 + i);
            // The script's positions are fractions of one page and the job wants fractions of the
            // stack. With H = 4000 and a sheet of height 1000 starting at y = 3000, a y_rel of 0.5
            // becomes (3000 + 500) / 4000 = 0.875.
            q["x_rel"] = q["x_rel"].get<double>() * f["w"].get<double>() / W;
            q["y_rel"] = (f["y"].get<double>() + q["y_rel"].get<double>() * f["h"].get<double>()) / H;
            q["tipo"] = g.tipo;
            q["nominale"] = g.nominale;
            q["tol_inf"] = g.tol_inf;
            q["tol_sup"] = g.tol_sup;
            if (*g.origine)
                q["tol_origine"] = g.origine;
            if (g.nominale.is_null())
                q["testo_originale"] = "Ra 3.2";
            q["misure"] = Json::object();
            // Pieces are numbered from 1 and keyed by that number as text.
            for (int p = 1; p <= n_pezzi; ++p) {
                Json m = { { "rilevato", valore(g, i, p) }, { "esito_manuale", nullptr },
                    { "da", (i + p) % 3 ? "Anna Rossi" : "Bruno Verdi" } };
                // Callouts 5, 16, 27 and so on have no reading on piece 1, only a NOK given by
                // hand, so that an outcome no number can explain is covered too.
                if (i % 11 == 5 && p == 1)
                    m = { { "rilevato", "" }, { "esito_manuale", "NOK" }, { "da", "Bruno Verdi" } };
                q["misure"][std::to_string(p)] = m;
            }
            quote.push_back(q);
        }
    }
    fs::remove_all(tmp);
    return quote;
}

// A data folder with the company, a logo, the certificates folder and one
// job uploaded from a real drawing, measured.
struct LavoroReale {
    // Must stay declared before certificati, whose initialiser uses it.
    prova::DatiDiProva dati { "pentrafil-reale-" };
    fs::path certificati = dati.instance().parent_path() / "certificati";
    std::string id;

    LavoroReale(std::string const& disegno, int per_pagina, int n_pezzi, std::string const& pagine = "[1]")
    {
        immagine::Immagine logo(240, 90, 3);
        for (int y = 20; y < 70; ++y)
            for (int x = 20; x < 220; ++x) {
                auto* p = logo.riga(y) + 3 * x;
                p[0] = 31, p[1] = 78, p[2] = 120;
            }
        scrivi(dati.instance() / "logo.png", immagine::codifica_png(logo));
        scrivi(dati.instance() / "config.json",
            Json({ { "cartella_certificati", certificati.string() },
                     { "azienda",
                         { { "nome", "Meccanica Fùrlan S.r.l." },
                             { "dettagli", "Via dell'Industria 12\n33100 Udine (UD)\nP. IVA 01234567890" } } } })
                .dump());
        fs::path const pdf = prova::disegni() / disegno;
        Json lavoro;
        {
            // The inner block ends this server's life before the job file is rewritten below; the
            // tests then start new ones on the same folder.
            prova::ServerDiProva srv(dati.opzioni());
            httplib::MultipartFormDataItems parti
                = { { "pdf", prova::leggi(pdf), disegno, "application/octet-stream" }, { "pagine", pagine, "", "" } };
            auto r = srv.post_multipart("/api/upload", parti);
            EXPECT_EQ(r.stato, 200) << r.corpo.substr(0, 300);
            // gtest's fatal assertions cannot be used in a constructor, so an exception is what
            // stops a test whose upload gave no id.
            if (!r.json.contains("id"))
                throw std::runtime_error("upload non riuscito: " + r.corpo.substr(0, 300));
            id = r.json["id"];
            lavoro = dati.lavoro(id);
        }
        // The job keeps what the server stored at upload, such as sheets and image size; only the
        // callouts and the fields below are replaced.
        lavoro["quote"] = quote_sui_disegni(pdf, lavoro, per_pagina, n_pezzi);
        lavoro["n_pezzi"] = n_pezzi;
        lavoro["norma_generale"] = "ISO2768-m";
        lavoro["meta"] = { { "cliente", "Torneria Alfa srl" }, { "commessa", "123/24" }, { "codice", "FL-220" },
            { "versione", "v2" } };
        scrivi(dati.percorso_lavoro(id), lavoro.dump());
    }
};

// The PNG pages of a PDF, at a low resolution, left in build/rapporti_pdf/<nome>/.
std::vector<fs::path> pagine_png(fs::path const& pdf, std::string const& nome)
{
    fs::path const dir = prova::build() / "rapporti_pdf" / nome;
    // Pages from an earlier, longer report would otherwise be counted as pages of this one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    esegui("pdftoppm -r 60 -png '" + pdf.string() + "' " + (dir / "pagina").string());
    std::vector<fs::path> out;
    for (auto const& e : fs::directory_iterator(dir))
        out.push_back(e.path());
    // Directory order is unspecified. pdftoppm pads page numbers with zeros to equal width, so
    // sorting by name gives page order and pagine[0] is the first page.
    std::sort(out.begin(), out.end());
    return out;
}

// Pixels of a page near a colour.
int pixel_di_colore(fs::path const& png, int r, int g, int b)
{
    auto img = immagine::decodifica_png(prova::leggi(png));
    // An unreadable page gives -1, which fails the callers' greater-than checks on a single page.
    if (!img)
        return -1;
    int n = 0;
    for (int y = 0; y < img->altezza; ++y)
        for (int x = 0; x < img->larghezza; ++x) {
            auto const* p = img->riga(y) + std::size_t(x) * img->canali;
            // Each channel may be off by up to 29, which leaves room for blended edges at low
            // resolution.
            n += std::abs(p[0] - r) < 30 && std::abs(p[1] - g) < 30 && std::abs(p[2] - b) < 30;
        }
    return n;
}

fs::path certificato(LavoroReale const& l)
{
    // The print request carries the job's own meta and comes before the certificate request, on
    // the same server. If the reply has neither folder nor file name, the returned path is empty
    // and the caller's existence check fails.
    prova::ServerDiProva srv(l.dati.opzioni());
    auto pagina = srv.post("/api/stampa/" + l.id, l.dati.lavoro(l.id)["meta"]);
    EXPECT_EQ(pagina.stato, 200);
    auto r = srv.post("/api/certificato/" + l.id);
    EXPECT_EQ(r.stato, 200) << r.corpo << srv.uscita();
    return fs::path(r.json.value("cartella", "")) / r.json.value("file", "");
}

TEST(RapportiReali, UnFoglioUnPezzo)
{
    LavoroReale l("odri_puleggia_gdt_a4.pdf", 25, 1);
    fs::path const pdf = certificato(l);
    ASSERT_TRUE(fs::exists(pdf)) << pdf;
    // Drawing name without extension, customer and order number; the slash of 123/24 cannot be in
    // a file name and appears as an underscore.
    EXPECT_EQ(pdf.filename(), "odri_puleggia_gdt_a4 - Torneria Alfa srl - Comm 123_24.pdf");
    auto const pagine = pagine_png(pdf, "un_foglio_un_pezzo");
    ASSERT_FALSE(pagine.empty());
    // The drawing with green and red balloons on the first page.
    EXPECT_GT(pixel_di_colore(pagine[0], 23, 128, 74), 20);
    // With one piece the red comes from callouts such as index 3, measured at 11.2 against a limit
    // of 3.2, and index 5, rejected by hand.
    EXPECT_GT(pixel_di_colore(pagine[0], 198, 50, 45), 20);
    std::string const testo = esegui("pdftotext -layout '" + pdf.string() + "' -");
    for (char const* atteso : { "RAPPORTO DI COLLAUDO", "Meccanica Fùrlan S.r.l.", "Torneria Alfa srl", "ISO 2768-m",
             "Valore", "19,9 / 20,1", "ISO 286 H7", "≤ 3,2", "Anna Rossi, Bruno Verdi", "NON CONFORME" })
        EXPECT_NE(testo.find(atteso), std::string::npos) << atteso;
    EXPECT_NE(testo.find("Pagina 1 di " + std::to_string(pagine.size())), std::string::npos);
}

TEST(RapportiReali, TreFogliSeiPezziELibreOffice)
{
    LavoroReale l("tre_fogli_a1.pdf", 50, 6, "[1, 2, 3]");
    fs::path const pdf = certificato(l);
    ASSERT_TRUE(fs::exists(pdf)) << pdf;
    auto const pagine = pagine_png(pdf, "tre_fogli_sei_pezzi");
    // Fatal, because the loop below indexes the first three pages.
    ASSERT_GE(pagine.size(), 4u); // three sheets and the table
    int verdi = 0, rossi = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        verdi += pixel_di_colore(pagine[i], 23, 128, 74);
        rossi += pixel_di_colore(pagine[i], 198, 50, 45);
    }
    EXPECT_GT(verdi, 100);
    EXPECT_GT(rossi, 20);
    // pdfimages prints two header lines, which tail skips; the rest is one line per image, so at
    // least one for each sheet.
    EXPECT_GE(std::stoi(esegui("pdfimages -list '" + pdf.string() + "' | tail -n +3 | wc -l")), 3);
    std::string const testo = esegui("pdftotext -layout '" + pdf.string() + "' -");
    for (char const* atteso : { "Foglio 1", "Foglio 3", "Pz 6", "Fg.", "NON CONFORME" })
        EXPECT_NE(testo.find(atteso), std::string::npos) << atteso;

    // The workbook recalculated by LibreOffice gives the server's outcomes.
    prova::ServerDiProva srv(l.dati.opzioni());
    auto xlsx = srv.post("/api/export/" + l.id, l.dati.lavoro(l.id)["meta"]);
    ASSERT_EQ(xlsx.stato, 200);
    fs::path const dir = prova::cartella_temporanea("pentrafil-lo-");
    scrivi(dir / "r.xlsx", xlsx.corpo);
    // With exceptions off, output that is not JSON gives a discarded value, which the array check
    // below turns into a plain test failure after the folder has been removed.
    Json const righe
        = Json::parse(esegui("/usr/bin/python3 " + (prova::sorgenti() / "test/server/ricalcola_xlsx.py").string() + " "
                          + (dir / "r.xlsx").string() + " " + dir.string()),
            nullptr, false);
    fs::remove_all(dir);
    ASSERT_TRUE(righe.is_array());
    auto const nc = srv.get("/api/nc");
    ASSERT_EQ(nc.stato, 200) << nc.corpo.substr(0, 300);
    // The data folder holds this job alone, so these numbers are all its own callouts, counted
    // from 1. The set absorbs repeats.
    std::set<int> nok;
    for (auto const& r : nc.json["nc"])
        nok.insert(r["n"].get<int>());
    Json const quote = l.dati.lavoro(l.id)["quote"];
    // Guarantees that row 11 + i exists for the last callout as well.
    ASSERT_GT(righe.size(), 10 + quote.size());
    int formule_nok = 0;
    for (std::size_t i = 0; i < quote.size(); ++i) {
        Json const& riga = righe[11 + i]; // the company row, title, 7 details, blank, header
        std::string const esito = riga[13];
        bool const atteso_nok = nok.count(int(i + 1)) > 0;
        // The two checks together leave no third outcome: a blank cell or a formula error fails
        // whichever way the server judged. The prefix match admits longer texts, while the count
        // below takes only the exact one.
        EXPECT_EQ(esito.starts_with("NON CONFORME"), atteso_nok) << "quota " << i + 1 << ": " << esito;
        EXPECT_EQ(esito == "OK", !atteso_nok) << "quota " << i + 1 << ": " << esito;
        formule_nok += esito == "NON CONFORME";
    }
    EXPECT_GT(formule_nok, 0); // some outcomes came from formulas LibreOffice computed
}

} // namespace
