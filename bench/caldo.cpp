// The warm job on the three-A1 drawing, every figure beside its peer in the
// same run: callouts stored through POST /api/quote (150 and 30) beside the
// numpy reference of placement and placement alone in process; the print
// page and rileva-testo beside the upload of the same pages; the
// certificate beside the browser alone on the same page; the job payload
// beside the same bytes served as a static file; placement of 500 to 2000
// callouts; the server's memory (peak, and idle once the cache expired);
// with --soak, 50 uploads and 500 balloon calls over 10 jobs.
// Usage: bench_caldo server tre_fogli_a1.pdf quote_pagina1.json cartella_uscita [--soak]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/aiuti.h"
#include "piattaforma/piattaforma.h"
#include "server/immagine/immagine.h"
#include "server/lettura/lettura.h"
#include "server/palloni/palloni.h"
#include "server/rapporti/rapporti.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using Json = prova::Json;

double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string carico()
{
    double l[3] = { 0, 0, 0 };
    if (getloadavg(l, 3) < 1)
        return "load ?";
    char t[64];
    std::snprintf(t, sizeof t, "load %.1f %.1f %.1f", l[0], l[1], l[2]);
    return t;
}

// A /proc/<pid>/status figure in MB (VmRSS now, VmHWM peak).
double mb(int pid, std::string_view chiave)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string riga; std::getline(in, riga);)
        if (riga.starts_with(chiave))
            return std::stod(riga.substr(chiave.size())) / 1024;
    return 0;
}

// The callouts of page 1 moved onto the first sheet of the job image, the
// first `n` of them, with ids that differ from one round to the next.
Json su_primo_foglio(Json const& pagina, Json const& payload, std::size_t n, int giro)
{
    double const W = payload["width"], H = payload["height"];
    Json const& f = payload["fogli"][0];
    Json quote = Json::array();
    for (std::size_t i = 0; i < std::min(n, pagina.size()); ++i) {
        Json q = pagina[i];
        q["x_rel"] = q["x_rel"].get<double>() * f["w"].get<double>() / W;
        q["y_rel"] = (f["y"].get<double>() + q["y_rel"].get<double>() * f["h"].get<double>()) / H;
        char id[40];
        std::snprintf(id, sizeof id, "%02x%08zx", unsigned(giro) & 0xffu, i & 0xffffffffu);
        q["id"] = id;
        quote.push_back(std::move(q));
    }
    return quote;
}

// `n` callouts spread over every sheet of the job, at pseudo-random points.
Json sparse(Json const& payload, std::size_t n, unsigned seme)
{
    std::mt19937 caso(seme);
    std::uniform_real_distribution<double> u(0.05, 0.95);
    double const W = payload["width"], H = payload["height"];
    Json fogli = payload.value("fogli", Json());
    if (!fogli.is_array() || fogli.empty())
        fogli = Json::array({ { { "y", 0 }, { "w", W }, { "h", H } } });
    Json quote = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        Json const& f = fogli[i % fogli.size()];
        quote.push_back({ { "id", "s" + std::to_string(1000000 + i) }, { "tipo", "Lineare" }, { "nominale", 10 },
            { "x_rel", u(caso) * f["w"].get<double>() / W },
            { "y_rel", (f["y"].get<double>() + u(caso) * f["h"].get<double>()) / H } });
    }
    return quote;
}

prova::Risposta carica(prova::ServerDiProva const& srv, std::string const& pdf, std::string const& pagine)
{
    httplib::MultipartFormDataItems parti
        = { { "pdf", pdf, "tre_fogli_a1.pdf", "application/pdf" }, { "pagine", pagine, "", "" } };
    return srv.post_multipart("/api/upload", parti);
}

// The numpy reference's "placement without decoding", in ms, on the job
// image and callouts left in `cartella`.
double numpy(std::string const& cartella, std::string const& quote)
{
    // Debian's python3 has numpy (python3-numpy); another one first on PATH may not.
    std::string const python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::string const comando = python + " bench/palloni/riferimento.py " + cartella + " " + quote + " 2>&1";
    std::FILE* p = ::popen(comando.c_str(), "r");
    if (!p)
        return 0;
    double ms = 0;
    char riga[512];
    while (std::fgets(riga, sizeof riga, p)) {
        std::string const r = riga;
        if (auto k = r.find("placement without decoding"); k != std::string::npos)
            ms = std::stod(r.substr(k + 26));
    }
    ::pclose(p);
    return ms;
}

struct Banco {
    prova::ServerDiProva& srv;
    std::string pdf;
    Json pagina;
    std::string cartella;
};

void riga(char const* nome, double valore, char const* unita, char const* pari, double peer, char const* obiettivo)
{
    std::printf("  %-46s %9.1f %s   %-34s %9.1f %s   ratio %.3f   (aim %s; %s)\n", nome, valore, unita, pari, peer,
        unita, peer > 0 ? valore / peer : 0.0, obiettivo, carico().c_str());
}

// Rows 1-5 of the table, on one job of the three A1 sheets.
void tabella(Banco& b)
{
    auto& srv = b.srv;
    std::vector<double> upload;
    Json payload;
    for (int i = 0; i < 3; ++i) {
        prova::Risposta r;
        upload.push_back(1000 * bench::secondi([&] { r = carica(srv, b.pdf, "[1,2,3]"); }));
        if (r.stato != 200) {
            std::printf("upload failed: %d %s\n", r.stato, r.corpo.substr(0, 200).c_str());
            return;
        }
        payload = r.json;
    }
    std::string const id = payload["id"];
    double const caricamento = mediana(upload);
    std::printf("job %d x %d, upload of the three A1 pages %.0f ms (median of 3; %s)\n", payload["width"].get<int>(),
        payload["height"].get<int>(), caricamento, carico().c_str());

    // The job image and the callouts for the numpy peer; placement alone in process.
    auto const png = prova::leggi(srv.instance() / "uploads" / (id + ".png"));
    auto img = immagine::decodifica_png(png);
    std::ofstream(b.cartella + "/pagina.rgb", std::ios::binary)
        .write(reinterpret_cast<char const*>(img->pixel.data()), std::streamsize(img->pixel.size()));
    std::ofstream(b.cartella + "/pagina.dim") << img->larghezza << " " << img->altezza;
    palloni::Analisi const analisi = palloni::analizza_disegno(*img);
    img.reset();
    Json const fogli = payload["fogli"];

    for (std::size_t const n : { std::size_t(150), std::size_t(30) }) {
        std::string const file = b.cartella + "/quote_" + std::to_string(n) + ".json";
        std::ofstream(file) << su_primo_foglio(b.pagina, payload, n, 0).dump();
        std::ofstream(b.cartella + "/posizionate.json") << Json::array().dump();
        // Warm the job first (the upload filled the image; the analysis comes with the first call).
        (void)srv.post("/api/quote/" + id, { { "quote", su_primo_foglio(b.pagina, payload, n, 99) } });
        std::vector<double> http, solo, py;
        for (int giro = 0; giro < 5; ++giro) {
            Json const quote = su_primo_foglio(b.pagina, payload, n, giro);
            prova::Risposta r;
            http.push_back(1000 * bench::secondi([&] { r = srv.post("/api/quote/" + id, { { "quote", quote } }); }));
            if (r.stato != 200)
                std::printf("quote failed: %d %s\n", r.stato, r.corpo.substr(0, 200).c_str());
            solo.push_back(1000 * bench::secondi([&] { (void)palloni::posiziona_palloni(analisi, quote, fogli); }));
            if (giro == 0) {
                std::ofstream(b.cartella + "/posizionate.json") << r.json["quote"].dump();
                py.push_back(numpy(b.cartella, file));
            }
        }
        std::string const nome = "POST /api/quote, " + std::to_string(n) + " callouts, warm";
        riga(nome.c_str(), mediana(http), "ms", "numpy reference of placement", mediana(py), "<= 0.03");
        riga("", mediana(http), "ms", "placement alone in C++", mediana(solo), "<= 1.3");
    }

    // Placement's growth: callouts spread over the three sheets.
    for (std::size_t const n : { std::size_t(500), std::size_t(1000), std::size_t(2000) }) {
        Json const quote = sparse(payload, n, 7);
        palloni::TempiPosa tempi;
        double const t
            = 1000 * bench::secondi([&] { (void)palloni::posiziona_palloni(analisi, quote, fogli, &tempi); });
        std::printf("  placement alone, %4zu callouts over 3 sheets: %7.1f ms, %.3f ms a callout (lettering searches "
                    "%.0f ms, candidates %.0f ms; %s)\n",
            n, t, t / double(n), 1000 * tempi.ricerche, 1000 * tempi.candidati, carico().c_str());
    }

    // The print page of the job with its 150 balloons (the last /api/quote round stored 30: store 150 again).
    (void)srv.post("/api/quote/" + id, { { "quote", su_primo_foglio(b.pagina, payload, 150, 0) } });
    std::vector<double> stampa;
    std::string pagina;
    double prima_stampa = 0;
    for (int i = 0; i < 6; ++i) {
        prova::Risposta r;
        double const t = 1000 * bench::secondi([&] { r = srv.post("/api/stampa/" + id, Json::object()); });
        if (i == 0)
            prima_stampa = t;
        else
            stampa.push_back(t);
        pagina = r.corpo;
    }
    std::printf("  print page: first after the balloons changed %.0f ms\n", prima_stampa);
    riga("print page, 3 A1 sheets, 150 balloons, warm", mediana(stampa), "ms", "upload of the same pages", caricamento,
        "<= 0.25");

    // The certificate, beside the browser alone on the same page.
    auto const edge = rapporti::trova_edge();
    if (edge) {
        fs::path const dir = prova::cartella_temporanea("pentrafil-bench-caldo-");
        std::ofstream(dir / "report.html", std::ios::binary) << pagina;
        std::vector<double> certificato, browser;
        for (int i = 0; i < 3; ++i) {
            prova::Risposta r;
            certificato.push_back(1000 * bench::secondi([&] { r = srv.post("/api/certificato/" + id); }));
            if (r.stato != 200)
                std::printf("certificate failed: %s\n", r.corpo.c_str());
            fs::remove_all(dir / "profilo");
            std::vector<std::string> a = { edge->string(), "--headless", "--disable-gpu", "--no-first-run",
                "--no-default-browser-check", "--no-pdf-header-footer", "--user-data-dir=" + (dir / "profilo").string(),
                "--print-to-pdf=" + (dir / "report.pdf").string() };
            if (piattaforma::eseguito_come_amministratore())
                a.emplace_back("--no-sandbox");
            a.push_back(rapporti::uri_file(dir / "report.html"));
            browser.push_back(1000 * bench::secondi([&] { piattaforma::esegui(a, std::chrono::seconds(120)); }));
        }
        fs::remove_all(dir);
        riga("certificate end to end", mediana(certificato), "ms", "Chromium alone on the same HTML", mediana(browser),
            "<= 1.1");
    }

    // rileva-testo on a second job of the same pages (it replaces the callouts).
    auto secondo = carica(srv, b.pdf, "[1,2,3]");
    std::string const id2 = secondo.json["id"];
    Json const parole = srv.get("/api/lavori/" + id2 + "/testo").json["parole"];
    double const W = payload["width"], H = payload["height"];
    std::vector<double> testo, lettura;
    for (int i = 0; i < 5; ++i) {
        prova::Risposta r;
        testo.push_back(1000 * bench::secondi([&] { r = srv.post("/api/rileva-testo/" + id2, Json::object()); }));
        if (r.stato != 200)
            std::printf("rileva-testo failed: %d %s\n", r.stato, r.corpo.substr(0, 200).c_str());
        lettura.push_back(1000 * bench::secondi([&] {
            (void)lettura::leggi_da_testo(parole, fogli, W, H,
                { "Lineare", "Diametro", "Raggio", "Angolare", "Filettatura", "Smusso", "Rugosità" });
        }));
    }
    riga("rileva-testo, three A1 sheets, warm", mediana(testo), "ms", "upload of the same pages", caricamento,
        "<= 0.25");
    riga("", mediana(testo), "ms", "the reading alone, in process", mediana(lettura), "-");

    // The job payload beside the same bytes as a static file of the same server.
    auto lavoro = srv.get("/api/lavori/" + id);
    fs::path const statico = prova::sorgenti() / "static" / (".bench_caldo_" + std::to_string(::getpid()) + ".json");
    std::ofstream(statico, std::ios::binary) << lavoro.corpo;
    std::vector<double> payload_ms, statico_ms;
    auto client = srv.client();
    for (int i = 0; i < 15; ++i) {
        payload_ms.push_back(1000 * bench::secondi([&] { (void)client->Get("/api/lavori/" + id); }));
        statico_ms.push_back(
            1000 * bench::secondi([&] { (void)client->Get("/static/" + statico.filename().string()); }));
    }
    fs::remove(statico);
    char nome[96];
    std::snprintf(nome, sizeof nome, "GET /api/lavori/<id>, %.1f MB", lavoro.corpo.size() / 1e6);
    riga(nome, mediana(payload_ms), "ms", "the same bytes from a static file", mediana(statico_ms), "<= 1.2");
}

// 50 uploads (the three drawings in turn) and 500 balloon calls (hand moves
// and quote saves) over the last 10 jobs; the server's peak and idle memory.
void soak(prova::ServerDiProva& srv, std::string const& a1)
{
    std::vector<std::string> const pdf = { a1, prova::leggi(prova::disegni() / "bcn3d_morsetto_estrusore_a3.pdf"),
        prova::leggi(prova::disegni() / "odri_puleggia_gdt_a4.pdf") };
    std::vector<std::pair<std::string, Json>> lavori;
    auto const inizio = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        auto r = carica(srv, pdf[std::size_t(i) % 3], i % 3 == 0 ? "[1,2,3]" : "[1]");
        if (r.stato != 200) {
            std::printf("soak upload failed: %d\n", r.stato);
            return;
        }
        lavori.emplace_back(r.json["id"], r.json);
        if (lavori.size() > 10)
            lavori.erase(lavori.begin());
    }
    std::printf("  soak: 50 uploads, server RSS %.0f MB, peak %.0f MB (%s)\n", mb(srv.pid(), "VmRSS:"),
        mb(srv.pid(), "VmHWM:"), carico().c_str());
    for (auto& [id, p] : lavori)
        (void)srv.post("/api/quote/" + id, { { "quote", sparse(p, 40, 3) } });
    for (int i = 0; i < 500; ++i) {
        auto& [id, p] = lavori[std::size_t(i) % lavori.size()];
        if (i % 5 == 4) {
            (void)srv.post("/api/quote/" + id, { { "quote", sparse(p, 40, unsigned(i)) } });
            continue;
        }
        Json const q = srv.get("/api/lavori/" + id + "/quote?dopo=0").json.value("quote", Json::array());
        if (q.empty())
            continue;
        Json const& uno = q[std::size_t(i) % q.size()];
        (void)srv.post("/api/pallone/" + id,
            { { "qid", uno["id"] }, { "b_x_rel", uno["b_x_rel"] }, { "b_y_rel", uno["b_y_rel"] } });
    }
    double const secondi = std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
    std::printf("  soak: + 500 balloon calls over 10 jobs in %.0f s, server RSS %.0f MB, peak %.0f MB (%s)\n", secondi,
        mb(srv.pid(), "VmRSS:"), mb(srv.pid(), "VmHWM:"), carico().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "uso: bench_caldo server tre_fogli_a1.pdf quote.json cartella_uscita [--soak]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool const con_soak = argc > 5 && std::string(argv[5]) == "--soak";
    // The cache expires after 20 s here, so that the idle figure is read in the run.
    prova::DatiDiProva dati("pentrafil-bench-caldo-");
    fs::create_directories(dati.instance());
    fs::path const certificati = dati.instance().parent_path() / "certificati";
    std::ofstream(dati.instance() / "config.json")
        << Json({ { "cartella_certificati", certificati.string() }, { "memoria_immagini_secondi", 20 } }).dump();
    prova::Opzioni opzioni = dati.opzioni();
    opzioni.eseguibile = fs::path(argv[1]);
    prova::ServerDiProva srv(opzioni);
    Banco b { srv, prova::leggi(argv[2]), Json::parse(prova::leggi(argv[3])), argv[4] };
    if (con_soak)
        soak(srv, b.pdf);
    else
        tabella(b);
    std::printf("  server memory after the work: RSS %.0f MB, peak %.0f MB\n", mb(srv.pid(), "VmRSS:"),
        mb(srv.pid(), "VmHWM:"));
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::printf("  idle 30 s later (cache expired after 20 s): RSS %.0f MB (aim < 150 MB)\n", mb(srv.pid(), "VmRSS:"));
    return 0;
}
