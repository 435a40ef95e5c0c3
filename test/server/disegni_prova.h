// Fixtures for the drawing-intake tests: small PDFs written by hand, images
// written by libvips with the properties a test needs (resolution, EXIF
// orientation, alpha, pages, depth, colour space), uploads, and reading the
// job image back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "comune/comune.h"
#include "server/immagine/immagine.h"
#include "test/server/pdf_a_mano.h"
#include "test/server/server_di_prova.h"

namespace prova_disegni {

// One page of a hand-written PDF: its size in points and its content stream.
struct PaginaPdf {
    double larghezza_pt, altezza_pt;
    std::string contenuto = "0 g 0 0 10000 10000 re f"; // the whole page black
    int rotazione = 0;
    std::string risorse = ""; // the page's /Resources dictionary, e.g. its fonts
};

inline std::string numero(double v)
{
    std::string s = std::to_string(v);
    return s;
}

inline std::string pdf(std::vector<PaginaPdf> const& pagine)
{
    std::vector<std::string> oggetti;
    std::string figli;
    for (std::size_t i = 0; i < pagine.size(); ++i)
        figli += std::to_string(3 + 2 * i) + " 0 R ";
    oggetti.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    oggetti.push_back("<< /Type /Pages /Kids [" + figli + "] /Count " + std::to_string(pagine.size()) + " >>");
    for (std::size_t i = 0; i < pagine.size(); ++i) {
        auto const& p = pagine[i];
        oggetti.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + numero(p.larghezza_pt) + " "
            + numero(p.altezza_pt) + "] /Rotate " + std::to_string(p.rotazione)
            + (p.risorse.empty() ? "" : " /Resources " + p.risorse) + " /Contents " + std::to_string(4 + 2 * i)
            + " 0 R >>");
        oggetti.push_back(
            "<< /Length " + std::to_string(p.contenuto.size()) + " >>\nstream\n" + p.contenuto + "\nendstream");
    }
    return prova::pdf_da_oggetti(oggetti);
}

struct LiberaVips {
    void operator()(VipsImage* i) const { g_object_unref(i); }
};
using Vips = std::unique_ptr<VipsImage, LiberaVips>;

// An 8-bit image of `bande` bands (2 and 4: the last is alpha) filled with
// `valore`, with an opaque black square of 1/4 of each side in the top-left corner.
inline Vips immagine_vips(int l, int a, int bande, uint8_t valore = 255)
{
    immagine::prepara_vips();
    std::vector<uint8_t> pixel(static_cast<std::size_t>(l) * a * bande, valore);
    bool const alfa = bande == 2 || bande == 4;
    for (int y = 0; y < a / 4; ++y)
        for (int x = 0; x < l / 4; ++x)
            for (int b = 0; b < bande; ++b)
                pixel[(static_cast<std::size_t>(y) * l + x) * bande + b] = alfa && b == bande - 1 ? 255 : 0;
    VipsImage* img = vips_image_new_from_memory_copy(pixel.data(), pixel.size(), l, a, bande, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    VipsInterpretation const i = bande >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    vips_copy(img, &out, "interpretation", i, nullptr);
    g_object_unref(img);
    return Vips(out);
}

// The image at `dpi` (0: no resolution written).
inline Vips con_dpi(Vips img, double dpi)
{
    if (dpi <= 0)
        return img;
    VipsImage* out = nullptr;
    vips_copy(img.get(), &out, "xres", dpi / 25.4, "yres", dpi / 25.4, nullptr);
    return Vips(out);
}

// The file libvips writes for `img`, e.g. formato ".png", ".jpg[Q=90]", ".tif".
inline std::string file_vips(VipsImage* img, char const* formato)
{
    void* buf = nullptr;
    std::size_t n = 0;
    if (vips_image_write_to_buffer(img, formato, &buf, &n, nullptr) != 0) {
        ADD_FAILURE() << vips_error_buffer();
        vips_error_clear();
        return {};
    }
    std::string out(static_cast<char*>(buf), n);
    g_free(buf);
    return out;
}

inline prova::Risposta carica(prova::ServerDiProva const& srv, std::string const& nome, std::string const& contenuto,
    std::optional<std::string> pagine = std::nullopt)
{
    httplib::MultipartFormDataItems parti = { { "pdf", contenuto, nome, "application/octet-stream" } };
    if (pagine)
        parti.push_back({ "pagine", *pagine, "", "" });
    return srv.post_multipart("/api/upload", parti);
}

// The job image of a payload, decoded.
inline immagine::Immagine immagine_di(prova::Json const& payload)
{
    auto png = comune::da_base64(payload.at("image").get<std::string>());
    EXPECT_TRUE(png);
    auto img = immagine::decodifica_png(png ? *png : std::string());
    EXPECT_TRUE(img);
    return img ? *img : immagine::Immagine();
}

inline std::array<int, 3> pixel(immagine::Immagine const& img, int x, int y)
{
    uint8_t const* p = img.riga(y) + static_cast<std::size_t>(x) * img.canali;
    return { p[0], p[1], p[2] };
}

// Files under instance/lavori and instance/uploads.
inline std::size_t file_salvati(prova::ServerDiProva const& srv)
{
    std::size_t n = 0;
    for (char const* c : { "lavori", "uploads" }) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(srv.instance() / c, ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
    }
    return n;
}

} // namespace prova_disegni
