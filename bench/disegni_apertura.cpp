// Opening drawings, end to end and in parts, on the same machine in one run:
//  (a) POST /api/upload of a multi-page PDF choosing every page, against
//      pdftoppm -r 200 -png and mutool draw -r 200 on the same pages, with
//      the split render / stack / PNG encode / Base64 and JSON;
//  (b) POST /api/upload of a 600 dpi A3 TIFF scan made here;
//  (c) the server's peak memory during (a), against the stacked image's RGB size.
// Usage: bench_disegni_apertura <pentrafil-server> <file.pdf> [ripetizioni]
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <httplib.h>
#include <vips/vips.h>

#include "comune/comune.h"
#include "server/disegni/disegni.h"
#include "server/disegni/interno.h"
#include "server/disegni/pdf.h"
#include "server/immagine/immagine.h"
#include "server/lavori/lavori.h"

namespace {

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;

double secondi(std::function<void()> const& f)
{
    auto const t0 = Orologio::now();
    f();
    return std::chrono::duration<double>(Orologio::now() - t0).count();
}

std::string leggi(fs::path const& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A port the system reports free on loopback (the probing socket is closed
// before the server binds it).
int porta_libera()
{
    int const s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// The real server in a fresh data folder, on a free loopback port.
class Server {
public:
    // `precarica`: a shared library put before the C library (another
    // allocator), or empty.
    Server(fs::path const& eseguibile, fs::path const& dati, std::string const& precarica = "")
        : porta_(porta_libera())
    {
        // Everything the child needs is prepared before fork: the bench has
        // threads, so the child only calls async-signal-safe functions.
        std::string const var_dati = "MORVELLA_DATI=" + dati.string();
        std::string const var_porta = "MORVELLA_PORTA=" + std::to_string(porta_);
        std::vector<char*> ambiente;
        for (char** e = environ; *e; ++e)
            ambiente.push_back(*e);
        ambiente.push_back(const_cast<char*>(var_dati.c_str()));
        ambiente.push_back(const_cast<char*>(var_porta.c_str()));
        std::string const var_precarica = "LD_PRELOAD=" + precarica;
        if (!precarica.empty())
            ambiente.push_back(const_cast<char*>(var_precarica.c_str()));
        ambiente.push_back(nullptr);
        char* const argomenti[] = { const_cast<char*>(eseguibile.c_str()), nullptr };
        int const nulla = open("/dev/null", O_WRONLY);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(nulla, 1);
            execve(eseguibile.c_str(), argomenti, ambiente.data());
            _exit(127);
        }
        close(nulla);
        httplib::Client c("127.0.0.1", porta_);
        for (int i = 0; i < 200 && !c.Get("/api/versione-pagina"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~Server()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int porta() const { return porta_; }
    // Peak resident memory of the process so far, in bytes.
    long long picco_memoria() const { return da_status("VmHWM:"); }
    // Resident memory now, in bytes.
    long long memoria() const { return da_status("VmRSS:"); }
    // Starts the peak over from the resident memory of now.
    void azzera_picco() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }

private:
    long long da_status(std::string_view chiave) const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string riga; std::getline(in, riga);)
            if (riga.starts_with(chiave))
                return std::stoll(riga.substr(chiave.size())) * 1024;
        return 0;
    }

    int porta_;
    pid_t pid_ = -1;
};

struct Caricamento {
    double secondi = 0;
    comune::Json risposta;
};

Caricamento carica(Server const& srv, std::string const& nome, std::string const& dati, std::string const& pagine)
{
    httplib::Client c("127.0.0.1", srv.porta());
    c.set_read_timeout(300, 0);
    httplib::MultipartFormDataItems parti = { { "pdf", dati, nome, "application/octet-stream" } };
    if (!pagine.empty())
        parti.push_back({ "pagine", pagine, "", "" });
    Caricamento out;
    auto const t0 = Orologio::now();
    auto r = c.Post("/api/upload", parti);
    out.secondi = std::chrono::duration<double>(Orologio::now() - t0).count();
    if (!r || r->status != 200) {
        std::cerr << "caricamento non riuscito: " << (r ? r->body.substr(0, 300) : "nessuna risposta") << "\n";
        std::exit(1);
    }
    out.risposta = comune::Json::parse(r->body);
    return out;
}

double comando(std::string const& riga)
{
    double const t = secondi([&] {
        if (std::system(riga.c_str()) != 0)
            std::cerr << "comando non riuscito: " << riga << "\n";
    });
    return t;
}

double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The upload's parts as the server runs them: the pages rendered in bands
// straight into the stacked image, the PNG, the Base64 and the JSON; then
// the same pages rendered whole, one page per thread, as before.
void parti_della_pdf(std::string const& dati)
{
    auto doc = disegni::pdf::Documento::apri(dati);
    int const n = doc->pagine();
    std::vector<int> indici;
    for (int i = 0; i < n; ++i)
        indici.push_back(i);
    disegni::interno::Impilate u;
    double const t_render
        = secondi([&] { u = disegni::interno::disegna_impilate(dati, *doc, indici, lavori::DPI / 72.0, true); });
    std::string png;
    double const t_png = secondi([&] { png = immagine::codifica_png(u.immagine); });
    std::string testo;
    double const t_json = secondi([&] {
        comune::Json j = { { "id", "x" }, { "image", comune::base64(png) }, { "fogli", u.fogli } };
        testo = j.dump();
    });
    std::optional<immagine::Immagine> letta;
    double const t_lettura = secondi([&] { letta = immagine::decodifica_png(png); });
    double const t_intere = secondi([&] {
        std::vector<immagine::Immagine> pagine(static_cast<std::size_t>(n));
        std::vector<std::jthread> fili;
        for (int i = 0; i < n; ++i)
            fili.emplace_back([&, i] {
                pagine[static_cast<std::size_t>(i)]
                    = *disegni::pdf::Documento::apri(dati)->disegna(i, lavori::DPI / 72.0);
            });
    });
    std::printf("  parti: %d pagine disegnate a bande nell'immagine impilata (testo compreso) %.3f s, PNG %.3f s "
                "(%.1f MB), Base64+JSON %.3f s; rilettura PNG %.3f s; a confronto, pagine intere una per filo %.3f s\n",
        n, t_render, t_png, png.size() / 1e6, t_json, t_lettura, t_intere);
}

// A 600 dpi A3 grey scan: the A3 drawing rendered at 600 dpi, as an LZW TIFF.
std::string scansione_a3_600(fs::path const& pdf_a3)
{
    std::string const dati = leggi(pdf_a3);
    auto doc = disegni::pdf::Documento::apri(dati);
    auto pagina = *doc->disegna(0, 600.0 / 72);
    VipsImage* rgb = vips_image_new_from_memory(
        pagina.pixel.data(), pagina.pixel.size(), pagina.larghezza, pagina.altezza, 3, VIPS_FORMAT_UCHAR);
    VipsImage* grigio = nullptr;
    vips_colourspace(rgb, &grigio, VIPS_INTERPRETATION_B_W, nullptr);
    void* buf = nullptr;
    std::size_t n = 0;
    vips_tiffsave_buffer(grigio, &buf, &n, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW, "xres", 600 / 25.4, "yres",
        600 / 25.4, nullptr);
    std::string out(static_cast<char*>(buf), n);
    g_free(buf);
    g_object_unref(grigio);
    g_object_unref(rgb);
    std::printf("(b) scansione A3 600 dpi: %d x %d grigio, TIFF LZW %.1f MB\n", pagina.larghezza, pagina.altezza,
        out.size() / 1e6);
    return out;
}

} // namespace

namespace {

// The same drawing uploaded three times in a row to one server, with the
// C library's allocator as the server sets it up and with mimalloc and
// jemalloc put in its place: peak resident memory of each upload against
// the stacked RGB bytes, and resident memory once the server has been idle
// for `attesa` after it.
void tre_di_fila(fs::path const& server, fs::path const& tmp, std::string const& nome, std::string const& dati,
    std::string const& pagine)
{
    struct Allocatore {
        char const* nome;
        char const* libreria;
    };
    Allocatore const allocatori[] = {
        { "glibc", "" },
        { "mimalloc", "/usr/lib/x86_64-linux-gnu/libmimalloc.so.2" },
        { "jemalloc", "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2" },
    };
    auto const attesa = std::chrono::seconds(2);
    std::printf("(d) %s tre volte di fila nello stesso server; memoria a riposo %lld s dopo ciascuno:\n", nome.c_str(),
        static_cast<long long>(attesa.count()));
    for (auto const& a : allocatori) {
        if (*a.libreria && !fs::exists(a.libreria)) {
            std::printf("  %-9s non installato (%s)\n", a.nome, a.libreria);
            continue;
        }
        Server srv(server, tmp / ("dati_" + std::string(a.nome)), a.libreria);
        std::printf("  %-9s avvio %.0f MB;", a.nome, srv.memoria() / 1e6);
        double tempo = 0;
        for (int i = 0; i < 3; ++i) {
            srv.azzera_picco();
            auto c = carica(srv, nome, dati, pagine);
            tempo += c.secondi;
            double const rgb = c.risposta["width"].get<double>() * c.risposta["height"].get<double>() * 3;
            long long const picco = srv.picco_memoria();
            std::this_thread::sleep_for(attesa);
            std::printf(" %d: picco %.0f MB = %.2f x RGB, riposo %.0f MB;", i + 1, picco / 1e6, picco / rgb,
                srv.memoria() / 1e6);
        }
        std::printf(" %.2f s per caricamento\n", tempo / 3);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "uso: bench_disegni_apertura <pentrafil-server> <file.pdf> [ripetizioni]\n";
        return 2;
    }
    immagine::prepara_vips();
    fs::path const server = fs::absolute(argv[1]);
    fs::path const pdf = fs::absolute(argv[2]);
    int const ripetizioni = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    fs::path const tmp = fs::temp_directory_path() / ("bench_disegni_" + std::to_string(getpid()));
    fs::create_directories(tmp / "pdftoppm");
    fs::create_directories(tmp / "mutool");
    std::string const dati = leggi(pdf);
    int const n_pagine = disegni::pdf::Documento::apri(dati)->pagine();
    std::string tutte = "[";
    for (int i = 1; i <= n_pagine; ++i)
        tutte += std::to_string(i) + (i < n_pagine ? "," : "]");

    std::vector<double> t_server, t_pdftoppm, t_mutool;
    long long picco = 0, rgb = 0;
    for (int r = 0; r < ripetizioni; ++r) {
        {
            Server srv(server, tmp / ("dati" + std::to_string(r)));
            auto c = carica(srv, pdf.filename().string(), dati, tutte);
            t_server.push_back(c.secondi);
            picco = std::max(picco, srv.picco_memoria());
            rgb = c.risposta["width"].get<long long>() * c.risposta["height"].get<long long>() * 3;
        }
        t_pdftoppm.push_back(
            comando("pdftoppm -r 200 -png '" + pdf.string() + "' '" + (tmp / "pdftoppm" / "p").string() + "'"));
        t_mutool.push_back(comando("mutool draw -q -r 200 -o '" + (tmp / "mutool" / "p%d.png").string() + "' '"
            + pdf.string() + "' 2>/dev/null"));
    }
    double const s = mediana(t_server), p = mediana(t_pdftoppm), m = mediana(t_mutool);
    std::printf("(a) %s, %d pagine a 200 dpi, mediana di %d:\n", pdf.filename().c_str(), n_pagine, ripetizioni);
    std::printf("  POST /api/upload %.3f s | pdftoppm -r 200 -png %.3f s | mutool draw -r 200 %.3f s\n", s, p, m);
    std::printf("  rapporto: %.2f x pdftoppm (obiettivo <= 0.5), %.2f x mutool (obiettivo <= 1.0)\n", s / p, s / m);
    parti_della_pdf(dati);
    std::printf("(c) picco di memoria del server %.0f MB; immagine impilata RGB %.0f MB: %.2f x (obiettivo <= 3)\n",
        picco / 1e6, rgb / 1e6, static_cast<double>(picco) / static_cast<double>(rgb));

    tre_di_fila(server, tmp, pdf.filename().string(), dati, tutte);

    fs::path const a3 = pdf.parent_path() / "amr_albero_motore_a3.pdf";
    if (fs::exists(a3)) {
        std::string const tiff = scansione_a3_600(a3);
        Server srv(server, tmp / "dati_tiff");
        std::vector<double> t;
        comune::Json risposta;
        for (int r = 0; r < ripetizioni; ++r) {
            auto c = carica(srv, "scansione_a3_600.tif", tiff, "");
            t.push_back(c.secondi);
            risposta = c.risposta;
        }
        std::printf("  POST /api/upload %.3f s (mediana di %d) -> %d x %d a 200 dpi; picco memoria server %.0f MB\n",
            mediana(t), ripetizioni, risposta["width"].get<int>(), risposta["height"].get<int>(),
            srv.picco_memoria() / 1e6);
    }
    fs::remove_all(tmp);
    return 0;
}
