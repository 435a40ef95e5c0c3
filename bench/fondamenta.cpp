// Server frame figures: start-up to first answer, saving a large job, and
// the payload of a job with a 25 MB image.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include "server/lavori/lavori.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;
using comune::Json;

double ms(Orologio::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so the caller's order survives. Needs at least one value; with an even count it
// picks the upper middle one, so 10 samples give v[5], the sixth smallest.
double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void avvio_fino_alla_prima_risposta(fs::path const& eseguibile, fs::path const& dati)
{
    std::vector<double> tempi;
    for (int giro = 0; giro < 10; ++giro) {
        // The port is found before the clock starts, so the figure covers fork, exec and the
        // server's own start-up.
        int const porta = prova::porta_libera();
        auto const inizio = Orologio::now();
        pid_t pid = ::fork();
        // The child silences its output and passes folder and port through the environment. _exit
        // is reached only if execl fails, and skips the exit handlers and buffers inherited from
        // the parent.
        if (pid == 0) {
            ::freopen("/dev/null", "w", stdout);
            ::setenv("MORVELLA_DATI", dati.c_str(), 1);
            ::setenv("MORVELLA_PORTA", std::to_string(porta).c_str(), 1);
            ::execl(eseguibile.c_str(), eseguibile.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        httplib::Client c("127.0.0.1", porta);
        c.set_connection_timeout(0, 50000);
        // A response of any status ends the wait. Failed attempts are retried after a pause of at
        // least 0.5 ms, which limits how finely the start-up can be measured.
        while (!c.Get("/api/versione-pagina"))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        // Taken before the kill, so shutdown is not counted. Waiting for the child then ensures
        // that no two servers run on the same data folder.
        tempi.push_back(ms(Orologio::now() - inizio));
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    std::printf("avvio del server fino alla prima risposta: mediana %.1f ms su 10 avvii\n", mediana(tempi));
}

// Returns only the array of dimensions, not a whole job; callers put it into a record.
Json lavoro_grande()
{
    Json quote = Json::array();
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 300; ++i) {
        Json misure = Json::object();
        // Readings are text with six decimals: i = 2, p = 3 gives "10.023000".
        for (int p = 1; p <= 5; ++p)
            misure[std::to_string(p)]
                = { { "rilevato", std::to_string(10 + i * 0.01 + p * 0.001) }, { "esito_manuale", nullptr } };
        quote.push_back({ { "id", comune::esadecimale_casuale(5) }, { "tipo", "Lineare" }, { "nominale", 10.0 + i },
            { "tol_inf", -0.1 }, { "tol_sup", 0.1 }, { "accoppiamento", nullptr }, { "testo_originale", "Ø12 H7" },
            { "note", "" }, { "descrizione", "diametro esterno" }, { "zona", "vista A" }, { "x_rel", u(gen) },
            { "y_rel", u(gen) }, { "b_x_rel", u(gen) }, { "b_y_rel", u(gen) }, { "a_x_rel", u(gen) },
            { "a_y_rel", u(gen) }, { "palloni_v", 4 }, { "misure", misure } });
    }
    return quote;
}

void salvataggi(fs::path const& instance)
{
    // Must come first: the later calls name a job by id only and take no folder.
    lavori::imposta_cartella(instance);
    auto const id = comune::uuid4_hex();
    lavori::nuovo_lavoro("grande.pdf", 6600, 4700, Json::array(), id);
    // The result is kept because the text timing below serialises it.
    auto const l = lavori::modifica_lavoro(id, [](Json& record) {
        record["quote"] = lavoro_grande();
        record["n_pezzi"] = 5;
        return record;
    });
    int const n = 300;
    auto const inizio = Orologio::now();
    // The callback edits nothing, so the loop times the save cycle itself.
    for (int i = 0; i < n; ++i)
        lavori::modifica_lavoro(id, [](Json&) { return true; });
    double const secondi = ms(Orologio::now() - inizio) / 1000;
    // The same number of conversions, timed apart, shows how much of a save goes into producing
    // the text.
    auto const t0 = Orologio::now();
    std::size_t byte = 0;
    for (int i = 0; i < n; ++i)
        byte += comune::in_testo(*l).size();
    std::printf("  di cui scrittura del testo JSON: %.2f ms per salvataggio\n", ms(Orologio::now() - t0) / n);
    std::printf("salva_lavoro, 300 quote x 5 pezzi (%zu byte): %.0f salvataggi/s\n",
        fs::file_size(lavori::percorso_lavoro(id)), n / secondi);
}

void payload_grande(fs::path const& instance)
{
    lavori::imposta_cartella(instance);
    // 25 << 20 is 26,214,400 bytes, filled with pseudo-random values from a fixed seed rather than
    // an encoded picture.
    std::string png(25u << 20, '\0');
    std::mt19937 gen(5);
    for (auto& c : png)
        c = static_cast<char>(gen());
    auto const id = comune::uuid4_hex();
    auto const l = lavori::nuovo_lavoro("grande.pdf", 6600, 4700, lavoro_grande(), id);
    std::vector<double> b64, tutto;
    for (int i = 0; i < 10; ++i) {
        auto t0 = Orologio::now();
        auto const s = comune::base64(png);
        // Ends the first interval and starts the second, so the plain encoding and the full
        // payload are timed back to back in each turn.
        auto t1 = Orologio::now();
        auto const testo = lavori::dati_lavoro_testo(*l, png);
        auto t2 = Orologio::now();
        b64.push_back(ms(t1 - t0));
        tutto.push_back(ms(t2 - t1));
        // The payload embeds the image as Base64, so it cannot be shorter than the encoding alone;
        // the check also makes use of both results.
        if (s.size() > testo.size())
            std::abort();
    }
    // The same encoding into a buffer whose pages are already mapped: the
    // loop itself, without the first-touch cost of a fresh 33 MB string.
    std::vector<double> caldo;
    std::string riuso;
    // Untimed: it grows the buffer to its full 34,952,536 characters, four for every three bytes,
    // rounded up.
    comune::aggiungi_base64(riuso, png);
    for (int i = 0; i < 10; ++i) {
        // The encoder appends, so without this the string would grow by another 33 MB each turn.
        // Clearing keeps the allocation in the usual standard libraries.
        riuso.clear();
        auto t0 = Orologio::now();
        comune::aggiungi_base64(riuso, png);
        caldo.push_back(ms(Orologio::now() - t0));
    }
    double const m = mediana(b64), mc = mediana(caldo);
    // A count of bytes despite the name. Dividing by seconds and 1e9 gives decimal GB/s: 10 ms
    // would print 2.62.
    double const mb = 25.0 * (1 << 20);
    std::printf(
        "Base64 di 25 MB: %.1f ms (%.2f GB/s) in una stringa nuova, %.1f ms (%.2f GB/s) in memoria gia' mappata;"
        " dati_lavoro_testo completo: %.1f ms\n",
        m, mb / (m / 1000) / 1e9, mc, mb / (mc / 1000) / 1e9, mediana(tutto));
}

} // namespace

int main(int argc, char** argv)
{
    // The default is relative, so it depends on the working directory.
    fs::path const eseguibile = argc > 1 ? argv[1] : "build-bench/pentrafil-server";
    auto const dati = fs::temp_directory_path() / ("bench-fondamenta-" + comune::esadecimale_casuale(4));
    fs::create_directories(dati / "instance" / "lavori");
    fs::create_directories(dati / "instance" / "uploads");
    // Gets the parent folder, while the two in-process parts get instance inside it. They start
    // once the last server has been waited for.
    avvio_fino_alla_prima_risposta(eseguibile, dati);
    salvataggi(dati / "instance");
    payload_grande(dati / "instance");
    fs::remove_all(dati);
}
