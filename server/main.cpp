// The server alone: the start-up, then serve until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "piattaforma/piattaforma.h"
#include "server/avvio/avvio.h"
#include "server/disegni/disegni.h"
#include "server/http/http.h"
#include "server/lavori/lavori.h"
#include "server/rotte.h"
#include "server/tolleranze/tolleranze.h"

namespace {

// Subsystems that contribute to the start-up join here, in order.
void registra_moduli()
{
    // --- registration spot: one line per subsystem ---
    lavori::registra_chiavi_payload(tolleranze::dati_norma);
}

// Starts what runs in the background once the server is set up.
void avvia_servizi()
{
    // --- background services: one line per subsystem ---
    disegni::aggiorna_elenco(); // first read of the drawing folder
}

} // namespace

int main()
{
    std::ios::sync_with_stdio(true);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (auto avviato = avvio::inizializza(); !avviato) {
        std::cout << "Avvio non riuscito: " << avviato.errore().messaggio << std::endl;
        return 1;
    }
    lavori::imposta_cartella(avvio::cartella_instance());
    registra_moduli();

    http::Impostazioni impostazioni;
    impostazioni.indirizzo = "0.0.0.0";
    impostazioni.porta = avvio::porta();
    impostazioni.cartella_static = (avvio::cartella_risorse() / "static").string();
    http::Server server(impostazioni, rotte::tutte());

    if (!server.lega()) {
        std::cout << "Avvio non riuscito: la porta " << avvio::porta() << " è già in uso" << std::endl;
        return 1;
    }
    piattaforma::al_segnale_di_arresto([&server] { server.ferma(); });

    avvio::stampa_indirizzi();
    avvia_servizi();
    server.servi();
    std::cout << "Server fermato" << std::endl;
    // Request threads still finishing may touch the stores; every file on
    // disk is already complete (atomic writes), so the process ends here
    // without running static destructors under them.
    std::fflush(stdout);
    std::_Exit(0);
}
