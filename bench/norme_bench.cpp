// The standards' lookups: 10^6 ISO 286 and general-tolerance lookups, 10^5
// recognitions of a standard and of a fit in realistic callout texts, and
// applying the standards to a job of 500 dimensions.
// Usage: bench_norme
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "norme/norme.h"
#include "server/tolleranze/tolleranze.h"

namespace {

using Orologio = std::chrono::steady_clock;
using comune::Json;

// The loop counts are also the divisors of the averages, so changing one still gives a correct
// figure per call. N_QUOTE is the size of one job and N_APPLICA the number of passes over it.
constexpr int N_LOOKUP = 1000000;
constexpr int N_TESTI = 100000;
constexpr int N_QUOTE = 500;
constexpr int N_APPLICA = 200;

// Keeps results alive so the loops are not optimised away.
double pozzo = 0;

// sigla is a view and owns no text, so an entry has to point at storage that outlives it, as the
// string literals below do.
struct Accoppiamento {
    double nominale;
    std::string_view sigla;
};
// The loop picks entries by index modulo the table's length, so the fits alternate from call to
// call. With 12 entries, 1,000,000 calls make 83,333 full rounds plus 4 calls on the first four
// fits.
constexpr Accoppiamento ACCOPPIAMENTI[] = {
    { 20, "H7" },
    { 8, "g6" },
    { 45, "js6" },
    { 110, "K7" },
    { 300, "u6" },
    { 12.5, "JS7" },
    { 480, "S7" },
    { 3, "h11" },
    { 70, "P7" },
    { 150, "M8" },
    { 25, "t6" },
    { 600, "H7" },
};

struct Generale {
    std::string_view norma;
    std::string_view tipo;
    double nominale;
};
// The 8 entries divide 1,000,000 exactly, so each is looked up 125,000 times. Adding one changes
// the mix behind the average.
constexpr Generale GENERALI[] = {
    { "ISO2768-m", "Lineare", 25 },
    { "ISO2768-f", "Diametro", 120.5 },
    { "ISO2768-c", "Raggio", 4 },
    { "DIN7168-g", "Lineare", 350 },
    { "ISO13920-B", "Lineare", 2500 },
    { "ISO2768-m", "Angolare", 30 },
    { "ISO13920-A", "Angolare", 90 },
    { "ISO2768-v", "Lineare", 2 },
};

// Title-block texts and callouts as a reading returns them.
constexpr std::string_view CARTIGLI[] = {
    "TOLLERANZE GENERALI ISO 2768-mK",
    "Tolleranze non indicate secondo UNI EN 22768-m",
    "Allgemeintoleranzen DIN 7168 mittel",
    "DIN 7168 sehr\ngrob",
    "Saldature: ISO 13920-BE",
    "Materiale: C45 bonificato – finitura Ra 1,6 – scala 1:2",
    "ISO 2768 – f  /  ISO 8015",
    "Tolleranze generali ISO 2768-1 c",
};
constexpr std::string_view QUOTE[] = {
    "Ø20 H7",
    "Ø20H7/g6",
    "4xM6 H7",
    "Ø12,5 H7",
    "M10x1 6g",
    "R5",
    "2x45°",
    "Ø25 e8 (-0,040/-0,073)",
    "Ra 1,6",
    "120 ±0,2",
    "Ø20 M7",
    "20 js6",
};

// Converts to floating-point nanoseconds before dividing, so fractions survive: 50 ms over
// 1,000,000 calls gives 50.0. n must not be zero.
double ns_per_chiamata(Orologio::duration d, int n)
{
    return std::chrono::duration<double, std::nano>(d).count() / n;
}

void misura_iso286()
{
    auto const inizio = Orologio::now();
    for (int i = 0; i < N_LOOKUP; ++i) {
        auto const& a = ACCOPPIAMENTI[static_cast<std::size_t>(i) % std::size(ACCOPPIAMENTI)];
        // A lookup without a result adds nothing to the sum but still counts as a call in the
        // average.
        if (auto t = norme::tolleranza_iso286(a.nominale, a.sigla))
            pozzo += t->tol_sup;
    }
    // The clock is read while the arguments are evaluated, before printf writes anything, so
    // console output stays out of the time.
    std::printf("tolleranza_iso286     %9d chiamate  %8.1f ns/chiamata\n", N_LOOKUP,
        ns_per_chiamata(Orologio::now() - inizio, N_LOOKUP));
}

void misura_generale()
{
    auto const inizio = Orologio::now();
    for (int i = 0; i < N_LOOKUP; ++i) {
        auto const& g = GENERALI[static_cast<std::size_t>(i) % std::size(GENERALI)];
        if (auto t = norme::tolleranza_generale(g.norma, g.tipo, g.nominale))
            pozzo += t->tol_sup;
    }
    std::printf("tolleranza_generale   %9d chiamate  %8.1f ns/chiamata\n", N_LOOKUP,
        ns_per_chiamata(Orologio::now() - inizio, N_LOOKUP));
}

void misura_riconosci()
{
    auto const inizio = Orologio::now();
    for (int i = 0; i < N_TESTI; ++i) {
        if (auto c = norme::riconosci_norma(CARTIGLI[static_cast<std::size_t>(i) % std::size(CARTIGLI)]))
            pozzo += static_cast<double>(c->size());
    }
    std::printf("riconosci_norma       %9d chiamate  %8.1f ns/chiamata\n", N_TESTI,
        ns_per_chiamata(Orologio::now() - inizio, N_TESTI));
}

void misura_trova()
{
    auto const inizio = Orologio::now();
    for (int i = 0; i < N_TESTI; ++i) {
        if (auto s = norme::trova_accoppiamento(QUOTE[static_cast<std::size_t>(i) % std::size(QUOTE)]))
            pozzo += static_cast<double>(s->size());
    }
    std::printf("trova_accoppiamento   %9d chiamate  %8.1f ns/chiamata\n", N_TESTI,
        ns_per_chiamata(Orologio::now() - inizio, N_TESTI));
}

// 500 dimensions of every kind: computed, written, fits, angles, threads,
// roughness; half of them carry an earlier computed tolerance.
Json lavoro_di_prova()
{
    Json quote = Json::array();
    char const* const tipi[] = { "Lineare", "Diametro", "Raggio", "Angolare", "Filettatura", "Smusso", "Rugosità" };
    for (int i = 0; i < N_QUOTE; ++i) {
        // The step of 7 spreads the nominal sizes between 1.5 and 480.5 with no repeat before i =
        // 480; i = 69 gives 483 % 480 + 1.5 = 4.5.
        Json q = { { "id", "q" + std::to_string(i) }, { "tipo", tipi[i % 7] }, { "nominale", 1.5 + (i * 7) % 480 },
            { "tol_inf", nullptr }, { "tol_sup", nullptr } };
        // The fit is set whatever the type: i = 1 is a diameter with H7, while i = 6 is a
        // roughness with g6.
        if (i % 5 == 1)
            q["accoppiamento"] = i % 2 ? "H7" : "g6";
        // These limits carry no tol_origine, unlike the ones set below.
        if (i % 11 == 0) {
            q["tol_inf"] = -0.05;
            q["tol_sup"] = 0.05;
        }
        // Multiples of 11 are left out so that they keep their own limits: i = 22 stays at ±0.05,
        // while i = 2 gets ±0.3 and an origin.
        if (i % 2 == 0 && i % 11 != 0) {
            q["tol_inf"] = -0.3;
            q["tol_sup"] = 0.3;
            q["tol_origine"] = "ISO 2768-c";
        }
        quote.push_back(std::move(q));
    }
    return { { "norma_generale", "ISO2768-m" }, { "quote", std::move(quote) } };
}

void misura_applica()
{
    Json lavoro = lavoro_di_prova();
    auto const inizio = Orologio::now();
    // The same object goes into each pass, so whatever one pass writes into the job is input for
    // the next. The result is a mean over all passes, the first included.
    for (int i = 0; i < N_APPLICA; ++i)
        tolleranze::applica_norme(lavoro);
    double const ms = std::chrono::duration<double, std::milli>(Orologio::now() - inizio).count() / N_APPLICA;
    // The default covers a missing key but not a null, which would throw. Dimension 0 enters with
    // 0.05 because 0 is a multiple of 11.
    pozzo += lavoro["quote"][0].value("tol_sup", 0.0);
    std::printf("applica_norme         %9d quote     %8.3f ms/lavoro (limite 1 ms)\n", N_QUOTE, ms);
}

} // namespace

int main()
{
    misura_iso286();
    misura_generale();
    misura_riconosci();
    misura_trova();
    misura_applica();
    // Printing the sum makes it observable, which is what obliges the compiler to keep the
    // additions in the loops.
    std::printf("(controllo %g)\n", pozzo);
    return 0;
}
