#include "server/rotte.h"

#include "server/accesso/impostazioni.h"
#include "server/archivio/archivio.h"
#include "server/avvio/pagine.h"
#include "server/disegni/disegni.h"
#include "server/lettura/lettura.h"
#include "server/misure/misure.h"
#include "server/palloni/api.h"
#include "server/tolleranze/tolleranze.h"

namespace rotte {

namespace {

using enum http::Accesso;

// One row per route, grouped by subsystem: method, path, who may call it
// while logins are on (libero: anybody; login: any logged-in user; admin:
// administrators only), handler. A row whose handler is nullptr belongs to a
// part not built yet and answers 404. Opening a drawing of the shared folder
// (POST /api/cartella/apri) is daily work like uploading or browsing the
// server's disks, so it needs a login only; setting the folder is reserved.
constexpr http::Rotta ROTTE[] = {
    // start page, page version, LAN address
    { "GET", "/", libero, avvio::api_pagina_iniziale },
    { "GET", "/api/versione-pagina", libero, avvio::api_versione_pagina },
    { "GET", "/api/rete", login, avvio::api_rete },

    // login and users
    { "GET", "/api/accesso", libero, nullptr },
    { "POST", "/api/accesso", libero, nullptr },
    { "DELETE", "/api/accesso", libero, nullptr },
    { "POST", "/api/accesso/password", libero, nullptr },
    { "GET", "/api/utenti", admin, nullptr },
    { "POST", "/api/utenti", admin, nullptr },
    { "POST", "/api/utenti/<uid>", admin, nullptr },
    { "DELETE", "/api/utenti/<uid>", admin, nullptr },

    // settings, company data, logo
    { "GET", "/api/config", login, accesso::api_config },
    { "POST", "/api/config", admin, accesso::api_salva_config },
    { "GET", "/api/impostazioni", login, nullptr },
    { "POST", "/api/impostazioni", admin, nullptr },
    { "GET", "/api/installatore", login, nullptr },
    { "GET", "/api/logo", login, nullptr },
    { "POST", "/api/logo", admin, nullptr },
    { "DELETE", "/api/logo", admin, nullptr },

    // dimension types
    { "GET", "/api/tipi", login, lettura::api_tipi },

    // drawing intake, drawing folder, browsing
    { "POST", "/api/upload", login, disegni::api_upload },
    { "GET", "/api/cartella", login, disegni::api_cartella },
    { "POST", "/api/cartella", admin, disegni::api_cartella_imposta },
    { "POST", "/api/cartella/apri", login, disegni::api_cartella_apri },
    { "GET", "/api/sfoglia", login, disegni::api_sfoglia },
    { "POST", "/api/sfoglia/apri", login, disegni::api_sfoglia_apri },

    // reading a drawing, dimension list
    { "POST", "/api/rileva/<session_id>", login, lettura::api_rileva },
    { "POST", "/api/quote/<session_id>", login, lettura::api_quote },
    { "POST", "/api/rileva-testo/<session_id>", login, lettura::api_rileva_testo },

    // standards
    { "GET", "/api/norme", login, tolleranze::api_norme },
    { "GET", "/api/tolleranza", login, tolleranze::api_tolleranza },
    { "POST", "/api/lavori/<lavoro_id>/norma", login, tolleranze::api_norma },

    // measurements and pieces
    { "POST", "/api/rilevato/<lavoro_id>", login, misure::api_rilevato },
    { "POST", "/api/lavori/<lavoro_id>/pezzi", login, misure::api_pezzi },

    // balloons
    { "POST", "/api/pallone/<lavoro_id>", login, palloni::api_pallone },

    // archive, dashboard, non-conformities
    { "GET", "/api/lavori", login, archivio::api_lavori },
    { "GET", "/api/dashboard", login, archivio::api_dashboard },
    { "GET", "/api/nc", login, archivio::api_nc },
    { "GET", "/api/lavori/<lavoro_id>", login, archivio::api_lavoro },
    { "GET", "/api/lavori/<lavoro_id>/anteprima", login, archivio::api_anteprima },
    { "GET", "/api/lavori/<lavoro_id>/testo", login, disegni::api_testo },
    { "GET", "/api/lavori/<lavoro_id>/quote", login, archivio::api_cambiato },
    { "POST", "/api/lavori/<lavoro_id>/stato", login, archivio::api_stato },
    { "DELETE", "/api/lavori/<lavoro_id>", admin, archivio::api_elimina },

    // customers
    { "GET", "/api/clienti", login, nullptr },
    { "POST", "/api/clienti", login, nullptr },
    { "DELETE", "/api/clienti/<cliente_id>", admin, nullptr },

    // drawing library
    { "GET", "/api/libreria", login, nullptr },
    { "POST", "/api/libreria/salva/<session_id>", login, nullptr },
    { "POST", "/api/libreria/carica/<disegno_id>", login, nullptr },
    { "DELETE", "/api/libreria/<disegno_id>", admin, nullptr },

    // reports
    { "POST", "/api/export/<session_id>", login, nullptr },
    { "POST", "/api/stampa/<session_id>", login, nullptr },
    { "POST", "/api/certificato/<lavoro_id>", login, nullptr },

    // support
    { "POST", "/api/assistenza", login, nullptr },
    { "POST", "/api/assistenza/mostra", login, nullptr },
    { "POST", "/api/assistenza/mail", login, nullptr },
    { "GET", "/api/assistenza/<nome>", login, nullptr },
    { "GET", "/api/licenze-terze-parti", libero, nullptr },

    // updates
    { "GET", "/api/aggiornamento", login, nullptr },
    { "POST", "/api/aggiornamento/installa", admin, nullptr },
};

} // namespace

std::span<http::Rotta const> tutte()
{
    return ROTTE;
}

} // namespace rotte
