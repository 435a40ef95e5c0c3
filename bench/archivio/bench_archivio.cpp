// The archive at the size of a shop after five years, through the real
// server on a folder written by bench_genera_archivio: the first job list
// after start (cold), then every archive view warm, and the server's peak
// and idle memory. Run twice: without the summaries kept on disk (the
// first start on an old data folder) and with them (every later start).
//
//   bench_archivio <data folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;

constexpr int RIPETIZIONI = 30;

constexpr char const* VISTE[] = {
    "/api/lavori",
    "/api/lavori?stato=tutti",
    "/api/lavori?stato=concluso&limite=50",
    "/api/lavori?stato=tutti&q=flangia%20emiliana",
    "/api/dashboard",
    "/api/nc",
    "/api/libreria",
    "/api/clienti",
};

double ms(Orologio::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// VmHWM (peak) or VmRSS (now) of a process, in MiB.
double memoria_mib(int pid, std::string const& chiave)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string riga; std::getline(in, riga);)
        if (riga.rfind(chiave + ":", 0) == 0)
            return std::stod(riga.substr(chiave.size() + 1)) / 1024.0;
    return 0;
}

// Milliseconds from the request to the last byte of the reply (which is
// not parsed).
double tempo(httplib::Client& client, char const* percorso, std::size_t* byte = nullptr)
{
    auto const t0 = Orologio::now();
    auto const r = client.Get(percorso);
    double const t = ms(Orologio::now() - t0);
    if (!r || r->status != 200)
        std::printf("  %s: %s\n", percorso, r ? r->body.substr(0, 200).c_str() : "no reply");
    if (byte && r)
        *byte = r->body.size();
    return t;
}

void misura(fs::path const& dati, char const* titolo)
{
    std::printf("-- %s\n", titolo);
    prova::ServerDiProva srv(prova::Opzioni { {}, dati });
    double const rss_avvio = memoria_mib(srv.pid(), "VmRSS");
    auto client = srv.client();
    double const freddo = tempo(*client, "/api/lavori");
    double const rss_indice = memoria_mib(srv.pid(), "VmRSS");
    std::printf("  first GET /api/lavori after start: %.0f ms (RSS %.1f MiB before, %.1f MiB after)\n", freddo,
        rss_avvio, rss_indice);
    for (auto const* percorso : VISTE) {
        std::vector<double> t;
        std::size_t byte = 0;
        tempo(*client, percorso, &byte);
        for (int i = 0; i < RIPETIZIONI; ++i)
            t.push_back(tempo(*client, percorso));
        std::sort(t.begin(), t.end());
        std::printf(
            "  warm %-46s median %6.1f ms  max %6.1f ms  %8zu bytes\n", percorso, t[t.size() / 2], t.back(), byte);
    }
    std::printf(
        "  RSS peak %.1f MiB, idle %.1f MiB\n", memoria_mib(srv.pid(), "VmHWM"), memoria_mib(srv.pid(), "VmRSS"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s <cartella dati>\n", argv[0]);
        return 2;
    }
    fs::path const dati = argv[1];
    std::error_code ec;
    fs::remove(dati / "instance" / "riepiloghi.json", ec);
    misura(dati, "first start on this data folder (no summaries on disk)");
    misura(dati, "next start (summaries on disk)");
}
