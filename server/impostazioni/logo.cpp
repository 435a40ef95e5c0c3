// The company logo: any raster that the image library's own loaders read
// (picked by the file's signature), kept as an 8-bit RGBA PNG no larger than
// 1200 × 400, scaled down with bicubic resampling on premultiplied alpha.
#include <cmath>
#include <memory>
#include <system_error>

#include <vips/vips.h>

#include "server/avvio/avvio.h"
#include "server/immagine/immagine.h"
#include "server/immagine/vips.h"
#include "server/impostazioni/impostazioni.h"

namespace impostazioni {

namespace fs = std::filesystem;

namespace {

constexpr char const* NON_RICONOSCIUTA = "immagine non riconosciuta: usa un file PNG o JPG";
// Beyond this many pixels a logo is refused before it is decoded.
constexpr double MAX_PIXEL_LOGO = 100'000'000;

using immagine::passo;
using immagine::Vips;

using Formato = immagine::FormatoFile;
// PNG, JPEG, TIFF (not BigTIFF), GIF and WebP.
constexpr Formato ACCETTATI[] = { Formato::png, Formato::jpeg, Formato::tiff, Formato::gif, Formato::webp };

std::optional<Formato> riconosci(std::string_view dati)
{
    return immagine::formato_file(dati, ACCETTATI);
}

// The first frame, read completely: a truncated or damaged file fails.
Vips carica(std::string_view dati, Formato f)
{
    void* buf = const_cast<char*>(dati.data());
    VipsImage* out = nullptr;
    int esito = -1;
    switch (f) {
    case Formato::png:
        esito = vips_pngload_buffer(buf, dati.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
        break;
    case Formato::jpeg:
        esito = vips_jpegload_buffer(buf, dati.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
        break;
    case Formato::tiff:
        esito = vips_tiffload_buffer(buf, dati.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
        break;
    case Formato::gif:
        esito = vips_gifload_buffer(buf, dati.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
        break;
    case Formato::webp:
        esito = vips_webpload_buffer(buf, dati.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
        break;
    case Formato::bigtiff: // not in ACCETTATI
        break;
    }
    return Vips(esito == 0 ? out : nullptr);
}

// 8-bit sRGB with alpha (opaque when the file has none).
bool in_rgba(Vips& img)
{
    if (!immagine::in_srgb_8bit(img))
        return false;
    if (vips_image_get_bands(img.get()) == 3
        && !passo(img, [](VipsImage* in, VipsImage** out) { return vips_bandjoin_const1(in, out, 255.0, nullptr); }))
        return false;
    return vips_image_get_bands(img.get()) == 4;
}

// The size that fits in the box keeping the aspect ratio, the other side
// rounded to the nearest pixel; the image's own when it already fits.
std::pair<int, int> misura_logo(int l, int a)
{
    if (l <= LOGO_MAX_LARGHEZZA && a <= LOGO_MAX_ALTEZZA)
        return { l, a };
    double const scala = std::min(double(LOGO_MAX_LARGHEZZA) / l, double(LOGO_MAX_ALTEZZA) / a);
    return { std::max(1, static_cast<int>(std::lround(l * scala))),
        std::max(1, static_cast<int>(std::lround(a * scala))) };
}

bool riduci(Vips& img, int l, int a)
{
    int const w = vips_image_get_width(img.get()), h = vips_image_get_height(img.get());
    if (w == l && h == a)
        return true;
    double const fx = double(w) / l, fy = double(h) / a;
    // Premultiplied, so that transparent pixels lend no colour to the edges.
    return passo(img, [](VipsImage* in, VipsImage** out) { return vips_premultiply(in, out, nullptr); })
        && passo(img,
            [=](VipsImage* in, VipsImage** out) {
                return vips_reduce(in, out, fx, fy, "kernel", VIPS_KERNEL_CUBIC, nullptr);
            })
        && passo(img, [](VipsImage* in, VipsImage** out) { return vips_unpremultiply(in, out, nullptr); })
        && passo(img, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); })
        && passo(img, [=](VipsImage* in, VipsImage** out) {
               return vips_gravity(
                   in, out, VIPS_COMPASS_DIRECTION_NORTH_WEST, l, a, "extend", VIPS_EXTEND_COPY, nullptr);
           });
}

// The PNG to keep, or nothing when the file is not a readable image.
std::optional<std::string> png_del_logo(std::string_view dati)
{
    immagine::prepara_vips();
    auto const formato = riconosci(dati);
    if (!formato)
        return std::nullopt;
    Vips img = carica(dati, *formato);
    if (!img || double(vips_image_get_width(img.get())) * vips_image_get_height(img.get()) > MAX_PIXEL_LOGO)
        return std::nullopt;
    auto const [l, a] = misura_logo(vips_image_get_width(img.get()), vips_image_get_height(img.get()));
    void* buf = nullptr;
    std::size_t n = 0;
    if (!in_rgba(img) || !riduci(img, l, a))
        return std::nullopt;
    // Decoded here, where a damaged file's error is seen; saved from memory.
    auto pixel = immagine::calcola_vips(img.get());
    if (!pixel)
        return std::nullopt;
    Vips decodificata(vips_image_new_from_memory(
        pixel->pixel.data(), pixel->pixel.size(), pixel->larghezza, pixel->altezza, pixel->canali, VIPS_FORMAT_UCHAR));
    if (!decodificata || vips_pngsave_buffer(decodificata.get(), &buf, &n, "strip", TRUE, nullptr) != 0)
        return std::nullopt;
    std::string png(static_cast<char const*>(buf), n);
    g_free(buf);
    return png;
}

} // namespace

http::Risposta api_logo(http::Richiesta const&)
{
    auto dati = comune::leggi_file(avvio::percorso_logo());
    if (!dati)
        return http::errore(404, "nessun logo");
    http::Risposta r;
    r.corpo = std::move(*dati);
    r.tipo = "image/png";
    r.intestazioni.emplace_back("Cache-Control", "max-age=0");
    return r;
}

http::Risposta api_carica_logo(http::Richiesta const& richiesta)
{
    auto file = richiesta.file("logo");
    if (!file || file->contenuto.empty())
        return http::errore(400, "nessun file ricevuto");
    auto png = png_del_logo(file->contenuto);
    vips_error_clear();
    if (!png)
        return http::errore(400, NON_RICONOSCIUTA);
    if (auto scritto = comune::scrivi_atomico(avvio::percorso_logo(), *png); !scritto)
        return http::errore(scritto.errore());
    return http::json({ { "ok", true } });
}

http::Risposta api_elimina_logo(http::Richiesta const&)
{
    std::error_code ec;
    fs::remove(avvio::percorso_logo(), ec);
    if (ec)
        return http::errore(500, "impossibile eliminare " + avvio::percorso_logo().string());
    return http::json({ { "ok", true } });
}

} // namespace impostazioni
