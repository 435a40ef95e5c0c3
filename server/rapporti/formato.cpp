// Number and tolerance texts of the reports.

#include "server/rapporti/formato.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>

// Has to stay above the include of pcre2.h: the header reads it to map names such as pcre2_compile
// to the 8-bit functions, which take UTF-8 as plain bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "comune/testo.h"

namespace rapporti {

namespace {

constexpr std::string_view MENO = "\u2212";
constexpr std::string_view DIAMETRO = "\u00d8";
constexpr std::string_view PIU_MENO = "\u00b1";
constexpr std::string_view AL_PIU = "\u2264 ";
// More decimals than any double needs to be written exactly.
constexpr int MAX_DECIMALI = 1100;

// An absent key, a value that is not a string and a record that is not an object all end as the
// empty text, so callers need no check of their own.
std::string testo_campo(Json const& quota, char const* chiave)
{
    if (!quota.is_object())
        return {};
    auto const it = quota.find(chiave);
    return it != quota.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Looks for the word anywhere in the type, so "DIAMETRO esterno" counts too. The lambda takes
// unsigned char because std::tolower is undefined for the negative values a plain char gives for
// UTF-8 bytes.
bool e_diametro(Json const& quota)
{
    std::string tipo = testo_campo(quota, "tipo");
    std::ranges::transform(tipo, tipo.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tipo.find("diametro") != std::string::npos;
}

// A deviation alone: "0" for null or zero, "+" in front of positive values.
std::string testo_scostamento(std::optional<double> v)
{
    // Negative zero compares equal to zero, so it gives "0" without a sign.
    if (!v || *v == 0)
        return "0";
    // Only the plus is added here; numero_it writes the minus itself. The decimals come from the
    // value: 0.021 has three and becomes "+0,021".
    return (*v > 0 ? "+" : "") + numero_it(*v, decimali(*v));
}

// A compiled pattern, UTF-8 with Unicode classes; invalid UTF-8 in the
// subject never matches rather than failing.
struct Modello {
    pcre2_code* codice = nullptr;
    Modello(std::string_view testo, uint32_t opzioni)
    {
        int errore = 0;
        PCRE2_SIZE posizione = 0;
        // PCRE2_UCP makes \b judge letters by Unicode: in "èILLEGGIBILE" the "è" is a letter, so
        // no word starts after it.
        codice = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(testo.data()), testo.size(),
            opzioni | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &errore, &posizione, nullptr);
    }
    ~Modello() { pcre2_code_free(codice); }
    // The destructor frees codice, so a copy would free the same pattern twice.
    Modello(Modello const&) = delete;
    Modello& operator=(Modello const&) = delete;
};

using DatiMatch = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// Where the first match starts, or nothing.
std::optional<std::size_t> primo(Modello const& m, std::string_view t)
{
    DatiMatch dati(pcre2_match_data_create_from_pattern(m.codice, nullptr), &pcre2_match_data_free);
    int const rc = pcre2_match(m.codice, reinterpret_cast<PCRE2_SPTR>(t.data()), t.size(), 0, 0, dati.get(), nullptr);
    // Negative results cover both "no match" and matching errors; the caller gets nothing in
    // either case.
    if (rc < 0)
        return std::nullopt;
    // A byte offset, not a character count, so it can go straight to std::string::erase.
    return pcre2_get_ovector_pointer(dati.get())[0];
}

// The text with every match removed.
std::string senza(Modello const& m, std::string t)
{
    // Each turn erases one match and searches again from where it stood, so the text shrinks until
    // nothing matches. In "sez. C ILLEGGIBILE, lato" the match starts at byte 7; 11 bytes go and
    // the search resumes at 7. Passing the offset instead of a substring lets \b still see the
    // character before it.
    for (std::size_t da = 0; da <= t.size();) {
        DatiMatch dati(pcre2_match_data_create_from_pattern(m.codice, nullptr), &pcre2_match_data_free);
        int const rc
            = pcre2_match(m.codice, reinterpret_cast<PCRE2_SPTR>(t.data()), t.size(), da, 0, dati.get(), nullptr);
        if (rc < 0)
            break;
        PCRE2_SIZE const* ov = pcre2_get_ovector_pointer(dati.get());
        if (ov[1] == ov[0]) // the patterns here never match empty; guard anyway
            break;
        t.erase(ov[0], ov[1] - ov[0]);
        da = ov[0];
    }
    return t;
}

// Only the ends are trimmed; the same characters inside the note stay. A note made of nothing else
// becomes empty.
std::string rifilato_nota(std::string_view t)
{
    constexpr std::string_view TOGLI = " .;,-";
    auto const inizio = t.find_first_not_of(TOGLI);
    if (inizio == std::string_view::npos)
        return {};
    auto const fine = t.find_last_not_of(TOGLI);
    return std::string(t.substr(inizio, fine - inizio + 1));
}

} // namespace

std::string notazione_generale(double v)
{
    char buf[64];
    // Six significant digits with sign, point and exponent stay far below 64 characters, so the
    // result needs no error check. to_chars writes no terminator, hence the string built up to
    // r.ptr.
    auto const r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

std::string formatta_nominale(Json const& quota)
{
    auto const nominale = comune::numero_json(quota, "nominale");
    if (!nominale)
        return testo_campo(quota, "testo_originale");
    std::string const t = notazione_generale(*nominale);
    return e_diametro(quota) ? std::string(DIAMETRO) + t : t;
}

std::string formatta_tolleranza(Json const& v)
{
    auto const n = comune::numero_json(v);
    if (!n)
        return {};
    if (*n == 0)
        return "0";
    return (*n > 0 ? "+" : "") + notazione_generale(*n);
}

int decimali(Json const& v)
{
    auto const n = comune::numero_json(v);
    return n ? decimali(*n) : 0;
}

int decimali(double v)
{
    std::string const t = notazione_generale(v);
    auto const e = t.find('e');
    // Without an exponent e is npos, and substr then takes the whole text.
    std::string_view const mantissa = std::string_view(t).substr(0, e);
    auto const punto = mantissa.find('.');
    int const cifre = punto == std::string_view::npos ? 0 : static_cast<int>(mantissa.size() - punto - 1);
    if (e == std::string::npos)
        return cifre;
    int esponente = 0;
    std::string_view const x = std::string_view(t).substr(e + 1);
    // from_chars accepts a minus but not a leading plus, so "+06" is read from the zero.
    std::from_chars(x.data() + (x.front() == '+' ? 1 : 0), x.data() + x.size(), esponente);
    // A negative exponent adds decimals and a positive one uses them up: 1.234e-05 gives 3 + 5 =
    // 8, while 1.23457e+06 gives 5 - 6, raised to 0.
    return std::max(0, cifre - esponente);
}

std::string numero_it(double v, int dec)
{
    dec = std::clamp(dec, 0, MAX_DECIMALI);
    // The largest double has 309 digits before the point; 400 leaves room for them, the sign and
    // the point, so to_chars cannot run out of space once dec is clamped.
    std::string buf(static_cast<std::size_t>(dec) + 400, '\0');
    auto const r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, dec);
    std::string t;
    // The typographic minus takes three bytes instead of one and occurs at most once, hence the 2
    // extra.
    t.reserve(static_cast<std::size_t>(r.ptr - buf.data()) + 2);
    for (char const* c = buf.data(); c != r.ptr; ++c) {
        if (*c == '.')
            t += ',';
        else if (*c == '-')
            t += MENO;
        else
            t += *c;
    }
    return t;
}

std::string tolleranza_report(Json const& quota)
{
    if (misure::senza_nominale(quota))
        return {};
    auto const tinf = comune::numero_json(quota, "tol_inf");
    auto const tsup = comune::numero_json(quota, "tol_sup");
    if (!tinf && !tsup)
        return {};
    // The last condition keeps equal deviations out of the "±" form, so two zeros go on to "0 /
    // 0".
    if (tinf && tsup && std::fabs(*tinf) == std::fabs(*tsup) && *tinf != *tsup)
        return std::string(PIU_MENO) + numero_it(std::fabs(*tsup), decimali(*tsup));
    // Upper deviation first, the reverse of intervallo_report; a missing one is written as "0".
    return testo_scostamento(tsup) + " / " + testo_scostamento(tinf);
}

std::string intervallo_report(Json const& quota)
{
    auto const tinf = comune::numero_json(quota, "tol_inf");
    auto const tsup = comune::numero_json(quota, "tol_sup");
    if (misure::senza_nominale(quota))
        return tsup ? std::string(AL_PIU) + numero_it(*tsup, decimali(*tsup)) : std::string();
    auto const nominale = comune::numero_json(quota, "nominale");
    if (!nominale || (!tinf && !tsup))
        return {};
    // The finest of the three numbers sets the decimals of both limits: 12.5 with -0.1 and +0.05
    // needs two, giving "12,40 / 12,55".
    int const dec = std::max({ decimali(*nominale), tinf ? decimali(*tinf) : 0, tsup ? decimali(*tsup) : 0 });
    // A missing deviation counts as zero, so that limit is the nominal itself.
    return numero_it(*nominale + tinf.value_or(0.0), dec) + " / " + numero_it(*nominale + tsup.value_or(0.0), dec);
}

std::string testo_esito(std::optional<misure::Esito> esito, std::vector<int> const& pezzi_fuori, int n_pezzi)
{
    if (!esito)
        return {};
    if (*esito == misure::Esito::ok)
        return "OK";
    std::string t = "NON CONFORME";
    // With a single piece its number would add nothing.
    if (n_pezzi <= 1)
        return t;
    t += " (Pz ";
    for (std::size_t i = 0; i < pezzi_fuori.size(); ++i)
        t += (i ? ", " : "") + std::to_string(pezzi_fuori[i]);
    return t + ")";
}

std::string nota_report(Json const& quota)
{
    // Static, so each pattern is compiled once, at the first call.
    static Modello const verificare("VERIFICARE \u00b1", PCRE2_CASELESS);
    static Modello const illeggibile("\\bILLEGGIBILE\\b", 0);
    std::string nota = testo_campo(quota, "note");
    // The cut runs to the end of the note, later lines included. Trimming comes last because both
    // removals can leave separators behind: "vista A; " becomes "vista A".
    if (auto const da = primo(verificare, nota))
        nota.erase(*da);
    return rifilato_nota(senza(illeggibile, std::move(nota)));
}

} // namespace rapporti
