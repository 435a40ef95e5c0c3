// The libvips seam shared by the folders that decode uploaded images (the
// drawing intake, the logo): an owning handle, one step of a pipeline, and
// the conversion to 8-bit sRGB that both start with.
#pragma once

#include <memory>

#include <vips/vips.h>

namespace immagine {

struct LiberaVips {
    void operator()(VipsImage* img) const { g_object_unref(img); }
};
using Vips = std::unique_ptr<VipsImage, LiberaVips>;

// Runs op(in, &out) and puts its output in the handle; false (the handle
// unchanged) when libvips refuses.
template <typename Op> bool passo(Vips& img, Op op)
{
    VipsImage* out = nullptr;
    if (op(img.get(), &out) != 0)
        return false;
    img.reset(out);
    return true;
}

// Grey, bilevel, 16-bit, CMYK, Lab and the rest to 8-bit sRGB, the bands
// (and any alpha) kept; false when libvips refuses.
inline bool in_srgb_8bit(Vips& img)
{
    if (vips_image_get_interpretation(img.get()) != VIPS_INTERPRETATION_sRGB
        && !passo(img, [](VipsImage* in, VipsImage** out) {
               return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
           }))
        return false;
    return vips_image_get_format(img.get()) == VIPS_FORMAT_UCHAR
        || passo(img, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
}

} // namespace immagine
