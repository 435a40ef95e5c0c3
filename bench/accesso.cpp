// Logins and the access check: one scrypt verification (time and working
// memory), login latency through the real server, 20 logins at once (the
// server's peak memory), and the access hook's cost per request.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <httplib.h>

#include "server/accesso/accesso.h"
#include "server/rotte.h"
#include "test/server/browser_di_prova.h"
#include "utenti/utenti.h"

namespace {

namespace fs = std::filesystem;
using comune::Json;
using Orologio = std::chrono::steady_clock;

// Measures what logging in costs, at three levels, and prints the figures. main first times the
// bare password hash in this process, then logins over HTTP against a test server, then the access
// hooks called directly on hand-made requests with no network. Timings go through ms_da and are
// mostly reported as medians, so that one slow run does not distort them. The hash has to be
// measured first, because its memory figure is read from a process-wide peak.
double ms_da(Orologio::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Orologio::now() - t0).count();
}

// Works on its own copy, so the caller's order is kept. The list must not be empty; 9 values give
// index 4, and an even count gives the upper middle one.
double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Linux reports ru_maxrss in KiB, hence the division to MiB. It is a high-water mark that never
// falls, so only a new peak shows up as a difference.
double picco_mb_processo()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

void scrypt_in_processo()
{
    // Read right before the first hash. scrypt works on 128 * N * r bytes, so the parameters
    // printed below mean 128 * 32768 * 8 = 32 MiB of expected growth.
    double const prima = picco_mb_processo();
    auto t0 = Orologio::now();
    auto const hash = utenti::hash_password("password-di-prova");
    double const hash_ms = ms_da(t0);
    double const dopo = picco_mb_processo();
    std::vector<double> tempi;
    for (int i = 0; i < 9; ++i) {
        t0 = Orologio::now();
        bool const giusta = utenti::password_giusta(hash, "password-di-prova");
        tempi.push_back(ms_da(t0));
        if (!giusta)
            std::printf("  verifica fallita!\n");
    }
    // The parameters are fixed text here and are not read from utenti, so a change there has to be
    // repeated in this line.
    std::printf("  scrypt N=32768 r=8 p=1: hash %.0f ms, verification median %.0f ms (9 runs); "
                "peak RSS +%.1f MB for one hash (%.1f -> %.1f MB)\n",
        hash_ms, mediana(tempi), dopo - prima, prima, dopo);
}

// Creates one admin and 20 operators through the API, then logs in as the admin nine times in a
// row and as all the operators at once. It stops early if the first user cannot be created, since
// nothing after that could be measured.
void login_dal_server()
{
    prova::ServerDiProva server;
    prova::Browser capo(server);
    auto creato = capo.post("/api/utenti", { { "nome", "Capo" }, { "ruolo", "admin" }, { "password", "capo" } });
    if (creato.stato != 200) {
        std::printf("  server not reachable: %d %s\n", creato.stato, creato.corpo.c_str());
        return;
    }
    std::string const id = creato.json["utente"]["id"];
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        auto r = capo.post("/api/utenti",
            { { "nome", "Operatore " + std::to_string(i) }, { "ruolo", "operatore" },
                { "password", "pw--" + std::to_string(i) } });
        ids.push_back(r.json["utente"]["id"]);
    }
    // Taken before the nine single logins too, so the growth printed at the end covers both
    // series. It shows 0 when the peak cannot be read.
    double const base_mb = prova::picco_memoria_mb(server.pid()).value_or(0);
    std::vector<double> tempi;
    for (int i = 0; i < 9; ++i) {
        // A new Browser for each login, so no session is carried over; it is built before the
        // clock starts.
        prova::Browser b(server);
        auto t0 = Orologio::now();
        auto r = b.post("/api/accesso", { { "id", id }, { "password", "capo" } });
        tempi.push_back(ms_da(t0));
        if (r.stato != 200)
            std::printf("  login fallito: %s\n", r.corpo.c_str());
    }
    std::printf("  POST /api/accesso through the server: median %.0f ms (9 logins, one at a time)\n", mediana(tempi));

    // Sized in advance so that each thread writes only its own element and needs no lock; the
    // success count is shared and therefore atomic.
    std::vector<double> attese(20);
    std::atomic<int> riusciti = 0;
    auto const t0 = Orologio::now();
    std::vector<std::thread> fili;
    for (int i = 0; i < 20; ++i)
        fili.emplace_back([&, i] {
            prova::Browser b(server);
            // Each login is timed from here, after its Browser is ready, while the total also
            // includes starting the threads and building the Browsers.
            auto const inizio = Orologio::now();
            auto r = b.post("/api/accesso", { { "id", ids[i] }, { "password", "pw--" + std::to_string(i) } });
            attese[i] = ms_da(inizio);
            if (r.stato == 200)
                ++riusciti;
        });
    for (auto& f : fili)
        f.join();
    double const totale = ms_da(t0);
    // Only after the joins is the list complete; once sorted, the first is the fastest, the last
    // the slowest and index 10 the upper middle of the 20.
    std::sort(attese.begin(), attese.end());
    std::printf("  20 simultaneous logins: %d ok in %.0f ms; fastest %.0f ms, median %.0f ms, slowest %.0f ms; "
                "server peak RSS %.0f MB (%.0f MB before them)\n",
        riusciti.load(), totale, attese.front(), attese[10], attese.back(),
        prova::picco_memoria_mb(server.pid()).value_or(0), base_mb);
}

// One request's pass through the access hook and the reply hook, in
// microseconds (median of many).
double costo_hook(std::string const& metodo, std::string const& percorso, std::string const& cookie)
{
    // The raw request is built once, outside the timing; only the wrapper, the two hooks and the
    // reply are measured.
    httplib::Request grezza;
    grezza.method = metodo;
    grezza.path = percorso;
    if (!cookie.empty())
        grezza.set_header("Cookie", "pentrafil_accesso=" + cookie);
    std::vector<double> tempi;
    for (int giro = 0; giro < 21; ++giro) {
        int const n = 2000;
        auto const t0 = Orologio::now();
        for (int i = 0; i < n; ++i) {
            http::Richiesta r(grezza, {});
            auto esito = accesso::controlla_accesso(r, rotte::tutte());
            // A filled result is the hook's refusal; an empty one lets the request through, and a
            // small reply stands in for the handler's so that the second hook has something to
            // work on.
            http::Risposta risposta = esito ? std::move(*esito) : http::json({ { "ok", true } });
            accesso::rinnova_sessione(r, risposta);
        }
        // Milliseconds for the whole round become microseconds per request: 5 ms over 2000 passes
        // is 2.5 us.
        tempi.push_back(ms_da(t0) * 1000 / n);
    }
    return mediana(tempi);
}

// The session cookie that a login as `id` sets, through the login handler
// and the reply hook as the server runs them.
std::string cookie_di(std::string const& id, std::string const& password)
{
    httplib::Request grezza;
    grezza.method = "POST";
    grezza.path = "/api/accesso";
    grezza.body = Json({ { "id", id }, { "password", password } }).dump();
    http::Richiesta r(grezza, {});
    auto risposta = accesso::api_entra(r);
    accesso::rinnova_sessione(r, risposta);
    for (auto const& [nome, valore] : risposta.intestazioni)
        if (nome == "Set-Cookie")
            return valore.substr(valore.find('=') + 1, valore.find(';') - valore.find('=') - 1);
    // Reached when the reply sets no cookie. The empty string returned makes costo_hook send no
    // Cookie header.
    std::printf("  login non riuscito: %s\n", risposta.corpo.c_str());
    return {};
}

void costo_controllo()
{
    // Uses a store of its own in a temporary folder, which is removed once the last figure is
    // printed.
    auto const cartella = prova::cartella_temporanea("bench-accesso-");
    utenti::apri(cartella);
    auto& store = *utenti::UTENTI();
    std::string const chiave = *store.segreto();
    accesso::imposta_chiave(chiave);
    std::printf("  access hook + cookie renewal per request (median of 21 x 2000, in process):\n");
    // Has to come before the first user is created, as it measures the hook with login off.
    std::printf("    login off, POST /api/rilevato/<id>:          %.2f us\n",
        costo_hook("POST", "/api/rilevato/0123456789abcdef0123456789abcdef", ""));
    auto capo = store.crea("Capo", "admin", "capo");
    // Keeps the last operator created, whose cookie is used below; with the admin the store now
    // holds 21 users.
    Json oper;
    for (int i = 0; i < 20; ++i)
        oper = *store.crea("Operatore " + std::to_string(i), "operatore", "oper");
    auto const cookie_oper = cookie_di(oper["id"], "oper");
    auto const cookie_capo = cookie_di((*capo)["id"], "capo");
    std::printf("    21 users, operator, POST /api/rilevato/<id>:  %.2f us\n",
        costo_hook("POST", "/api/rilevato/0123456789abcdef0123456789abcdef", cookie_oper));
    std::printf("    21 users, operator, DELETE /api/lavori/<id>: %.2f us (refused)\n",
        costo_hook("DELETE", "/api/lavori/0123456789abcdef0123456789abcdef", cookie_oper));
    std::printf(
        "    21 users, admin, GET /api/utenti:            %.2f us\n", costo_hook("GET", "/api/utenti", cookie_capo));
    std::printf(
        "    21 users, no cookie, GET /api/lavori:        %.2f us (refused)\n", costo_hook("GET", "/api/lavori", ""));
    std::printf(
        "    21 users, operator, GET /static/app.js:      %.2f us\n", costo_hook("GET", "/static/app.js", cookie_oper));
    fs::remove_all(cartella);
}

} // namespace

int main()
{
    // Line buffering makes each result appear as soon as it is ready, even when the output goes to
    // a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("-- one scrypt hash in this process\n");
    scrypt_in_processo();
    std::printf("-- logins through the real server\n");
    login_dal_server();
    std::printf("-- the access check\n");
    costo_controllo();
}
