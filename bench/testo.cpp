// The text layer of vector drawings, on the three A1 sheets of a real PDF:
//  (a) what extracting the words adds to opening the drawing: page rendering
//      against text extraction of the same pages, one thread (the upload
//      runs both in the same worker threads);
//  (b) the reading from the text layer alone, end to end through
//      POST /api/rileva-testo on the real server (placement of the balloons
//      and saving included), and the parsing alone;
//  (c) the cross-check of 150 model dimensions against the text.
// Usage: bench_testo <file.pdf>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "server/disegni/pdf.h"
#include "server/lettura/lettura.h"
#include "test/server/server_di_prova.h"

namespace {

using Orologio = std::chrono::steady_clock;
using comune::Json;

double ms(std::function<void()> const& f)
{
    auto const t0 = Orologio::now();
    f();
    return std::chrono::duration<double, std::milli>(Orologio::now() - t0).count();
}

double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: bench_testo <file.pdf>\n");
        return 2;
    }
    std::string const dati = prova::leggi(argv[1]);
    auto doc = disegni::pdf::Documento::apri(dati);
    if (!doc) {
        std::fprintf(stderr, "%s\n", doc.errore().messaggio.c_str());
        return 1;
    }
    int const n = doc->pagine();
    double resa = 0, testo = 0;
    std::size_t parole = 0;
    for (int i = 0; i < n; ++i) {
        resa += ms([&] { (void)doc->disegna(i, 200.0 / 72); });
        testo += ms([&] { parole += doc->parole(i).size(); });
    }
    std::printf(
        "(a) %d pagine: disegno %.1f ms, testo %.1f ms (%zu parole): il testo aggiunge il %.1f %% del disegno\n", n,
        resa, testo, parole, 100 * testo / resa);

    prova::ServerDiProva srv;
    std::string pagine = "[";
    for (int i = 1; i <= n; ++i)
        pagine += (i > 1 ? "," : "") + std::to_string(i);
    pagine += "]";
    auto caricato = srv.post_multipart(
        "/api/upload", { { "pdf", dati, "disegno.pdf", "application/pdf" }, { "pagine", pagine, "", "" } });
    if (caricato.stato != 200) {
        std::fprintf(stderr, "upload: %d %s\n", caricato.stato, caricato.corpo.substr(0, 200).c_str());
        return 1;
    }
    std::string const id = caricato.json["id"];
    double const W = caricato.json["width"], H = caricato.json["height"];
    Json const fogli = caricato.json.value("fogli", Json());
    Json const testo_lavoro = srv.get("/api/lavori/" + id + "/testo").json["parole"];

    std::vector<double> http, solo_lettura;
    Json quote;
    for (int k = 0; k < 5; ++k) {
        prova::Risposta r;
        http.push_back(ms([&] { r = srv.post("/api/rileva-testo/" + id, Json::object()); }));
        quote = r.json["quote"];
        solo_lettura.push_back(ms([&] {
            (void)lettura::leggi_da_testo(testo_lavoro, fogli, W, H,
                { "Lineare", "Diametro", "Raggio", "Angolare", "Filettatura", "Smusso", "Rugosità" });
        }));
    }
    std::printf(
        "(b) rileva-testo su %zu parole: %zu quote, %.1f ms la richiesta intera (mediana di 5), %.1f ms la sola "
        "lettura del testo\n",
        testo_lavoro.size(), quote.size(), mediana(http), mediana(solo_lettura));

    // 150 model dimensions: the text's own, pointed at a little off their place.
    Json modello = Json::array();
    for (std::size_t i = 0; modello.size() < 150 && !quote.empty(); ++i) {
        Json q = quote[i % quote.size()];
        q["x_rel"] = q["x_rel"].get<double>() + 0.002;
        q["y_rel"] = q["y_rel"].get<double>() - 0.001;
        modello.push_back(q);
    }
    std::vector<double> verifica;
    for (int k = 0; k < 5; ++k) {
        Json copia = modello;
        verifica.push_back(ms([&] { lettura::verifica_con_testo(copia, testo_lavoro, W, H); }));
    }
    std::printf("(c) verifica di %zu quote: %.2f ms (mediana di 5)\n", modello.size(), mediana(verifica));
    return 0;
}
