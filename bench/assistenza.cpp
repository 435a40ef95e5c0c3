// Support package figures: a data folder with a 50 MB log and 500 jobs, the
// package built through the real server; milliseconds per package and the
// server's peak resident memory.
#include <chrono>
#include <cstdio>
#include <fstream>

#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;
using prova::Json;

double ms(Orologio::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Reads the label's line from the process's status file. std::stol skips the padding after the
// label and stops at the unit, so "VmHWM:   20480 kB" gives 20480. The result is -1 when the file
// can't be opened or no line starts with the label.
long picco_kib(int pid, char const* voce)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string riga;
    while (std::getline(in, riga))
        if (riga.starts_with(voce))
            return std::stol(riga.substr(std::string(voce).size()));
    return -1;
}

Json lavoro(int i)
{
    char id[33];
    // 32 hex digits and the terminator fill the 33 bytes exactly; job 0 gets 31 zeros and a 1.
    std::snprintf(id, sizeof id, "%032x", i + 1);
    Json quote = Json::array();
    for (int q = 0; q < 40; ++q)
        quote.push_back({ { "id", std::string(id).substr(0, 10) }, { "tipo", "Lineare" }, { "valore", 10.0 + q },
            { "tol_sup", 0.1 }, { "tol_inf", -0.1 }, { "x_rel", 0.1 }, { "y_rel", 0.2 }, { "testo", "10 ±0,1" } });
    // Multiples of 3 are "concluso": 167 of the 500 jobs.
    return { { "id", id }, { "nome", "disegno " + std::to_string(i) + ".pdf" }, { "width", 200 }, { "height", 140 },
        { "stato", i % 3 ? "in_corso" : "concluso" }, { "quote", quote } };
}

} // namespace

int main()
{
    prova::DatiDiProva dati("pentrafil-bench-assistenza-");
    for (int i = 0; i < 500; ++i)
        dati.scrivi_lavoro(lavoro(i));
    {
        // The enclosing block closes the stream, so the whole log is on disk before the server
        // starts.
        std::ofstream log(dati.instance() / "app.log", std::ios::binary);
        std::string const riga
            = "21/12/2026 10:00:00 192.168.1.20 GET /api/lavori/0123456789abcdef0123456789abcdef/quote 200\n";
        // Counts bytes, not lines, and so overshoots 50,000,000 by less than one line.
        for (std::size_t scritti = 0; scritti < 50u * 1000 * 1000; scritti += riga.size())
            log << riga;
    }
    auto o = dati.opzioni();
    o.ambiente["MORVELLA_AGGIORNAMENTI"] = "http://127.0.0.1:9/aggiornamenti/aggiornamento.json";
    // Keeps the user's own configuration folder out of the run.
    o.ambiente["XDG_CONFIG_HOME"] = (dati.instance() / ".." / "config-utente").string();
    prova::ServerDiProva srv(o);
    std::printf("dati: 500 lavori, log di 50 MB; server a riposo: picco %ld KiB\n", picco_kib(srv.pid(), "VmHWM:"));
    std::vector<double> tempi;
    for (int giro = 0; giro < 5; ++giro) {
        auto const inizio = Orologio::now();
        auto r = srv.post("/api/assistenza", { { "descrizione", "prova di velocità del pacchetto" } });
        // The clock stops before the reply is checked or the file measured.
        tempi.push_back(ms(Orologio::now() - inizio));
        if (r.stato != 200) {
            std::fprintf(stderr, "pacchetto non creato: %s\n", r.corpo.c_str());
            return 1;
        }
        auto const zip = fs::path(r.json["cartella"].get<std::string>()) / r.json["file"].get<std::string>();
        std::printf("pacchetto %d: %.0f ms, %.0f kB\n", giro + 1, tempi.back(), fs::file_size(zip) / 1e3);
    }
    std::sort(tempi.begin(), tempi.end());
    // Index 2 is the median only for five rounds, so it must change with the loop's count. VmHWM
    // never falls by itself: this peak covers startup and all five packages.
    std::printf("mediana: %.0f ms; picco di memoria del server: %ld KiB\n", tempi[2], picco_kib(srv.pid(), "VmHWM:"));
    return 0;
}
