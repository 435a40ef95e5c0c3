#include "server/rotte.h"

#include "server/accesso/impostazioni.h"
#include "server/archivio/archivio.h"
#include "server/avvio/pagine.h"
#include "server/disegni/disegni.h"
#include "server/lettura/lettura.h"
#include "server/misure/misure.h"
#include "server/palloni/palloni.h"
#include "server/tolleranze/tolleranze.h"

namespace rotte {

namespace {

// One row per route, grouped by subsystem. A row whose handler is nullptr
// belongs to a part not built yet and answers 404.
constexpr http::Rotta ROTTE[] = {
    // start page, page version, LAN address
    { "GET", "/", avvio::api_pagina_iniziale },
    { "GET", "/api/versione-pagina", avvio::api_versione_pagina },
    { "GET", "/api/rete", avvio::api_rete },

    // login and users
    { "GET", "/api/accesso", nullptr },
    { "POST", "/api/accesso", nullptr },
    { "DELETE", "/api/accesso", nullptr },
    { "POST", "/api/accesso/password", nullptr },
    { "GET", "/api/utenti", nullptr },
    { "POST", "/api/utenti", nullptr },
    { "POST", "/api/utenti/<uid>", nullptr },
    { "DELETE", "/api/utenti/<uid>", nullptr },

    // settings, company data, logo
    { "GET", "/api/config", accesso::api_config },
    { "POST", "/api/config", accesso::api_salva_config },
    { "GET", "/api/impostazioni", nullptr },
    { "POST", "/api/impostazioni", nullptr },
    { "GET", "/api/installatore", nullptr },
    { "GET", "/api/logo", nullptr },
    { "POST", "/api/logo", nullptr },
    { "DELETE", "/api/logo", nullptr },

    // dimension types
    { "GET", "/api/tipi", lettura::api_tipi },

    // drawing intake, drawing folder, browsing
    { "POST", "/api/upload", disegni::api_upload },
    { "GET", "/api/cartella", disegni::api_cartella },
    { "POST", "/api/cartella", disegni::api_cartella_imposta },
    { "POST", "/api/cartella/apri", disegni::api_cartella_apri },
    { "GET", "/api/sfoglia", disegni::api_sfoglia },
    { "POST", "/api/sfoglia/apri", disegni::api_sfoglia_apri },

    // reading a drawing, dimension list
    { "POST", "/api/rileva/<session_id>", lettura::api_rileva },
    { "POST", "/api/quote/<session_id>", lettura::api_quote },

    // standards
    { "GET", "/api/norme", tolleranze::api_norme },
    { "GET", "/api/tolleranza", tolleranze::api_tolleranza },
    { "POST", "/api/lavori/<lavoro_id>/norma", tolleranze::api_norma },

    // measurements and pieces
    { "POST", "/api/rilevato/<lavoro_id>", misure::api_rilevato },
    { "POST", "/api/lavori/<lavoro_id>/pezzi", misure::api_pezzi },

    // balloons
    { "POST", "/api/pallone/<lavoro_id>", palloni::api_pallone },

    // archive, dashboard, non-conformities
    { "GET", "/api/lavori", archivio::api_lavori },
    { "GET", "/api/dashboard", archivio::api_dashboard },
    { "GET", "/api/nc", archivio::api_nc },
    { "GET", "/api/lavori/<lavoro_id>", archivio::api_lavoro },
    { "GET", "/api/lavori/<lavoro_id>/anteprima", archivio::api_anteprima },
    { "GET", "/api/lavori/<lavoro_id>/quote", archivio::api_cambiato },
    { "GET", "/api/lavori/<lavoro_id>/lettura", lettura::api_lettura_in_corso },
    { "GET", "/api/lavori-uguali", archivio::api_stesso_disegno },
    { "POST", "/api/lavori/<lavoro_id>/stato", archivio::api_stato },
    { "DELETE", "/api/lavori/<lavoro_id>", archivio::api_elimina },

    // customers
    { "GET", "/api/clienti", nullptr },
    { "POST", "/api/clienti", nullptr },
    { "DELETE", "/api/clienti/<cliente_id>", nullptr },

    // drawing library
    { "GET", "/api/libreria", nullptr },
    { "POST", "/api/libreria/salva/<session_id>", nullptr },
    { "POST", "/api/libreria/carica/<disegno_id>", nullptr },
    { "DELETE", "/api/libreria/<disegno_id>", nullptr },

    // reports
    { "POST", "/api/export/<session_id>", nullptr },
    { "POST", "/api/stampa/<session_id>", nullptr },
    { "POST", "/api/certificato/<lavoro_id>", nullptr },

    // support
    { "POST", "/api/assistenza", nullptr },
    { "POST", "/api/assistenza/mostra", nullptr },
    { "POST", "/api/assistenza/mail", nullptr },
    { "GET", "/api/assistenza/<nome>", nullptr },
    { "GET", "/api/licenze-terze-parti", nullptr },

    // updates
    { "GET", "/api/aggiornamento", nullptr },
    { "POST", "/api/aggiornamento/installa", nullptr },
};

} // namespace

std::span<http::Rotta const> tutte()
{
    return ROTTE;
}

} // namespace rotte
