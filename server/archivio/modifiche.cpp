// Changes the archive makes to a job: closing and reopening it, and the
// report data of an export or a print.
#include <mutex>

#include "server/accesso/accesso.h"
#include "server/archivio/archivio.h"
#include "server/archivio/interno.h"
#include "server/lavori/lavori.h"

namespace archivio {

http::Risposta api_stato(http::Richiesta const& richiesta)
{
    auto lavoro = lavori::carica_lavoro(richiesta.parametro("lavoro_id"));
    if (!lavoro)
        return http::errore(404, "lavoro non trovato");
    auto const stato = richiesta.corpo().value("stato", Json());
    if (stato != "in_corso" && stato != "concluso")
        return http::errore(400, "stato non valido");
    bool const chiudi = stato == "concluso";
    // Read before taking the store lock: the user store has a lock of its own.
    auto const chi = chiudi ? accesso::nome_utente(richiesta).value_or("") : std::string();
    Json aggiornato;
    {
        std::lock_guard g(lavori::blocco());
        (*lavoro)["stato"] = stato;
        (*lavoro)["concluso_il"] = chiudi ? Json(comune::adesso()) : Json();
        (*lavoro)["concluso_da"] = chiudi ? Json(chi) : Json();
        lavori::salva_lavoro(*lavoro);
        aggiornato = (*lavoro)["aggiornato"];
    }
    return http::json({ { "ok", true }, { "aggiornato", aggiornato } });
}

} // namespace archivio
