// The ballooned drawing of the printed report: leaders, dots, filled
// balloons and white numbers drawn with cairo (antialiased) into the job
// image, the numbers in a TrueType font loaded through FreeType. Each record
// is drawn on a small cairo surface covering only what it touches, copied
// from the image and back, so a large drawing is never held twice.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "comune/testo.h"
#include "server/memoria/memoria.h"
#include "server/palloni/interno.h"
#include "server/palloni/palloni.h"

namespace palloni {

namespace interno {

// Returns the first match in folder order, ignoring case, so "dejavusans-bold.ttf" finds
// "DejaVuSans-Bold.ttf". A folder that is missing or cannot be opened is passed over and the next
// one is tried.
std::optional<std::filesystem::path> cerca_in_cartelle(
    std::string_view nome, std::vector<std::filesystem::path> const& cartelle)
{
    namespace fs = std::filesystem;
    auto uguale = [&](std::string const& altro) {
        return altro.size() == nome.size() && std::equal(altro.begin(), altro.end(), nome.begin(), [](char a, char b) {
            // The casts keep bytes above 127 from reaching std::tolower as negative values, which
            // is undefined.
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    for (auto const& cartella : cartelle) {
        std::error_code e;
        fs::recursive_directory_iterator it(cartella, fs::directory_options::skip_permission_denied, e);
        // An error while advancing ends the walk of this folder only, since e belongs to one pass
        // of the outer loop.
        for (; !e && it != fs::recursive_directory_iterator(); it.increment(e)) {
            // Kept apart from e, so an entry whose type cannot be read is skipped without stopping
            // the walk.
            std::error_code e2;
            if (it->is_regular_file(e2) && uguale(it->path().filename().string()))
                return it->path();
        }
    }
    return std::nullopt;
}

} // namespace interno

namespace {

// The bare name first (relative to the working folder), then the font folders.
std::optional<std::filesystem::path> trova_font(
    std::string_view nome, std::vector<std::filesystem::path> const& cartelle)
{
    std::error_code e;
    if (std::filesystem::is_regular_file(std::filesystem::path(nome), e))
        return std::filesystem::path(nome);
    return interno::cerca_in_cartelle(nome, cartelle);
}

// Declared ahead because carica_faccia calls it before its definition further down.
cairo_font_face_t* faccia_da_file(std::filesystem::path const& percorso);

} // namespace

// A name that is not found, or whose file does not load, gives way to the next one in the list.
// The last resort is cairo's built-in sans-serif bold face, so the caller gets a face to draw with
// even with no font files at all.
cairo_font_face_t* interno::carica_faccia(
    std::vector<std::string> const& nomi, std::vector<std::filesystem::path> const& cartelle)
{
    for (auto const& nome : nomi)
        if (auto const p = trova_font(nome, cartelle))
            if (auto* f = faccia_da_file(*p))
                return f;
    return cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
}

namespace {

struct Colore {
    double r, g, b;
};

// Turns 0 to 255 channels into the 0 to 1 range cairo takes, for example 198 into about 0.776.
constexpr Colore da_rgb(int r, int g, int b)
{
    return { r / 255.0, g / 255.0, b / 255.0 };
}

constexpr Colore SCURO = da_rgb(33, 33, 38);
constexpr Colore BIANCO = da_rgb(255, 255, 255);

struct ColoreEsito {
    std::string_view esito;
    Colore colore;
};
// Compared exactly, including case, by colore_esito; other texts get SCURO.
constexpr ColoreEsito COLORI_ESITO[] = {
    { "OK", da_rgb(23, 128, 74) },
    { "NOK", da_rgb(198, 50, 45) },
};

// In order of preference: the second name is tried only when the first gives no usable face.
constexpr char const* FONT_PALLINI[] = { "arialbd.ttf", "DejaVuSans-Bold.ttf" };

std::vector<std::filesystem::path> cartelle_font()
{
    std::vector<std::filesystem::path> c;
#ifdef _WIN32
    char const* windir = std::getenv("WINDIR");
    c.push_back(std::filesystem::path(windir ? windir : "C:\\Windows") / "Fonts");
    // A variable that is not set gives a null pointer, and its folder is then left out of the
    // list.
    if (char const* locale = std::getenv("LOCALAPPDATA"))
        c.push_back(std::filesystem::path(locale) / "Microsoft" / "Windows" / "Fonts");
#else
    c.push_back("/usr/share/fonts");
    if (char const* casa = std::getenv("HOME")) {
        c.push_back(std::filesystem::path(casa) / ".fonts");
        c.push_back(std::filesystem::path(casa) / ".local" / "share" / "fonts");
    }
#endif
    return c;
}

cairo_font_face_t* faccia_da_file(std::filesystem::path const& percorso)
{
    // One FreeType library for the whole process, never closed, because the faces made from it
    // stay in use. If it cannot start, the pointer stays null, every load returns nullptr and
    // carica_faccia falls back to the built-in face.
    static FT_Library libreria = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    FT_Face faccia = nullptr;
    if (!libreria || FT_New_Face(libreria, percorso.string().c_str(), 0, &faccia) != 0)
        return nullptr;
    cairo_font_face_t* f = cairo_ft_font_face_create_for_ft_face(faccia, 0);
    static cairo_user_data_key_t const chiave {};
    // cairo does not own the FT_Face it is given. Attaching it as user data frees it only when
    // cairo drops the last reference to the font face; freeing it earlier would leave cairo with a
    // dangling face.
    cairo_font_face_set_user_data(f, &chiave, faccia, [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); });
    if (cairo_font_face_status(f) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(f);
        return nullptr;
    }
    return f;
}

// The numbers' font face, found once per process and kept.
cairo_font_face_t* carica_font_pallini()
{
    // Initialised once even when several threads arrive together. The pointer stays the same for
    // the life of the process, which firma_del_foglio relies on when it hashes it.
    static cairo_font_face_t* const faccia = interno::carica_faccia(
        std::vector<std::string>(std::begin(FONT_PALLINI), std::end(FONT_PALLINI)), cartelle_font());
    return faccia;
}

// Sizes of one rendering.
struct Misure {
    // Balloon radius before scaling; the ellipse in inizio_guida uses this one, so a leader's
    // start does not move with the print scale.
    int rb;
    // Radius of the dot at the leader's start.
    int ra;
    // Width of both the leader and the white ring.
    int spessore;
    // Radius actually drawn, rb times the scale rounded: 19 at 1.25 is 23.75, so 24.
    int rs;
    // Font size before any shrinking, 1.1 times rs rounded: 26 for rs 24.
    double font;
    cairo_font_face_t* faccia;
};

// One record ready to draw. The number is its position in the list counted from 1, including
// records that are skipped, so numbers keep matching the list.
struct Elemento {
    Punto inizio; // leader start
    Punto centro; // balloon centre
    int numero;
    Colore colore;
};

struct Testo {
    double dimensione;        // font size in pixels
    cairo_text_extents_t box; // ink box of the glyphs for an origin at (0, 0)
};

// The number at the balloons' font size; a number too wide for the coloured
// disc (three digits and more) is set smaller, so that it stays inside it.
Testo misura_testo(Misure const& m, std::string const& testo)
{
    // Measuring text needs a cairo context, and a context needs a surface; nothing is drawn on
    // this single pixel.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(s);
    cairo_set_font_face(cr, m.faccia);
    Testo t { m.font, {} };
    cairo_set_font_size(cr, t.dimensione);
    cairo_text_extents(cr, testo.c_str(), &t.box);
    // 85 per cent of the coloured disc's diameter: with rs 24 and a 3 pixel ring, 1.7 × 21 = 35.7.
    double const spazio = 1.7 * (m.rs - m.spessore);
    if (t.box.width > spazio && spazio > 0) {
        // Scales the size by the excess: a 40 pixel wide number at size 26 goes to about 23.2. The
        // box is then measured again, because traccia centres the number with it.
        t.dimensione = m.font * spazio / t.box.width;
        cairo_set_font_size(cr, t.dimensione);
        cairo_text_extents(cr, testo.c_str(), &t.box);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return t;
}

// Paints from back to front in image coordinates. The leader runs to the balloon's centre and is
// hidden by the discs laid over it, so the drawing order matters.
void traccia(cairo_t* cr, Misure const& m, Elemento const& el, std::string const& testo, Testo const& t)
{
    cairo_set_source_rgb(cr, SCURO.r, SCURO.g, SCURO.b);
    cairo_set_line_width(cr, m.spessore);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr, el.inizio.x, el.inizio.y);
    cairo_line_to(cr, el.centro.x, el.centro.y);
    cairo_stroke(cr);
    cairo_arc(cr, el.inizio.x, el.inizio.y, m.ra, 0, 2 * std::numbers::pi);
    cairo_fill(cr);

    // The white outline as a white disc under a smaller coloured one: the
    // same ring as a stroke inside the edge, without a dark antialiased
    // fringe around it.
    cairo_set_source_rgb(cr, BIANCO.r, BIANCO.g, BIANCO.b);
    cairo_arc(cr, el.centro.x, el.centro.y, m.rs, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, el.colore.r, el.colore.g, el.colore.b);
    // The radius stops at 0 when the ring is wider than the balloon, so cairo is not given a
    // negative one.
    cairo_arc(cr, el.centro.x, el.centro.y, std::max(0, m.rs - m.spessore), 0, 2 * std::numbers::pi);
    cairo_fill(cr);

    cairo_set_source_rgb(cr, BIANCO.r, BIANCO.g, BIANCO.b);
    cairo_set_font_face(cr, m.faccia);
    cairo_set_font_size(cr, t.dimensione);
    // Centres the ink rather than the text origin. With width 10 and x_bearing 1 the origin goes 6
    // left of the centre, and the ink then spans from -5 to +5.
    cairo_move_to(
        cr, el.centro.x - t.box.width / 2 - t.box.x_bearing, el.centro.y - t.box.height / 2 - t.box.y_bearing);
    cairo_show_text(cr, testo.c_str());
}

// The pixels one record's drawing may touch, in image pixels before any
// clipping; nothing when a coordinate is not finite.
struct Area {
    double x0, y0, x1, y1;
};
std::optional<Area> area_elemento(Misure const& m, Elemento const& el, Testo const& t)
{
    // Spare pixels around the shapes, added to the line width, for antialiased edges. An anchor
    // dot at x 1060 and a balloon at 1100, with rs 19, ra 3 and width 3, give x from 1051 to 1125.
    double const margine = 3;
    double const bordo = std::max({ double(m.rs), m.spessore / 2.0, double(m.ra) });
    Area const a {
        std::min({ el.inizio.x - m.ra, el.centro.x - m.rs, el.centro.x - t.box.width / 2 }) - margine - m.spessore,
        std::min({ el.inizio.y - m.ra, el.centro.y - bordo, el.centro.y - t.box.height / 2 }) - margine - m.spessore,
        std::max({ el.inizio.x + m.ra, el.centro.x + m.rs, el.centro.x + t.box.width / 2 }) + margine + m.spessore,
        std::max({ el.inizio.y + m.ra, el.centro.y + bordo, el.centro.y + t.box.height / 2 }) + margine + m.spessore,
    };
    if (!(std::isfinite(a.x0) && std::isfinite(a.x1) && std::isfinite(a.y0) && std::isfinite(a.y1)))
        return std::nullopt;
    return a;
}

// Draws one record on a surface covering only its pixels, copied from the
// RGB image and back.
void disegna_elemento(Immagine& img, Misure const& m, Elemento const& el)
{
    std::string const testo = std::to_string(el.numero);
    Testo const t = misura_testo(m, testo);
    auto const area = area_elemento(m, el, t);
    if (!area)
        return;
    // Clamped while still double, because converting an out-of-range double to int is undefined.
    // X1 and Y1 are exclusive, so an area wholly outside the image comes out empty and is dropped
    // below.
    int const X0 = int(std::clamp(std::floor(area->x0), 0.0, double(img.larghezza)));
    int const Y0 = int(std::clamp(std::floor(area->y0), 0.0, double(img.altezza)));
    int const X1 = int(std::clamp(std::ceil(area->x1), 0.0, double(img.larghezza)));
    int const Y1 = int(std::clamp(std::ceil(area->y1), 0.0, double(img.altezza)));
    if (X1 <= X0 || Y1 <= Y0)
        return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, X1 - X0, Y1 - Y0);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    unsigned char* dati = cairo_image_surface_get_data(s);
    // cairo may pad its rows, so they are stepped by the stride and not by width times four.
    int const passo = cairo_image_surface_get_stride(s);
    for (int y = Y0; y < Y1; ++y) {
        // Reads three bytes per pixel, so the image must be RGB; disegna_con_font converts it
        // beforehand.
        uint8_t const* p = img.riga(y) + std::size_t(X0) * 3;
        auto* o = reinterpret_cast<uint32_t*>(dati + std::size_t(y - Y0) * std::size_t(passo));
        // CAIRO_FORMAT_RGB24 is a 32-bit word in native byte order with red in bits 16 to 23.
        // Building whole words keeps this right on either byte order.
        for (int x = 0; x < X1 - X0; ++x, p += 3)
            o[x] = 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    // cairo has to be told that its pixels were written directly, before it draws on them.
    cairo_surface_mark_dirty(s);
    cairo_t* cr = cairo_create(s);
    // Lets traccia go on using image coordinates; whatever falls outside the surface is clipped.
    cairo_translate(cr, -X0, -Y0);
    traccia(cr, m, el, testo, t);
    cairo_destroy(cr);
    // Completes pending drawing so that the bytes read back below are final.
    cairo_surface_flush(s);
    for (int y = Y0; y < Y1; ++y) {
        uint8_t* p = img.riga(y) + std::size_t(X0) * 3;
        auto const* o = reinterpret_cast<uint32_t const*>(dati + std::size_t(y - Y0) * std::size_t(passo));
        for (int x = 0; x < X1 - X0; ++x, p += 3) {
            p[0] = uint8_t(o[x] >> 16);
            p[1] = uint8_t(o[x] >> 8);
            p[2] = uint8_t(o[x]);
        }
    }
    cairo_surface_destroy(s);
}

Colore colore_esito(Json const& esiti, std::size_t i)
{
    // Outcomes are matched by position in the full list. A list that is missing or too short, or
    // an entry that is not text, leaves the balloon dark: with only "NOK" given, the second record
    // is SCURO.
    if (!esiti.is_array() || i >= esiti.size() || !esiti[i].is_string())
        return SCURO;
    for (auto const& c : COLORI_ESITO)
        if (esiti[i].get_ref<std::string const&>() == c.esito)
            return c.colore;
    return SCURO;
}

Punto versore(Punto da, Punto a)
{
    double d = std::sqrt((a.x - da.x) * (a.x - da.x) + (a.y - da.y) * (a.y - da.y));
    // Coinciding points give the vector (0, 0) instead of a division by zero; inizio_guida tests
    // for exactly that.
    if (d == 0)
        d = 1;
    return { (a.x - da.x) / d, (a.y - da.y) / d };
}

// Leader start: the stored anchor, else the edge of the ellipse around the
// callout's centre towards the balloon (the centre itself when the balloon
// lies exactly on it).
Punto inizio_guida(Json const& q, Punto testo, Punto centro, Misure const& m, double W, double H)
{
    auto const ax = comune::numero_json(q, "a_x_rel");
    auto const ay = comune::numero_json(q, "a_y_rel");
    // The anchor counts only when both coordinates are numbers; one alone is ignored.
    if (ax && ay)
        return { *ax * W, *ay * H };
    Punto const u = versore(testo, centro);
    if (u.x == 0 && u.y == 0)
        return testo;
    double const d = interno::distanza_dal_testo(u.x, u.y, m.rb);
    return { testo.x + u.x * d, testo.y + u.y * d };
}

// Makes the image three channels wide. The index stops at the last channel, so a single grey value
// is repeated three times, and with four channels the fourth is dropped.
void in_rgb(Immagine& img)
{
    if (img.canali == 3)
        return;
    Immagine rgb(img.larghezza, img.altezza, 3);
    std::size_t const n = std::size_t(img.larghezza) * std::size_t(img.altezza);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            rgb.pixel[i * 3 + k]
                = img.pixel[i * std::size_t(img.canali) + std::min<std::size_t>(k, std::size_t(img.canali) - 1)];
    img = std::move(rgb);
}

} // namespace

namespace {

// What one rendering draws: the sizes and every record's leader and
// balloon, in list order, in pixels of a job image of W × H.
struct Disegno {
    Misure m;
    std::vector<Elemento> elementi;
};

Disegno prepara_disegno(int larghezza, int altezza, Json const& quote, double scala, Json const& fogli,
    Json const& esiti, cairo_font_face_t* faccia)
{
    double const W = larghezza;
    double const H = altezza;
    int const rb = raggio_pallone(larghezza, altezza, fogli);
    interno::MisurePallone const mp = interno::misure_pallone(rb);
    int const rs = int(interno::arrotonda_pari(rb * scala));
    Disegno d { { rb, mp.ra, mp.spessore, rs, interno::arrotonda_pari(rs * 1.1), faccia }, {} };
    if (!quote.is_array())
        return d;
    // Final centres of the balloons accepted so far, against which the next one is checked.
    std::vector<Punto> disegnati;
    for (std::size_t i = 0; i < quote.size(); ++i) {
        Json const& q = quote[i];
        if (!q.is_object())
            continue;
        auto const x = comune::numero_json(q, "x_rel");
        auto const y = comune::numero_json(q, "y_rel");
        auto const bx = comune::numero_json(q, "b_x_rel");
        auto const by = comune::numero_json(q, "b_y_rel");
        // Records without a position or a balloon are left out, but i still advances, so the later
        // ones keep their numbers and outcome colours.
        if (!x || !y || !bx || !by)
            continue;
        Punto centro { *bx * W, *by * H };
        Punto const inizio = inizio_guida(q, { *x * W, *y * H }, centro, d.m, W, H);
        // A scaled balloon moves along its leader by the change in radius, so its near edge stays
        // put. From 19 to 24, a centre at 1100 goes to 1105 and the edge facing the leader's start
        // stays at 1081.
        if (rs != rb) {
            Punto const v = versore(inizio, centro);
            Punto const spostato { centro.x + v.x * (rs - rb), centro.y + v.y * (rs - rb) };
            // The move is made only if it keeps two radii from each earlier balloon. With rs 24, a
            // centre 40 pixels from an earlier one fails the 48 pixel limit and stays put. Later
            // balloons are not considered, so list order affects the result.
            bool const libero = std::all_of(disegnati.begin(), disegnati.end(), [&](Punto const& p) {
                return std::sqrt((spostato.x - p.x) * (spostato.x - p.x) + (spostato.y - p.y) * (spostato.y - p.y))
                    >= 2.0 * rs;
            });
            if (libero)
                centro = spostato;
        }
        disegnati.push_back(centro);
        d.elementi.push_back({ inizio, centro, int(i + 1), colore_esito(esiti, i) });
    }
    return d;
}

// A sheet of the job image: its rows [y, y + h) and its width.
struct Foglio {
    // Three ints with no padding between them, which matters because firma_del_foglio hashes the
    // raw bytes of the struct.
    int y, l, h;
};

// Gives at least one sheet, the whole image when none are listed; per_ogni_foglio depends on this.
std::vector<Foglio> fogli_di(int larghezza, int altezza, Json const& fogli)
{
    std::vector<Foglio> out;
    if (!interno::ha_fogli(fogli)) {
        out.push_back({ 0, larghezza, altezza });
        return out;
    }
    for (auto const& f : fogli)
        out.push_back({ f.value("y", 0), f.value("w", 0), f.value("h", 0) });
    return out;
}

// The records of the rendering whose drawing reaches into the sheet, moved
// into the sheet's own pixels, in list order.
std::vector<Elemento> elementi_del_foglio(Disegno const& d, Foglio const& f)
{
    std::vector<Elemento> out;
    for (auto const& el : d.elementi) {
        auto const a = area_elemento(d.m, el, misura_testo(d.m, std::to_string(el.numero)));
        // Uses the same rounded area as disegna_elemento. A balloon across a sheet's edge is
        // listed for each sheet it reaches, and each draws its own part. For rows 0 to 699, an
        // area starting at row 700 is out.
        if (!a || std::ceil(a->y1) <= f.y || std::floor(a->y0) >= f.y + f.h || std::ceil(a->x1) <= 0
            || std::floor(a->x0) >= f.l)
            continue;
        Elemento spostato = el;
        // Only y shifts, since sheets are cut from column 0: in a sheet starting at row 763, a
        // centre at 900 becomes 137.
        spostato.inizio.y -= f.y;
        spostato.centro.y -= f.y;
        out.push_back(spostato);
    }
    return out;
}

// The signature of a sheet's drawing: what its pixels depend on besides the image.
std::uint64_t firma_del_foglio(Disegno const& d, Foglio const& f, std::vector<Elemento> const& elementi)
{
    // Chains each value's bytes onto the hash so far, so order counts. Types passed here must have
    // no padding, whose bytes could differ between equal values.
    auto aggiungi = [](std::uint64_t h, auto const& v) {
        return memoria::impronta(std::string_view(reinterpret_cast<char const*>(&v), sizeof v), h);
    };
    std::uint64_t h = memoria::impronta("pallinata");
    h = aggiungi(h, f);
    for (auto const v : { d.m.rb, d.m.ra, d.m.spessore, d.m.rs })
        h = aggiungi(h, v);
    h = aggiungi(h, d.m.font);
    // The face's address stands for the font, so the signature has meaning only within the running
    // process.
    h = aggiungi(h, reinterpret_cast<std::uintptr_t>(d.m.faccia));
    for (auto const& el : elementi)
        for (double const v : { el.inizio.x, el.inizio.y, el.centro.x, el.centro.y, double(el.numero), el.colore.r,
                 el.colore.g, el.colore.b })
            h = aggiungi(h, v);
    return h;
}

// The sheet cut out of the job image with its records drawn, as a PNG file.
std::string disegna_foglio(Immagine const& img, Misure const& m, Foglio const& f, std::vector<Elemento> const& elementi)
{
    // The drawing goes onto this cut-out, so the threads can share the job image while only
    // reading it.
    Immagine foglio = immagine::ritaglia(img, 0, f.y, f.l, f.h);
    for (auto const& el : elementi)
        disegna_elemento(foglio, m, el);
    return immagine::codifica_png(foglio);
}

// fn(k) for every sheet k, each on a thread of its own (the sheets are
// encoded at once), answers in sheet order.
template <typename F> auto per_ogni_foglio(std::size_t n, F fn)
{
    std::vector<std::future<std::invoke_result_t<F&, std::size_t>>> futuri;
    for (std::size_t k = 1; k < n; ++k)
        futuri.push_back(std::async(std::launch::async, fn, k));
    std::vector<std::invoke_result_t<F&, std::size_t>> out;
    out.push_back(fn(0));
    // get() waits for the thread and rethrows what it threw. Futures from std::async also wait
    // when destroyed, so no thread outlives this function even when an exception leaves it early.
    for (auto& f : futuri)
        out.push_back(f.get());
    return out;
}

} // namespace

void interno::disegna_con_font(
    Immagine& img, Json const& quote, double scala, Json const& fogli, Json const& esiti, cairo_font_face_t* faccia)
{
    if (img.vuota() || !quote.is_array())
        return;
    // Has to come before drawing, which steps through the pixels three bytes at a time.
    in_rgb(img);
    Disegno const d = prepara_disegno(img.larghezza, img.altezza, quote, scala, fogli, esiti, faccia);
    for (auto const& el : d.elementi)
        disegna_elemento(img, d.m, el);
}

// Draws records where they already are: one without a stored balloon position is skipped, not
// placed.
void disegna_palloni(Immagine& img, Json const& quote, double scala, Json const& fogli, Json const& esiti)
{
    interno::disegna_con_font(img, quote, scala, fogli, esiti, carica_font_pallini());
}

comune::Risultato<std::vector<std::string>> genera_immagine_pallinata(
    std::string_view png, Json const& quote, double scala, Json const& fogli, Json const& esiti)
{
    auto img = interno::decodifica(png);
    if (!img)
        return img.errore();
    // Places the balloons first, so records that have only a callout position are drawn as well.
    Json const posizionate = posiziona_palloni(*img, quote, fogli);
    Disegno const d
        = prepara_disegno(img->larghezza, img->altezza, posizionate, scala, fogli, esiti, carica_font_pallini());
    auto const elenco = fogli_di(img->larghezza, img->altezza, fogli);
    // d, elenco and the image are captured by reference; that holds because per_ogni_foglio
    // returns only after all its threads have ended.
    return per_ogni_foglio(elenco.size(),
        [&](std::size_t k) { return disegna_foglio(*img, d.m, elenco[k], elementi_del_foglio(d, elenco[k])); });
}

comune::Risultato<std::vector<std::shared_ptr<std::string const>>> fogli_pallinati(
    std::string_view lavoro_id, Json const& quote, double scala, Json const& fogli, Json const& esiti)
{
    auto img = memoria::immagine(lavoro_id);
    if (!img)
        return img.errore();
    Immagine const& tutta = **img;
    Json posizionate = quote;
    // The analysis image is fetched only when some placing is needed; otherwise the positions are
    // used as given.
    if (interno::serve_posizionare(quote)) {
        auto analisi = analisi_del_lavoro(lavoro_id);
        if (!analisi)
            return analisi.errore();
        posizionate = posiziona_palloni(**analisi, quote, fogli);
    }
    Disegno const d
        = prepara_disegno(tutta.larghezza, tutta.altezza, posizionate, scala, fogli, esiti, carica_font_pallini());
    auto const elenco = fogli_di(tutta.larghezza, tutta.altezza, fogli);
    auto esiti_fogli = per_ogni_foglio(elenco.size(), [&](std::size_t k) {
        // Worked out before asking for the sheet, because the signature covers these records.
        // Being limited to one sheet, it does not change when a record elsewhere does, unless the
        // shared sizes change.
        auto const elementi = elementi_del_foglio(d, elenco[k]);
        auto disegna = [&]() -> comune::Risultato<std::string> {
            return comune::base64(disegna_foglio(tutta, d.m, elenco[k], elementi));
        };
        // The key names only the job and the sheet, so everything else that alters the pixels,
        // such as scale, colours or positions, has to be part of the signature.
        return memoria::prodotto<std::string>(lavoro_id, "pallinata/" + std::to_string(k),
            firma_del_foglio(d, elenco[k], elementi), disegna, [](std::string const& s) { return s.size(); });
    });
    std::vector<std::shared_ptr<std::string const>> out;
    for (auto& e : esiti_fogli) {
        // Every sheet has finished by now; the first failure in sheet order is returned in place
        // of the whole list.
        if (!e)
            return e.errore();
        out.push_back(std::move(*e));
    }
    return out;
}

} // namespace palloni
