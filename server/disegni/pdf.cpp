// PDF pages through poppler: opening a document, page sizes, rendering a
// page to an image, poppler's errors as values.
#include "server/disegni/pdf.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

namespace disegni::pdf {

namespace {

// The library reports errors through one process-wide callback; each thread
// keeps the last message it caused, so that concurrent openings do not mix.
thread_local std::string ultimo_errore;

// The library's own message, without the category word it puts in front.
void raccogli_errore(std::string const& messaggio, void*)
{
    constexpr std::string_view CATEGORIA = "error: ";
    std::string_view m = messaggio;
    if (m.starts_with(CATEGORIA))
        m.remove_prefix(CATEGORIA.size());
    ultimo_errore = std::string(m);
}

void prepara_libreria()
{
    static std::once_flag una_volta;
    std::call_once(una_volta, [] { poppler::set_debug_error_function(raccogli_errore, nullptr); });
}

std::string errore_o(std::string riserva)
{
    std::string testo = std::move(ultimo_errore);
    ultimo_errore.clear();
    return testo.empty() ? riserva : testo;
}

comune::Errore errore_pdf(std::string testo)
{
    return { 400, std::move(testo) };
}

bool spazio_pdf(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool cifra(char c)
{
    return c >= '0' && c <= '9';
}

// The number whose last digit is just before `fine`, and where it starts;
// nothing when no digit is there. Past 18 digits it counts as LLONG_MAX.
std::optional<std::pair<long long, std::size_t>> numero_prima(std::string_view d, std::size_t fine)
{
    std::size_t i = fine;
    while (i > 0 && cifra(d[i - 1]))
        --i;
    if (i == fine)
        return std::nullopt;
    if (fine - i > 18)
        return std::pair { LLONG_MAX, i };
    long long n = 0;
    for (std::size_t k = i; k < fine; ++k)
        n = n * 10 + (d[k] - '0');
    return std::pair { n, i };
}

// The highest object number the file names: "N G obj" and /Size N.
long long oggetto_piu_alto(std::string_view d)
{
    long long massimo = 0;
    for (auto at = d.find("obj"); at != std::string_view::npos; at = d.find("obj", at + 3)) {
        std::size_t i = at;
        if (i == 0 || !spazio_pdf(d[i - 1]))
            continue;
        while (i > 0 && spazio_pdf(d[i - 1]))
            --i;
        auto generazione = numero_prima(d, i);
        if (!generazione || generazione->second == 0 || !spazio_pdf(d[generazione->second - 1]))
            continue;
        i = generazione->second;
        while (i > 0 && spazio_pdf(d[i - 1]))
            --i;
        if (auto numero = numero_prima(d, i))
            massimo = std::max(massimo, numero->first);
    }
    constexpr std::string_view SIZE = "/Size";
    for (auto at = d.find(SIZE); at != std::string_view::npos; at = d.find(SIZE, at + SIZE.size())) {
        std::size_t i = at + SIZE.size();
        while (i < d.size() && spazio_pdf(d[i]))
            ++i;
        std::size_t fine = i;
        while (fine < d.size() && cifra(d[fine]))
            ++fine;
        if (auto numero = numero_prima(d, fine); numero && fine > i)
            massimo = std::max(massimo, numero->first);
    }
    return massimo;
}

bool girata(poppler::page const& p)
{
    auto const o = p.orientation();
    return o == poppler::page::landscape || o == poppler::page::seascape;
}

// The page's size in pixels at `scala` as the renderer makes it: the
// displayed page's sides in points, scaled and rounded half up.
std::pair<int, int> pixel_di(poppler::page const& p, double scala)
{
    auto const c = p.page_rect(poppler::crop_box);
    double l = c.width(), a = c.height();
    if (girata(p))
        std::swap(l, a);
    auto lato = [&](double pt) { return std::max(1, static_cast<int>(pt * scala + 0.5)); };
    return { lato(l), lato(a) };
}

// Copies the renderer's rows (padded to whole words) into a tight RGB image.
immagine::Immagine da_poppler(poppler::image const& img)
{
    immagine::Immagine out(img.width(), img.height(), 3, 0);
    char const* sorgente = img.const_data();
    for (int y = 0; y < out.altezza; ++y)
        std::memcpy(out.riga(y), sorgente + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.bytes_per_row()),
            out.passo());
    return out;
}

// ---- signs of symbol fonts ----

// CAD programs write the diameter, depth, counterbore and the characteristic
// signs of geometric tolerances with glyphs of their own symbol fonts, whose
// codes map to no Unicode text (the layer shows a plain letter or a
// private-use code). Each table maps such a code to the sign it draws.
struct Segno {
    char32_t codice;
    char32_t segno;
};

// The GD&T fonts of AutoCAD and its kin (gdt, amgdt, ...), lower-case codes.
constexpr Segno SEGNI_GDT[] = {
    { U'a', U'\u2220' }, // angularity
    { U'b', U'\u27C2' }, // perpendicularity
    { U'c', U'\u23E5' }, // flatness
    { U'd', U'\u2313' }, // profile of a surface
    { U'e', U'\u25CB' }, // circularity
    { U'f', U'\u2225' }, // parallelism
    { U'g', U'\u232D' }, // cylindricity
    { U'h', U'\u2197' }, // circular run-out
    { U'i', U'\u232F' }, // symmetry
    { U'j', U'\u2316' }, // position
    { U'k', U'\u2312' }, // profile of a line
    { U'l', U'\u24C1' }, // least material
    { U'm', U'\u24C2' }, // maximum material
    { U'n', U'\u00D8' }, // diameter
    { U'p', U'\u24C5' }, // projected tolerance zone
    { U'r', U'\u25CE' }, // concentricity
    { U's', U'\u24C8' }, // regardless of feature size
    { U't', U'\u2330' }, // total run-out
    { U'u', U'\u23E4' }, // straightness
    { U'v', U'\u2334' }, // counterbore
    { U'w', U'\u2335' }, // countersink
    { U'x', U'\u21A7' }, // depth
    { U'y', U'\u25B7' }, // conical taper
    { U'z', U'\u23E2' }, // slope
};

// The classic Symbol font written without a Unicode map.
constexpr Segno SEGNI_SYMBOL[] = {
    { U'f', U'\u00D8' }, // phi, written for the diameter
    { U'F', U'\u00D8' },
    { 0xC6, U'\u00D8' }, // empty set
    { 0xB1, U'\u00B1' },
    { 0xB0, U'\u00B0' },
    { 0xB4, U'\u00D7' },
    { 0xD0, U'\u2220' },
    { 0x5E, U'\u27C2' },
};

struct FontDiSegni {
    std::string_view nome; // found in the font's name, without case
    std::span<Segno const> segni;
};
constexpr FontDiSegni FONT_DI_SEGNI[] = {
    { "gdt", SEGNI_GDT },
    { "symbol", SEGNI_SYMBOL },
};

std::string minuscolo(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The signs a font draws, or nothing for a text font. The subset prefix of
// an embedded font ("ABCDEF+") does not matter: the name is searched.
std::span<Segno const> segni_del_font(std::string const& font)
{
    auto const nome = minuscolo(font);
    for (auto const& f : FONT_DI_SEGNI)
        if (nome.find(f.nome) != std::string::npos)
            return f.segni;
    return {};
}

// A glyph's code as the layer gives it; private-use codes (0xF0xx, how
// symbol fonts are often mapped) folded onto their byte.
char32_t codice_di(char32_t c)
{
    return c >= 0xF000 && c <= 0xF0FF ? c - 0xF000 : c;
}

void aggiungi_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text of a box with the glyphs of symbol fonts replaced by their signs.
std::string testo_con_segni(poppler::text_box const& box)
{
    auto const u = box.text();
    bool const con_font = box.has_font_info();
    std::string out;
    for (std::size_t i = 0; i < u.size(); ++i) {
        char32_t c = u[i];
        if (con_font) {
            auto const segni = segni_del_font(box.get_font_name(static_cast<int>(i)));
            char32_t const codice = codice_di(c);
            for (auto const& s : segni)
                if (s.codice == codice)
                    c = s.segno;
        }
        aggiungi_utf8(out, c);
    }
    return out;
}

} // namespace

struct Documento::Stato {
    std::unique_ptr<poppler::document> doc;
};

Documento::Documento(std::unique_ptr<Stato> s)
    : stato_(std::move(s))
{
}
Documento::Documento(Documento&&) noexcept = default;
Documento& Documento::operator=(Documento&&) noexcept = default;
Documento::~Documento() = default;

comune::Risultato<Documento> Documento::apri(std::string_view dati)
{
    prepara_libreria();
    ultimo_errore.clear();
    if (dati.size() > static_cast<std::size_t>(INT_MAX))
        return errore_pdf("file troppo grande");
    if (oggetto_piu_alto(dati) > MAX_OGGETTI)
        return errore_pdf("il file numera i suoi oggetti oltre " + std::to_string(MAX_OGGETTI) + ": è danneggiato");
    auto s = std::make_unique<Stato>();
    s->doc.reset(poppler::document::load_from_raw_data(dati.data(), static_cast<int>(dati.size())));
    if (!s->doc)
        return errore_pdf(errore_o("il file non è un PDF valido"));
    if (s->doc->is_locked())
        return errore_pdf("il PDF è protetto da password");
    ultimo_errore.clear();
    return Documento(std::move(s));
}

int Documento::pagine() const
{
    return stato_->doc->pages();
}

std::optional<Dimensione> Documento::dimensione(int indice) const
{
    std::unique_ptr<poppler::page> p(stato_->doc->create_page(indice));
    if (!p)
        return std::nullopt;
    auto const c = p->page_rect(poppler::crop_box); // the visible page, as rendered
    Dimensione d { c.width(), c.height() };
    if (girata(*p))
        std::swap(d.larghezza_pt, d.altezza_pt);
    return d;
}

namespace {

// Page `indice` rendered at `scala`, whole (righe < 0) or rows [y, y + righe).
comune::Risultato<poppler::image> resa(poppler::document& doc, int indice, double scala, int y = 0, int righe = -1)
{
    ultimo_errore.clear();
    std::unique_ptr<poppler::page> p(doc.create_page(indice));
    if (!p)
        return errore_pdf(errore_o("pagina " + std::to_string(indice + 1) + " non leggibile"));
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_rgb24);
    renderer.set_paper_color(0xffffffff);
    double const dpi = 72.0 * scala;
    poppler::image img = righe < 0 ? renderer.render_page(p.get(), dpi, dpi)
                                   : renderer.render_page(p.get(), dpi, dpi, 0, y, pixel_di(*p, scala).first, righe);
    if (!img.is_valid() || img.format() != poppler::image::format_rgb24 || (righe >= 0 && img.height() != righe))
        return errore_pdf(errore_o("pagina " + std::to_string(indice + 1) + " non disegnabile"));
    return img;
}

} // namespace

comune::Risultato<immagine::Immagine> Documento::disegna(int indice, double scala) const
{
    auto img = resa(*stato_->doc, indice, scala);
    if (!img)
        return img.errore();
    return da_poppler(*img);
}

std::optional<std::pair<int, int>> Documento::pixel(int indice, double scala) const
{
    std::unique_ptr<poppler::page> p(stato_->doc->create_page(indice));
    if (!p)
        return std::nullopt;
    return pixel_di(*p, scala);
}

comune::Fatto Documento::disegna_righe(
    int indice, double scala, int y, int righe, immagine::Immagine& su, int y_su) const
{
    auto img = resa(*stato_->doc, indice, scala, y, righe);
    if (!img)
        return img.errore();
    auto const larghezza = static_cast<std::size_t>(img->width()) * 3;
    if (su.canali != 3 || larghezza > su.passo() || y_su < 0 || y_su + righe > su.altezza)
        // Library edge: the callers size `su` from pixel(); reaching here is a bug.
        throw comune::Fallimento({ 500, "righe fuori dall'immagine" });
    char const* sorgente = img->const_data();
    for (int r = 0; r < righe; ++r)
        std::memcpy(su.riga(y_su + r),
            sorgente + static_cast<std::size_t>(r) * static_cast<std::size_t>(img->bytes_per_row()), larghezza);
    return std::monostate {};
}

std::vector<Parola> Documento::parole(int indice) const
{
    std::unique_ptr<poppler::page> p(stato_->doc->create_page(indice));
    if (!p)
        return {};
    // The library gives the writing direction in quarter turns clockwise on
    // the displayed page; the angle is kept counter-clockwise, as drawings
    // state it (a vertical dimension reads bottom to top: 90).
    static constexpr int ANGOLI[] = { 0, 270, 180, 90 };
    std::vector<Parola> out;
    for (auto const& box : p->text_list(poppler::page::text_list_include_font)) {
        if (out.size() == MAX_PAROLE_FOGLIO)
            break;
        auto const testo = testo_con_segni(box);
        if (testo.empty())
            continue;
        auto const r = box.bbox();
        int const quarti = ((box.rotation() % 4) + 4) % 4;
        out.push_back({ testo, r.x(), r.y(), r.width(), r.height(), ANGOLI[quarti] });
    }
    return out;
}

} // namespace disegni::pdf
