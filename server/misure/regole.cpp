// The outcome rules and the job summary: pure functions of the records.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "comune/testo.h"
#include "norme/norme.h"
#include "server/misure/interno.h"
#include "server/misure/misure.h"

namespace misure {

namespace {

bool cifra(char c)
{
    // A plain range test does not depend on the locale and holds for negative chars too, so the
    // bytes of non-ASCII digits are refused.
    return c >= '0' && c <= '9';
}

// The parts of a number that passed the grammar: where the digits are and
// the exponent as written, so that an overflow can be told from an underflow.
struct Scansione {
    // Stays false on each early return of scandisci; the other fields mean something only once it
    // is true.
    bool valida = false;
    bool negativo = false;
    std::string_view mantissa; // digits and at most one point, no sign
    long esponente = 0;        // saturated at +-1e6
};

// Cursor over the text being scanned; each step consumes what it accepts.
struct Cursore {
    std::string_view t;
    std::size_t i = 0;
    bool fine() const { return i == t.size(); }
    // The zero char at the end matches no digit, sign or point, so prendi and cifre stop there
    // without a bounds check of their own.
    char c() const { return fine() ? '\0' : t[i]; }
    bool prendi(char x)
    {
        if (c() != x)
            return false;
        ++i;
        return true;
    }
    std::size_t cifre()
    {
        std::size_t n = 0;
        while (cifra(c())) {
            ++i;
            ++n;
        }
        return n;
    }
};

// sign? (digits ('.' digits?)? | '.' digits) (('e'|'E') sign? digits)?
Scansione scandisci(std::string_view t)
{
    Scansione s;
    Cursore k { t };
    s.negativo = k.prendi('-');
    if (!s.negativo)
        k.prendi('+');
    // Taken after the sign, so the mantissa starts at its first digit or point, as ordine expects.
    std::size_t const inizio = k.i;
    std::size_t n_cifre = k.cifre();
    if (k.prendi('.'))
        n_cifre += k.cifre();
    // Counting digits on both sides of the point lets "5." and ",5" through while refusing a lone
    // point or sign.
    if (n_cifre == 0)
        return s;
    s.mantissa = t.substr(inizio, k.i - inizio);
    if (k.prendi('e') || k.prendi('E')) {
        bool const meno = k.prendi('-');
        if (!meno)
            k.prendi('+');
        std::size_t const da = k.i;
        if (k.cifre() == 0)
            return s;
        // The cap is applied at each digit, so the product never exceeds about ten million and a
        // very long exponent cannot overflow the long.
        for (char c : t.substr(da, k.i - da))
            s.esponente = std::min(s.esponente * 10 + (c - '0'), 1000000L);
        if (meno)
            s.esponente = -s.esponente;
    }
    // Leftover text makes the number invalid: in "12-13" the scan stops at the second minus with
    // the cursor short of the end.
    s.valida = k.fine();
    return s;
}

// Decimal exponent of the first significant digit; nothing for zero.
std::optional<long> ordine(Scansione const& s)
{
    // Used only to tell the two kinds of out-of-range apart, so the digits themselves don't
    // matter. Without a point, find gives npos and substr takes the whole mantissa as the integer
    // part.
    auto const punto = s.mantissa.find('.');
    std::string_view const intera = s.mantissa.substr(0, punto);
    std::string_view const frazione
        = punto == std::string_view::npos ? std::string_view() : s.mantissa.substr(punto + 1);
    auto const prima = intera.find_first_not_of('0');
    // For "1e999" this is 999 + 1 - 0 - 1 = 999; for "0012" it is 0 + 4 - 2 - 1 = 1, as leading
    // zeros carry no weight.
    if (prima != std::string_view::npos)
        return s.esponente + static_cast<long>(intera.size() - prima) - 1;
    auto const prima_f = frazione.find_first_not_of('0');
    if (prima_f == std::string_view::npos)
        return std::nullopt;
    // For "0.05" one zero precedes the 5, giving 0 - 1 - 1 = -2.
    return s.esponente - static_cast<long>(prima_f) - 1;
}

// The value of a scanned number; out of range it saturates to infinity or
// zero as a double would.
double valore_di(Scansione const& s, std::string_view testo)
{
    // from_chars takes no leading plus, so the sign is removed here and put back at the end. The
    // front() call needs non-empty text, which a valid scan guarantees.
    std::string_view senza_segno = testo;
    if (senza_segno.front() == '+' || senza_segno.front() == '-')
        senza_segno.remove_prefix(1);
    double v = 0;
    auto const [fine, err] = std::from_chars(senza_segno.data(), senza_segno.data() + senza_segno.size(), v);
    // from_chars reports overflow and underflow with the same error and leaves v untouched, so the
    // order of magnitude has to decide between infinity and zero.
    if (err == std::errc::result_out_of_range) {
        auto const o = ordine(s);
        v = o && *o > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    // Negating last gives -0.0 for "-1e-999" and minus infinity for "-1e999".
    return s.negativo ? -v : v;
}

// Only the exact texts "OK" and "NOK" override the value. Anything else gives nothing, and
// esito_misura then goes on to the measured value.
std::optional<Esito> esito_manuale(Json const& m)
{
    auto const it = m.find("esito_manuale");
    if (it == m.end() || !it->is_string())
        return std::nullopt;
    if (*it == "OK")
        return Esito::ok;
    if (*it == "NOK")
        return Esito::nok;
    return std::nullopt;
}

Esito entro(bool dentro)
{
    return dentro ? Esito::ok : Esito::nok;
}

std::optional<Esito> esito_numerico(Json const& q, double v)
{
    auto const tinf = comune::numero_json(q, "tol_inf");
    auto const tsup = comune::numero_json(q, "tol_sup");
    // For these types tol_sup is the limit itself, not an offset. tol_inf is ignored and there is
    // no lower bound, so -20 passes against 0.05.
    if (senza_nominale(q)) {
        if (!tsup)
            return std::nullopt;
        return entro(v <= *tsup + norme::MARGINE);
    }
    auto const nominale = comune::numero_json(q, "nominale");
    // One tolerance is enough to judge, but with neither there is no outcome, which is not the
    // same as OK.
    if (!nominale || (!tinf && !tsup))
        return std::nullopt;
    double const minimo = *nominale + tinf.value_or(0.0);
    double const massimo = *nominale + tsup.value_or(0.0);
    // Both limits are inclusive and widened by the margin, so a value on the limit is not refused
    // because nominal plus tolerance rounded the wrong way.
    return entro(minimo - norme::MARGINE <= v && v <= massimo + norme::MARGINE);
}

} // namespace

// Gives the statistics the same limits that esito_numerico judges by, but without the margin. The
// two must change together, or a capability index would refer to other limits than the outcomes.
Limiti limiti(Json const& quota)
{
    auto const tinf = comune::numero_json(quota, "tol_inf");
    auto const tsup = comune::numero_json(quota, "tol_sup");
    if (senza_nominale(quota))
        return { std::nullopt, tsup };
    auto const nominale = comune::numero_json(quota, "nominale");
    if (!nominale || (!tinf && !tsup))
        return {};
    return { *nominale + tinf.value_or(0.0), *nominale + tsup.value_or(0.0) };
}

namespace {

// A missing "meta", a missing key and a null all become empty text, so the summary shows no null
// for these fields.
Json valore_meta(Json const& lavoro, char const* chiave)
{
    auto const it = lavoro.find("meta");
    if (it == lavoro.end() || !it->is_object())
        return "";
    auto const v = it->find(chiave);
    return v == it->end() || v->is_null() ? Json("") : *v;
}

// Unlike valore_meta, a null that is present is copied as it is; the default stands in only for an
// absent key.
Json copia(Json const& lavoro, char const* chiave, Json predefinito)
{
    auto const it = lavoro.find(chiave);
    return it == lavoro.end() ? predefinito : *it;
}

} // namespace

std::string_view testo(Esito e)
{
    return e == Esito::ok ? "OK" : "NOK";
}

Json in_json(std::optional<Esito> e)
{
    return e ? Json(testo(*e)) : Json(nullptr);
}

std::string interno::testo_valore(Json const& valore)
{
    if (valore.is_null())
        return {};
    if (valore.is_string())
        return valore.get<std::string>();
    return comune::in_testo(valore);
}

std::string interno::rifilato(std::string_view t)
{
    return std::string(comune::senza_spazi(t));
}

std::optional<double> numero_rilevato(Json const& valore)
{
    if (valore.is_number())
        return valore.get<double>();
    if (!valore.is_string())
        return std::nullopt;
    std::string t = interno::rifilato(valore.get_ref<std::string const&>());
    // A comma is just another decimal point, so a text with both, or with two commas, ends up with
    // two points and the scan refuses it.
    for (char& c : t)
        if (c == ',')
            c = '.';
    if (t.empty())
        return std::nullopt;
    auto const s = scandisci(t);
    if (!s.valida)
        return std::nullopt;
    return valore_di(s, t);
}

// Gives a copy of the piece's entry, or an empty object when the piece is neither text nor integer
// or when any level is absent or of the wrong kind. Text is used as the key unchanged, so "02"
// does not find piece 2.
Json misura(Json const& quota, Json const& pezzo)
{
    std::string chiave;
    if (pezzo.is_string())
        chiave = pezzo.get<std::string>();
    else if (pezzo.is_number_integer())
        chiave = std::to_string(pezzo.get<long long>());
    else
        return Json::object();
    if (!quota.is_object())
        return Json::object();
    auto const m = quota.find("misure");
    if (m == quota.end() || !m->is_object())
        return Json::object();
    auto const voce = m->find(chiave);
    if (voce == m->end() || !voce->is_object())
        return Json::object();
    return *voce;
}

Json misura(Json const& quota, int pezzo)
{
    return misura(quota, Json(pezzo));
}

std::optional<Esito> esito_misura(Json const& quota, Json const& m)
{
    if (!m.is_object())
        return std::nullopt;
    // The manual outcome comes first and wins even over a value that says otherwise: 25 with "OK"
    // is OK for limits 19.9 to 20.1.
    if (auto e = esito_manuale(m))
        return e;
    auto const r = m.find("rilevato");
    if (r == m.end())
        return std::nullopt;
    auto const v = numero_rilevato(*r);
    if (!v)
        return std::nullopt;
    return esito_numerico(quota, *v);
}

bool misurata(Json const& quota, int pezzo)
{
    Json const m = misura(quota, pezzo);
    if (esito_misura(quota, m))
        return true;
    // Reached when there is no outcome, as for a value without tolerances. The contains test must
    // come first, because operator[] on a const object requires the key to exist.
    return m.contains("rilevato") && numero_rilevato(m["rilevato"]).has_value();
}

EsitoQuota esito_complessivo(Json const& quota, int n_pezzi)
{
    EsitoQuota r;
    bool tutti_ok = true;
    for (int p = 1; p <= n_pezzi; ++p) {
        auto const e = esito_misura(quota, misura(quota, p));
        // An empty optional equals neither outcome, so an unmeasured piece is not listed as out
        // but does clear tutti_ok below.
        if (e == Esito::nok)
            r.pezzi_fuori.push_back(p);
        tutti_ok = tutti_ok && e == Esito::ok;
    }
    if (!r.pezzi_fuori.empty())
        r.esito = Esito::nok;
    else if (tutti_ok)
        r.esito = Esito::ok;
    return r;
}

int numero_pezzi(Json const& lavoro)
{
    auto const it = lavoro.find("n_pezzi");
    if (it == lavoro.end() || !it->is_number_integer())
        return 1;
    // Clamped as long long before the cast, so a huge stored count becomes MAX_PEZZI instead of
    // wrapping. A missing or non-integer count is taken as 1.
    return static_cast<int>(std::clamp<long long>(it->get<long long>(), 1, MAX_PEZZI));
}

Json riepilogo_lavoro(Json const& lavoro)
{
    // Gives the reference below something that outlives the call when "quote" is missing or no
    // array, and spares copying the real list.
    static Json const nessuna = Json::array();
    auto const it = lavoro.find("quote");
    Json const& quote = it != lavoro.end() && it->is_array() ? *it : nessuna;
    int const n_pezzi = numero_pezzi(lavoro);
    int n_rilevate = 0;
    int n_nok = 0;
    for (auto const& q : quote) {
        for (int p = 1; p <= n_pezzi; ++p) {
            // The two counts are independent: a value without tolerances is measured but never
            // NOK, while a manual NOK raises both.
            n_rilevate += misurata(q, p) ? 1 : 0;
            n_nok += esito_misura(q, misura(q, p)) == Esito::nok ? 1 : 0;
        }
    }
    int const n_quote = static_cast<int>(quote.size());
    return Json {
        { "id", copia(lavoro, "id", nullptr) },
        { "nome", copia(lavoro, "nome", nullptr) },
        { "aggiornato", copia(lavoro, "aggiornato", nullptr) },
        { "creato", copia(lavoro, "creato", nullptr) },
        { "stato", copia(lavoro, "stato", "in_corso") },
        { "concluso_il", copia(lavoro, "concluso_il", nullptr) },
        { "cliente", valore_meta(lavoro, "cliente") },
        { "commessa", valore_meta(lavoro, "commessa") },
        { "codice", valore_meta(lavoro, "codice") },
        { "n_quote", n_quote },
        { "n_pezzi", n_pezzi },
        { "n_misure", n_quote * n_pezzi },
        { "n_rilevate", n_rilevate },
        { "n_nok", n_nok },
    };
}

} // namespace misure
