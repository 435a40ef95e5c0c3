// The route table: every endpoint, its handler and the access it needs,
// one line each, grouped by subsystem.
#include "server/rotte.h"

#include "server/accesso/accesso.h"
#include "server/archivio/archivio.h"
#include "server/assistenza/assistenza.h"
#include "server/avvio/pagine.h"
#include "server/clienti/clienti.h"
#include "server/disegni/disegni.h"
#include "server/impostazioni/impostazioni.h"
#include "server/lettura/lettura.h"
#include "server/misure/misure.h"
#include "server/palloni/api.h"
#include "server/rapporti/rapporti.h"
#include "server/tolleranze/tolleranze.h"

namespace rotte {

namespace {

using enum http::Accesso;
using enum http::Corpo;

// One row per route, grouped by subsystem: method, path, who may call it
// while logins are on (libero: anybody; login: any logged-in user; admin:
// administrators only), handler, and for uploads the body column (file: a
// drawing's worth; JSON otherwise). A row whose handler is nullptr belongs to a
// part not built yet and answers 404. Opening a drawing of the shared folder
// (POST /api/cartella/apri) is daily work like uploading or browsing the
// server's disks, so it needs a login only; setting the folder is reserved.
constexpr http::Rotta ROTTE[] = {
    // start page, page version, LAN address
    { "GET", "/", libero, avvio::api_pagina_iniziale },
    { "GET", "/api/versione-pagina", libero, avvio::api_versione_pagina },
    { "GET", "/api/rete", login, avvio::api_rete },

    // login and users
    { "GET", "/api/accesso", libero, accesso::api_accesso },
    { "POST", "/api/accesso", libero, accesso::api_entra },
    { "DELETE", "/api/accesso", libero, accesso::api_esci },
    { "POST", "/api/accesso/password", libero, accesso::api_password },
    { "GET", "/api/utenti", admin, accesso::api_utenti },
    { "POST", "/api/utenti", admin, accesso::api_crea_utente },
    { "POST", "/api/utenti/<uid>", admin, accesso::api_modifica_utente },
    { "DELETE", "/api/utenti/<uid>", admin, accesso::api_elimina_utente },

    // settings, company data, logo
    { "GET", "/api/config", login, impostazioni::api_config },
    { "POST", "/api/config", admin, impostazioni::api_salva_config },
    { "POST", "/api/config/prova", admin, lettura::api_prova_chiave },
    { "GET", "/api/impostazioni", login, impostazioni::api_impostazioni },
    { "POST", "/api/impostazioni", admin, impostazioni::api_salva_impostazioni },
    { "GET", "/api/installatore", login, impostazioni::api_installatore },
    { "GET", "/api/logo", login, impostazioni::api_logo },
    { "POST", "/api/logo", admin, impostazioni::api_carica_logo, file },
    { "DELETE", "/api/logo", admin, impostazioni::api_elimina_logo },

    // dimension types
    { "GET", "/api/tipi", login, lettura::api_tipi },

    // drawing intake, drawing folder, browsing
    { "POST", "/api/upload", login, disegni::api_upload, file },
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
    { "GET", "/api/lavori/<lavoro_id>/statistiche", login, misure::api_statistiche },
    { "GET", "/api/andamento", login, misure::api_andamento },

    // balloons
    { "POST", "/api/pallone/<lavoro_id>", login, palloni::api_pallone },

    // archive, dashboard, non-conformities
    { "GET", "/api/lavori", login, archivio::api_lavori },
    { "GET", "/api/dashboard", login, archivio::api_dashboard },
    { "GET", "/api/dashboard/cambiato", login, archivio::api_cambio_archivio },
    { "GET", "/api/nc", login, archivio::api_nc },
    { "GET", "/api/lavori/<lavoro_id>", login, archivio::api_lavoro },
    { "GET", "/api/lavori/<lavoro_id>/anteprima", login, archivio::api_anteprima },
    { "GET", "/api/lavori/<lavoro_id>/testo", login, disegni::api_testo },
    { "GET", "/api/lavori/<lavoro_id>/quote", login, archivio::api_cambiato },
    { "GET", "/api/lavori/<lavoro_id>/lettura", login, lettura::api_lettura_in_corso },
    { "GET", "/api/lavori-uguali", login, archivio::api_stesso_disegno },
    { "POST", "/api/lavori/<lavoro_id>/stato", login, archivio::api_stato },
    { "POST", "/api/lavori/<lavoro_id>/meta", login, archivio::api_meta },
    { "DELETE", "/api/lavori/<lavoro_id>", admin, archivio::api_elimina },
    { "GET", "/api/cestino", admin, archivio::api_cestino },
    { "POST", "/api/cestino/<lavoro_id>/ripristina", admin, archivio::api_ripristina },
    { "DELETE", "/api/cestino", admin, archivio::api_svuota_cestino },

    // customers
    { "GET", "/api/clienti", login, clienti::api_clienti },
    { "POST", "/api/clienti", login, clienti::api_salva_cliente },
    { "DELETE", "/api/clienti/<cliente_id>", admin, clienti::api_elimina_cliente },

    // drawing library
    { "GET", "/api/libreria", login, disegni::api_libreria },
    { "POST", "/api/libreria/salva/<session_id>", login, disegni::api_libreria_salva },
    { "POST", "/api/libreria/carica/<disegno_id>", login, disegni::api_libreria_carica },
    { "DELETE", "/api/libreria/<disegno_id>", admin, disegni::api_libreria_elimina },

    // reports
    { "POST", "/api/export/<session_id>", login, rapporti::api_export },
    { "POST", "/api/stampa/<session_id>", login, rapporti::api_stampa },
    { "POST", "/api/certificato/<lavoro_id>", login, rapporti::api_certificato },
    { "GET", "/api/caratteristiche/<nome_csv>", login, rapporti::api_caratteristiche },
    { "POST", "/api/fai/<lavoro_id>", login, rapporti::api_fai },
    { "POST", "/api/fai/<lavoro_id>/stampa", login, rapporti::api_stampa_fai },
    { "POST", "/api/fai/<lavoro_id>/certificato", login, rapporti::api_certificato_fai },
    { "POST", "/api/lavori/<lavoro_id>/fai", login, rapporti::api_dati_fai },
    { "POST", "/api/lavori/<lavoro_id>/caratteristica", login, rapporti::api_caratteristica },
    { "GET", "/api/lavori/<lavoro_id>/cartiglio", login, rapporti::api_cartiglio },

    // support
    { "POST", "/api/assistenza", login, assistenza::api_assistenza },
    { "POST", "/api/assistenza/mostra", login, assistenza::api_mostra },
    { "POST", "/api/assistenza/mail", login, assistenza::api_mail },
    { "GET", "/api/assistenza/<nome>", login, assistenza::api_scarica_pacchetto },
    { "GET", "/api/licenze-terze-parti", libero, assistenza::api_licenze },

    // updates
    { "GET", "/api/aggiornamento", login, assistenza::api_aggiornamento },
    { "POST", "/api/aggiornamento/installa", admin, assistenza::api_installa_aggiornamento },
};

} // namespace

std::span<http::Rotta const> tutte()
{
    return ROTTE;
}

} // namespace rotte
