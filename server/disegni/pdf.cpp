// PDF pages through poppler: opening a document, page sizes, rendering a
// page to an image, poppler's errors as values.
#include "server/disegni/pdf.h"

#include <climits>
#include <cstring>
#include <mutex>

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

bool girata(poppler::page const& p)
{
    auto const o = p.orientation();
    return o == poppler::page::landscape || o == poppler::page::seascape;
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

comune::Risultato<immagine::Immagine> Documento::disegna(int indice, double scala) const
{
    ultimo_errore.clear();
    std::unique_ptr<poppler::page> p(stato_->doc->create_page(indice));
    if (!p)
        return errore_pdf(errore_o("pagina " + std::to_string(indice + 1) + " non leggibile"));
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_rgb24);
    renderer.set_paper_color(0xffffffff);
    double const dpi = 72.0 * scala;
    poppler::image img = renderer.render_page(p.get(), dpi, dpi);
    if (!img.is_valid() || img.format() != poppler::image::format_rgb24)
        return errore_pdf(errore_o("pagina " + std::to_string(indice + 1) + " non disegnabile"));
    return da_poppler(img);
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
    for (auto const& box : p->text_list()) {
        auto const testo = box.text().to_utf8();
        if (testo.empty())
            continue;
        auto const r = box.bbox();
        int const quarti = ((box.rotation() % 4) + 4) % 4;
        out.push_back({ std::string(testo.begin(), testo.end()), r.x(), r.y(), r.width(), r.height(), ANGOLI[quarti] });
    }
    return out;
}

} // namespace disegni::pdf
