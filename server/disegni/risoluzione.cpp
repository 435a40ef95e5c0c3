// The horizontal resolution of a raster drawing read from the figures its
// file stores (PNG pixels per metre, JPEG density, TIFF rational and unit),
// kept as a fraction so that the scale rule's bounds are compared exactly:
// a decoder's pixels per millimetre would turn 1200 dpi into 1200.0000092.
#include <algorithm>
#include <cstdint>

#include "server/disegni/interno.h"

namespace disegni::interno {

namespace {

// An unsigned whole number of `n` bytes at `posizione`; nothing past the end.
std::optional<std::uint64_t> intero(std::string_view d, std::uint64_t posizione, int n, bool little_endian)
{
    if (posizione > d.size() || d.size() - posizione < static_cast<std::uint64_t>(n))
        return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        auto const byte = static_cast<std::uint8_t>(d[posizione + (little_endian ? n - 1 - i : i)]);
        v = (v << 8) | byte;
    }
    return v;
}

std::optional<std::uint64_t> be(std::string_view d, std::uint64_t posizione, int n)
{
    return intero(d, posizione, n, false);
}

// The inch figures of a resolution given per centimetre.
Dpi da_centimetri(std::uint64_t num, std::uint64_t den)
{
    return { num * 254, den * 100 };
}

// A TIFF's layout: byte order and the sizes BigTIFF widens.
struct Tiff {
    std::string_view d;
    bool le = true;
    bool big = false;

    std::optional<std::uint64_t> u(std::uint64_t posizione, int n) const { return intero(d, posizione, n, le); }
    int lato_offset() const { return big ? 8 : 4; }
    int lato_conteggio() const { return big ? 8 : 2; }
    int lato_voce() const { return big ? 20 : 12; }
};

// The offset of the directory of page `pagina` (0 first); nothing when the
// chain is shorter. A chain that loops is walked only `pagina` steps.
std::optional<std::uint64_t> directory(Tiff const& t, int pagina)
{
    auto ifd = t.u(t.big ? 8 : 4, t.lato_offset());
    for (int i = 0; ifd && *ifd != 0 && i < pagina; ++i) {
        auto const n = t.u(*ifd, t.lato_conteggio());
        if (!n || *n > t.d.size())
            return std::nullopt;
        auto const successiva = t.u(*ifd + t.lato_conteggio() + *n * t.lato_voce(), t.lato_offset());
        if (!successiva)
            return std::nullopt;
        ifd = successiva;
    }
    if (!ifd || *ifd == 0)
        return std::nullopt;
    return ifd;
}

} // namespace

bool dpi_tra(Dpi dpi, std::uint64_t minimo, std::uint64_t massimo)
{
    return dpi.den != 0 && dpi.num >= minimo * dpi.den && dpi.num <= massimo * dpi.den;
}

double in_dpi(Dpi dpi)
{
    return dpi.den == 0 ? 0.0 : static_cast<double>(dpi.num) / static_cast<double>(dpi.den);
}

Dpi dpi_png(std::string_view d)
{
    constexpr std::uint64_t METRO_IN_POLLICI_DEN = 10000; // 1 m = 10000/254 in
    for (std::uint64_t i = 8;;) {
        auto const n = be(d, i, 4);
        if (!n)
            return {};
        auto const tipo = d.substr(i + 4, 4);
        if (tipo == "IDAT" || tipo == "IEND")
            return {};
        if (tipo == "pHYs") {
            auto const x = be(d, i + 8, 4), unita = be(d, i + 16, 1);
            // Unit 0 gives only the aspect ratio.
            if (!x || unita != 1u)
                return {};
            return { *x * 254, METRO_IN_POLLICI_DEN };
        }
        i += 12 + *n;
    }
}

Dpi dpi_jpeg(std::string_view d)
{
    // JFIF's density when it gives a unit, else the EXIF resolution (a
    // little TIFF inside APP1), which many writers store alone.
    Dpi exif;
    for (std::uint64_t i = 2;;) {
        auto const ff = be(d, i, 1), marcatore = be(d, i + 1, 1);
        if (ff != 0xFFu || !marcatore || *marcatore == 0xDA || *marcatore == 0xD9)
            return exif;
        if (*marcatore == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (*marcatore == 0x01 || (*marcatore >= 0xD0 && *marcatore <= 0xD8)) { // no length
            i += 2;
            continue;
        }
        auto const n = be(d, i + 2, 2);
        if (!n || *n < 2)
            return exif;
        auto const segmento = d.substr(std::min<std::uint64_t>(i + 4, d.size()), *n - 2);
        if (*marcatore == 0xE0 && segmento.size() >= 12 && segmento.starts_with(std::string_view("JFIF\0", 5))) {
            auto const unita = be(segmento, 7, 1), x = be(segmento, 8, 2);
            if (unita == 1u)
                return { *x, 1 };
            if (unita == 2u)
                return da_centimetri(*x, 1);
        }
        if (*marcatore == 0xE1 && exif.num == 0 && segmento.starts_with(std::string_view("Exif\0\0", 6)))
            exif = dpi_tiff(segmento.substr(6), 0);
        i += 2 + *n;
    }
}

Dpi dpi_tiff(std::string_view d, int pagina)
{
    constexpr std::uint64_t X_RESOLUTION = 282, RESOLUTION_UNIT = 296, RATIONAL = 5;
    Tiff t { d, d.starts_with("II"), be(d, 2, 2) == 43u || be(d, 2, 2) == 0x2B00u };
    auto const ifd = directory(t, pagina);
    auto const n = ifd ? t.u(*ifd, t.lato_conteggio()) : std::nullopt;
    if (!n)
        return {};
    std::optional<std::uint64_t> num, den;
    std::uint64_t unita = 2; // inches when the unit is absent
    for (std::uint64_t k = 0; k < *n; ++k) {
        std::uint64_t const voce = *ifd + t.lato_conteggio() + k * t.lato_voce();
        auto const tag = t.u(voce, 2), tipo = t.u(voce + 2, 2);
        std::uint64_t const valore = voce + 4 + t.lato_offset();
        if (!tag || !tipo)
            return {};
        if (*tag == X_RESOLUTION && *tipo == RATIONAL) {
            // Eight bytes sit in the entry itself in BigTIFF, behind an offset otherwise.
            auto const dove = t.big ? std::optional<std::uint64_t>(valore) : t.u(valore, 4);
            num = dove ? t.u(*dove, 4) : std::nullopt;
            den = dove ? t.u(*dove + 4, 4) : std::nullopt;
        } else if (*tag == RESOLUTION_UNIT) {
            unita = t.u(valore, 2).value_or(0);
        }
    }
    if (!num || !den || *den == 0 || *num == 0)
        return {};
    if (unita == 2)
        return { *num, *den };
    if (unita == 3)
        return da_centimetri(*num, *den);
    return {}; // 1: no absolute unit
}

} // namespace disegni::interno
