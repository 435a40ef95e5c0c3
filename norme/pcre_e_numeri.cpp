// Text helpers of norme/: rounding on the binary value, Unicode white space,
// typed decimal numbers and the PCRE2 wrapper.
#include "norme/interno.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

// Parses typed decimal numbers, rounds doubles on their exact binary value, and runs compiled
// regular expressions over UTF-8 text. Number parsing first trims Unicode white space, with a
// small decoder that works from both ends of the text, and then hands the rest to from_chars. A
// pattern is compiled once by its constructor, and searching and replacing then run it with a
// match-data block that belongs to the calling thread. Each match overwrites that block, so its
// offsets must be read before the next match on the same thread.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace norme {

namespace {

struct Carattere {
    char32_t codice;
    std::size_t lunghezza;
};

// The character starting at byte `i`; an invalid sequence reads as one byte
// that is no white space.
Carattere decodifica(std::string_view s, std::size_t i)
{
    auto const b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length; a stray continuation byte gives 0. For E2
    // 80 83 the length is 3, the mask 0x7F >> 3 keeps 2, and the two following bytes make it 0x80
    // and then 0x2003, a white space.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return { 0xFFFD, 1 };
    char32_t c = n == 1 ? b : (b & (0x7F >> n));
    for (std::size_t k = 1; k < n; ++k) {
        auto const cont = static_cast<unsigned char>(s[i + k]);
        if ((cont >> 6) != 0x2)
            return { 0xFFFD, 1 };
        c = (c << 6) | (cont & 0x3F);
    }
    return { c, n };
}

bool continuazione(char c)
{
    return (static_cast<unsigned char>(c) >> 6) == 0x2;
}

struct LiberaMatchData {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// One match-data block per thread, large enough for every pattern here.
pcre2_match_data* dati_corrispondenza()
{
    thread_local std::unique_ptr<pcre2_match_data, LiberaMatchData> dati(
        pcre2_match_data_create(interno::Modello::MAX_GRUPPI, nullptr));
    return dati.get();
}

pcre2_code* come_codice(void* p)
{
    return static_cast<pcre2_code*>(p);
}

} // namespace

namespace interno {

double arrotonda(double x, int decimali)
{
    if (!std::isfinite(x))
        return x;
    // to_chars with a precision is exact on the binary value (like printf),
    // so reading the digits back rounds exactly once.
    char cifre[400];
    // 2.675 is stored slightly below its decimal form, so two decimals give "2.67", not "2.68".
    // The longest double needs 309 integer digits, a sign and a point, which leaves room for 89
    // decimals; when the text does not fit, x comes back unrounded.
    auto const scritto = std::to_chars(cifre, cifre + sizeof cifre, x, std::chars_format::fixed, decimali);
    if (scritto.ec != std::errc())
        return x;
    double letto = x;
    std::from_chars(cifre, scritto.ptr, letto);
    // Adding 0.0 turns a negative zero into a plain one: -0.001 with two decimals reads back as
    // -0.0 and leaves as 0.0.
    return letto + 0.0;
}

bool spazio_unicode(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view senza_spazi(std::string_view testo)
{
    while (!testo.empty()) {
        auto const c = decodifica(testo, 0);
        if (!spazio_unicode(c.codice))
            break;
        testo.remove_prefix(c.lunghezza);
    }
    while (!testo.empty()) {
        // Steps back over at most three continuation bytes to find where the last character
        // starts, since a UTF-8 character has at most four bytes.
        std::size_t inizio = testo.size() - 1;
        while (inizio > 0 && continuazione(testo[inizio]) && testo.size() - inizio < 4)
            --inizio;
        auto const c = decodifica(testo, inizio);
        // The decoded character must end exactly at the end of the text; otherwise the tail is
        // malformed and nothing more is cut.
        if (inizio + c.lunghezza != testo.size() || !spazio_unicode(c.codice))
            break;
        testo.remove_suffix(c.lunghezza);
    }
    return testo;
}

} // namespace interno

std::optional<double> numero_decimale(std::string_view testo)
{
    std::string punto(interno::senza_spazi(testo));
    // A comma and a point both serve as the decimal sign: "3,5" gives 3.5. Thousands separators
    // are refused, because "1.234,5" becomes "1.234.5" and from_chars stops at the second point.
    std::replace(punto.begin(), punto.end(), ',', '.');
    std::string_view cifre = punto;
    bool const meno = cifre.starts_with('-');
    if (meno || cifre.starts_with('+'))
        cifre.remove_prefix(1);
    // from_chars alone would also take "inf", "nan" and a leading sign.
    if (cifre.empty() || !(std::isdigit(static_cast<unsigned char>(cifre.front())) || cifre.front() == '.'))
        return std::nullopt;
    double valore = 0.0;
    auto const letto = std::from_chars(cifre.data(), cifre.data() + cifre.size(), valore);
    if (letto.ec != std::errc() || letto.ptr != cifre.data() + cifre.size() || !std::isfinite(valore))
        return std::nullopt;
    return meno ? -valore : valore;
}

namespace interno {

Modello::Modello(std::string_view schema, std::uint32_t opzioni)
{
    int errore = 0;
    PCRE2_SIZE posizione = 0;
    // With PCRE2_MATCH_INVALID_UTF a text holding broken UTF-8 can still be searched instead of
    // making the match fail.
    auto* codice = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(schema.data()), schema.size(),
        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | opzioni, &errore, &posizione, nullptr);
    if (!codice)
        throw std::logic_error("modello non valido: " + std::string(schema));
    // Without JIT (a system that forbids it) the interpreter is used.
    pcre2_jit_compile(codice, PCRE2_JIT_COMPLETE);
    codice_ = codice;
}

Modello::~Modello()
{
    pcre2_code_free(come_codice(codice_));
}

std::optional<Modello::Corrispondenza> Modello::cerca(std::string_view testo) const
{
    auto* dati = dati_corrispondenza();
    int const n = pcre2_match(
        come_codice(codice_), reinterpret_cast<PCRE2_SPTR>(testo.data()), testo.size(), 0, 0, dati, nullptr);
    // Negative means no match or a match error, and both read as nothing found.
    if (n <= 0)
        return std::nullopt;
    PCRE2_SIZE const* ov = pcre2_get_ovector_pointer(dati);
    Corrispondenza c;
    // n is one more than the highest group that took part, so groups from n upwards keep their
    // default value, as does a lower group that was skipped.
    for (int g = 0; g < n && g < MAX_GRUPPI; ++g) {
        if (ov[2 * g] != PCRE2_UNSET)
            c.gruppi[static_cast<std::size_t>(g)] = testo.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
    }
    return c;
}

std::string Modello::sostituisci(std::string_view testo, std::string_view con) const
{
    auto* dati = dati_corrispondenza();
    std::string uscita;
    std::size_t da = 0;
    std::size_t copiato = 0;
    while (da <= testo.size()) {
        int const n = pcre2_match(
            come_codice(codice_), reinterpret_cast<PCRE2_SPTR>(testo.data()), testo.size(), da, 0, dati, nullptr);
        if (n <= 0)
            break;
        PCRE2_SIZE const* ov = pcre2_get_ovector_pointer(dati);
        // `copiato` marks the end of the input already handled, so this adds the untouched text
        // before the match. `con` goes in literally: group references in it are not expanded.
        uscita.append(testo.substr(copiato, ov[0] - copiato));
        uscita.append(con);
        copiato = ov[1];
        da = ov[1];
        // Without this step the next search would find the same empty match for ever. Replacing x*
        // with "-" in "ab" gives "-a-b-".
        if (ov[1] == ov[0]) {
            // An empty match: step over one whole character.
            if (da == testo.size())
                break;
            uscita.push_back(testo[da]);
            for (++da; da < testo.size() && continuazione(testo[da]); ++da)
                uscita.push_back(testo[da]);
            copiato = da;
        }
    }
    uscita.append(testo.substr(copiato));
    return uscita;
}

} // namespace interno

} // namespace norme
