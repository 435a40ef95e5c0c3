// The drawing previews of the job lists: the first sheet, scaled down into
// a small JPEG that is kept in instance/anteprime/ until the job image is
// newer.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "server/archivio/archivio.h"
#include "server/immagine/immagine.h"
#include "server/lavori/lavori.h"

namespace archivio {

namespace {

namespace fs = std::filesystem;

// The first sheet's rectangle {w, h} at the top left of the job image;
// nothing for a job of one sheet. The caller holds the store lock.
std::optional<std::pair<int, int>> primo_foglio(Json const& lavoro)
{
    auto const it = lavoro.find("fogli");
    if (it == lavoro.end() || !it->is_array() || it->empty() || !(*it)[0].is_object())
        return std::nullopt;
    auto const& f = (*it)[0];
    auto const w = f.value("w", Json()), h = f.value("h", Json());
    if (!w.is_number() || !h.is_number())
        return std::nullopt;
    // The crop clamps the rectangle to the image; this only keeps the
    // conversion defined.
    auto lato = [](Json const& v) { return int(std::clamp(v.get<double>(), 0.0, 1e9)); };
    return std::pair { lato(w), lato(h) };
}

// The size that fits l × a within the preview box keeping its proportions;
// never larger than l × a.
std::pair<int, int> misura_anteprima(int l, int a)
{
    double const scala = std::min({ 1.0, double(ANTEPRIMA_LARGHEZZA) / l, 2.0 * ANTEPRIMA_LARGHEZZA / a });
    if (scala >= 1.0)
        return { l, a };
    auto lato = [scala](int n, int massimo) { return std::clamp(int(std::lround(n * scala)), 1, massimo); };
    return { lato(l, ANTEPRIMA_LARGHEZZA), lato(a, 2 * ANTEPRIMA_LARGHEZZA) };
}

comune::Risultato<std::string> crea_anteprima(fs::path const& png, std::optional<std::pair<int, int>> foglio)
{
    auto dati = comune::leggi_file(png);
    if (!dati)
        return lavori::immagine_mancante();
    auto img = immagine::decodifica_png(*dati);
    std::string().swap(*dati); // the encoded bytes are not kept alive
    if (!img)
        return lavori::immagine_non_leggibile();
    if (foglio) {
        auto primo = immagine::ritaglia(*img, 0, 0, foglio->first, foglio->second);
        *img = std::move(primo); // the other sheets are not kept alive
        if (img->vuota())
            return lavori::immagine_non_leggibile();
    }
    auto const [l, a] = misura_anteprima(img->larghezza, img->altezza);
    auto piccola = immagine::ridimensiona(*img, l, a, immagine::Filtro::lanczos3);
    img.reset();
    return immagine::codifica_jpeg(piccola, ANTEPRIMA_QUALITA, immagine::Huffman::ottimizzata);
}

// Whether the cached preview exists and is not older than the job image.
bool anteprima_valida(fs::path const& jpg, fs::path const& png)
{
    std::error_code e1, e2;
    auto const t_jpg = fs::last_write_time(jpg, e1);
    auto const t_png = fs::last_write_time(png, e2);
    return !e1 && !e2 && t_jpg >= t_png;
}

http::Risposta jpeg(std::string corpo)
{
    http::Risposta r;
    r.corpo = std::move(corpo);
    r.tipo = "image/jpeg";
    r.intestazioni.emplace_back("Cache-Control", "max-age=" + std::to_string(ANTEPRIMA_CACHE_S));
    return r;
}

} // namespace

http::Risposta api_anteprima(http::Richiesta const& richiesta)
{
    auto const id = richiesta.parametro("lavoro_id");
    auto foglio = lavori::con_lavoro(id, primo_foglio);
    if (!foglio)
        return { foglio.errore().stato, foglio.errore().messaggio, "text/plain; charset=utf-8", {}, {} };
    auto const png = lavori::percorso_immagine(id);
    auto const cartella = lavori::cartella_instance() / "anteprime";
    auto const jpg = cartella / (id + ".jpg");
    if (anteprima_valida(jpg, png))
        if (auto salvata = comune::leggi_file(jpg))
            return jpeg(std::move(*salvata));
    // Built outside the store lock: decoding a large drawing takes a while.
    auto nuova = crea_anteprima(png, *foglio);
    if (!nuova)
        return http::errore(nuova.errore());
    std::error_code ec;
    fs::create_directories(cartella, ec);
    // A preview that cannot be cached is still served (and made again next time).
    comune::scrivi_atomico(jpg, *nuova);
    // A deletion that ran meanwhile removed the job's preview before this
    // one was written: do not leave it behind.
    if (!lavori::con_lavoro(id, [](Json const&) { return true; }))
        fs::remove(jpg, ec);
    return jpeg(std::move(*nuova));
}

} // namespace archivio
