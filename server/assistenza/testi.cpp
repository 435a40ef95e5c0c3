// Texts of a package: keys removed, UTF-8 mended.
#include "server/assistenza/assistenza.h"
#include "server/assistenza/interno.h"
#include "server/avvio/avvio.h"

namespace assistenza {

namespace {

bool carattere_di_chiave(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The key shapes, tried in this order at each position: a fixed prefix and
// the least number of key characters after it.
struct Forma {
    std::string_view prefisso;
    std::size_t minimo;
};
constexpr Forma FORME_CHIAVE[] = {
    { "AIza", 20 },    // Google API key
    { "sk-ant-", 10 }, // Anthropic API key
    { "sk-", 20 },     // generic secret key
};

// The length of the key shape that starts at `i`, or 0.
std::size_t chiave_a(std::string_view t, std::size_t i)
{
    for (auto const& f : FORME_CHIAVE) {
        if (t.substr(i, f.prefisso.size()) != f.prefisso)
            continue;
        auto fine = i + f.prefisso.size();
        while (fine < t.size() && carattere_di_chiave(t[fine]))
            ++fine;
        if (fine - i - f.prefisso.size() >= f.minimo)
            return fine - i;
    }
    return 0;
}

std::string sostituisci(std::string testo, std::string const& chiave)
{
    std::string out;
    std::size_t da = 0;
    for (auto at = testo.find(chiave); at != std::string::npos; at = testo.find(chiave, da)) {
        out.append(testo, da, at - da);
        out += CHIAVE_TOLTA;
        da = at + chiave.size();
    }
    out.append(testo, da);
    return out;
}

// The bytes a UTF-8 sequence starting with `c` needs, 0 for a byte that
// cannot start one.
std::size_t lunghezza_sequenza(unsigned char c)
{
    return c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
}

// Whether `x` may follow at place `k` (from 1) of a sequence led by `c`.
bool segue(unsigned char c, std::size_t k, unsigned char x)
{
    unsigned char basso = 0x80, alto = 0xBF;
    if (k == 1 && c == 0xE0)
        basso = 0xA0;
    else if (k == 1 && c == 0xED)
        alto = 0x9F;
    else if (k == 1 && c == 0xF0)
        basso = 0x90;
    else if (k == 1 && c == 0xF4)
        alto = 0x8F;
    return x >= basso && x <= alto;
}

} // namespace

namespace interno {

std::string utf8_riparato(std::string_view b)
{
    // Each maximal invalid part becomes one U+FFFD, as the common decoders
    // do: a stray continuation byte alone, a cut sequence with its lead.
    std::string out;
    out.reserve(b.size());
    for (std::size_t i = 0; i < b.size();) {
        auto const c = static_cast<unsigned char>(b[i]);
        auto const n = lunghezza_sequenza(c);
        std::size_t k = 1;
        while (n > 1 && k < n && i + k < b.size() && segue(c, k, static_cast<unsigned char>(b[i + k])))
            ++k;
        if (n != 0 && k == n)
            out.append(b.substr(i, n));
        else
            out += "\xEF\xBF\xBD";
        i += k;
    }
    return out;
}

} // namespace interno

std::string senza_chiavi(std::string_view testo)
{
    std::string t(testo);
    auto const config = avvio::load_config();
    if (auto keys = config.find(avvio::chiave::CHIAVI_API); keys != config.end() && keys->is_object()) {
        for (auto const& [provider, valore] : keys->items()) {
            auto const chiave = avvio::get_key(provider);
            if (chiave && chiave->size() > 8)
                t = sostituisci(std::move(t), *chiave);
        }
    }
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size();) {
        if (auto n = chiave_a(t, i)) {
            out += CHIAVE_TOLTA;
            i += n;
        } else {
            out += t[i++];
        }
    }
    return out;
}

} // namespace assistenza
