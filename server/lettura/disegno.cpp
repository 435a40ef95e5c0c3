// Reading a whole drawing: each sheet cut from the job image, read by the
// provider, its callouts brought back onto the drawing.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "comune/testo.h"
#include "server/avvio/avvio.h"
#include "server/immagine/immagine.h"
#include "server/lavori/lavori.h"
#include "server/lettura/interno.h"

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

// One sheet cut out of the job image, as soon as its rows are decoded, and
// encoded for the provider.
Risultato<std::string> prepara_foglio(immagine::PngProgressivo& decodifica, Json const& f)
{
    try {
        auto const fg = foglio(f);
        if (!fg)
            return Guasto { "foglio del disegno non valido" };
        auto ritaglio = decodifica.ritaglia(0, fg->y, fg->w, fg->h);
        if (!ritaglio)
            return Guasto { lavori::immagine_non_leggibile().messaggio };
        return immagine::codifica_png(*ritaglio);
    } catch (std::exception const& e) {
        return Guasto { e.what() };
    }
}

Risultato<Lettura> leggi_foglio(std::string const& provider, Risultato<std::string> const& png,
    std::string const& chiave, std::vector<std::string> const& tipi)
{
    if (!png)
        return png.errore();
    try {
        return chiama_provider(provider, *png, chiave, tipi);
    } catch (std::exception const& e) {
        return Guasto { e.what() };
    }
}

// The sheets after the first wave, prepared in sheet order on a thread of
// its own once the first wave's sheets are out: a worker whose reply
// arrives finds its next sheet ready instead of cutting and encoding it
// then, between two waves.
class Anticipo {
public:
    Anticipo(
        immagine::PngProgressivo& decodifica, Json const& fogli, std::size_t primi, std::atomic<bool> const& fallito)
        : primi_(primi)
        , attesi_(primi)
        , pronti_(fogli.size())
    {
        filo_ = std::thread([this, &decodifica, &fogli, &fallito] {
            {
                std::unique_lock g(m_);
                cv_.wait(g, [&] { return attesi_ == 0; });
            }
            for (std::size_t i = primi_; i < pronti_.size(); ++i) {
                auto png = fallito ? Risultato<std::string>(Guasto { "lettura interrotta" })
                                   : prepara_foglio(decodifica, fogli[i]);
                std::lock_guard g(m_);
                pronti_[i] = std::move(png);
                cv_.notify_all();
            }
        });
    }
    ~Anticipo() { filo_.join(); }
    Anticipo(Anticipo const&) = delete;
    Anticipo& operator=(Anticipo const&) = delete;

    // A sheet of the first wave has been sent (or given up).
    void primo_uscito()
    {
        std::lock_guard g(m_);
        if (attesi_ > 0 && --attesi_ == 0)
            cv_.notify_all();
    }
    // Sheet i (not of the first wave) once prepared; taken away.
    Risultato<std::string> prendi(std::size_t i)
    {
        std::unique_lock g(m_);
        cv_.wait(g, [&] { return pronti_[i].has_value(); });
        auto png = std::move(*pronti_[i]);
        pronti_[i].reset();
        return png;
    }

private:
    std::size_t primi_;
    std::size_t attesi_;
    std::vector<std::optional<Risultato<std::string>>> pronti_;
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
// order. After the first failure no further sheet is started.
std::vector<std::optional<Risultato<Lettura>>> leggi_fogli(std::string const& provider,
    immagine::PngProgressivo& decodifica, Json const& fogli, std::vector<std::string> const& tipi)
{
    auto const chiave = avvio::get_key(provider).value_or("");
    std::size_t const n = fogli.size();
    std::vector<std::optional<Risultato<Lettura>>> risultati(n);
    std::atomic<std::size_t> prossimo { 0 };
    std::atomic<bool> fallito { false };
    std::size_t const n_fili = std::min(MAX_FILI, n);
    Anticipo anticipo(decodifica, fogli, n_fili, fallito);
    auto lavora = [&](std::size_t primo) {
        // The first sheet is this worker's own, prepared here.
        auto png = prepara_foglio(decodifica, fogli[primo]);
        anticipo.primo_uscito();
        for (std::size_t i = primo; !fallito;) {
            auto r = leggi_foglio(provider, png, chiave, tipi);
            if (!r)
                fallito = true;
            risultati[i] = std::move(r);
            if (fallito || (i = prossimo++) >= n)
                break;
            png = anticipo.prendi(i);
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

Risultato<Lettura> leggi_disegno(std::string const& provider, std::string_view png,
    immagine::PngProgressivo& decodifica, Json const& fogli, std::vector<std::string> const& tipi)
{
    if (!fogli.is_array() || fogli.empty())
        return chiama_provider(provider, png, avvio::get_key(provider).value_or(""), tipi);
    auto risultati = leggi_fogli(provider, decodifica, fogli, tipi);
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
    return interno::leggi_disegno(provider, png, decodifica, fogli, tipi);
}

} // namespace lettura
