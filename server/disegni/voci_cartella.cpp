// Small text and file helpers of the folder lists.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "comune/testo.h"
#include "server/disegni/interno.h"

namespace disegni::interno {

namespace {

char32_t minuscola(char32_t c)
{
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 32;
    // From 0x100 to 0x137 capitals are even and small letters the next odd number, so setting the
    // low bit turns 0x100 into 0x101 and leaves 0x101 alone. The small letter of 0x130 is not its
    // neighbour.
    if (c >= 0x100 && c <= 0x137 && c != 0x130)
        return c | 1;
    // Here the parity is reversed, capitals being odd: 0x139 becomes 0x13A, while 0x13A stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177)
        return c | 1;
    if (c == 0x178)
        return 0xFF;
    if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return c + 32;
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

void scrivi_utf8(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

// Quotes come off each end separately, paired or not; blanks just inside them stay, and a text of
// quotes alone ends up empty.
std::string senza_virgolette(std::string_view s)
{
    s = comune::senza_spazi(s);
    while (!s.empty() && s.front() == '"')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == '"')
        s.remove_suffix(1);
    return std::string(s);
}

std::string minuscole(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto const b = static_cast<unsigned char>(s[i]);
        // Two-byte sequences cover every letter changed here above ASCII.
        if ((b & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            // For the bytes C3 88 this gives (3 << 6) | 8 = 0xC8, which becomes 0xE8 and is
            // written back as C3 A8.
            char32_t const c = (static_cast<char32_t>(b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            scrivi_utf8(minuscola(c), out);
            ++i;
        } else {
            // Bytes of longer or broken sequences pass unchanged: taken for a code point, 0xC3
            // would turn into 0xE3.
            out += b < 0x80 ? static_cast<char>(minuscola(b)) : s[i];
        }
    }
    return out;
}

double secondi_da_epoca(std::filesystem::file_time_type t)
{
    auto const sistema = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration<double>(sistema.time_since_epoch()).count();
}

long long kib(std::uintmax_t byte)
{
    // Under the default rounding mode halves go to the even number: 512 bytes give 0, 1536 give 2.
    return static_cast<long long>(std::nearbyint(static_cast<double>(byte) / 1024.0));
}

comune::Risultato<std::string> leggi_tutto(std::filesystem::path const& percorso)
{
    struct Chiudi {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
#ifdef _WIN32
    std::unique_ptr<std::FILE, Chiudi> f(_wfopen(percorso.c_str(), L"rb"));
#else
    std::unique_ptr<std::FILE, Chiudi> f(std::fopen(percorso.c_str(), "rb"));
#endif
    // Reads errno, so it must run right after the failing call; the error is built before f closes
    // the file, which could change errno.
    auto motivo = [] {
        return comune::Errore { 400, comune::motivo_di(std::error_code(errno, std::generic_category())) };
    };
    if (!f)
        return motivo();
    std::string out;
    char blocco[1 << 16];
    for (std::size_t n; (n = std::fread(blocco, 1, sizeof blocco, f.get())) > 0;)
        out.append(blocco, n);
    // fread returns 0 both at the end and on failure; this check keeps a partial read from passing
    // as the whole file.
    if (std::ferror(f.get()))
        return motivo();
    return out;
}

} // namespace disegni::interno
