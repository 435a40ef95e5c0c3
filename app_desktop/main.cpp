// pentrafil: the desktop program. Probes the port; when no server answers,
// runs the server's start-up on a background thread of this process; then
// shows the interface in a window of its own. The process ends when the
// window closes (after a confirmation when this process started the server)
// or when an update's installer has been started.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <httplib.h>

#include "app_desktop/finestra.h"
#include "piattaforma/piattaforma.h"
#include "server/avvio/avvio.h"
#include "server/servizio.h"

namespace {

namespace fs = std::filesystem;

constexpr int ATTESE = 60;
constexpr auto PAUSA = std::chrono::milliseconds(500);

std::optional<std::string> variabile(char const* nome)
{
    if (char const* v = std::getenv(nome))
        return std::string(v);
    return std::nullopt;
}

int porta()
{
    return avvio::leggi_porta(variabile("MORVELLA_PORTA")).value_or(5000);
}

std::string url()
{
    return "http://localhost:" + std::to_string(porta());
}

// The server answers when /api/config succeeds within a second, or when
// the access check refuses it for want of a login.
bool server_risponde()
{
    httplib::Client c("localhost", porta());
    c.set_connection_timeout(1, 0);
    c.set_read_timeout(1, 0);
    c.set_write_timeout(1, 0);
    auto r = c.Get("/api/config");
    if (!r)
        return false;
    return (r->status >= 200 && r->status < 300) || (r->status == 401 && r->has_header("X-Pentrafil-Accesso"));
}

// instance/app.log of the data folder by the start-up's rule; nothing when
// the rule fails (the server's own start-up reports why).
std::optional<fs::path> percorso_log()
{
    auto dati = avvio::cartella_dati(avvio::ambiente_del_processo());
    if (!dati)
        return std::nullopt;
    return *dati / "instance" / "app.log";
}

// The installed build writes everything printed into app.log.
void manda_uscita_nel_log()
{
    if (!avvio::ambiente_del_processo().installato)
        return;
    auto const log = percorso_log();
    if (!log)
        return;
    std::error_code ec;
    fs::create_directories(log->parent_path(), ec);
    piattaforma::manda_uscita_nel_file(*log);
}

void sostituisci(std::string& testo, std::string const& segnaposto, std::string const& valore)
{
    testo.replace(testo.find(segnaposto), segnaposto.size(), valore);
}

std::string pagina_di_errore()
{
    std::string html
        = "<body style='font-family:Segoe UI;padding:40px'><h2>Impossibile avviare Pentrafil</h2><p>Il server "
          "non è partito. Il dettaglio dell'errore è nel file <b>{log}</b>.</p><p>Verifica anche che la "
          "porta {porta} non sia usata da un altro programma.</p></body>";
    auto const log = percorso_log();
    sostituisci(html, "{log}", log ? log->string() : std::string("app.log"));
    sostituisci(html, "{porta}", std::to_string(porta()));
    return html;
}

void avvia_server()
{
    try {
        servizio::esegui({ app_desktop::chiudi_finestra, false });
    } catch (std::exception const& e) {
        std::cerr << "Server non avviato: " << e.what() << std::endl;
    }
}

} // namespace

int main()
{
    manda_uscita_nel_log();
    bool server_nostro = false;
    if (!server_risponde()) {
        std::thread(avvia_server).detach();
        server_nostro = true;
        for (int i = 0; i < ATTESE && !server_risponde(); ++i)
            std::this_thread::sleep_for(PAUSA);
    }
    app_desktop::Finestra f;
    f.titolo = "Pentrafil";
    if (server_risponde())
        f.url = url();
    else
        f.html = pagina_di_errore();
    auto const senza_conferma = variabile("MORVELLA_SENZA_CONFERMA");
    f.conferma_chiusura = server_nostro && (!senza_conferma || senza_conferma->empty());
    f.testi = {
        "Chiudendo l'app si spegne anche il server: gli altri PC del reparto non potranno più usarla finché non la "
        "riapri. Chiudere?",
        "Chiudi",
        "Annulla",
        "Chiudi",
    };
    int const codice = app_desktop::esegui_finestra(f);
    // The server thread and the other background threads end with the
    // process; nothing waits for them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(codice);
}
