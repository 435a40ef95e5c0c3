// Desktop window figures: from the start of `pentrafil` (cold: the window
// starts its own server on a fresh data folder) to the interface painted on
// a virtual X display, in milliseconds.
//
//   bench_desktop <build/pentrafil>
#include <cstdio>

#include "test/finestra/schermo_di_prova.h"

namespace {

using namespace prova_finestra;
using Orologio = std::chrono::steady_clock;

double ms(Orologio::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: bench_desktop <pentrafil>\n");
        return 2;
    }
    Schermo x;
    if (!x.d) {
        std::fprintf(stderr, "Xvfb non disponibile\n");
        return 1;
    }
    std::vector<double> tempi;
    for (int giro = 0; giro < 5; ++giro) {
        auto const dati = x.cartella / ("dati" + std::to_string(giro));
        auto const uscita = x.cartella / ("uscita" + std::to_string(giro) + ".txt");
        auto const inizio = Orologio::now();
        Processo app({ argv[1] },
            { { "DISPLAY", x.display }, { "MORVELLA_DATI", dati.string() },
                { "MORVELLA_PORTA", std::to_string(prova::porta_libera()) }, { "MORVELLA_SENZA_CONFERMA", "1" },
                { "XDG_CONFIG_HOME", (x.cartella / "config").string() }, { "HOME", x.cartella.string() } },
            uscita);
        // Painted: the page's script has been served and the screen holds the
        // interface's colours rather than an empty window.
        bool const dipinta = entro(std::chrono::seconds(60), [&] {
            return prova::leggi(uscita).find("GET /static/app.js 200") != std::string::npos
                && schermata(x.d, x.cartella / "s.png") > 8;
        });
        auto const t = ms(Orologio::now() - inizio);
        if (!dipinta) {
            std::fprintf(stderr, "interfaccia non dipinta\n");
            return 1;
        }
        tempi.push_back(t);
        std::printf("avvio a freddo fino all'interfaccia dipinta, giro %d: %.0f ms\n", giro + 1, t);
        ::kill(app.pid, SIGKILL);
        app.finisce_entro(std::chrono::seconds(10));
    }
    std::sort(tempi.begin(), tempi.end());
    std::printf("mediana: %.0f ms (min %.0f, max %.0f)\n", tempi[tempi.size() / 2], tempi.front(), tempi.back());
    return 0;
}
