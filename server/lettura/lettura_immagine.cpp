#include <chrono>
#include <map>
#include <thread>

#include "norme/norme.h"
#include "server/avvio/avvio.h"
#include "server/lettura/interno.h"
#include "server/tolleranze/tolleranze.h"

namespace lettura {

namespace {

// Tokens searched in a failure's lower-cased text.
constexpr std::string_view TOKEN_RITENTABILI[] = { "503", "overloaded", "unavailable", "429", "rate limit" };
constexpr std::string_view TOKEN_SOLO_TEMPORANEI[] = { "timeout", "timed out" };

constexpr std::string_view RECINTO = "```";
constexpr std::string_view RECINTO_JSON = "```json";
constexpr std::string_view TIPO_GENERALI = "tolleranzegenerali";

template<std::size_t N>
bool contiene_token(Guasto const& e, std::string_view const (&token)[N])
{
    auto const testo = interno::minuscolo(e.testo);
    for (auto t : token)
        if (testo.find(t) != std::string::npos)
            return true;
    return false;
}

void attendi_davvero(double secondi)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(secondi));
}

// Decodes one UTF-8 character at `i`; the code point, or 0xFFFD for a bad byte.
char32_t carattere(std::string_view t, std::size_t i, std::size_t& lunghezza)
{
    auto const b = static_cast<unsigned char>(t[i]);
    lunghezza = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 1;
    if (lunghezza == 1 || i + lunghezza > t.size())
        return lunghezza = 1, b < 0x80 ? b : 0xFFFD;
    char32_t c = b & (0x7F >> lunghezza);
    for (std::size_t k = 1; k < lunghezza; ++k)
        c = (c << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
    return c;
}

bool spazio(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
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
    if (v.is_boolean())
        return "True";
    return v.dump();
}

std::string campo_testo(Json const& elemento, char const* chiave)
{
    auto it = elemento.find(chiave);
    return it == elemento.end() ? std::string() : come_testo(*it);
}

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
    std::map<std::string, std::string> richiesti;
    for (auto const& t : tipi)
        richiesti.emplace(interno::minuscolo(t), t);
    Lettura l;
    for (auto const& el : elementi) {
        if (!el.is_object())
            return Guasto { "la risposta del modello non \u00E8 un elenco di elementi" };
        auto const ricerca = campo_testo(el, "testo_originale") + " " + campo_testo(el, "note");
        auto const tipo = interno::minuscolo(interno::rifila(campo_testo(el, "tipo")));
        prendi_norma(l.norma, ricerca);
        if (tipo == TIPO_GENERALI) {
            if (l.tabella.is_null())
                l.tabella = tabella_pulita(el);
            continue;
        }
        auto scelto = richiesti.find(tipo);
        if (scelto == richiesti.end())
            continue;
        Json q = el;
        q["tipo"] = scelto->second;
        l.quote.push_back(std::move(q));
    }
    if (l.norma.is_null() && !l.tabella.is_null())
        l.norma = std::string(norme::CARTIGLIO);
    tolleranze::prepara_quote_rilevate(l.quote);
    return l;
}

} // namespace

namespace interno {

std::string_view rifila(std::string_view testo)
{
    std::size_t inizio = 0;
    while (inizio < testo.size()) {
        std::size_t n = 0;
        if (!spazio(carattere(testo, inizio, n)))
            break;
        inizio += n;
    }
    std::size_t fine = testo.size();
    while (fine > inizio) {
        std::size_t p = fine - 1;
        while (p > inizio && (static_cast<unsigned char>(testo[p]) & 0xC0) == 0x80)
            --p;
        std::size_t n = 0;
        if (!spazio(carattere(testo, p, n)) || p + n != fine)
            break;
        fine = p;
    }
    return testo.substr(inizio, fine - inizio);
}

std::string minuscolo(std::string_view testo)
{
    std::string r(testo);
    for (std::size_t i = 0; i < r.size(); ++i) {
        auto& c = reinterpret_cast<unsigned char&>(r[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + 32);
        // Latin-1 capitals À..Þ (but not ×) are C3 80..C3 9E; their small forms C3 A0..C3 BE.
        else if (c == 0xC3 && i + 1 < r.size()) {
            auto& d = reinterpret_cast<unsigned char&>(r[i + 1]);
            if (d >= 0x80 && d <= 0x9E && d != 0x97)
                d = static_cast<unsigned char>(d + 0x20);
            ++i;
        }
    }
    return r;
}

std::string senza_recinto(std::string_view testo)
{
    auto t = rifila(testo);
    if (t.starts_with(RECINTO_JSON))
        t.remove_prefix(RECINTO_JSON.size());
    if (t.starts_with(RECINTO))
        t.remove_prefix(RECINTO.size());
    if (t.ends_with(RECINTO))
        t.remove_suffix(RECINTO.size());
    return std::string(rifila(t));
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

Risultato<Lettura> chiama_provider(std::string const& provider, std::string_view png, std::string const& chiave,
    std::vector<std::string> const& tipi)
{
    interno::Chiamata chiamata = nullptr;
    for (auto const& c : interno::CHIAMATE_PROVIDER)
        if (c.provider == provider)
            chiamata = c.chiamata;
    if (!chiamata)
        return Guasto { "provider sconosciuto: " + provider };
    auto const prompt = interno::costruisci_prompt(tipi);
    auto risposta = interno::chiama_con_retry([&] { return chiamata(png, chiave, prompt); });
    if (!risposta)
        return risposta.errore();
    auto elementi = Json::parse(interno::senza_recinto(*risposta), nullptr, false);
    if (elementi.is_discarded())
        return Guasto { "risposta non in formato JSON valido", true };
    return interpreta(elementi, tipi);
}

namespace interno {

bool provider_configurato(std::string const& provider)
{
    auto chiave = avvio::get_key(provider);
    return chiave && !chiave->empty();
}

} // namespace interno

} // namespace lettura
