// Reopening a job and the change check.

#include <charconv>
#include <mutex>
#include <optional>
#include <string>

#include "server/archivio/archivio.h"
#include "server/lavori/lavori.h"
#include "server/palloni/palloni.h"
#include "server/tolleranze/tolleranze.h"

namespace archivio {

namespace {

using comune::Json;

constexpr char const* LAVORO_NON_TROVATO = "lavoro non trovato";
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
    tolleranze::dati_norma(lavoro, r);
    r["aggiornato"] = chiave_o(lavoro, "aggiornato", nullptr);
    return r;
}

} // namespace

http::Risposta api_lavoro(http::Richiesta const& richiesta)
{
    auto lavoro = lavori::carica_lavoro(richiesta.parametro("lavoro_id"));
    if (!lavoro)
        return http::errore(404, LAVORO_NON_TROVATO);
    Json copia;
    {
        std::lock_guard blocco(lavori::blocco());
        palloni::aggiorna_palloni(*lavoro);
        copia = *lavoro;
    }
    // The image is read and encoded outside the lock.
    return http::json_testo(lavori::dati_lavoro_testo(copia));
}

http::Risposta api_cambiato(http::Richiesta const& richiesta)
{
    auto lavoro = lavori::carica_lavoro(richiesta.parametro("lavoro_id"));
    if (!lavoro)
        return http::errore(404, LAVORO_NON_TROVATO);
    auto const dopo = leggi_dopo(richiesta.query("dopo"));
    if (!dopo)
        return http::errore(400, DOPO_NON_VALIDO);
    Json risposta;
    {
        std::lock_guard blocco(lavori::blocco());
        Json const aggiornato = chiave_o(*lavoro, "aggiornato", 0.0);
        double const ultimo = aggiornato.is_number() ? aggiornato.get<double>() : 0.0;
        if (*dopo >= ultimo)
            risposta = Json { { "cambiato", false } };
        else
            risposta = dati_cambiati(*lavoro);
    }
    return http::json(risposta);
}

} // namespace archivio
