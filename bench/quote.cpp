// Storing callouts without balloons through POST /api/quote on a real job:
// the three-A1 drawing uploaded to the real server, then 150 callouts (the
// words of its first page, moved a little, as genera_quote.py writes them)
// stored several times with fresh ids, so that every store places every
// balloon. The job image and the callouts in job pixels are left in the
// output folder for the numpy peer (palloni/riferimento.py).
// Usage: bench_quote disegno.pdf quote_pagina1.json cartella_uscita
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/aiuti.h"
#include "server/immagine/immagine.h"
#include "test/server/server_di_prova.h"

namespace {

using Json = prova::Json;
constexpr int PROVE = 5;

// The callouts of page 1 moved onto the first sheet of the job image, with
// ids that differ from one round to the next.
Json su_primo_foglio(Json const& pagina, Json const& payload, int giro)
{
    double const W = payload["width"], H = payload["height"];
    Json const& f = payload["fogli"][0];
    Json quote = Json::array();
    int n = 0;
    for (auto q : pagina) {
        q["x_rel"] = q["x_rel"].get<double>() * f["w"].get<double>() / W;
        q["y_rel"] = (f["y"].get<double>() + q["y_rel"].get<double>() * f["h"].get<double>()) / H;
        char id[16];
        std::snprintf(id, sizeof id, "%02x%08x", giro, ++n);
        q["id"] = id;
        quote.push_back(std::move(q));
    }
    return quote;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "uso: bench_quote disegno.pdf quote.json cartella_uscita\n");
        return 2;
    }
    std::string const cartella = argv[3];
    Json const pagina = Json::parse(prova::leggi(argv[2]));
    prova::ServerDiProva srv;
    httplib::MultipartFormDataItems parti
        = { { "pdf", prova::leggi(argv[1]), "tre_fogli_a1.pdf", "application/pdf" }, { "pagine", "[1,2,3]", "", "" } };
    auto caricato = srv.post_multipart("/api/upload", parti);
    if (caricato.stato != 200) {
        std::fprintf(
            stderr, "caricamento non riuscito: %d %s\n", caricato.stato, caricato.corpo.substr(0, 200).c_str());
        return 1;
    }
    std::string const id = caricato.json["id"];
    std::printf("job %d x %d pixels (%.1f Mpx), %zu callouts on sheet 1 of %zu\n", caricato.json["width"].get<int>(),
        caricato.json["height"].get<int>(),
        caricato.json["width"].get<double>() * caricato.json["height"].get<double>() / 1e6, pagina.size(),
        caricato.json["fogli"].size());

    std::vector<double> tempi;
    Json ultima;
    for (int giro = 0; giro < PROVE; ++giro) {
        Json const quote = su_primo_foglio(pagina, caricato.json, giro);
        prova::Risposta r;
        tempi.push_back(bench::secondi([&] { r = srv.post("/api/quote/" + id, { { "quote", quote } }); }));
        if (r.stato != 200) {
            std::fprintf(stderr, "salvataggio non riuscito: %d %s\n", r.stato, r.corpo.substr(0, 200).c_str());
            return 1;
        }
        ultima = r.json["quote"];
    }
    std::size_t con_pallone = 0;
    for (auto const& q : ultima)
        con_pallone += q.contains("b_x_rel");
    std::printf("  POST /api/quote, 150 balloons placed (%zu of %zu)   first %.3f s, best %.3f s, median %.3f s\n",
        con_pallone, ultima.size(), tempi.front(), *std::min_element(tempi.begin(), tempi.end()), [&] {
            auto t = tempi;
            std::sort(t.begin(), t.end());
            return t[t.size() / 2];
        }());

    // For the numpy peer: the job image as raw RGB, the last callouts as sent
    // (in job fractions) and as placed.
    auto img = immagine::decodifica_png(prova::leggi(srv.instance() / "uploads" / (id + ".png")));
    if (!img)
        return 1;
    std::ofstream(cartella + "/pagina.rgb", std::ios::binary)
        .write(reinterpret_cast<char const*>(img->pixel.data()), static_cast<std::streamsize>(img->pixel.size()));
    std::ofstream(cartella + "/pagina.dim") << img->larghezza << " " << img->altezza;
    std::ofstream(cartella + "/quote.json") << su_primo_foglio(pagina, caricato.json, 0).dump();
    std::ofstream(cartella + "/posizionate.json") << ultima.dump();
    return 0;
}
