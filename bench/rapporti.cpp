// Reports: the workbook of 200 dimensions × 20 pieces written in process;
// the print page of the three-sheet A1 job with 150 balloons through the
// real server (the first print places the balloons, the next ones draw
// them); the certificate end to end beside the browser printing the same
// page from the command line.
// Usage: bench_rapporti ../shared/disegni/tre_fogli_a1.pdf (the server is
// the one of the build folder this program was built in).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/aiuti.h"
#include "piattaforma/piattaforma.h"
#include "server/palloni/palloni.h"
#include "server/rapporti/rapporti.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;
using prova::Json;

using bench::mediana;
using bench::ms_da;

// Builds n dimensions with n_pezzi readings each. The fixed seed repeats the same sequence from
// run to run, so timings refer to the same data. When fogli is null or empty no positions are
// written, and W and H are not used.
Json quote_casuali(int n, int n_pezzi, Json const& fogli, double W, double H, unsigned seme)
{
    std::mt19937 caso(seme);
    // Positions stay between 8% and 92% of a sheet, away from its edges. Deviations reach ±0.15
    // against limits of ±0.1, so about a third of the readings fall out of tolerance and both
    // outcomes occur.
    std::uniform_real_distribution<double> u(0.08, 0.92), scarto(-0.15, 0.15);
    Json quote = Json::array();
    for (int i = 0; i < n; ++i) {
        Json q = { { "id", "b" + std::to_string(100000000 + i) }, { "tipo", i % 5 == 4 ? "Diametro" : "Lineare" },
            { "nominale", 10.0 + i }, { "tol_inf", -0.1 }, { "tol_sup", 0.1 }, { "misure", Json::object() } };
        if (fogli.is_array() && !fogli.empty()) {
            // Dimensions go to the sheets in turn: with three sheets, i = 4 lands on the one at
            // index 1.
            Json const& f = fogli[i % fogli.size()];
            q["x_rel"] = u(caso) * f["w"].get<double>() / W;
            // Sheets are stacked vertically, so y needs the sheet's offset before it becomes a
            // fraction of the job. With H = 3000, a sheet at y = 1000 with h = 1000 and a draw of
            // 0.5 give (1000 + 500) / 3000 = 0.5.
            q["y_rel"] = (f["y"].get<double>() + u(caso) * f["h"].get<double>()) / H;
        }
        // Pieces are numbered from 1 and used as text keys. The reading is text too: for i = 5, a
        // deviation of 0.12 is stored as "15.120", above the upper limit of 15.1.
        for (int p = 1; p <= n_pezzi; ++p) {
            char v[32];
            std::snprintf(v, sizeof v, "%.3f", 10.0 + i + scarto(caso));
            q["misure"][std::to_string(p)] = { { "rilevato", v }, { "esito_manuale", nullptr }, { "da", "Anna" } };
        }
        quote.push_back(q);
    }
    return quote;
}

void bench_excel()
{
    // The workbook needs no positions, hence the null sheets and the dummy sizes of 1. The data is
    // built once, outside the timed loop.
    Json const quote = quote_casuali(200, 20, nullptr, 1, 1, 1);
    Json const meta
        = { { "cliente", "Torneria Alfa srl" }, { "commessa", "123/24" }, { "codice", "X" }, { "versione", "v1" } };
    std::vector<double> tempi;
    std::size_t byte = 0;
    for (int i = 0; i < 15; ++i) {
        auto const t0 = Orologio::now();
        auto x = rapporti::scrivi_excel(quote, "flangia.pdf", meta, 20);
        tempi.push_back(ms_da(t0));
        // An export without a result shows up as 0 bytes in the line printed below.
        byte = x ? x->size() : 0;
    }
    std::printf("workbook 200 x 20: %.1f ms per export (median of %zu, %zu bytes; aim < 100 ms)\n", mediana(tempi),
        tempi.size(), byte);
}

// Uploads the drawing with one server, rewrites the stored job while no server is running, then
// measures prints and certificates with a second server on the same data folder.
void bench_stampa(char const* pdf)
{
    prova::DatiDiProva dati("pentrafil-bench-rapporti-");
    fs::path const certificati = dati.instance().parent_path() / "certificati";
    fs::create_directories(dati.instance());
    // The temporary stream closes the file at the end of the statement, so the configuration is
    // complete on disk before the first server starts.
    std::ofstream(dati.instance() / "config.json") << Json({ { "cartella_certificati", certificati.string() } }).dump();
    std::string id;
    Json lavoro;
    {
        // The block ends the first server's life before the job file is rewritten; id and lavoro
        // are declared outside because they are needed afterwards.
        prova::ServerDiProva srv(dati.opzioni());
        httplib::MultipartFormDataItems parti = { { "pdf", prova::leggi(pdf), "tre_fogli_a1.pdf", "application/pdf" },
            { "pagine", "[1, 2, 3]", "", "" } };
        auto r = srv.post_multipart("/api/upload", parti);
        if (!r.json.contains("id")) {
            std::printf("upload non riuscito: %s\n", r.corpo.substr(0, 200).c_str());
            return;
        }
        id = r.json["id"];
        lavoro = dati.lavoro(id);
    }
    // The dimensions are written straight into the job file and carry no balloon positions, which
    // leaves the placement to the first print.
    lavoro["quote"] = quote_casuali(150, 6, lavoro["fogli"], lavoro["width"], lavoro["height"], 2);
    lavoro["n_pezzi"] = 6;
    lavoro["meta"] = { { "cliente", "Torneria Alfa srl" }, { "commessa", "123/24" } };
    std::ofstream(dati.percorso_lavoro(id)) << lavoro.dump();

    prova::ServerDiProva srv(dati.opzioni());
    Json const meta = lavoro["meta"];
    auto t0 = Orologio::now();
    // Timed apart from the loop below, because the placement would distort the median of the later
    // prints.
    auto primo = srv.post("/api/stampa/" + id, meta);
    double const con_posa = ms_da(t0);
    std::vector<double> tempi;
    std::string pagina;
    for (int i = 0; i < 5; ++i) {
        t0 = Orologio::now();
        auto r = srv.post("/api/stampa/" + id, meta);
        tempi.push_back(ms_da(t0));
        // The last page is kept because the browser later prints this same HTML on its own.
        pagina = r.corpo;
    }
    std::printf("print page, 3 A1 sheets, 150 balloons, 6 pieces: %.0f ms (median of %zu; first print with balloon "
                "placement %.0f ms; page %.1f MB; aim < 1 s)\n",
        mediana(tempi), tempi.size(), con_posa, pagina.size() / 1e6);
    if (primo.stato != 200)
        std::printf("stampa non riuscita: %d\n", primo.stato);
    {
        // The share of the ballooned images, drawn in process from the
        // stored (already placed) balloons.
        Json const salvato = dati.lavoro(id);
        // Loading the image and building the outcomes stay outside the timing. The outcomes follow
        // the order of the dimensions, with indexes 0, 3, 6 and so on marked NOK: 50 out of 150.
        std::string const png = prova::leggi(dati.percorso_immagine(id));
        Json esiti = Json::array();
        for (std::size_t i = 0; i < salvato["quote"].size(); ++i)
            esiti.push_back(i % 3 ? "OK" : "NOK");
        std::vector<double> disegno;
        for (int i = 0; i < 3; ++i) {
            t0 = Orologio::now();
            auto d = palloni::genera_immagine_pallinata(png, salvato["quote"], 1.25, salvato["fogli"], esiti);
            disegno.push_back(ms_da(t0));
        }
        std::printf("  of which the ballooned sheets (palloni::genera_immagine_pallinata, in process): %.0f ms\n",
            mediana(disegno));
    }

    // The certificate end to end, and the browser alone on the same page.
    std::vector<double> certificato, browser;
    fs::path const dir = prova::cartella_temporanea("pentrafil-bench-browser-");
    // Binary mode keeps the page's bytes as the server sent them, without newline translation.
    std::ofstream(dir / "report.html", std::ios::binary) << pagina;
    auto const edge = rapporti::trova_edge();
    if (!edge) {
        std::printf("no browser on PATH: certificate not measured\n");
        return;
    }
    for (int i = 0; i < 3; ++i) {
        t0 = Orologio::now();
        auto r = srv.post("/api/certificato/" + id);
        certificato.push_back(ms_da(t0));
        if (r.stato != 200)
            std::printf("certificato non riuscito: %s\n", r.corpo.c_str());
        // Removing the profile makes the browser start from a fresh one in each round; it happens
        // before the clock is restarted.
        fs::remove_all(dir / "profilo");
        std::vector<std::string> a = { edge->string(), "--headless", "--disable-gpu", "--no-first-run",
            "--no-default-browser-check", "--no-pdf-header-footer", "--user-data-dir=" + (dir / "profilo").string(),
            "--print-to-pdf=" + (dir / "report.pdf").string() };
        // On Linux, Chromium-based browsers refuse to start as root with their sandbox on, so the
        // measurement would fail without this switch.
        if (piattaforma::eseguito_come_amministratore())
            a.emplace_back("--no-sandbox");
        // The page goes last, after the switches, as a file URI and not as a plain path.
        a.push_back(rapporti::uri_file(dir / "report.html"));
        t0 = Orologio::now();
        piattaforma::esegui(a, std::chrono::seconds(120));
        browser.push_back(ms_da(t0));
    }
    fs::remove_all(dir);
    // Both medians are in milliseconds, so they are divided by 1000 for printing while the ratio
    // needs no conversion: 2400 against 2000 gives 1.20x.
    double const c = mediana(certificato), b = mediana(browser);
    std::printf("certificate end to end: %.2f s; browser alone on the same page: %.2f s; ratio %.2fx (median of 3; aim "
                "< 1.2x)\n",
        c / 1000, b / 1000, c / b);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: bench_rapporti tre_fogli_a1.pdf\n");
        return 2;
    }
    // The workbook runs in process and needs neither the drawing nor a server, so its figure comes
    // out even if the upload then fails.
    bench_excel();
    bench_stampa(argv[1]);
    return 0;
}
