#include "server/rotte.h"

#include "server/avvio/pagine.h"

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
    { "GET", "/api/config", nullptr },
    { "POST", "/api/config", nullptr },
    { "GET", "/api/impostazioni", nullptr },
    { "POST", "/api/impostazioni", nullptr },
    { "GET", "/api/installatore", nullptr },
    { "GET", "/api/logo", nullptr },
    { "POST", "/api/logo", nullptr },
    { "DELETE", "/api/logo", nullptr },

    // dimension types
    { "GET", "/api/tipi", nullptr },

    // drawing intake, drawing folder, browsing
    { "POST", "/api/upload", nullptr },
    { "GET", "/api/cartella", nullptr },
    { "POST", "/api/cartella", nullptr },
    { "POST", "/api/cartella/apri", nullptr },
    { "GET", "/api/sfoglia", nullptr },
    { "POST", "/api/sfoglia/apri", nullptr },

    // reading a drawing, dimension list
    { "POST", "/api/rileva/<session_id>", nullptr },
    { "POST", "/api/quote/<session_id>", nullptr },

    // standards
    { "GET", "/api/norme", nullptr },
    { "GET", "/api/tolleranza", nullptr },
    { "POST", "/api/lavori/<lavoro_id>/norma", nullptr },

    // measurements and pieces
    { "POST", "/api/rilevato/<lavoro_id>", nullptr },
    { "POST", "/api/lavori/<lavoro_id>/pezzi", nullptr },

    // balloons
    { "POST", "/api/pallone/<lavoro_id>", nullptr },

    // archive, dashboard, non-conformities
    { "GET", "/api/lavori", nullptr },
    { "GET", "/api/dashboard", nullptr },
    { "GET", "/api/nc", nullptr },
    { "GET", "/api/lavori/<lavoro_id>", nullptr },
    { "GET", "/api/lavori/<lavoro_id>/anteprima", nullptr },
    { "GET", "/api/lavori/<lavoro_id>/quote", nullptr },
    { "POST", "/api/lavori/<lavoro_id>/stato", nullptr },
    { "DELETE", "/api/lavori/<lavoro_id>", nullptr },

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
