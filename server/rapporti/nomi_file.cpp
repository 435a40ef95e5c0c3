// File names made safe: forbidden characters out, blanks reduced, cut to a
// length.
#include "server/rapporti/nomi_file.h"

#include <string_view>

namespace rapporti {

namespace {

bool spazio(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes from 0x80 up pass, so accented letters in UTF-8 stay whole.
bool vietato(unsigned char c)
{
    return c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string spazi_ridotti(std::string_view testo)
{
    std::string out;
    bool blank = false;
    for (unsigned char c : testo) {
        if (spazio(c)) {
            // A blank is only noted here and written before the next visible character, so leading
            // and trailing ones vanish.
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += static_cast<char>(c);
    }
    return out;
}

// The first `n` code points of UTF-8 text (continuation bytes follow their lead).
std::string primi(std::string const& testo, std::size_t n)
{
    std::size_t i = 0, contati = 0;
    while (i < testo.size()) {
        if ((static_cast<unsigned char>(testo[i]) & 0xC0) != 0x80) {
            // Stops at the lead byte of character `n` + 1, so no character is cut in half.
            if (contati == n)
                break;
            ++contati;
        }
        ++i;
    }
    return testo.substr(0, i);
}

} // namespace

// Cutting comes before trimming, as a cut may leave a blank or dot at the end: "Staffa . 12" cut
// to 8 is "Staffa .", then "Staffa". Text with nothing but blanks and dots gives an empty name,
// which the caller must handle.
std::string nome_valido(std::string_view testo, std::size_t lunghezza)
{
    std::string pulito = spazi_ridotti(testo);
    for (char& c : pulito)
        if (vietato(static_cast<unsigned char>(c)))
            c = '_';
    pulito = primi(pulito, lunghezza);
    auto const inizio = pulito.find_first_not_of(" .");
    if (inizio == std::string::npos)
        return {};
    auto const fine = pulito.find_last_not_of(" .");
    return pulito.substr(inizio, fine - inizio + 1);
}

} // namespace rapporti
