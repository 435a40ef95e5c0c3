// The two text patterns of the standards' application, in PCRE2 UTF and
// UCP mode so that white space and word characters are Unicode-aware.
#include "server/tolleranze/interno.h"

#include <memory>
#include <stdexcept>

// Must come before pcre2.h, which reads it to map names such as pcre2_match to their 8-bit
// versions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tolleranze {

namespace {

struct LiberaCodice {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct LiberaDati {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using Codice = std::unique_ptr<pcre2_code, LiberaCodice>;

Codice compila(char const* schema)
{
    int errore = 0;
    PCRE2_SIZE posizione = 0;
    // DOTALL lets the dot cross line breaks, so a text of several lines is trimmed whole; with
    // MATCH_INVALID_UTF, malformed UTF-8 does not make pcre2_match fail with a UTF error.
    Codice c(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(schema), PCRE2_ZERO_TERMINATED,
        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOTALL, &errore, &posizione, nullptr));
    if (!c)
        throw std::logic_error(std::string("modello non valido: ") + schema);
    pcre2_jit_compile(c.get(), PCRE2_JIT_COMPLETE);
    return c;
}

pcre2_match_data* dati_corrispondenza()
{
    // One block per thread, since a match writes into it while the compiled patterns are shared;
    // the next match overwrites the offsets.
    thread_local std::unique_ptr<pcre2_match_data, LiberaDati> dati(pcre2_match_data_create(4, nullptr));
    return dati.get();
}

// The ovector of the leftmost match, or null.
PCRE2_SIZE const* corrisponde(pcre2_code const* codice, std::string_view testo)
{
    auto* dati = dati_corrispondenza();
    int const n = pcre2_match(codice, reinterpret_cast<PCRE2_SPTR>(testo.data()), testo.size(), 0, 0, dati, nullptr);
    return n > 0 ? pcre2_get_ovector_pointer(dati) : nullptr;
}

} // namespace

std::string_view interno::senza_spazi(std::string_view testo)
{
    // The lazy group grows only until the rest is white space: " H7 " gives offsets 1 and 3, hence
    // "H7".
    static Codice const codice = compila(R"(^\s*(.*?)\s*\z)");
    auto const* ov = corrisponde(codice.get(), testo);
    if (!ov || ov[2] == PCRE2_UNSET)
        return testo;
    return testo.substr(ov[2], ov[3] - ov[2]);
}

bool interno::scostamenti_scritti(std::string_view testo)
{
    // The lookbehind rejects a hyphen joined to a number: "g6 -0,007" matches, "2-0,5" does not.
    static Codice const codice = compila(R"([+±]\s*[0-9]|(?<![\w.,])-\s*0[.,][0-9])");
    return corrisponde(codice.get(), testo) != nullptr;
}

} // namespace tolleranze
