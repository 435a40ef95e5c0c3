// Changes the archive makes to a job: closing and reopening it, and the
// report details saved while they are typed.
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

http::Risposta api_meta(http::Richiesta const& richiesta)
{
    static constexpr char const* CAMPI_META[] = { "cliente", "commessa", "codice", "versione" };
    Json const& corpo = richiesta.corpo();
    auto meta = lavori::modifica_lavoro(richiesta.parametro("lavoro_id"), [&](Json& l) -> Json {
        auto it = l.find("meta");
        if (it == l.end() || !it->is_object())
            l["meta"] = Json::object();
        Json& m = l["meta"];
        for (auto const* chiave : CAMPI_META)
            if (corpo.contains(chiave))
                m[chiave] = interno::testo_di(corpo[chiave]);
        return Json { { "meta", m }, { "aggiornato", l["aggiornato"] } };
    });
    if (!meta)
        return http::errore(meta.errore());
    Json risposta = std::move(*meta);
    risposta["ok"] = true;
    return http::json(risposta);
}

} // namespace archivio
