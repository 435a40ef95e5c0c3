// Reopening a job and the change check.

#include <charconv>
#include <optional>
#include <string>

#include "server/archivio/archivio.h"
#include "server/lavori/lavori.h"
#include "server/memoria/memoria.h"
#include "server/palloni/palloni.h"
#include "server/tolleranze/tolleranze.h"

namespace archivio {

namespace {

using comune::Json;

constexpr char const* DOPO_NON_VALIDO = "parametro dopo non valido";

// `dopo` as the exact double the browser holds: absent or empty is 0, any
// text that is not wholly a number is refused.
std::optional<double> leggi_dopo(std::optional<std::string> const& testo)
{
    if (!testo || testo->empty())
        return 0.0;
    double v = 0;
    auto const fine = testo->data() + testo->size();
    auto const [p, err] = std::from_chars(testo->data(), fine, v);
    if (err != std::errc() || p != fine)
        return std::nullopt;
    return v;
}

Json chiave_o(Json const& lavoro, char const* chiave, Json predefinito)
{
    auto const it = lavoro.find(chiave);
    return it == lavoro.end() || it->is_null() ? predefinito : *it;
}

// Built key by key: an initializer list would copy the dimension list twice
// while the store lock is held.
Json dati_cambiati(Json const& lavoro)
{
    Json r = Json::object();
    r["cambiato"] = true;
    r["quote"] = chiave_o(lavoro, "quote", Json::array());
    r["meta"] = chiave_o(lavoro, "meta", Json::object());
    r["n_pezzi"] = chiave_o(lavoro, "n_pezzi", 1);
    r["stato"] = chiave_o(lavoro, "stato", "in_corso");
    r["concluso_il"] = chiave_o(lavoro, "concluso_il", nullptr);
    r["concluso_da"] = chiave_o(lavoro, "concluso_da", nullptr);
    tolleranze::dati_norma(lavoro, r);
    r["aggiornato"] = chiave_o(lavoro, "aggiornato", nullptr);
    return r;
}

} // namespace

http::Risposta api_lavoro(http::Richiesta const& richiesta)
{
    auto const id = richiesta.parametro("lavoro_id");
    auto copia = palloni::aggiorna_palloni(id);
    if (!copia)
        return http::errore(copia.errore());
    // The image's Base64 is kept warm and sent from where it lies.
    auto base64 = memoria::base64(id);
    if (!base64)
        return http::errore(base64.errore());
    auto [prima, dopo] = lavori::dati_lavoro_intorno(*copia);
    auto risposta = http::json_testo(std::move(prima));
    risposta.seguito = { std::move(*base64), std::make_shared<std::string const>(std::move(dopo)) };
    return risposta;
}

http::Risposta api_cambiato(http::Richiesta const& richiesta)
{
    auto const dopo = leggi_dopo(richiesta.query("dopo"));
    auto risposta
        = lavori::con_lavoro(richiesta.parametro("lavoro_id"), [&](Json const& lavoro) -> comune::Risultato<Json> {
              if (!dopo)
                  return comune::Errore { 400, DOPO_NON_VALIDO };
              Json const aggiornato = chiave_o(lavoro, "aggiornato", 0.0);
              double const ultimo = aggiornato.is_number() ? aggiornato.get<double>() : 0.0;
              if (*dopo >= ultimo)
                  return Json { { "cambiato", false } };
              return dati_cambiati(lavoro);
          });
    return risposta ? http::json(*risposta) : http::errore(risposta.errore());
}

} // namespace archivio
