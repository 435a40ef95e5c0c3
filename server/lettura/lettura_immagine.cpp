// One image read by a provider: the reply parsed into callouts, retries of
// the errors worth retrying.
#include <chrono>
#include <map>
#include <thread>

#include "comune/testo.h"
#include "norme/norme.h"
#include "server/avvio/avvio.h"
#include "server/lettura/interno.h"
#include "server/tolleranze/tolleranze.h"

namespace lettura {

namespace {

// Tokens searched in a failure's lower-cased text.
constexpr std::string_view TOKEN_RITENTABILI[] = { "503", "overloaded", "unavailable", "429", "rate limit" };
// Kept apart from the retryable tokens because chiama_con_retry does not repeat a time-out, while
// errore_e_temporaneo still counts it as temporary.
constexpr std::string_view TOKEN_SOLO_TEMPORANEI[] = { "timeout", "timed out" };

constexpr std::string_view RECINTO = "```";
constexpr std::string_view RECINTO_JSON = "```json";
// Compared with a lower-cased "tipo", so it must stay in lower case.
constexpr std::string_view TIPO_GENERALI = "tolleranzegenerali";

// Plain substring search in the lower-cased failure text: a token written with a capital would
// never match.
template <std::size_t N> bool contiene_token(Guasto const& e, std::string_view const (&token)[N])
{
    auto const testo = comune::minuscolo_latino(e.testo);
    for (auto t : token)
        if (testo.find(t) != std::string::npos)
            return true;
    return false;
}

void attendi_davvero(double secondi)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(secondi));
}

// A reply value as text, the way the model's fields are read: nothing,
// null, false, zero and empty values are the empty text.
std::string come_testo(Json const& v)
{
    if (v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0)
        || (v.is_string() && v.get_ref<std::string const&>().empty()) || (v.is_structured() && v.empty()))
        return {};
    if (v.is_string())
        return v.get<std::string>();
    // Only true gets here, since false has already become the empty text.
    if (v.is_boolean())
        return "True";
    // Numbers other than zero and non-empty arrays or objects become their JSON text, so 12.5
    // gives "12.5".
    return v.dump();
}

std::string campo_testo(Json const& elemento, char const* chiave)
{
    auto it = elemento.find(chiave);
    return it == elemento.end() ? std::string() : come_testo(*it);
}

// Answers null both when the field is absent and when pulisci_tabella gives no rows, so interpreta
// goes on looking in later elements.
Json tabella_pulita(Json const& elemento)
{
    auto it = elemento.find("tabella");
    if (it == elemento.end())
        return nullptr;
    auto righe = norme::pulisci_tabella(*it);
    if (!righe)
        return nullptr;
    Json tabella = Json::array();
    for (auto const& r : *righe)
        tabella.push_back(Json::array({ r.da_mm, r.a_mm, r.tol_mm }));
    return tabella;
}

// The first text that names a recognised standard wins; later ones leave it alone.
void prendi_norma(Json& norma, std::string const& testo)
{
    if (!norma.is_null())
        return;
    if (auto codice = norme::riconosci_norma(testo))
        norma = std::string(*codice);
}

// The walk over the reply's elements (see chiama_provider).
Risultato<Lettura> interpreta(Json const& elementi, std::vector<std::string> const& tipi)
{
    if (!elementi.is_array())
        return Guasto { "la risposta del modello non \u00E8 un elenco di elementi" };
    // Maps each lower-cased name to the spelling the caller chose. A type repeated in `tipi` keeps
    // one entry, so it does not duplicate records.
    std::map<std::string, std::string> richiesti;
    for (auto const& t : tipi)
        richiesti.emplace(comune::minuscolo_latino(t), t);
    Lettura l;
    for (auto const& el : elementi) {
        // One element that is not an object fails the whole reading, and the records gathered so
        // far are dropped.
        if (!el.is_object())
            return Guasto { "la risposta del modello non \u00E8 un elenco di elementi" };
        auto const ricerca = campo_testo(el, "testo_originale") + " " + campo_testo(el, "note");
        auto const tipo = comune::minuscolo_latino(comune::senza_spazi_unicode(campo_testo(el, "tipo")));
        // Done before the type is checked, so that an element of a type not chosen can still give
        // the standard.
        prendi_norma(l.norma, ricerca);
        if (tipo == TIPO_GENERALI) {
            if (l.tabella.is_null())
                l.tabella = tabella_pulita(el);
            // A general tolerances element never becomes a dimension record, even when its table
            // is rejected or one was already found.
            continue;
        }
        auto scelto = richiesti.find(tipo);
        if (scelto == richiesti.end())
            continue;
        Json q = el;
        // Puts the chosen spelling back, since the model may have varied case or outer spaces; the
        // other fields stay as replied.
        q["tipo"] = scelto->second;
        l.quote.push_back(std::move(q));
    }
    // A table with no recognised standard makes the title block itself the standard.
    if (l.norma.is_null() && !l.tabella.is_null())
        l.norma = std::string(norme::CARTIGLIO);
    tolleranze::prepara_quote_rilevate(l.quote);
    return l;
}

} // namespace

namespace interno {

std::string senza_recinto(std::string_view testo)
{
    auto t = comune::senza_spazi_unicode(testo);
    // The longer fence is tried first: removing only the three backticks would leave "json" in
    // front of the data. "```json\n[]\n```" ends up as "[]".
    if (t.starts_with(RECINTO_JSON))
        t.remove_prefix(RECINTO_JSON.size());
    if (t.starts_with(RECINTO))
        t.remove_prefix(RECINTO.size());
    if (t.ends_with(RECINTO))
        t.remove_suffix(RECINTO.size());
    return std::string(comune::senza_spazi_unicode(t));
}

Risultato<Lettura> leggi_risposta(std::string_view risposta, std::vector<std::string> const& tipi)
{
    auto elementi = Json::parse(senza_recinto(risposta), nullptr, false);
    // Parsing does not throw here; bad JSON comes back as a discarded value. Only this failure
    // sets json_non_valido, while valid JSON of the wrong shape fails in interpreta without it.
    if (elementi.is_discarded())
        return Guasto { "risposta non in formato JSON valido", true };
    return interpreta(elementi, tipi);
}

bool errore_e_ritentabile(Guasto const& e)
{
    return contiene_token(e, TOKEN_RITENTABILI);
}

bool errore_e_temporaneo(Guasto const& e)
{
    return errore_e_ritentabile(e) || contiene_token(e, TOKEN_SOLO_TEMPORANEI);
}

Risultato<std::string> chiama_con_retry(std::function<Risultato<std::string>()> const& funzione, int tentativi,
    double attesa_iniziale, Attesa const& attendi)
{
    for (int tentativo = 1;; ++tentativo) {
        auto r = funzione();
        // The last failure returns without a wait. With the defaults, calls 1 and 2 are followed
        // by 2 × 1 = 2 s and 2 × 2 = 4 s, and call 3 returns whatever it gets. The function runs
        // once even if `tentativi` is zero.
        if (r || !errore_e_ritentabile(r.errore()) || tentativo >= tentativi)
            return r;
        double const secondi = attesa_iniziale * tentativo;
        if (attendi)
            attendi(secondi);
        else
            attendi_davvero(secondi);
    }
}

} // namespace interno

Risultato<Lettura> chiama_provider(
    std::string const& provider, std::string_view png, std::string const& chiave, std::vector<std::string> const& tipi)
{
    interno::Chiamata chiamata = nullptr;
    for (auto const& c : interno::CHIAMATE_PROVIDER)
        if (c.provider == provider)
            chiamata = c.chiamata;
    if (!chiamata)
        return Guasto { "provider sconosciuto: " + provider };
    auto const prompt = interno::costruisci_prompt(tipi);
    // Only the call is repeated: parsing stays outside, so an unreadable reply is not requested
    // again.
    auto risposta = interno::chiama_con_retry([&] { return chiamata(png, chiave, prompt); });
    if (!risposta)
        return risposta.errore();
    return interno::leggi_risposta(*risposta, tipi);
}

namespace interno {

bool provider_configurato(std::string const& provider)
{
    // A missing key and an empty one both count as not configured.
    auto chiave = avvio::get_key(provider);
    return chiave && !chiave->empty();
}

} // namespace interno

} // namespace lettura
