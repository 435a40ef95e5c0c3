// Changes the archive makes to a job: closing and reopening it, and the
// report data of an export or a print.
#include "server/accesso/accesso.h"
#include "server/archivio/archivio.h"
#include "server/archivio/interno.h"
#include "server/lavori/lavori.h"

namespace archivio {

namespace {

constexpr char const* CAMPI_META[] = { "cliente", "commessa", "codice", "versione" };

} // namespace

comune::Risultato<Json> aggiorna_meta(std::string_view lavoro_id, Json const& meta)
{
    Json nuovo = Json::object();
    for (auto const* campo : CAMPI_META)
        nuovo[campo] = meta.is_object() ? interno::testo_di(meta.value(campo, Json())) : std::string();
    return lavori::modifica_lavoro(lavoro_id, [&](Json& lavoro) {
        lavoro["meta"] = std::move(nuovo);
        return lavoro;
    });
}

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
