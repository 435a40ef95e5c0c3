// Crops, pastes, resampling and the bridge to libvips.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>

#include "comune/comune.h"
#include "server/immagine/immagine.h"
#include "server/immagine/interno.h"

namespace immagine {

namespace interno {

ImmagineVips vista_vips(Immagine const& img)
{
    prepara_vips();
    return ImmagineVips(vips_image_new_from_memory(
        img.pixel.data(), img.pixel.size(), img.larghezza, img.altezza, img.canali, VIPS_FORMAT_UCHAR));
}

std::optional<Immagine> da_vips(VipsImage* img)
{
    int const bande = vips_image_get_bands(img);
    if (vips_image_get_format(img) != VIPS_FORMAT_UCHAR || (bande != 1 && bande != 3)) {
        vips_error("immagine", "formato interno inatteso");
        return std::nullopt;
    }
    return calcola_vips(img);
}

} // namespace interno

namespace {

using interno::ImmagineVips;

constexpr int LOBI_LANCZOS = 3;

double lanczos3(double x)
{
    x = std::abs(x);
    if (x < 1e-12)
        return 1.0;
    if (x >= LOBI_LANCZOS)
        return 0.0;
    double const px = std::numbers::pi * x;
    return LOBI_LANCZOS * std::sin(px) * std::sin(px / LOBI_LANCZOS) / (px * px);
}

// The taps of one output coordinate: first source index and normalised weights.
struct Pesi {
    std::vector<int> inizio;
    std::vector<float> pesi; // `n` per output coordinate
    int n = 0;
};

// Lanczos-3 weights mapping `da` samples onto `a` samples, pixel centres aligned.
Pesi pesi_lanczos(int da, int a)
{
    double const scala = static_cast<double>(a) / da;
    double const allarga = std::max(1.0, 1.0 / scala); // widen the kernel when reducing
    double const supporto = LOBI_LANCZOS * allarga;
    Pesi p;
    p.n = static_cast<int>(std::ceil(supporto)) * 2 + 1;
    p.inizio.resize(static_cast<std::size_t>(a));
    p.pesi.assign(static_cast<std::size_t>(a) * static_cast<std::size_t>(p.n), 0.0f);
    for (int i = 0; i < a; ++i) {
        double const centro = (i + 0.5) / scala - 0.5;
        int const primo = static_cast<int>(std::floor(centro - supporto)) + 1;
        p.inizio[static_cast<std::size_t>(i)] = primo;
        float* w = &p.pesi[static_cast<std::size_t>(i) * static_cast<std::size_t>(p.n)];
        double somma = 0;
        for (int k = 0; k < p.n; ++k)
            somma += (w[k] = static_cast<float>(lanczos3((primo + k - centro) / allarga)));
        for (int k = 0; k < p.n; ++k)
            w[k] = static_cast<float>(w[k] / somma);
    }
    return p;
}

uint8_t satura(float v)
{
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Runs f(y) for y in [0, n) on the processors.
template <typename F> void per_ogni_riga(int n, F const& f)
{
    std::atomic<int> prossima { 0 };
    auto lavora = [&] {
        for (int y; (y = prossima.fetch_add(16)) < n;)
            for (int k = y; k < std::min(n, y + 16); ++k)
                f(k);
    };
    int const fili = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    std::vector<std::jthread> gruppo;
    for (int i = 1; i < fili; ++i)
        gruppo.emplace_back(lavora);
    lavora();
}

// Separable Lanczos-3 on the raw buffer: rows first, then columns; edge
// samples repeat beyond the border.
Immagine lanczos_nostro(Immagine const& img, int l, int a)
{
    int const c = img.canali;
    Pesi const ph = pesi_lanczos(img.larghezza, l);
    Pesi const pv = pesi_lanczos(img.altezza, a);
    std::vector<float> righe(
        static_cast<std::size_t>(l) * static_cast<std::size_t>(c) * static_cast<std::size_t>(img.altezza));
    std::size_t const passo_r = static_cast<std::size_t>(l) * static_cast<std::size_t>(c);
    per_ogni_riga(img.altezza, [&](int y) {
        uint8_t const* s = img.riga(y);
        float* d = &righe[static_cast<std::size_t>(y) * passo_r];
        for (int x = 0; x < l; ++x) {
            float const* w = &ph.pesi[static_cast<std::size_t>(x) * static_cast<std::size_t>(ph.n)];
            for (int k = 0; k < c; ++k) {
                float somma = 0;
                for (int t = 0; t < ph.n; ++t)
                    somma += w[t]
                        * s[std::clamp(ph.inizio[static_cast<std::size_t>(x)] + t, 0, img.larghezza - 1) * c + k];
                d[x * c + k] = somma;
            }
        }
    });
    Immagine out(l, a, c, 0);
    per_ogni_riga(a, [&](int y) {
        float const* w = &pv.pesi[static_cast<std::size_t>(y) * static_cast<std::size_t>(pv.n)];
        uint8_t* d = out.riga(y);
        for (std::size_t i = 0; i < passo_r; ++i) {
            float somma = 0;
            for (int t = 0; t < pv.n; ++t) {
                int const sy = std::clamp(pv.inizio[static_cast<std::size_t>(y)] + t, 0, img.altezza - 1);
                somma += w[t] * righe[static_cast<std::size_t>(sy) * passo_r + i];
            }
            d[i] = satura(somma);
        }
    });
    return out;
}

[[noreturn]] void fallisci_vips()
{
    std::string testo = vips_error_buffer();
    vips_error_clear();
    // Library edge: libvips fails deep inside an operation every caller checked.
    throw comune::Fallimento({ 500, "ricampionamento non riuscito: " + testo });
}

Immagine da_vips_o_fallisci(VipsImage* img)
{
    ImmagineVips proprieta(img);
    auto out = img ? interno::da_vips(img) : std::nullopt;
    if (!out)
        fallisci_vips();
    return std::move(*out);
}

// libvips' reducer with the Lanczos-3 kernel and no box pre-shrink (gap 0).
Immagine riduci_lanczos(Immagine const& img, int l, int a)
{
    auto vista = interno::vista_vips(img);
    VipsImage* out = nullptr;
    double const hs = static_cast<double>(img.larghezza) / l;
    double const vs = static_cast<double>(img.altezza) / a;
    if (!vista || vips_reduce(vista.get(), &out, hs, vs, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr) != 0)
        fallisci_vips();
    ImmagineVips r(out);
    if (vips_image_get_width(out) == l && vips_image_get_height(out) == a)
        return da_vips_o_fallisci(r.release());
    VipsImage* taglio = nullptr; // a rounding of the reducer's size: cut or extend by one edge row
    if (vips_gravity(out, &taglio, VIPS_COMPASS_DIRECTION_NORTH_WEST, l, a, "extend", VIPS_EXTEND_COPY, nullptr) != 0)
        fallisci_vips();
    return da_vips_o_fallisci(taglio);
}

Immagine bicubico(Immagine const& img, int l, int a)
{
    auto vista = interno::vista_vips(img);
    VipsImage* out = nullptr;
    double const hs = static_cast<double>(l) / img.larghezza;
    double const vs = static_cast<double>(a) / img.altezza;
    if (!vista
        || vips_resize(vista.get(), &out, hs, "vscale", vs, "kernel", VIPS_KERNEL_CUBIC, "gap", 0.0, nullptr) != 0)
        fallisci_vips();
    ImmagineVips r(out);
    VipsImage* taglio = nullptr;
    if (vips_gravity(out, &taglio, VIPS_COMPASS_DIRECTION_NORTH_WEST, l, a, "extend", VIPS_EXTEND_COPY, nullptr) != 0)
        fallisci_vips();
    return da_vips_o_fallisci(taglio);
}

} // namespace

void prepara_vips()
{
    static std::once_flag una_volta;
    std::call_once(una_volta, [] {
        if (VIPS_INIT("pentrafil") != 0)
            // Thread edge: call_once passes only an exception back to every waiting thread.
            throw comune::Fallimento({ 500, "libreria immagini non avviata" });
        vips_block_untrusted_set(TRUE);
        vips_cache_set_max(0);
        vips_leak_set(FALSE);
        // A damaged upload makes the decoders warn on the console; what
        // matters reaches the caller as the operation's error instead.
        g_log_set_handler(
            "VIPS", G_LOG_LEVEL_WARNING, [](char const*, GLogLevelFlags, char const*, void*) {}, nullptr);
    });
}

std::optional<Immagine> calcola_vips(VipsImage* img)
{
    if (vips_image_get_format(img) != VIPS_FORMAT_UCHAR) {
        vips_error("immagine", "formato interno inatteso");
        return std::nullopt;
    }
    Immagine out(vips_image_get_width(img), vips_image_get_height(img), vips_image_get_bands(img), 0);
    std::unique_ptr<VipsRegion, void (*)(VipsRegion*)> regione(
        vips_region_new(img), [](VipsRegion* r) { g_object_unref(r); });
    if (!regione)
        return std::nullopt;
    // Bands of rows of about 4 MB, in order, as a sequential loader needs.
    int const righe
        = static_cast<int>(std::clamp<std::size_t>((4u << 20) / std::max<std::size_t>(out.passo(), 1), 16, 4096));
    for (int y = 0; y < out.altezza; y += righe) {
        VipsRect fascia { 0, y, out.larghezza, std::min(righe, out.altezza - y) };
        if (vips_region_prepare(regione.get(), &fascia) != 0)
            return std::nullopt;
        for (int r = y; r < y + fascia.height; ++r)
            std::memcpy(out.riga(r), VIPS_REGION_ADDR(regione.get(), 0, r), out.passo());
    }
    return out;
}

Immagine ritaglia(Immagine const& img, int x, int y, int l, int a)
{
    return interno::ritaglia_righe(
        img.larghezza, img.altezza, img.canali, x, y, l, a, [&img](int r) { return img.riga(r); });
}

void incolla(Immagine& su, Immagine const& pezzo, int x, int y)
{
    if (su.canali != pezzo.canali)
        // Library edge: a caller's bug below every check, like the raster operations' own.
        throw comune::Fallimento({ 500, "immagini con canali diversi" });
    int const x0 = std::max(x, 0), y0 = std::max(y, 0);
    int const x1 = std::min(su.larghezza, x + pezzo.larghezza), y1 = std::min(su.altezza, y + pezzo.altezza);
    if (x1 <= x0 || y1 <= y0)
        return;
    std::size_t const byte = static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(su.canali);
    for (int r = y0; r < y1; ++r)
        std::memcpy(su.riga(r) + static_cast<std::size_t>(x0) * su.canali,
            pezzo.riga(r - y) + static_cast<std::size_t>(x0 - x) * pezzo.canali, byte);
}

Immagine ridimensiona(Immagine const& img, int l, int a, Filtro filtro)
{
    if (img.vuota() || l < 1 || a < 1)
        // Library edge: libvips is never given an empty image; reaching here is a caller's bug.
        throw comune::Fallimento({ 500, "ricampionamento di un'immagine vuota" });
    if (l == img.larghezza && a == img.altezza)
        return img;
    if (filtro == Filtro::bicubico)
        return bicubico(img, l, a);
    // libvips reduces with a true Lanczos-3 kernel but enlarges with its own
    // interpolators, so enlarging uses ours.
    if (l <= img.larghezza && a <= img.altezza)
        return riduci_lanczos(img, l, a);
    return lanczos_nostro(img, l, a);
}

} // namespace immagine
