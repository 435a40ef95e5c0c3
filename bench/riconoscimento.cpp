// Reading a scan without a model: the ink analysis and the recognition of
// the lettering of one sheet image (an A3 scan at 200 dpi is the case the
// aim is set for), on 1 and 4 threads, with the words found and the peak
// memory of the process. The scoring of what the words give is
// bench/testo/confronta.py, through the real server.
// Usage: bench_riconoscimento <image> [--parole]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>
#include <vips/vips8>

#include "server/palloni/palloni.h"
#include "server/riconoscimento/riconoscimento.h"
#include "test/server/server_di_prova.h"

namespace {

using Orologio = std::chrono::steady_clock;

double secondi_da(Orologio::time_point t0)
{
    return std::chrono::duration<double>(Orologio::now() - t0).count();
}

immagine::Immagine carica(char const* percorso)
{
    auto img = vips::VImage::new_from_file(percorso, vips::VImage::option()->set("access", "sequential"));
    if (img.bands() > 1)
        img = img.colourspace(VIPS_INTERPRETATION_sRGB).extract_band(0, vips::VImage::option()->set("n", 3));
    else
        img = img.colourspace(VIPS_INTERPRETATION_B_W);
    img = img.cast(VIPS_FORMAT_UCHAR);
    immagine::Immagine out(img.width(), img.height(), img.bands(), 0);
    std::size_t n = 0;
    void* dati = img.write_to_memory(&n);
    std::memcpy(out.pixel.data(), dati, std::min(n, out.pixel.size()));
    g_free(dati);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || VIPS_INIT(argv[0])) {
        std::fprintf(stderr, "uso: bench_riconoscimento <immagine> [--parole]\n");
        return 2;
    }
    bool const elenca = argc > 2 && std::strcmp(argv[2], "--parole") == 0;
    auto const img = carica(argv[1]);
    std::printf("%s: %d x %d pixel, %d canali\n", argv[1], img.larghezza, img.altezza, img.canali);
    if (!riconoscimento::disponibile()) {
        std::fprintf(stderr, "il riconoscimento del testo non \u00E8 disponibile\n");
        return 1;
    }
    for (int fili : { 4, 1 }) {
        auto t0 = Orologio::now();
        auto const analisi = palloni::analizza_disegno(img);
        double const analisi_s = secondi_da(t0);
        t0 = Orologio::now();
        auto const parole = riconoscimento::riconosci(img, analisi, fili);
        double const lettura_s = secondi_da(t0);
        std::printf("%d fili: analisi dell'inchiostro %.2f s, riconoscimento %.2f s, totale %.2f s, %zu parole\n", fili,
            analisi_s, lettura_s, analisi_s + lettura_s, parole.size());
        if (elenca && fili == 4)
            for (auto const& p : parole)
                std::printf("  %5.0f %5.0f %4.0f %4.0f %3d %3.0f  %s\n", p.x, p.y, p.w, p.h, p.angolo, p.fiducia,
                    p.testo.c_str());
    }
    if (auto mb = prova::picco_memoria_mb(int(getpid())))
        std::printf("memoria di picco del processo: %.0f MB\n", *mb);
    return 0;
}
