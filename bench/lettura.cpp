// Reading a 12-sheet A3 job at 200 dpi through the fake provider, whose
// replies (30 callouts per sheet) each arrive after 1 s: with four sheets
// read at once the wall time is three waves of one second, and everything
// else (cutting and encoding the sheets, parsing, placing 360 balloons,
// saving) is the overhead. Usage: bench_lettura [sheet.ppm], the sheet being
// a drawing page rendered at 200 dpi (a synthetic drawing without one).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/aiuti.h"
#include "server/immagine/immagine.h"
#include "server/palloni/palloni.h"
#include "test/fake/fake_provider.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using Json = fake::Json;
using Orologio = std::chrono::steady_clock;

constexpr int N_FOGLI = 12;
constexpr int QUOTE_PER_FOGLIO = 30;
constexpr int RITARDO_MS = 1000;
constexpr int A3_L = 3307; // 420 mm at 200 dpi
constexpr int A3_A = 2339; // 297 mm
constexpr int INTERVALLO = 63;

// A drawing-like sheet: a frame, part outlines and short runs of "letters".
immagine::Immagine foglio_sintetico()
{
    immagine::Immagine img(A3_L, A3_A, 3);
    auto nero = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < img.larghezza && y < img.altezza)
            std::fill_n(img.riga(y) + 3 * x, 3, 0);
    };
    auto rettangolo = [&](int x0, int y0, int x1, int y1, int spessore) {
        for (int s = 0; s < spessore; ++s)
            for (int x = x0; x <= x1; ++x)
                nero(x, y0 + s), nero(x, y1 - s);
        for (int s = 0; s < spessore; ++s)
            for (int y = y0; y <= y1; ++y)
                nero(x0 + s, y), nero(x1 - s, y);
    };
    rettangolo(40, 40, A3_L - 40, A3_A - 40, 4);
    std::mt19937 caso(7);
    for (int k = 0; k < 25; ++k) {
        int x = 200 + static_cast<int>(caso() % 2600), y = 200 + static_cast<int>(caso() % 1700);
        rettangolo(x, y, x + 100 + static_cast<int>(caso() % 400), y + 80 + static_cast<int>(caso() % 300), 3);
    }
    for (int k = 0; k < 60; ++k) {
        int x = 150 + static_cast<int>(caso() % 2900), y = 150 + static_cast<int>(caso() % 2000);
        for (int c = 0; c < 5; ++c)
            rettangolo(x + c * 22, y, x + c * 22 + 14, y + 26, 2);
    }
    return img;
}

// The job image: the same sheet stacked N_FOGLI times with the 63-pixel gap.
immagine::Immagine impila(immagine::Immagine const& foglio, Json& fogli)
{
    int const altezza = N_FOGLI * foglio.altezza + (N_FOGLI - 1) * INTERVALLO;
    immagine::Immagine img(foglio.larghezza, altezza, 3);
    for (int k = 0; k < N_FOGLI; ++k) {
        int const y = k * (foglio.altezza + INTERVALLO);
        std::copy(foglio.pixel.begin(), foglio.pixel.end(), img.riga(y));
        fogli.push_back({ { "y", y }, { "w", foglio.larghezza }, { "h", foglio.altezza } });
    }
    return img;
}

std::string risposta_del_modello()
{
    std::mt19937 caso(11);
    Json elementi = Json::array();
    elementi.push_back({ { "tipo", "TolleranzeGenerali" }, { "testo_originale", "ISO 2768-mK" } });
    for (int k = 0; k < QUOTE_PER_FOGLIO; ++k) {
        double const nominale = 5 + static_cast<int>(caso() % 200);
        elementi.push_back({
            { "zona", "vista frontale" },
            { "descrizione", "quota " + std::to_string(k + 1) },
            { "tipo", k % 3 == 0 ? "Diametro" : "Lineare" },
            { "nominale", nominale },
            { "tol_inf", nullptr },
            { "tol_sup", nullptr },
            { "accoppiamento", nullptr },
            { "testo_originale", (k % 3 == 0 ? "\u00D8" : "") + std::to_string(static_cast<int>(nominale)) },
            { "note", "" },
            { "x_rel", 0.05 + 0.9 * (caso() % 1000) / 1000.0 },
            { "y_rel", 0.05 + 0.9 * (caso() % 1000) / 1000.0 },
        });
    }
    return elementi.dump();
}

double secondi(Orologio::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Three steps timed here in-process for comparison: decoding the job image,
// its analysis for the balloons (which the server runs while the calls are
// in flight) and placing the balloons of the stored dimensions anew from it
// (their balloons removed; their positions are those already moved onto the
// lettering, so the figure is close to, not equal to, the placement inside
// the reading).
void stampa_parti(std::string const& png, Json quote, Json const& fogli)
{
    for (auto& q : quote)
        for (auto const* campo : { "b_x_rel", "b_y_rel", "a_x_rel", "a_y_rel", "palloni_v" })
            q.erase(campo);
    auto inizio = Orologio::now();
    auto img = immagine::decodifica_png(png);
    double const decodifica = secondi(Orologio::now() - inizio);
    inizio = Orologio::now();
    auto const analisi = palloni::analizza_disegno(*img);
    double const analisi_s = secondi(Orologio::now() - inizio);
    inizio = Orologio::now();
    palloni::TempiPosa parti;
    auto posate = palloni::posiziona_palloni(analisi, quote, fogli, &parti);
    double const posa = secondi(Orologio::now() - inizio);
    std::printf("  for comparison, in-process: decoding the job image %.3f s, its analysis %.3f s, placing %zu "
                "balloons from it %.3f s (lettering searches %.3f s, candidates %.3f s)\n",
        decodifica, analisi_s, posate.size(), posa, parti.ricerche, parti.candidati);
}

// Where the overhead of one reading lies: from the request to the first
// provider request, between the waves (beyond the replies' delay), and from
// the last reply to the answer. `inizio_s` is the request's start on the
// fake's clock, `totale_s` the reading's wall time.
void stampa_ondate(Json const& ricevute, double inizio_s, double totale_s)
{
    std::vector<double> arrivi;
    for (auto const& r : ricevute)
        arrivi.push_back(r.value("arrivo_ms", 0.0) / 1000 - inizio_s);
    if (arrivi.empty())
        return;
    std::sort(arrivi.begin(), arrivi.end());
    double const ritardo = RITARDO_MS / 1000.0;
    std::printf("    first request after %.3f s; waves start at", arrivi.front());
    for (std::size_t i = 0; i < arrivi.size(); i += 4)
        std::printf(" %.3f", arrivi[i]);
    std::printf(" s; last reply to answer %.3f s\n", totale_s - arrivi.back() - ritardo);
}

} // namespace

int main(int argc, char** argv)
{
    auto foglio = argc > 1 ? bench::leggi_ppm(argv[1]) : std::optional(foglio_sintetico());
    if (!foglio) {
        std::fprintf(stderr, "immagine del foglio non leggibile: %s\n", argv[1]);
        return 1;
    }
    Json fogli = Json::array();
    auto const png = immagine::codifica_png(impila(*foglio, fogli));
    int const larghezza = foglio->larghezza;
    int const altezza = fogli.back()["y"].get<int>() + foglio->altezza;
    foglio.reset();

    auto const avvio_fake = Orologio::now(); // the fake's clock starts with it
    fake::FakeProvider fp;
    fp.predefinito(fake::risposta(risposta_del_modello(), RITARDO_MS));
    prova::DatiDiProva const dati("pentrafil-bench-lettura-");
    std::string const id(32, 'a');
    Json const record = { { "id", id }, { "nome", "a3_12_fogli.pdf" }, { "creato", 1.0 }, { "aggiornato", 1.0 },
        { "width", larghezza }, { "height", altezza }, { "n_pezzi", 1 }, { "quote", Json::array() },
        { "meta", Json::object() }, { "stato", "in_corso" }, { "fogli", fogli } };
    dati.scrivi_lavoro(id, record.dump(), png);

    prova::Opzioni o = dati.opzioni();
    o.ambiente = { { "ANTHROPIC_BASE_URL", fp.url() }, { "GOOGLE_GEMINI_BASE_URL", fp.url() } };
    {
        prova::ServerDiProva srv(o);
        srv.post("/api/config", { { "provider", "anthropic" }, { "api_key", "chiave-bench" } });
        std::printf("job image %d x %d (%d A3 sheets at 200 dpi), PNG %.1f MB, %d callouts per sheet, replies after "
                    "%d ms\n",
            larghezza, altezza, N_FOGLI, png.size() / 1e6, QUOTE_PER_FOGLIO, RITARDO_MS);
        std::vector<double> tempi;
        Json ultime;
        for (int giro = 0; giro < 3; ++giro) {
            fp.azzera();
            fp.predefinito(fake::risposta(risposta_del_modello(), RITARDO_MS));
            auto const inizio = Orologio::now();
            auto r = srv.post("/api/rileva/" + id, Json::object());
            double const t = secondi(Orologio::now() - inizio);
            if (r.stato != 200) {
                std::fprintf(stderr, "lettura fallita: %d %s\n", r.stato, r.corpo.substr(0, 300).c_str());
                return 1;
            }
            tempi.push_back(t);
            ultime = r.json["quote"];
            std::printf("  run %d: %.3f s wall, overhead %.3f s over 3 waves of %.1f s; %zu requests, at most %d at "
                        "once; %zu dimensions, %d with a balloon\n",
                giro + 1, t, t - 3 * RITARDO_MS / 1000.0, RITARDO_MS / 1000.0, fp.ricevute().size(),
                fp.massimo_in_corso(), r.json["quote"].size(),
                static_cast<int>(std::count_if(r.json["quote"].begin(), r.json["quote"].end(),
                    [](Json const& q) { return q.contains("b_x_rel"); })));
            stampa_ondate(fp.ricevute(), secondi(inizio - avvio_fake), t);
        }
        if (auto const picco = prova::picco_memoria_mb(srv.pid()))
            std::printf("  server peak memory (VmHWM) over the three readings: %.0f MB\n", *picco);
        std::sort(tempi.begin(), tempi.end());
        std::printf("reading 12 sheets: median %.3f s, overhead %.3f s (target: about 3 s, overhead under 0.5 s)\n",
            tempi[1], tempi[1] - 3 * RITARDO_MS / 1000.0);
        stampa_parti(png, ultime, fogli);
    }
    return 0;
}
