// Shared by the files of this folder only: the bridge between Immagine and
// libvips images, and crops out of rows held anywhere.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>

#include <vips/vips.h>

#include "server/immagine/immagine.h"

namespace immagine::interno {

struct LiberaVips {
    void operator()(VipsImage* img) const { g_object_unref(img); }
};
using ImmagineVips = std::unique_ptr<VipsImage, LiberaVips>;

// A libvips view of the pixels of `img` (not copied: `img` must outlive it).
ImmagineVips vista_vips(Immagine const& img);

// The pixels of an 8-bit libvips image with 1 or 3 bands; nothing when libvips
// fails (its error text is then in vips_error_buffer()).
std::optional<Immagine> da_vips(VipsImage* img);

// The rectangle [x, x+l) × [y, y+a) of a larghezza × altezza image whose
// row r starts at riga(r), clamped to the image; empty when nothing is left.
template <typename Riga>
Immagine ritaglia_righe(int larghezza, int altezza, int canali, int x, int y, int l, int a, Riga riga)
{
    int const x0 = std::clamp(x, 0, larghezza), y0 = std::clamp(y, 0, altezza);
    int const x1 = static_cast<int>(std::clamp<long long>(static_cast<long long>(x) + l, x0, larghezza));
    int const y1 = static_cast<int>(std::clamp<long long>(static_cast<long long>(y) + a, y0, altezza));
    if (x1 <= x0 || y1 <= y0)
        return Immagine();
    Immagine out(x1 - x0, y1 - y0, canali, 0);
    for (int r = y0; r < y1; ++r)
        std::memcpy(
            out.riga(r - y0), riga(r) + static_cast<std::size_t>(x0) * static_cast<std::size_t>(canali), out.passo());
    return out;
}

} // namespace immagine::interno
