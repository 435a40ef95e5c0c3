// Raster drawings: PNG, JPEG and TIFF through libvips' own loaders, each
// picked by the file's signature (no other loader ever sees outside data),
// failing on truncated or damaged data rather than opening half an image.
#include <algorithm>
#include <cmath>
#include <memory>

#include <vips/vips.h>

#include "server/disegni/interno.h"
#include "server/immagine/vips.h"

namespace disegni::interno {

namespace {

using immagine::Immagine;

constexpr std::uint64_t DPI_MIN = 100, DPI_MAX = 1200;
constexpr double SCALA_MAX = 2.0, TOLLERANZA_SCALA = 0.02;
constexpr std::string_view PREFISSO_ERRORE = "impossibile leggere l'immagine: ";

using Formato = immagine::FormatoFile;
// PNG, JPEG and TIFF (BigTIFF included).
constexpr Formato ACCETTATI[] = { Formato::png, Formato::jpeg, Formato::tiff, Formato::bigtiff };

using immagine::passo;
using immagine::Vips;

std::optional<Formato> riconosci(std::string_view dati)
{
    return immagine::formato_file(dati, ACCETTATI);
}

// The library's error text on one line, and its buffer emptied.
std::string testo_vips()
{
    std::string t = vips_error_buffer();
    vips_error_clear();
    while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
        t.pop_back();
    std::replace(t.begin(), t.end(), '\n', ' ');
    return t.empty() ? "errore del decodificatore" : t;
}

comune::Errore errore_immagine(std::string testo)
{
    return { 400, std::string(PREFISSO_ERRORE) + testo };
}

// Frame `pagina` (from 0). Sequential access lets the pipeline stream; a
// frame that must be rotated needs random access, held in memory.
Vips carica(std::string_view dati, Formato f, int pagina, bool casuale)
{
    VipsAccess const accesso = casuale ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL;
    void* buf = const_cast<char*>(dati.data());
    VipsImage* out = nullptr;
    int esito = -1;
    switch (f) {
    case Formato::png:
        esito = vips_pngload_buffer(
            buf, dati.size(), &out, "access", accesso, "fail_on", VIPS_FAIL_ON_ERROR, "memory", casuale, nullptr);
        break;
    case Formato::jpeg:
        esito = vips_jpegload_buffer(
            buf, dati.size(), &out, "access", accesso, "fail_on", VIPS_FAIL_ON_ERROR, "memory", casuale, nullptr);
        break;
    case Formato::tiff:
    case Formato::bigtiff:
        esito = vips_tiffload_buffer(buf, dati.size(), &out, "page", pagina, "n", 1, "access", accesso, "fail_on",
            VIPS_FAIL_ON_ERROR, "memory", casuale, nullptr);
        break;
    default: // not in ACCETTATI
        break;
    }
    return Vips(esito == 0 ? out : nullptr);
}

// Applies an operation that makes a new image from `img`; false on failure.
int orientamento(VipsImage* img)
{
    int o = 1;
    if (vips_image_get_typeof(img, VIPS_META_ORIENTATION) && vips_image_get_int(img, VIPS_META_ORIENTATION, &o) != 0)
        return 1;
    return o;
}

bool gira_dritta(Vips& img)
{
    return passo(img, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); });
}

bool scarta_alfa(Vips& img)
{
    if (!vips_image_hasalpha(img.get()))
        return true;
    int const bande = vips_image_get_bands(img.get()) - 1;
    return passo(
        img, [bande](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", bande, nullptr); });
}

// Alpha (and a palette's transparent entry, which the loader turns into
// alpha) composited over white.
bool componi_su_bianco(Vips& img)
{
    if (!vips_image_hasalpha(img.get()))
        return true;
    double const massimo = vips_image_get_format(img.get()) == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
    return passo(img, [massimo](VipsImage* in, VipsImage** out) {
        VipsArrayDouble* sfondo = vips_array_double_newv(1, massimo);
        int const esito = vips_flatten(in, out, "background", sfondo, "max_alpha", massimo, nullptr);
        vips_area_unref(VIPS_AREA(sfondo));
        return esito;
    });
}

// Grey, bilevel, 16-bit, CMYK, Lab and the rest to 8-bit sRGB with three bands.
bool in_rgb8(Vips& img)
{
    if (!immagine::in_srgb_8bit(img))
        return false;
    int const bande = vips_image_get_bands(img.get());
    if (bande == 1)
        return passo(img, [](VipsImage* in, VipsImage** out) {
            VipsImage* tre[3] = { in, in, in };
            return vips_bandjoin(tre, out, 3, nullptr);
        });
    if (bande > 3)
        return passo(
            img, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); });
    return bande == 3;
}

// Decoded in this thread, so that a decoder's failure is never lost.
std::optional<Immagine> materializza(VipsImage* img)
{
    return immagine::calcola_vips(img);
}

// What the header of one frame tells before any pixel is decoded.
struct Testata {
    int larghezza = 0, altezza = 0; // upright
    int orientamento = 1;
    Dpi dpi;
};

Dpi risoluzione(std::string_view dati, Formato f, int pagina)
{
    switch (f) {
    case Formato::png:
        return dpi_png(dati);
    case Formato::jpeg:
        return dpi_jpeg(dati);
    case Formato::tiff:
    case Formato::bigtiff:
        return dpi_tiff(dati, pagina);
    default: // not in ACCETTATI
        break;
    }
    return {};
}

comune::Risultato<Testata> testata(std::string_view dati, Formato f, int pagina)
{
    Vips img = carica(dati, f, pagina, false);
    if (!img)
        return errore_immagine(testo_vips());
    Testata t { vips_image_get_width(img.get()), vips_image_get_height(img.get()), orientamento(img.get()),
        risoluzione(dati, f, pagina) };
    double const massimo = apertura().max_pixel_fotogramma;
    if (static_cast<double>(t.larghezza) * t.altezza > massimo)
        return errore_immagine("l'immagine ha troppi pixel (" + std::to_string(t.larghezza) + " × "
            + std::to_string(t.altezza) + ", al massimo " + std::to_string(static_cast<long long>(massimo)) + ")");
    if (t.orientamento >= 5 && t.orientamento <= 8)
        std::swap(t.larghezza, t.altezza);
    return t;
}

// The sheet size of a frame by the scale rule; equal to the frame when the
// scale is within 2% of 1.
std::pair<int, int> misura_foglio(Testata const& t)
{
    double s = dpi_tra(t.dpi, DPI_MIN, DPI_MAX) ? apertura().dpi / in_dpi(t.dpi) : 1.0;
    s = std::min({ s, SCALA_MAX, LATO_MAX_IMMAGINE / static_cast<double>(std::max(t.larghezza, t.altezza)) });
    if (std::abs(s - 1) <= TOLLERANZA_SCALA)
        return { t.larghezza, t.altezza };
    return { std::max(1, arrotonda_pari(t.larghezza * s)), std::max(1, arrotonda_pari(t.altezza * s)) };
}

// Loads one frame upright; with `alfa_su_bianco` alpha is composited over
// white, otherwise dropped.
comune::Risultato<Vips> fotogramma_rgb(
    std::string_view dati, Formato f, int pagina, Testata const& t, bool alfa_su_bianco)
{
    bool const gira = t.orientamento >= 2 && t.orientamento <= 8;
    Vips img = carica(dati, f, pagina, gira);
    if (!img || (gira && !gira_dritta(img)) || !(alfa_su_bianco ? componi_su_bianco(img) : scarta_alfa(img))
        || !in_rgb8(img))
        return errore_immagine(testo_vips());
    return img;
}

// Reduces inside the pipeline, so a large scan streams through; enlarging
// happens on the decoded pixels.
comune::Risultato<Immagine> in_foglio(Vips img, int l, int a)
{
    int const w = vips_image_get_width(img.get()), h = vips_image_get_height(img.get());
    bool const riduci = (l != w || a != h) && l <= w && a <= h;
    if (riduci && !passo(img, [&](VipsImage* in, VipsImage** out) {
            return vips_reduce(in, out, static_cast<double>(w) / l, static_cast<double>(h) / a, "kernel",
                VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr);
        }))
        return errore_immagine(testo_vips());
    if (riduci && (vips_image_get_width(img.get()) != l || vips_image_get_height(img.get()) != a)
        && !passo(img, [&](VipsImage* in, VipsImage** out) {
               return vips_gravity(
                   in, out, VIPS_COMPASS_DIRECTION_NORTH_WEST, l, a, "extend", VIPS_EXTEND_COPY, nullptr);
           }))
        return errore_immagine(testo_vips());
    auto pixel = materializza(img.get());
    if (!pixel)
        return errore_immagine(testo_vips());
    if (pixel->larghezza != l || pixel->altezza != a)
        return immagine::ridimensiona(*pixel, l, a, immagine::Filtro::lanczos3);
    return std::move(*pixel);
}

comune::Risultato<Immagine> pagina_immagine(std::string_view dati, Formato f, int pagina, Testata const& t)
{
    auto [l, a] = misura_foglio(t);
    auto img = fotogramma_rgb(dati, f, pagina, t, true);
    if (!img)
        return img.errore();
    return in_foglio(std::move(*img), l, a);
}

comune::Risultato<Json> miniatura_fotogramma(std::string_view dati, Formato f, int pagina)
{
    auto t = testata(dati, f, pagina);
    if (!t)
        return t.errore();
    auto img = fotogramma_rgb(dati, f, pagina, *t, false);
    if (!img)
        return img.errore();
    double const s = std::min(1.0, LATO_MINIATURA / static_cast<double>(std::max(t->larghezza, t->altezza)));
    int const l = std::max(1, arrotonda_pari(t->larghezza * s)), a = std::max(1, arrotonda_pari(t->altezza * s));
    if (s < 1 && !passo(*img, [&](VipsImage* in, VipsImage** out) {
            return vips_resize(
                in, out, static_cast<double>(l) / t->larghezza, "vscale", static_cast<double>(a) / t->altezza, nullptr);
        }))
        return errore_immagine(testo_vips());
    auto pixel = materializza(img->get());
    if (!pixel)
        return errore_immagine(testo_vips());
    return miniatura(pagina + 1, *pixel, t->larghezza > t->altezza);
}

comune::Risultato<int> conta_fotogrammi(std::string_view dati, Formato f)
{
    Vips img = carica(dati, f, 0, false);
    if (!img)
        return errore_immagine(testo_vips());
    return f == Formato::tiff || f == Formato::bigtiff ? std::max(1, vips_image_get_n_pages(img.get())) : 1;
}

http::Risposta scelta_immagine(std::string_view dati, Formato f, std::string const& nome, int n)
{
    Json fogli = Json::array();
    for (int i = 0; i < std::min(n, MAX_MINIATURE); ++i) {
        auto m = miniatura_fotogramma(dati, f, i);
        if (!m)
            return http::errore(m.errore());
        fogli.push_back(std::move(*m));
    }
    return risposta_scelta(nome, n, std::move(fogli));
}

// The sizes of all chosen sheets are known from the headers, so the total is
// checked before any frame is decoded.
comune::Risultato<std::vector<Testata>> testate_scelte(std::string_view dati, Formato f, std::vector<int> const& scelte)
{
    std::vector<Testata> out;
    double totale = 0;
    for (int n : scelte) {
        auto t = testata(dati, f, n - 1);
        if (!t)
            return t.errore();
        auto [l, a] = misura_foglio(*t);
        totale += static_cast<double>(l) * a;
        out.push_back(*t);
    }
    if (totale > MAX_PIXEL)
        return comune::Errore { 400, std::string(ERRORE_TROPPO_GRANDI) };
    return out;
}

} // namespace

http::Risposta apri_immagine(
    std::string_view dati, std::string const& nome, Json const& pagine, std::optional<std::string> const& creato_da)
{
    immagine::prepara_vips();
    auto f = riconosci(dati);
    if (!f)
        return http::errore(errore_immagine("formato non riconosciuto (si leggono PNG, JPEG e TIFF)"));
    auto n = conta_fotogrammi(dati, *f);
    if (!n)
        return http::errore(n.errore());
    std::vector<int> scelte { 1 };
    if (*n > 1) {
        auto p = pagine_scelte(pagine, *n);
        if (!p)
            return http::errore(p.errore());
        if (!*p)
            return scelta_immagine(dati, *f, nome, *n);
        scelte = **p;
    }
    auto testate = testate_scelte(dati, *f, scelte);
    if (!testate)
        return http::errore(testate.errore());
    std::vector<Immagine> fogli;
    for (std::size_t i = 0; i < scelte.size(); ++i) {
        auto foglio = pagina_immagine(dati, *f, scelte[i] - 1, (*testate)[i]);
        if (!foglio)
            return http::errore(foglio.errore());
        fogli.push_back(std::move(*foglio));
    }
    return disegni::crea_lavoro(std::move(fogli), nome, scelte, creato_da, dati.size());
}

} // namespace disegni::interno
