// The two endpoints that change measurements. Each checks and changes the
// record inside one change of the store, so that values saved at the same
// time from several devices on other pieces or dimensions all survive.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "server/accesso/accesso.h"
#include "server/lavori/lavori.h"
#include "server/misure/interno.h"
#include "server/misure/misure.h"

namespace misure {

namespace {

constexpr char const* PEZZI_NON_VALIDI = "numero di pezzi non valido (da 1 a 200)";

// A whole number from a text: optional blanks, an optional sign, digits.
std::optional<long long> intero_da_testo(std::string_view t)
{
    std::string const s = interno::rifilato(t);
    std::string_view v = s;
    bool const negativo = !v.empty() && v.front() == '-';
    if (!v.empty() && (v.front() == '+' || v.front() == '-'))
        v.remove_prefix(1);
    if (v.empty() || v.front() < '0' || v.front() > '9')
        return std::nullopt;
    unsigned long long n = 0;
    auto const [fine, err] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (fine != v.data() + v.size())
        return std::nullopt;
    constexpr auto MASSIMO = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (err == std::errc::result_out_of_range || n > MASSIMO)
        n = MASSIMO;
    return negativo ? -static_cast<long long>(n) : static_cast<long long>(n);
}

// A request value as a whole number: a number truncated toward zero, a text
// holding an integer; anything else counts as 0. Values beyond the range of
// long long saturate, which every caller refuses as out of range.
long long intero(Json const& v)
{
    constexpr auto MASSIMO = std::numeric_limits<long long>::max();
    if (v.is_number_unsigned())
        return static_cast<long long>(std::min<std::uint64_t>(v.get<std::uint64_t>(), MASSIMO));
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_float()) {
        double const d = std::trunc(v.get<double>());
        if (!(std::fabs(d) < 9e18))
            return d < 0 ? -MASSIMO : MASSIMO;
        return static_cast<long long>(d);
    }
    if (v.is_string())
        return intero_da_testo(v.get_ref<std::string const&>()).value_or(0);
    return 0;
}

// A received value as the message shows it: a text as it is, anything else
// (null included) in its JSON form.
std::string come_inviato(Json const& v)
{
    return v.is_string() ? v.get<std::string>() : comune::in_testo(v);
}

// The entry of one piece, created when missing.
Json& voce_misura(Json& quota, long long pezzo)
{
    Json& m = quota["misure"];
    if (!m.is_object())
        m = Json::object();
    Json& voce = m[std::to_string(pezzo)];
    if (!voce.is_object())
        voce = Json::object();
    return voce;
}

// What a request asks to change in one measurement entry, checked before
// anything is touched.
struct Modifica {
    std::optional<std::string> rilevato;
    std::optional<Json> esito_manuale;
    std::optional<std::string> da;
};

comune::Risultato<Modifica> leggi_modifica(Json const& corpo, std::optional<std::string> da)
{
    Modifica m;
    m.da = std::move(da);
    if (corpo.contains("rilevato")) {
        std::string t = interno::rifilato(interno::testo_valore(corpo["rilevato"]));
        if (!t.empty() && !numero_rilevato(Json(t)))
            return comune::Errore { 400, "valore non valido: " + t };
        m.rilevato = std::move(t);
    }
    if (corpo.contains("esito_manuale")) {
        Json const& e = corpo["esito_manuale"];
        bool const valido = e == "OK" || e == "NOK";
        m.esito_manuale = valido ? e : Json(nullptr);
    }
    return m;
}

void applica(Json& voce, Modifica const& m)
{
    if (m.rilevato)
        voce["rilevato"] = *m.rilevato;
    if (m.esito_manuale)
        voce["esito_manuale"] = *m.esito_manuale;
    if (m.da)
        voce["da"] = *m.da;
}

// Stamps the time of this measurement in the job's map ore_misure (dimension
// id, then piece, to the save time), kept beside the entries so that they
// stay as they were; the reports take the inspection date and the time of
// every value from it.
void segna_ora(Json& lavoro, Json const& quota, long long pezzo)
{
    auto const id = quota.find("id");
    std::string const qid = id == quota.end() ? std::string() : id->is_string() ? id->get<std::string>() : id->dump();
    Json& ore = lavoro["ore_misure"];
    if (!ore.is_object())
        ore = Json::object();
    Json& della_quota = ore[qid];
    if (!della_quota.is_object())
        della_quota = Json::object();
    della_quota[std::to_string(pezzo)] = lavoro["aggiornato"];
}

// Deletes the measurements of pieces numbered above n; keys that name no
// piece are left alone.
void togli_pezzi_oltre(Json& quota, long long n)
{
    if (!quota.is_object() || !quota.contains("misure") || !quota["misure"].is_object())
        return;
    Json& misure = quota["misure"];
    for (auto it = misure.begin(); it != misure.end();) {
        auto const p = intero_da_testo(it.key());
        if (p && *p > n)
            it = misure.erase(it);
        else
            ++it;
    }
}

} // namespace

http::Risposta api_rilevato(http::Richiesta const& richiesta)
{
    Json const& corpo = richiesta.corpo();
    Json const pezzo_inviato = corpo.contains("pezzo") ? corpo["pezzo"] : Json(1);
    long long const pezzo = intero(pezzo_inviato);
    // The user's name is read outside the store lock: no other lock is taken
    // while it is held.
    auto modifica = leggi_modifica(corpo, accesso::nome_utente(richiesta));
    Json const qid = corpo.contains("qid") ? corpo["qid"] : Json(nullptr);
    auto risposta
        = lavori::modifica_lavoro(richiesta.parametro("lavoro_id"), [&](Json& lavoro) -> comune::Risultato<Json> {
              if (pezzo < 1 || pezzo > numero_pezzi(lavoro))
                  return comune::Errore { 400,
                      "pezzo " + come_inviato(pezzo_inviato) + " non esiste (forse tolto da un altro dispositivo)" };
              auto quota = lavori::quota_per_id(lavoro, qid);
              if (!quota)
                  return quota.errore();
              if (!modifica)
                  return modifica.errore();
              Json& voce = voce_misura(**quota, pezzo);
              applica(voce, *modifica);
              auto const esito = esito_misura(**quota, voce);
              // Last: a first time stamp adds a key to the record, which may
              // move its members and with them what `quota` and `voce` point at.
              segna_ora(lavoro, **quota, pezzo);
              return Json { { "ok", true }, { "esito", in_json(esito) }, { "aggiornato", lavoro["aggiornato"] } };
          });
    return risposta ? http::json(*risposta) : http::errore(risposta.errore());
}

http::Risposta api_pezzi(http::Richiesta const& richiesta)
{
    Json const& corpo = richiesta.corpo();
    long long const n = corpo.contains("n_pezzi") ? intero(corpo["n_pezzi"]) : 0;
    bool const valido = 1 <= n && n <= MAX_PEZZI;
    auto risposta
        = lavori::modifica_lavoro(richiesta.parametro("lavoro_id"), [&](Json& lavoro) -> comune::Risultato<Json> {
              if (!valido)
                  return comune::Errore { 400, PEZZI_NON_VALIDI };
              lavoro["n_pezzi"] = n;
              auto const quote = lavoro.find("quote");
              bool const con_quote = quote != lavoro.end() && quote->is_array();
              if (con_quote)
                  for (auto& q : *quote)
                      togli_pezzi_oltre(q, n);
              return Json { { "ok", true }, { "n_pezzi", n },
                  { "quote", con_quote ? lavoro.at("quote") : Json::array() }, { "aggiornato", lavoro["aggiornato"] } };
          });
    return risposta ? http::json(*risposta) : http::errore(risposta.errore());
}

} // namespace misure
