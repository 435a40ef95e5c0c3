// Statistics, first-article forms and the trend over batches: the
// statistics of 200 dimensions x 50 pieces in process and through the real
// server; the forms workbook of 200 dimensions x 10 pieces beside the report
// workbook of the same job; the trend of a drawing made in 100 jobs in
// process and through the server.
// Usage: bench_fai (the server is the one of the build folder this program
// was built in).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/aiuti.h"
#include "server/misure/misure.h"
#include "server/rapporti/rapporti.h"
#include "test/server/server_di_prova.h"

namespace {

using Orologio = std::chrono::steady_clock;
using prova::Json;

using bench::mediana;
using bench::ms_da;

// Times each call on its own, so one slow run moves the median little. Whatever fn computes leaves
// it through captured variables, since its return value is dropped.
template <typename F> double mediana_di(int volte, F&& fn)
{
    std::vector<double> t;
    for (int i = 0; i < volte; ++i) {
        auto const t0 = Orologio::now();
        fn();
        t.push_back(ms_da(t0));
    }
    return mediana(t);
}

// A given seed repeats the same measurements; ids and nominals depend on i alone, so dimension i
// is the same in every job built here.
Json lavoro(std::string const& id, int n_quote, int n_pezzi, unsigned seme, double creato)
{
    std::mt19937 caso(seme);
    std::normal_distribution<double> scarto(0.0, 0.03);
    Json quote = Json::array();
    for (int i = 0; i < n_quote; ++i) {
        // Each seventh dimension (i = 6, 13, ...) is a roughness with only an upper limit, 3.2;
        // nominal and lower tolerance are null. With 200 dimensions that makes 28 of them.
        Json q = { { "id", "b" + std::to_string(100000000 + i) }, { "tipo", i % 7 == 6 ? "Rugosità" : "Lineare" },
            { "nominale", i % 7 == 6 ? Json(nullptr) : Json(10.0 + i) },
            { "tol_inf", i % 7 == 6 ? Json() : Json(-0.1) }, { "tol_sup", i % 7 == 6 ? 3.2 : 0.1 },
            { "misure", Json::object() } };
        for (int p = 1; p <= n_pezzi; ++p) {
            char v[32];
            // Readings are stored as text with three decimals. The spread of 0.03 against a
            // tolerance of ±0.1 puts the limits about 3.3 deviations away, so a few linear
            // readings can fall outside.
            std::snprintf(v, sizeof v, "%.3f", (i % 7 == 6 ? 1.6 : 10.0 + i) + scarto(caso));
            q["misure"][std::to_string(p)] = { { "rilevato", v }, { "esito_manuale", nullptr }, { "da", "Anna" } };
        }
        quote.push_back(q);
    }
    return { { "id", id }, { "nome", "flangia.pdf" }, { "creato", creato }, { "aggiornato", creato }, { "width", 400 },
        { "height", 300 }, { "byte_disegno", 12345 }, { "n_pezzi", n_pezzi }, { "quote", quote },
        { "meta",
            { { "cliente", "Torneria Alfa srl" }, { "commessa", "123/24" }, { "numero_rapporto", "2026-0001" } } },
        { "stato", "in_corso" } };
}

// Pads to 32 hex digits. Adding 1 keeps the id for 0 from being all zeros; 50 gives an id ending
// in 33, which is 51 in hex.
std::string id_di(int i)
{
    char b[40];
    std::snprintf(b, sizeof b, "%032x", i + 1);
    return b;
}

void statistiche()
{
    Json const l = lavoro(id_di(0), 200, 50, 1, 1.0);
    double const in_processo = mediana_di(25, [&] { (void)misure::statistiche_lavoro(l); });
    double const con_valori = mediana_di(25, [&] { (void)misure::statistiche_lavoro(l, true); });
    prova::DatiDiProva dati("pentrafil-bench-fai-");
    dati.scrivi_lavoro(l);
    // Declared after dati, so it is destroyed first and the server goes before its data folder.
    prova::ServerDiProva srv(dati.opzioni());
    std::string const percorso = "/api/lavori/" + id_di(0) + "/statistiche";
    // The request that follows is left untimed, keeping any cost of a first request out of the
    // median.
    auto client = srv.client();
    (void)client->Get(percorso);
    std::size_t byte = 0;
    double const http = mediana_di(25, [&] { byte = client->Get(percorso)->body.size(); });
    std::printf("statistics 200 x 50: %.2f ms in process (%.2f ms with the values for the charts), %.2f ms through "
                "HTTP (%zu bytes; aim < 20 ms)\n",
        in_processo, con_valori, http, byte);
}

void moduli()
{
    Json const l = lavoro(id_di(0), 200, 10, 2, 1.0);
    std::size_t byte_fai = 0, byte_report = 0;
    // The size is that of the last run, or 0 if no workbook came back.
    double const fai = mediana_di(15, [&] {
        auto x = rapporti::scrivi_moduli_fai(l);
        byte_fai = x ? x->size() : 0;
    });
    double const report = mediana_di(15, [&] {
        // The piece count is passed separately here and must match the 10 pieces the job was built
        // with.
        auto x = rapporti::scrivi_excel(l["quote"], "flangia.pdf", l["meta"], 10);
        byte_report = x ? x->size() : 0;
    });
    std::printf("forms workbook 200 x 10: %.1f ms (%zu bytes; aim < 150 ms); report workbook of the same job: %.1f "
                "ms (%zu bytes)\n",
        fai, byte_fai, report, byte_report);
}

void andamento()
{
    std::vector<Json> lavori;
    // Seeds 10 to 109 vary the readings, and creation times 1000 to 1099 give the jobs a definite
    // order.
    for (int i = 0; i < 100; ++i)
        lavori.push_back(lavoro(id_di(i), 40, 5, 10 + i, 1000.0 + i));
    // The batches are rebuilt inside the timed call because andamento takes them by move; a vector
    // built once outside would be spent after the first run.
    double const in_processo = mediana_di(15, [&] {
        std::vector<misure::Lotto> lotti;
        for (auto const& l : lavori)
            lotti.push_back(misure::lotto_di(l));
        (void)misure::andamento(std::move(lotti)).dump();
    });
    prova::DatiDiProva dati("pentrafil-bench-andamento-");
    for (auto const& l : lavori)
        dati.scrivi_lavoro(l);
    prova::ServerDiProva srv(dati.opzioni());
    // The drawing is named through one of its jobs, here the one at index 50.
    std::string const percorso = "/api/andamento?disegno=" + id_di(50);
    auto client = srv.client();
    (void)client->Get(percorso);
    std::size_t byte = 0;
    double const http = mediana_di(15, [&] { byte = client->Get(percorso)->body.size(); });
    std::printf("trend of 100 jobs x 40 dimensions x 5 pieces: %.2f ms in process with its JSON text, %.2f ms "
                "through HTTP (%zu bytes; aim < 100 ms)\n",
        in_processo, http, byte);
}

} // namespace

int main()
{
    statistiche();
    moduli();
    andamento();
    return 0;
}
