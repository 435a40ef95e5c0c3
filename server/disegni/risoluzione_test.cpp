/*
 * Checks how the resolution stored in a drawing is read, at the edges of the 100 to 1200 dpi
 * range. Small builders assemble in memory just the head of a PNG, JPEG or TIFF, without a real
 * image, and a TIFF can also go inside a JPEG as its EXIF. The string goes to the reader for its
 * format, and the fraction that comes back is checked twice: as an approximate dpi and through the
 * exact range rule. A second test walks the directories of a TIFF with several pages.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "server/disegni/interno.h"

namespace {

using disegni::interno::Dpi;

// Big- or little-endian bytes of a whole number.
std::string byte(std::uint64_t v, int n, bool little_endian = false)
{
    // Position i counts from the least significant byte: byte(300, 2) gives 01 2C, and 2C 01 when
    // little-endian.
    std::string out(static_cast<std::size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        out[static_cast<std::size_t>(little_endian ? i : n - 1 - i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The length counts the data alone, so a chunk takes 12 bytes more than it says: four each for
// length, type and CRC. dpi_png steps by the same 12 + n.
std::string chunk(std::string const& tipo, std::string const& dati)
{
    return byte(dati.size(), 4) + tipo + dati + "CRC!"; // the reader never checks the CRC
}

// A PNG's head up to its first IDAT, with a pHYs chunk when `unita` >= 0.
std::string png(std::uint32_t ppm, int unita)
{
    std::string out = "\x89PNG\r\n\x1a\n" + chunk("IHDR", std::string(13, '\1'));
    if (unita >= 0)
        out += chunk("pHYs", byte(ppm, 4) + byte(ppm, 4) + byte(static_cast<std::uint64_t>(unita), 1));
    return out + chunk("IDAT", "xx") + chunk("IEND", "");
}

std::string tiff(std::uint32_t num, std::uint32_t den, int unita, bool le, bool big, int pagine = 1);

// A JPEG's head: an EXIF segment (holding `exif` as its TIFF), then JFIF's
// APP0 with `unita` and `densita`.
std::string jpeg(int unita, std::uint16_t densita, std::string const& tiff_exif = std::string(8, '\0'))
{
    // The explicit lengths keep the NUL bytes, at which a plain literal would end. The default
    // eight zero bytes give a directory offset of 0, so the EXIF then yields no resolution.
    std::string const exif = std::string("Exif\0\0", 6) + tiff_exif;
    std::string const jfif = std::string("JFIF\0", 5) + "\1\2" + byte(static_cast<std::uint64_t>(unita), 1)
        + byte(densita, 2) + byte(densita, 2) + std::string(2, '\0');
    // A segment's length includes its own two bytes, hence the + 2. EXIF comes first, so a JFIF
    // density with a unit has to win over a resolution already read.
    return "\xFF\xD8" + ("\xFF\xE1" + byte(exif.size() + 2, 2) + exif) + ("\xFF\xE0" + byte(jfif.size() + 2, 2) + jfif)
        + "\xFF\xDA" + byte(2, 2);
}

// A TIFF of `pagine` directories, each with XResolution num/den and, when
// `unita` > 0, ResolutionUnit; classic or BigTIFF, either byte order.
std::string tiff(std::uint32_t num, std::uint32_t den, int unita, bool le, bool big, int pagine)
{
    int const lo = big ? 8 : 4, lc = big ? 8 : 2, lv = big ? 20 : 12;
    std::string out = le ? "II" : "MM";
    out += big ? byte(43, 2, le) + byte(8, 2, le) + byte(0, 2, le) : byte(42, 2, le);
    // Counts the offset field itself, so the first directory follows at once: at byte 8 in a
    // classic file, 16 in BigTIFF.
    out += byte(out.size() + lo, lo, le);
    for (int p = 0; p < pagine; ++p) {
        int const voci = unita > 0 ? 2 : 1;
        std::uint64_t const inizio = out.size();
        std::uint64_t const razionale = inizio + lc + voci * lv + lo; // right after the directory
        // A classic directory at 8 with two entries puts its fraction at 8 + 2 + 24 + 4 = 38 and
        // the next directory at 46. BigTIFF keeps the fraction in the entry, so the next directory
        // takes that place. Offset 0 ends the chain.
        std::uint64_t const successiva = p + 1 < pagine ? razionale + (big ? 0 : 8) : 0;
        out += byte(voci, lc, le);
        std::string const frazione = byte(num, 4, le) + byte(den, 4, le);
        out += byte(282, 2, le) + byte(5, 2, le) + byte(1, lo, le) + (big ? frazione : byte(razionale, 4, le));
        // The two-byte unit sits at the start of its field in either byte order; without the zeros
        // after it, the offset that follows would be read from the wrong place.
        if (unita > 0)
            out += byte(296, 2, le) + byte(3, 2, le) + byte(1, lo, le) + byte(static_cast<std::uint64_t>(unita), 2, le)
                + std::string(static_cast<std::size_t>(lo - 2), '\0');
        out += byte(successiva, lo, le);
        if (!big)
            out += frazione;
    }
    return out;
}

bool in_intervallo(Dpi d)
{
    return disegni::interno::dpi_tra(d, 100, 1200);
}

TEST(Risoluzione, LimitiPerFormato)
{
    struct Caso {
        char const* descrizione;
        std::string dati;
        bool tiff;
        double dpi;
        bool dentro;
    };
    // Neighbouring values straddle the bounds: 3937 px/m is 3937 * 254 / 10000 = 99.9998 dpi, just
    // outside, and 3938 is 100.0252. A dpi of 0 stands for no usable resolution. The truncated
    // TIFF ends inside its first entry.
    Caso const casi[] = {
        { "PNG 3937 px/m", png(3937, 1), false, 99.9998, false },
        { "PNG 3938 px/m", png(3938, 1), false, 100.0252, true },
        { "PNG 47244 px/m", png(47244, 1), false, 1199.9976, true },
        { "PNG 47245 px/m", png(47245, 1), false, 1200.0230, false },
        { "PNG senza unità", png(47244, 0), false, 0, false },
        { "PNG senza pHYs", png(0, -1), false, 0, false },
        { "JPEG 99 dpi", jpeg(1, 99), false, 99, false },
        { "JPEG 100 dpi", jpeg(1, 100), false, 100, true },
        { "JPEG 1200 dpi", jpeg(1, 1200), false, 1200, true },
        { "JPEG 1201 dpi", jpeg(1, 1201), false, 1201, false },
        { "JPEG 39 per cm", jpeg(2, 39), false, 99.06, false },
        { "JPEG 40 per cm", jpeg(2, 40), false, 101.6, true },
        { "JPEG 472 per cm", jpeg(2, 472), false, 1198.88, true },
        { "JPEG 473 per cm", jpeg(2, 473), false, 1201.42, false },
        { "JPEG senza unità", jpeg(0, 300), false, 0, false },
        { "JPEG EXIF 1200/1", jpeg(0, 1, tiff(1200, 1, 2, false, false)), false, 1200, true },
        { "JPEG EXIF 1201/1", jpeg(0, 1, tiff(1201, 1, 2, true, false)), false, 1201, false },
        { "JPEG JFIF prima dell'EXIF", jpeg(1, 300, tiff(1201, 1, 2, true, false)), false, 300, true },
        { "TIFF 99/1", tiff(99, 1, 2, true, false), true, 99, false },
        { "TIFF 100/1", tiff(100, 1, 2, true, false), true, 100, true },
        { "TIFF 1200/1", tiff(1200, 1, 2, true, false), true, 1200, true },
        { "TIFF 1200/1 MM", tiff(1200, 1, 2, false, false), true, 1200, true },
        { "TIFF 1200/1 BigTIFF", tiff(1200, 1, 2, true, true), true, 1200, true },
        { "TIFF 1200/1 BigTIFF MM", tiff(1200, 1, 2, false, true), true, 1200, true },
        { "TIFF 1200/1 senza unità scritta", tiff(1200, 1, 0, true, false), true, 1200, true },
        { "TIFF 12001/10", tiff(12001, 10, 2, true, false), true, 1200.1, false },
        { "TIFF 999/10", tiff(999, 10, 2, true, false), true, 99.9, false },
        { "TIFF 47244/100 per cm", tiff(47244, 100, 3, true, false), true, 1199.9976, true },
        { "TIFF 47245/100 per cm", tiff(47245, 100, 3, true, false), true, 1200.023, false },
        { "TIFF 3937/100 per cm", tiff(3937, 100, 3, true, false), true, 99.9998, false },
        { "TIFF unità 1", tiff(300, 1, 1, true, false), true, 0, false },
        { "TIFF 300/0", tiff(300, 0, 2, true, false), true, 0, false },
        { "TIFF troncato", tiff(1200, 1, 2, true, false).substr(0, 20), true, 0, false },
    };
    for (auto const& c : casi) {
        Dpi const d = c.tiff      ? disegni::interno::dpi_tiff(c.dati, 0)
            : c.dati[0] == '\x89' ? disegni::interno::dpi_png(c.dati)
                                  : disegni::interno::dpi_jpeg(c.dati);
        EXPECT_NEAR(disegni::interno::in_dpi(d), c.dpi, 1e-3) << c.descrizione;
        // The tolerance above would let 99.9998 pass for 100; only this exact comparison tells
        // them apart.
        EXPECT_EQ(in_intervallo(d), c.dentro) << c.descrizione;
    }
}

TEST(Risoluzione, PaginaDiUnTiff)
{
    for (bool big : { false, true }) {
        std::string const t = tiff(600, 1, 2, true, big, 3);
        // Pages count from 0, so 2 is the last of three; asking for 3 reaches the closing offset 0
        // and gives the empty fraction.
        EXPECT_EQ(disegni::interno::dpi_tiff(t, 2).num, 600u) << big;
        EXPECT_EQ(disegni::interno::dpi_tiff(t, 3).num, 0u) << big; // no fourth page
    }
    EXPECT_EQ(disegni::interno::dpi_tiff("II*\0\xff\xff\xff\x7f", 0).num, 0u); // directory past the end
}

} // namespace
