// The user store's text helpers: values as text, code points, names
// cleaned, Unicode lower case.
#include "piattaforma/piattaforma.h"
#include "utenti/interno.h"
#include "utenti/utenti.h"

namespace utenti::interno {

namespace {

// The code point that starts at `i`, which moves past it; invalid UTF-8
// reads as U+FFFD one byte at a time.
char32_t leggi_punto(std::string_view s, std::size_t& i)
{
    auto const b = static_cast<unsigned char>(s[i]);
    std::size_t const n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        auto const seguito = static_cast<unsigned char>(s[i + k]);
        if ((seguito >> 6) != 2) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (seguito & 0x3F);
    }
    i += n;
    return c;
}

void scrivi_punto(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Unicode white space: the characters with the White_Space property plus
// the ASCII separators U+001C to U+001F that text splitting also breaks at.
bool spazio(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string come_testo(comune::Json const& valore)
{
    if (valore.is_string())
        return valore.get<std::string>();
    if (valore.is_null())
        return {};
    return valore.dump(-1, ' ', false, comune::Json::error_handler_t::replace);
}

std::size_t n_caratteri(std::string_view testo)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < testo.size(); ++n)
        leggi_punto(testo, i);
    return n;
}

std::string nome_pulito(comune::Json const& valore)
{
    auto const testo = come_testo(valore);
    std::string out;
    std::size_t n = 0;
    bool blank_in_attesa = false;
    for (std::size_t i = 0; i < testo.size() && n < MAX_NOME;) {
        char32_t const c = leggi_punto(testo, i);
        if (spazio(c)) {
            blank_in_attesa = !out.empty();
            continue;
        }
        if (blank_in_attesa) {
            out.push_back(' ');
            blank_in_attesa = false;
            if (++n == MAX_NOME)
                break;
        }
        scrivi_punto(c, out);
        ++n;
    }
    return out;
}

std::string minuscole(std::string_view testo)
{
    std::string out;
    out.reserve(testo.size());
    for (std::size_t i = 0; i < testo.size();) {
        char32_t const c = leggi_punto(testo, i);
        if (c == 0x130) { // capital I with dot: "i" and the combining dot above
            out += "i\xCC\x87";
            continue;
        }
        scrivi_punto(piattaforma::minuscola(c), out);
    }
    return out;
}

} // namespace utenti::interno
