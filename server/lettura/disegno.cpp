// Reading a whole drawing: each sheet cut from the job image, read by the
// provider, its callouts brought back onto the drawing.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "comune/testo.h"
#include "server/avvio/avvio.h"
#include "server/immagine/immagine.h"
#include "server/lavori/lavori.h"
#include "server/lettura/interno.h"
#include "server/memoria/memoria.h"

namespace lettura {

namespace {

// Sheets of one job read at once.
constexpr std::size_t MAX_FILI = 4;

struct Foglio {
    int y = 0;
    int w = 0;
    int h = 0;
};

std::optional<Foglio> foglio(Json const& f)
{
    if (!f.is_object())
        return std::nullopt;
    auto y = interno::numero(f.value("y", Json()));
    auto w = interno::numero(f.value("w", Json()));
    auto h = interno::numero(f.value("h", Json()));
    if (!y || !w || !h || *w <= 0 || *h <= 0)
        return std::nullopt;
    return Foglio { static_cast<int>(*y), static_cast<int>(*w), static_cast<int>(*h) };
}

using PngFoglio = Risultato<std::shared_ptr<std::string const>>;

// One sheet cut out of the job image, as soon as its rows are decoded, and
// encoded for the provider.
PngFoglio codifica_foglio(immagine::PngProgressivo& decodifica, Foglio const& fg)
{
    try {
        auto ritaglio = decodifica.ritaglia(0, fg.y, fg.w, fg.h);
        if (!ritaglio)
            return Guasto { lavori::immagine_non_leggibile().messaggio };
        return std::make_shared<std::string const>(immagine::codifica_png(*ritaglio));
    } catch (std::exception const& e) {
        return Guasto { e.what() };
    }
}

std::size_t byte_png(std::string const& png)
{
    return png.size();
}

// Sheet `indice` of the job as the provider gets it: kept beside the job's
// image (server/memoria) once encoded, so that a later reading of the same
// image sends it at once; without a job id, encoded here.
PngFoglio prepara_foglio(
    immagine::PngProgressivo& decodifica, Json const& f, std::string_view lavoro_id, std::size_t indice)
{
    auto const fg = foglio(f);
    if (!fg)
        return Guasto { "foglio del disegno non valido" };
    if (lavoro_id.empty())
        return codifica_foglio(decodifica, *fg);
    std::optional<Guasto> guasto;
    auto const firma
        = memoria::impronta(std::to_string(fg->y) + " " + std::to_string(fg->w) + " " + std::to_string(fg->h));
    auto png = memoria::prodotto<std::string>(
        lavoro_id, "foglio_lettura/" + std::to_string(indice), firma,
        [&]() -> comune::Risultato<std::string> {
            auto p = codifica_foglio(decodifica, *fg);
            if (!p) {
                guasto = p.errore();
                return comune::Errore { 500, p.errore().testo };
            }
            return std::string(**p);
        },
        byte_png);
    if (guasto)
        return *guasto;
    if (!png)
        return Guasto { png.errore().messaggio };
    return std::move(*png);
}

Risultato<Lettura> leggi_foglio(
    std::string const& provider, PngFoglio const& png, std::string const& chiave, std::vector<std::string> const& tipi)
{
    if (!png)
        return png.errore();
    try {
        return chiama_provider(provider, **png, chiave, tipi);
    } catch (std::exception const& e) {
        return Guasto { e.what() };
    }
}

// Every sheet prepared in sheet order, one at a time, on a thread of its
// own from the start (each encoding is itself spread over the processors):
// the first sheet leaves as soon as it alone is ready, and a worker whose
// reply arrives finds its next sheet ready instead of cutting and encoding
// it then, between two waves. After a failure the rest are given up.
class Anticipo {
public:
    Anticipo(immagine::PngProgressivo& decodifica, Json const& fogli, std::string_view lavoro_id,
        std::atomic<bool> const& fallito)
        : pronti_(fogli.size())
    {
        filo_ = std::thread([this, &decodifica, &fogli, lavoro_id, &fallito] {
            for (std::size_t i = 0; i < pronti_.size(); ++i) {
                auto png = fallito ? PngFoglio(Guasto { "lettura interrotta" })
                                   : prepara_foglio(decodifica, fogli[i], lavoro_id, i);
                std::lock_guard g(m_);
                pronti_[i] = std::move(png);
                cv_.notify_all();
            }
        });
    }
    ~Anticipo() { filo_.join(); }
    Anticipo(Anticipo const&) = delete;
    Anticipo& operator=(Anticipo const&) = delete;

    // Sheet i once prepared; taken away.
    PngFoglio prendi(std::size_t i)
    {
        std::unique_lock g(m_);
        cv_.wait(g, [&] { return pronti_[i].has_value(); });
        auto png = std::move(*pronti_[i]);
        pronti_[i].reset();
        return png;
    }

private:
    std::vector<std::optional<PngFoglio>> pronti_;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread filo_;
};

// Positions read on sheet `f` brought onto the whole W × H image; both null
// when the model's values are missing or not numbers.
void porta_sul_disegno(Json& q, Foglio const& f, int larghezza, int altezza)
{
    auto x = interno::numero(q.value("x_rel", Json()));
    auto y = interno::numero(q.value("y_rel", Json()));
    if (!x || !y) {
        q["x_rel"] = nullptr;
        q["y_rel"] = nullptr;
        return;
    }
    q["x_rel"] = *x * f.w / larghezza;
    q["y_rel"] = (f.y + *y * f.h) / altezza;
}

// Every sheet read on a pool of at most four threads; the results in sheet
// order. After the first failure no further sheet is started. Each sheet
// read is handed to `al_foglio` (when given) as soon as it is.
std::vector<std::optional<Risultato<Lettura>>> leggi_fogli(std::string const& provider,
    immagine::PngProgressivo& decodifica, Json const& fogli, std::vector<std::string> const& tipi,
    std::string_view lavoro_id, interno::AlFoglio const& al_foglio)
{
    auto const chiave = avvio::get_key(provider).value_or("");
    std::size_t const n = fogli.size();
    std::vector<std::optional<Risultato<Lettura>>> risultati(n);
    std::atomic<std::size_t> prossimo { 0 };
    std::atomic<bool> fallito { false };
    std::size_t const n_fili = std::min(MAX_FILI, n);
    Anticipo anticipo(decodifica, fogli, lavoro_id, fallito);
    auto lavora = [&](std::size_t primo) {
        for (std::size_t i = primo; !fallito;) {
            auto r = leggi_foglio(provider, anticipo.prendi(i), chiave, tipi);
            if (!r)
                fallito = true;
            else if (al_foglio)
                al_foglio(i, *r);
            risultati[i] = std::move(r);
            if (fallito || (i = prossimo++) >= n)
                break;
        }
    };
    prossimo = n_fili;
    std::vector<std::thread> fili;
    for (std::size_t k = 0; k < n_fili; ++k)
        fili.emplace_back(lavora, k);
    for (auto& f : fili)
        f.join();
    return risultati;
}

} // namespace

namespace interno {

std::optional<double> numero(Json const& v)
{
    if (v.is_number())
        return v.get<double>();
    if (!v.is_string())
        return std::nullopt;
    std::string const t(comune::senza_spazi_unicode(v.get_ref<std::string const&>()));
    if (t.empty())
        return std::nullopt;
    char* fine = nullptr;
    double const d = std::strtod(t.c_str(), &fine);
    if (fine != t.c_str() + t.size() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

Json sul_disegno(Json quote, Json const& f, int larghezza, int altezza)
{
    auto const fg = foglio(f);
    for (auto& q : quote)
        if (fg)
            porta_sul_disegno(q, *fg, larghezza, altezza);
    return quote;
}

Risultato<Lettura> leggi_disegno(std::string const& provider, std::string_view png,
    immagine::PngProgressivo& decodifica, Json const& fogli, std::vector<std::string> const& tipi,
    std::string_view lavoro_id, AlFoglio const& al_foglio)
{
    if (!fogli.is_array() || fogli.empty())
        return chiama_provider(provider, png, avvio::get_key(provider).value_or(""), tipi);
    auto risultati = leggi_fogli(provider, decodifica, fogli, tipi, lavoro_id, al_foglio);
    auto const* img = decodifica.attendi_fine();
    if (!img)
        return Guasto { lavori::immagine_non_leggibile().messaggio };
    Lettura tutto;
    for (std::size_t i = 0; i < risultati.size(); ++i) {
        if (!risultati[i])
            continue; // abandoned after an earlier failure
        if (!*risultati[i])
            return risultati[i]->errore();
        auto& l = risultati[i]->valore();
        for (auto& q : l.quote) {
            porta_sul_disegno(q, *foglio(fogli[i]), img->larghezza, img->altezza);
            tutto.quote.push_back(std::move(q));
        }
        if (tutto.norma.is_null())
            tutto.norma = l.norma;
        if (tutto.tabella.is_null())
            tutto.tabella = l.tabella;
    }
    return tutto;
}

} // namespace interno

Risultato<Lettura> leggi_disegno(
    std::string const& provider, std::string_view png, Json const& fogli, std::vector<std::string> const& tipi)
{
    if (!fogli.is_array() || fogli.empty())
        return chiama_provider(provider, png, avvio::get_key(provider).value_or(""), tipi);
    immagine::PngProgressivo decodifica(png);
    return interno::leggi_disegno(provider, png, decodifica, fogli, tipi, {}, {});
}

} // namespace lettura
