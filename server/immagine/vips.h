// The libvips seam shared by the folders that decode uploaded images (the
// drawing intake, the logo): an owning handle, one step of a pipeline, and
// the conversion to 8-bit sRGB that both start with.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <vips/vips.h>

namespace immagine {

// The kinds of image file told apart by their first bytes.
enum class FormatoFile { png, jpeg, tiff, bigtiff, gif, webp };

// The kind of an image file by its signature when it is one of `accettati`,
// or nothing: a caller gives outside data only to the loader of the kind it
// was told.
inline std::optional<FormatoFile> formato_file(std::string_view dati, std::span<FormatoFile const> accettati)
{
    struct Firma {
        std::string_view inizio;
        FormatoFile formato;
    };
    static constexpr Firma FIRME[] = {
        { "\x89PNG\r\n\x1a\n", FormatoFile::png },
        { "\xff\xd8\xff", FormatoFile::jpeg },
        { std::string_view("II*\0", 4), FormatoFile::tiff },
        { std::string_view("MM\0*", 4), FormatoFile::tiff },
        { std::string_view("II+\0", 4), FormatoFile::bigtiff },
        { std::string_view("MM\0+", 4), FormatoFile::bigtiff },
        { "GIF87a", FormatoFile::gif },
        { "GIF89a", FormatoFile::gif },
    };
    auto const accettato = [&](FormatoFile f) -> std::optional<FormatoFile> {
        if (std::ranges::find(accettati, f) == accettati.end())
            return std::nullopt;
        return f;
    };
    if (dati.size() >= 12 && dati.starts_with("RIFF") && dati.substr(8, 4) == "WEBP")
        return accettato(FormatoFile::webp);
    for (auto const& f : FIRME)
        if (dati.starts_with(f.inizio))
            return accettato(f.formato);
    return std::nullopt;
}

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
