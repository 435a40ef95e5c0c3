// Measurement saves through the real server: sequential saves on a job of
// 200 dimensions and 10 pieces, beside the bare round trip (a change check
// that finds nothing) and the cost of flushing a file of the record's size
// to the device on the same disk; then 20 clients saving at once while each
// polls the change check every 0.5 s; every value is read back afterwards.
// Runs the pentrafil-server of its own build folder.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "piattaforma/piattaforma.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr char const* ID = "be7c0000000000000000000000000001";
constexpr int N_QUOTE = 200;
constexpr int N_PEZZI = 10;
constexpr int N_CLIENTI = 20;
constexpr int VALORI_PER_CLIENTE = 200;

double ms(Orologio::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A job as the store writes it: 200 linear dimensions with every field a
// read drawing gives, balloons placed, no measurements yet.
void prepara_lavoro(prova::DatiDiProva const& dati)
{
    Json quote = Json::array();
    for (int i = 0; i < N_QUOTE; ++i)
        quote.push_back({ { "id", "q" + std::to_string(i) }, { "tipo", "Lineare" }, { "nominale", 10.0 + i },
            { "tol_inf", -0.1 }, { "tol_sup", 0.1 }, { "accoppiamento", nullptr },
            { "testo_originale", "12 \u00b10,1" }, { "note", "" }, { "descrizione", "spessore della flangia" },
            { "zona", "vista A" }, { "x_rel", 0.1 + i * 0.004 }, { "y_rel", 0.5 }, { "b_x_rel", 0.1 + i * 0.004 },
            { "b_y_rel", 0.45 }, { "a_x_rel", 0.1 + i * 0.004 }, { "a_y_rel", 0.49 }, { "palloni_v", 4 } });
    Json const lavoro = { { "id", ID }, { "nome", "banco.pdf" }, { "creato", 1.7e9 }, { "aggiornato", 1.7e9 },
        { "width", 2 }, { "height", 2 }, { "n_pezzi", N_PEZZI }, { "quote", quote }, { "meta", Json::object() },
        { "stato", "in_corso" } };
    dati.scrivi_lavoro(lavoro);
}

std::string const RILEVATO = std::string("/api/rilevato/") + ID;

std::string valore(int quota, int pezzo, int giro)
{
    return std::to_string(quota) + "," + std::to_string(pezzo * 100 + giro);
}

bool salva(httplib::Client& c, int quota, int pezzo, std::string const& v, Json* risposta = nullptr)
{
    Json const corpo = { { "qid", "q" + std::to_string(quota) }, { "pezzo", pezzo }, { "rilevato", v } };
    auto r = c.Post(RILEVATO, corpo.dump(), "application/json");
    if (!r || r->status != 200)
        return false;
    if (risposta)
        *risposta = Json::parse(r->body);
    return true;
}

// Total time of `n` requests that do no work on the server: the change
// check with a `dopo` later than any save.
double giri_a_vuoto(httplib::Client& c, int n)
{
    std::string const percorso = std::string("/api/lavori/") + ID + "/quote?dopo=1e300";
    auto const inizio = Orologio::now();
    for (int i = 0; i < n; ++i)
        if (auto r = c.Get(percorso); !r || r->status != 200)
            std::abort();
    return ms(Orologio::now() - inizio);
}

// Total time of `n` writes of `byte` bytes into a file of `cartella`, each
// flushed to the device (`solo`), and of `n` durable replacements: the same
// followed by the rename and the folder's flush.
struct Flush {
    double solo = 0;
    double sostituzione = 0;
};
void flush(fs::path const& cartella, std::size_t byte, int n, Flush& totale)
{
    std::string const dati(byte, 'x');
    auto const file = cartella / "flush.tmp";
    auto const bersaglio = cartella / "flush.json";
    auto scrivi = [&] {
        std::FILE* f = std::fopen(file.string().c_str(), "wb");
        if (!f || std::fwrite(dati.data(), 1, dati.size(), f) != dati.size() || !piattaforma::scarica_file(f))
            std::abort();
        std::fclose(f);
    };
    auto t0 = Orologio::now();
    for (int i = 0; i < n; ++i)
        scrivi();
    totale.solo += ms(Orologio::now() - t0);
    t0 = Orologio::now();
    for (int i = 0; i < n; ++i) {
        scrivi();
        if (!piattaforma::sostituisci(file, bersaglio) || !piattaforma::scarica_cartella(cartella))
            std::abort();
    }
    totale.sostituzione += ms(Orologio::now() - t0);
}

// The saves, one piece at a time, each round followed by the same number of
// bare round trips and a tenth as many flushes of a file of the record's
// size, so that all three meet the same load of a shared disk.
void sequenziali(int porta, fs::path const& record)
{
    httplib::Client c("127.0.0.1", porta);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    int errori = 0;
    double salvataggi_ms = 0, giri_ms = 0;
    Flush flush_ms;
    int n_flush = 0;
    for (int p = 1; p <= N_PEZZI; ++p) {
        auto const inizio = Orologio::now();
        for (int q = 0; q < N_QUOTE; ++q)
            errori += salva(c, q, p, valore(q, p, 0)) ? 0 : 1;
        salvataggi_ms += ms(Orologio::now() - inizio);
        giri_ms += giri_a_vuoto(c, N_QUOTE);
        flush(record.parent_path(), fs::file_size(record), N_QUOTE / 10, flush_ms);
        n_flush += N_QUOTE / 10;
    }
    int const n = N_QUOTE * N_PEZZI;
    auto const byte = static_cast<double>(fs::file_size(record));
    double const uno = salvataggi_ms / n, giro = giri_ms / n;
    double const fsync = flush_ms.solo / n_flush, sostituzione = flush_ms.sostituzione / n_flush;
    std::printf("salvataggi sequenziali (%d quote x %d pezzi, una connessione): %.0f salvataggi/s, %.3f ms l'uno, "
                "%d errori; record finale %.0f kB\n",
        N_QUOTE, N_PEZZI, 1000 / uno, uno, errori, byte / 1024);
    std::printf("  a confronto, nello stesso giro: richiesta a vuoto %.3f ms; scrittura + fsync di %.0f kB %.3f ms; "
                "con rename e fsync della cartella %.3f ms; salvataggio / (richiesta + un fsync) = %.2f\n",
        giro, byte / 1024, fsync, sostituzione, uno / (giro + fsync));
}

struct Cliente {
    std::vector<double> latenze_ms;
    int errori = 0;
    int interrogazioni = 0;
    int cambiati = 0;
};

// Client c owns dimensions 10c to 10c+9 and saves each of their 10 pieces
// twice (200 values); its poller asks the change check with the last time
// the client saw, every 0.5 s, as an open browser does.
void cliente(int porta, int c, Cliente& risultato)
{
    httplib::Client http("127.0.0.1", porta);
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true);
    std::atomic<double> ultimo { 0 };
    std::atomic<bool> fine { false };
    std::thread sondaggio([&] {
        httplib::Client s("127.0.0.1", porta);
        s.set_keep_alive(true);
        s.set_tcp_nodelay(true);
        while (!fine) {
            auto r = s.Get(std::string("/api/lavori/") + ID + "/quote?dopo=" + Json(ultimo.load()).dump());
            ++risultato.interrogazioni;
            if (r && r->status == 200 && Json::parse(r->body)["cambiato"] == true)
                ++risultato.cambiati;
            for (int i = 0; i < 50 && !fine; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (int i = 0; i < VALORI_PER_CLIENTE; ++i) {
        int const quota = c * 10 + (i % 10);
        int const pezzo = (i / 10) % N_PEZZI + 1;
        int const giro = i / 100 + 1;
        Json r;
        auto const t0 = Orologio::now();
        bool const ok = salva(http, quota, pezzo, valore(quota, pezzo, giro), &r);
        risultato.latenze_ms.push_back(ms(Orologio::now() - t0));
        if (!ok) {
            ++risultato.errori;
            continue;
        }
        ultimo = r["aggiornato"].get<double>();
    }
    fine = true;
    sondaggio.join();
}

void concorrenti(int porta)
{
    std::vector<Cliente> clienti(N_CLIENTI);
    std::vector<std::thread> fili;
    auto const inizio = Orologio::now();
    for (int c = 0; c < N_CLIENTI; ++c)
        fili.emplace_back(cliente, porta, c, std::ref(clienti[c]));
    for (auto& f : fili)
        f.join();
    double const secondi = ms(Orologio::now() - inizio) / 1000;

    std::vector<double> latenze;
    int errori = 0, interrogazioni = 0;
    for (auto const& c : clienti) {
        latenze.insert(latenze.end(), c.latenze_ms.begin(), c.latenze_ms.end());
        errori += c.errori;
        interrogazioni += c.interrogazioni;
    }
    // Read every value back: the second round of each pair must be there.
    httplib::Client c("127.0.0.1", porta);
    auto const r = c.Get(std::string("/api/lavori/") + ID + "/quote");
    Json const quote = Json::parse(r->body)["quote"];
    int persi = 0;
    for (int q = 0; q < N_CLIENTI * 10; ++q)
        for (int p = 1; p <= N_PEZZI; ++p)
            persi += quote[q]["misure"][std::to_string(p)]["rilevato"] == valore(q, p, 2) ? 0 : 1;
    std::printf("%d clienti concorrenti x %d salvataggi (+ controllo modifiche ogni 0,5 s, %d interrogazioni): "
                "%.0f salvataggi/s, latenza p50 %.2f ms, p99 %.2f ms, max %.2f ms; %d errori, %d valori persi su %d\n",
        N_CLIENTI, VALORI_PER_CLIENTE, interrogazioni, latenze.size() / secondi, percentile(latenze, 0.5),
        percentile(latenze, 0.99), percentile(latenze, 1.0), errori, persi, N_CLIENTI * 10 * N_PEZZI);
}

// The peer of the concurrent saves: the same 20 connections, each doing as
// many bare round trips (the change check answering "not changed") as it
// saves; their rate and 99th percentile.
void concorrenti_a_vuoto(int porta)
{
    std::vector<std::vector<double>> latenze(N_CLIENTI);
    std::vector<std::thread> fili;
    auto const inizio = Orologio::now();
    for (int c = 0; c < N_CLIENTI; ++c)
        fili.emplace_back([&, c] {
            httplib::Client http("127.0.0.1", porta);
            http.set_keep_alive(true);
            http.set_tcp_nodelay(true);
            for (int i = 0; i < VALORI_PER_CLIENTE; ++i) {
                auto const t0 = Orologio::now();
                (void)http.Get(std::string("/api/lavori/") + ID + "/quote?dopo=1e300");
                latenze[std::size_t(c)].push_back(ms(Orologio::now() - t0));
            }
        });
    for (auto& f : fili)
        f.join();
    double const secondi = ms(Orologio::now() - inizio) / 1000;
    std::vector<double> tutte;
    for (auto const& l : latenze)
        tutte.insert(tutte.end(), l.begin(), l.end());
    std::printf("  peer: the same %d connections x %d bare round trips: %.0f/s, p50 %.2f ms, p99 %.2f ms\n", N_CLIENTI,
        VALORI_PER_CLIENTE, tutte.size() / secondi, percentile(tutte, 0.5), percentile(tutte, 0.99));
}

} // namespace

int main()
{
    prova::DatiDiProva const dati("pentrafil-bench-misure-");
    prepara_lavoro(dati);
    prova::ServerDiProva srv(dati.opzioni());
    sequenziali(srv.porta(), dati.percorso_lavoro(ID));
    concorrenti(srv.porta());
    concorrenti_a_vuoto(srv.porta());
    return 0;
}
