// Changes the archive makes to a job: closing and reopening it, and the
// report data of an export or a print.
#include "server/accesso/accesso.h"
#include "server/archivio/archivio.h"
#include "server/archivio/interno.h"
#include "server/lavori/lavori.h"

namespace archivio {

http::Risposta api_stato(http::Richiesta const& richiesta)
{
    auto const stato = richiesta.corpo().value("stato", Json());
    bool const valido = stato == "in_corso" || stato == "concluso";
    bool const chiudi = stato == "concluso";
    // Read outside the store lock: the user store has a lock of its own.
    auto const chi = chiudi ? accesso::nome_utente(richiesta).value_or("") : std::string();
    auto aggiornato
        = lavori::modifica_lavoro(richiesta.parametro("lavoro_id"), [&](Json& l) -> comune::Risultato<Json> {
              if (!valido)
                  return comune::Errore { 400, "stato non valido" };
              l["stato"] = stato;
              l["concluso_il"] = chiudi ? Json(comune::adesso()) : Json();
              l["concluso_da"] = chiudi ? Json(chi) : Json();
              return l["aggiornato"];
          });
    if (!aggiornato)
        return http::errore(aggiornato.errore());
    return http::json({ { "ok", true }, { "aggiornato", *aggiornato } });
}

} // namespace archivio
