// Shared by the files of this folder only: the bridge between Immagine and
// libvips images.
#pragma once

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

} // namespace immagine::interno
