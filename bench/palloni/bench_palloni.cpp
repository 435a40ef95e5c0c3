// Balloon placement and the ballooned image on one real page: the page (a
// binary PPM from pdftoppm) is stored as the job image PNG, then decoded,
// placed and rendered at print scale, each step timed on one thread (the
// lettering searches of a long list share up to eight).
// Usage: bench_palloni pagina.ppm quote.json [cartella_uscita]
// With an output folder it also writes the ballooned PNG, the placed list
// and the raw RGB image (pagina.rgb) that the numpy reference reads.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "bench/aiuti.h"
#include "server/immagine/immagine.h"
#include "server/palloni/palloni.h"

namespace {

using bench::leggi_ppm;
using bench::secondi;
using immagine::Immagine;
using palloni::Json;

void scrivi(std::string const& percorso, std::string_view dati)
{
    std::ofstream(percorso, std::ios::binary).write(dati.data(), std::streamsize(dati.size()));
}

void riga(char const* nome, double s)
{
    std::printf("  %-34s %8.1f ms\n", nome, s * 1000);
}

// A size line of /proc/self/status (VmRSS, VmHWM) in MB; nothing where
// there is none (outside Linux).
std::optional<double> memoria_mb(std::string const& voce)
{
    std::ifstream stato("/proc/self/status");
    for (std::string r; std::getline(stato, r);)
        if (r.rfind(voce + ":", 0) == 0)
            return std::stod(r.substr(voce.size() + 1)) / 1024;
    return std::nullopt;
}

// Starts a new peak (VmHWM) from the current resident size (Linux).
void azzera_picco()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "uso: bench_palloni pagina.ppm quote.json [cartella_uscita]\n");
        return 2;
    }
    auto const pagina = leggi_ppm(argv[1]);
    std::ifstream fq(argv[2]);
    Json const quote = Json::parse(fq, nullptr, false);
    if (!pagina || !quote.is_array()) {
        std::fprintf(stderr, "ingresso non leggibile\n");
        return 1;
    }
    immagine::OpzioniPng una_via;
    una_via.fili = 1;
    std::string const png = immagine::codifica_png(*pagina, una_via);
    std::printf("  page %d x %d, %zu callouts, rb %d, PNG %.1f MB\n", pagina->larghezza, pagina->altezza, quote.size(),
        palloni::raggio_pallone(pagina->larghezza, pagina->altezza, nullptr), png.size() / 1e6);

    // Placement, step by step, best of three runs.
    double decodifica = 1e9, totale = 1e9;
    palloni::TempiPosa migliore { 1e9, 1e9, 1e9, 1e9 };
    Json posizionate;
    azzera_picco();
    auto const prima_mb = memoria_mb("VmRSS");
    for (int giro = 0; giro < 3; ++giro) {
        std::optional<Immagine> img;
        decodifica = std::min(decodifica, secondi([&] { img = immagine::decodifica_png(png); }));
        palloni::TempiPosa t;
        double const posa = secondi([&] { posizionate = palloni::posiziona_palloni(*img, quote, nullptr, &t); });
        totale = std::min(totale, posa);
        migliore = { std::min(migliore.inchiostro, t.inchiostro), std::min(migliore.scritte, t.scritte),
            std::min(migliore.ricerche, t.ricerche), std::min(migliore.candidati, t.candidati) };
    }
    std::printf("posiziona_palloni, one thread, searches on up to eight (best of 3)\n");
    riga("decode PNG", decodifica);
    riga("ink mask", migliore.inchiostro);
    riga("lettering mask", migliore.scritte);
    riga("lettering searches", migliore.ricerche);
    riga("candidates", migliore.candidati);
    riga("placement without decoding", totale);
    riga("total with decoding", totale + decodifica);
    auto const picco_mb = memoria_mb("VmHWM");
    if (prima_mb && picco_mb)
        std::printf("  peak memory of decoding + placement: %.0f MB over the %.0f MB held before (page and PNG)\n",
            *picco_mb - *prima_mb, *prima_mb);

    // The printed report's image: decode, (nothing left to place), draw, encode.
    double genera = 1e9;
    std::string disegnata;
    for (int giro = 0; giro < 3; ++giro) {
        genera = std::min(genera, secondi([&] {
            auto r = palloni::genera_immagine_pallinata(png, posizionate, palloni::SCALA_PALLONI_STAMPA);
            disegnata = r->front();
        }));
    }
    Immagine tela = *immagine::decodifica_png(png);
    double const solo_disegno
        = secondi([&] { palloni::disegna_palloni(tela, posizionate, palloni::SCALA_PALLONI_STAMPA); });
    double const codifica = secondi([&] { (void)immagine::codifica_png(tela); });
    std::printf("genera_immagine_pallinata at scale 1.25 (best of 3)\n");
    riga("total", genera);
    riga("of which drawing", solo_disegno);
    riga("of which PNG encoding", codifica);
    if (auto const picco = memoria_mb("VmHWM"))
        std::printf("  peak memory of the whole run (VmHWM): %.0f MB\n", *picco);

    if (argc > 3) {
        std::string const cartella = argv[3];
        scrivi(cartella + "/pallinata.png", disegnata);
        scrivi(cartella + "/posizionate.json", posizionate.dump());
        scrivi(cartella + "/pagina.rgb",
            std::string_view(reinterpret_cast<char const*>(pagina->pixel.data()), pagina->pixel.size()));
        std::ofstream(cartella + "/pagina.dim") << pagina->larghezza << " " << pagina->altezza << "\n";
    }
    return 0;
}
