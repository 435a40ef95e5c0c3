// Bit masks of the ink and lettering images: one bit per pixel, counted a
// 64-pixel word at a time. A count walks the rows of the rectangle, which
// for the small squares of a placement is a few words per row.
#include <algorithm>
#include <bit>
#include <cstring>

#include "server/palloni/interno.h"

namespace palloni::interno {

namespace {

constexpr int BIT_PER_PAROLA = 64;
constexpr std::uint64_t TUTTI = ~std::uint64_t(0);

std::uint64_t const* riga(Maschera const& m, long y)
{
    return m.parole.data() + std::size_t(y) * m.parole_per_riga;
}

} // namespace

// Any non-zero value sets its bit, so grey levels are lost. Bits past the image width in a row's
// last word stay 0.
Maschera in_maschera(Immagine const& img)
{
    Maschera m;
    m.larghezza = img.larghezza;
    m.altezza = img.altezza;
    // Rounded up so that each row starts on a fresh word: a width of 200 gives 263 / 64 = 4 words,
    // the last holding 8 pixels.
    m.parole_per_riga = (std::size_t(img.larghezza) + BIT_PER_PAROLA - 1) / BIT_PER_PAROLA;
    m.parole.assign(m.parole_per_riga * std::size_t(img.altezza), 0);
    for (int y = 0; y < img.altezza; ++y) {
        std::uint8_t const* r = img.riga(y);
        std::uint64_t* o = m.parole.data() + std::size_t(y) * m.parole_per_riga;
        for (int x = 0; x < img.larghezza; ++x)
            if (r[x])
                o[x / BIT_PER_PAROLA] |= std::uint64_t(1) << (x % BIT_PER_PAROLA);
    }
    return m;
}

std::uint64_t conta(Maschera const& m, long x0, long y0, long x1, long y1)
{
    // Must come before the word arithmetic, which takes x1 - 1 as the last pixel and needs at
    // least one column.
    if (x1 <= x0 || y1 <= y0)
        return 0;
    std::size_t const prima = std::size_t(x0 / BIT_PER_PAROLA);
    std::size_t const ultima = std::size_t((x1 - 1) / BIT_PER_PAROLA);
    // Masks for the two end words: with x0 = 5 and x1 = 130, `da` drops bits 0 to 4 of word 0, and
    // `a` shifts by 62 to keep bits 0 and 1 of word 2, pixels 128 and 129.
    std::uint64_t const da = TUTTI << (x0 % BIT_PER_PAROLA);
    std::uint64_t const a = TUTTI >> (BIT_PER_PAROLA - 1 - (x1 - 1) % BIT_PER_PAROLA);
    std::uint64_t n = 0;
    for (long y = y0; y < y1; ++y) {
        std::uint64_t const* r = riga(m, y);
        // When both ends share a word, both masks apply at once; counting it as two end words
        // would add pixels twice.
        if (prima == ultima) {
            n += std::uint64_t(std::popcount(r[prima] & da & a));
            continue;
        }
        n += std::uint64_t(std::popcount(r[prima] & da));
        for (std::size_t p = prima + 1; p < ultima; ++p)
            n += std::uint64_t(std::popcount(r[p]));
        n += std::uint64_t(std::popcount(r[ultima] & a));
    }
    return n;
}

Immagine in_immagine(Maschera const& m)
{
    Immagine img(m.larghezza, m.altezza, 1, 0);
    for (int y = 0; y < m.altezza; ++y)
        copia_riga(m, y, 0, m.larghezza, img.riga(y));
    return img;
}

void copia_riga(Maschera const& m, int y, int x0, int n, std::uint8_t* uscita)
{
    std::uint64_t const* r = riga(m, y);
    for (int i = 0; i < n;) {
        int const x = x0 + i;
        std::uint64_t const parola = r[x / BIT_PER_PAROLA] >> (x % BIT_PER_PAROLA);
        // Stops at the word's end or the run's end, whichever is nearer: x0 = 63 with n = 2 takes
        // two steps of one pixel.
        int const quanti = std::min(BIT_PER_PAROLA - x % BIT_PER_PAROLA, n - i);
        if (parola == 0)
            std::memset(uscita + i, 0, std::size_t(quanti));
        else
            for (int b = 0; b < quanti; ++b)
                uscita[i + b] = (parola >> b) & 1 ? 255 : 0;
        i += quanti;
    }
}

} // namespace palloni::interno
