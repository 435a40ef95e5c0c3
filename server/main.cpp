// The server's start-up and serving; with its main, the server alone, which
// serves until SIGINT or SIGTERM. The desktop window compiles this file
// without its main (PENTRAFIL_SENZA_MAIN) and runs servizio::esegui on a
// thread of its own.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "piattaforma/piattaforma.h"
#include "server/accesso/accesso.h"
#include "server/assistenza/assistenza.h"
#include "server/avvio/avvio.h"
#include "server/clienti/clienti.h"
#include "server/disegni/disegni.h"
#include "server/http/http.h"
#include "server/lavori/lavori.h"
#include "server/memoria/memoria.h"
#include "server/rapporti/rapporti.h"
#include "server/rotte.h"
#include "server/servizio.h"
#include "server/tolleranze/tolleranze.h"
#include "utenti/utenti.h"

namespace {

// Subsystems that contribute to the start-up join here, in order.
void registra_moduli()
{
    // --- registration spot: one line per subsystem ---
    lavori::registra_chiavi_payload(tolleranze::dati_norma);
    clienti::conserva_in_meta(rapporti::chiavi_meta());
    lavori::registra_osservatore([](std::string_view id, comune::Json const* l) {
        if (!l)
            memoria::dimentica(id);
    });
    memoria::imposta_limiti(avvio::byte_memoria_immagini(), std::chrono::seconds(avvio::secondi_memoria_immagini()));
}

// Request hooks, in their order: the first that answers ends the request.
void registra_hook(http::Server& server)
{
    // --- request hooks: the access check first, then the service switch ---
    server.aggiungi_hook([](http::Richiesta const& r) { return accesso::controlla_accesso(r, rotte::tutte()); });
    server.aggiungi_hook(assistenza::servizi_spenti);
    // The session cookie is stored or renewed on every reply.
    server.aggiungi_hook_risposta(accesso::rinnova_sessione);
}

// Starts what runs in the background once the server is set up.
void avvia_servizi()
{
    // --- background services: one line per subsystem ---
    disegni::aggiorna_elenco();        // first read of the drawing folder
    assistenza::avvia_aggiornamenti(); // periodic update checks
}

} // namespace

int servizio::esegui(Avvio const& avvio_server)
{
    std::ios::sync_with_stdio(true);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (auto avviato = avvio::inizializza(); !avviato) {
        std::cout << "Avvio non riuscito: " << avviato.errore().messaggio << std::endl;
        return 1;
    }
    lavori::imposta_cartella(avvio::cartella_instance());
    registra_moduli();
    try {
        utenti::apri(avvio::cartella_instance());
        auto chiave = utenti::UTENTI()->segreto();
        if (!chiave) {
            std::cout << "Avvio non riuscito: " << chiave.errore().messaggio << std::endl;
            return 1;
        }
        accesso::imposta_chiave(std::move(*chiave));
    } catch (std::exception const& e) {
        std::cout << "Avvio non riuscito: " << e.what() << std::endl;
        return 1;
    }

    http::Impostazioni impostazioni;
    impostazioni.indirizzo = "0.0.0.0";
    impostazioni.porta = avvio::porta();
    impostazioni.cartella_static = (avvio::cartella_risorse() / "static").string();
    http::Server server(impostazioni, rotte::tutte());
    registra_hook(server);
    assistenza::prepara(avvio_server.chiudi_programma); // the update service

    if (!server.lega()) {
        std::cout << "Avvio non riuscito: la porta " << avvio::porta() << " è già in uso" << std::endl;
        return 1;
    }
    if (avvio_server.ferma_ai_segnali)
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

#ifndef PENTRAFIL_SENZA_MAIN
int main()
{
    return servizio::esegui({});
}
#endif
