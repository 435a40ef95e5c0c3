// Opening a drawing's content: the choice of pages, PDF rendering, stacking
// the sheets and storing the new job; the upload endpoint.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "server/accesso/accesso.h"
#include "server/disegni/interno.h"
#include "server/disegni/pdf.h"
#include "server/lavori/lavori.h"
#include "server/memoria/memoria.h"

namespace disegni {

namespace {

using immagine::Immagine;

constexpr std::string_view ERRORE_ELENCO = "elenco dei fogli non valido";
constexpr std::string_view PREFISSO_PDF = "impossibile leggere il PDF: ";
// Upper limit of threads for one request, whatever the number of processors.
constexpr int MAX_FILI_PDF = 8;

// Lower case byte by byte, enough for file extensions. The cast matters because tolower is
// undefined for negative char values.
std::string minuscolo(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A list element as a whole number: a number loses its fraction, a text
// must hold a whole number (blanks around it allowed). Values beyond the
// range of int are kept as its ends, which the page range check refuses.
std::optional<long long> numero_pagina(Json const& v)
{
    // Fits exactly in both a double and a long long, so the conversions below are defined, and
    // lies far beyond any page count.
    constexpr double LIMITE = 1e15;
    // Unsigned values are limited before the conversion; one above the range of long long would
    // otherwise turn negative.
    if (v.is_number_integer())
        return v.is_number_unsigned()
            ? static_cast<long long>(std::min(v.get<uint64_t>(), static_cast<uint64_t>(LIMITE)))
            : std::clamp(v.get<long long>(), static_cast<long long>(-LIMITE), static_cast<long long>(LIMITE));
    if (v.is_number_float())
        return static_cast<long long>(std::clamp(std::trunc(v.get<double>()), -LIMITE, LIMITE));
    if (!v.is_string())
        return std::nullopt;
    std::string_view s = v.get_ref<std::string const&>();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    // The sign is taken off by hand because from_chars does not accept a '+'. What remains must be
    // digits alone, so "+-3" and "-" are refused.
    bool const negativo = s.starts_with('-');
    if (s.starts_with('+') || negativo)
        s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long n = 0;
    auto [fine, errore] = std::from_chars(s.data(), s.data() + s.size(), n);
    // On overflow from_chars leaves `n` untouched, which would pass for 0, so the limit is put in
    // its place.
    if (errore == std::errc::result_out_of_range)
        n = static_cast<long long>(LIMITE);
    n = std::min<long long>(n, static_cast<long long>(LIMITE));
    return negativo ? -n : n;
}

comune::Errore errore_400(std::string messaggio)
{
    return { 400, std::move(messaggio) };
}

// ---- PDF ----

struct PaginaResa {
    // Set when the page was rendered; otherwise `errore` says why not.
    std::optional<Immagine> immagine;
    std::string errore;
};

// Renders pages `indici` (from 0) at `scala`, several at once: each thread
// opens its own document over the same bytes, since one document must not
// be used by two threads.
std::vector<PaginaResa> disegna_pagine(
    std::string_view dati, std::vector<int> const& indici, std::vector<double> const& scale)
{
    // Sized before the threads start: each one writes to different elements, so no lock is needed
    // and the results keep the order of `indici`.
    std::vector<PaginaResa> out(indici.size());
    std::atomic<std::size_t> prossima { 0 };
    auto lavora = [&] {
        auto doc = pdf::Documento::apri(dati);
        // The shared counter hands each index to one thread. A thread whose document does not open
        // still takes indices and records the error for them, so no page is left without a result.
        for (std::size_t i; (i = prossima++) < indici.size();) {
            if (!doc) {
                out[i].errore = doc.errore().messaggio;
                continue;
            }
            auto img = doc->disegna(indici[i], scale[i]);
            if (img)
                out[i].immagine = std::move(*img);
            else
                out[i].errore = img.errore().messaggio;
        }
    };
    int const fili = std::min({ static_cast<int>(indici.size()), MAX_FILI_PDF,
        std::max(1, static_cast<int>(std::thread::hardware_concurrency())) });
    std::vector<std::jthread> gruppo;
    // Starts from 1 because the calling thread does its share through the direct call below.
    for (int i = 1; i < fili; ++i)
        gruppo.emplace_back(lavora);
    lavora();
    return out;
}

// Answers with small pictures of the first MAX_MINIATURE pages, so the user can choose; `n` still
// reports the full page count. One page that cannot be measured or drawn fails the whole answer.
http::Risposta miniature_pdf(std::string_view dati, pdf::Documento const& doc, std::string const& nome)
{
    int const n = doc.pagine();
    std::vector<int> indici;
    std::vector<double> scale;
    std::vector<bool> orizzontali;
    for (int i = 0; i < std::min(n, MAX_MINIATURE); ++i) {
        auto d = doc.dimensione(i);
        if (!d || d->larghezza_pt <= 0 || d->altezza_pt <= 0)
            return http::errore(400, std::string(PREFISSO_PDF) + "pagina " + std::to_string(i + 1) + " non leggibile");
        indici.push_back(i);
        // Brings the longer side to LATO_MINIATURA pixels: a page of 595 by 842 points gets
        // LATO_MINIATURA / 842. The size check above keeps the divisor positive.
        scale.push_back(LATO_MINIATURA / std::max(d->larghezza_pt, d->altezza_pt));
        orizzontali.push_back(d->larghezza_pt > d->altezza_pt);
    }
    auto rese = disegna_pagine(dati, indici, scale);
    Json fogli = Json::array();
    for (std::size_t i = 0; i < rese.size(); ++i) {
        if (!rese[i].immagine)
            return http::errore(400, std::string(PREFISSO_PDF) + rese[i].errore);
        fogli.push_back(interno::miniatura(static_cast<int>(i) + 1, *rese[i].immagine, orizzontali[i]));
    }
    return interno::risposta_scelta(nome, n, std::move(fogli));
}

// The pages' sizes, and the pixel total at DPI checked before rendering.
comune::Risultato<std::vector<double>> verifica_dimensioni(pdf::Documento const& doc, std::vector<int> const& scelte)
{
    double totale = 0;
    for (int n : scelte) {
        auto d = doc.dimensione(n - 1);
        if (!d)
            return errore_400(std::string(PREFISSO_PDF) + "pagina " + std::to_string(n) + " non leggibile");
        // PDF sizes are in points, 72 to the inch, so a side of 72 points becomes DPI pixels. The
        // sum is a double, which huge pages cannot overflow as they could an int.
        totale += (d->larghezza_pt * DPI / 72) * (d->altezza_pt * DPI / 72);
    }
    if (totale > MAX_PIXEL)
        return errore_400(std::string(interno::ERRORE_TROPPO_GRANDI));
    return std::vector<double>(scelte.size(), apertura().dpi / 72.0);
}

comune::Fatto scrivi_immagine(std::string const& id, std::string_view png)
{
    auto const percorso = lavori::percorso_immagine(id);
    std::error_code ec;
    std::filesystem::create_directories(percorso.parent_path(), ec);
    if (auto scritto = comune::scrivi_atomico(percorso, png); !scritto)
        return comune::Errore { 500, "impossibile salvare l'immagine del lavoro: " + scritto.errore().messaggio };
    return std::monostate {};
}

} // namespace

// One instance for the whole process, built on the first call. The reference lets callers change
// it, and nothing here locks it against simultaneous use.
Apertura& apertura()
{
    static Apertura a;
    return a;
}

namespace interno {

// Each page is cut into bands so that there are a few for every thread:
// a band costs the page's fixed work (reading its content) once more, and
// a thread that finishes early takes the next.
constexpr int BANDE_PER_FILO = 3;
// Keeps bands from getting too thin: a page of 100 rows stays whole, one of 128 may be cut in two.
constexpr int MIN_RIGHE_BANDA = 64;
// Rasterising a drawing's lines costs some tens of nanoseconds a pixel
// here; a first band that cost far more than this a pixel was mostly the
// page's fixed work, which every further band would repeat.
constexpr double MAX_SECONDI_PER_PIXEL = 150e-9;

namespace {

// One unit of work for a thread. `pagina` is a position in the list of chosen pages, not a page
// number of the PDF, and `y` counts from the top of that sheet, not of the stacked image.
struct Compito {
    std::size_t pagina;
    int y = 0, righe = 0; // righe 0: the page's text layer
};

} // namespace

// Renders the chosen pages (from 0) straight into one tall image, which avoids holding every sheet
// a second time. The calling thread measures the pages through `doc`, lays out the sheets and
// paints the gaps; then the threads draw bands in two rounds, the first of which also measures how
// costly each page is. On failure `errore` is set and the image must not be used, since parts of
// it may be undrawn.
Impilate disegna_impilate(
    std::string_view dati, pdf::Documento const& doc, std::vector<int> const& indici, double scala, bool con_testo)
{
    Impilate out;
    std::size_t const n = indici.size();
    std::vector<std::pair<int, int>> lati(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto p = doc.pixel(indici[i], scala);
        if (!p) {
            out.errore = "pagina " + std::to_string(indici[i] + 1) + " non leggibile";
            return out;
        }
        lati[i] = *p;
    }
    // Layout: the sheets top to bottom, STACCO_FOGLI apart.
    int larghezza = 0;
    // Starting one gap below zero puts the first sheet at 0 and leaves no gap after the last. With
    // heights 100 and 200 and a gap G, the sheets begin at 0 and 100 + G and the total is 300 + G.
    long long altezza = -STACCO_FOGLI;
    std::vector<int> y_foglio(n);
    for (std::size_t i = 0; i < n; ++i) {
        larghezza = std::max(larghezza, lati[i].first);
        y_foglio[i] = static_cast<int>(altezza + STACCO_FOGLI);
        altezza += lati[i].second + STACCO_FOGLI;
    }
    out.immagine = Immagine(larghezza, static_cast<int>(std::max(altezza, 0LL)), 3, 0);
    if (n > 1) {
        out.fogli = Json::array();
        // One full row in the gap colour, three bytes a pixel, copied whole or in part wherever it
        // is needed.
        std::vector<uint8_t> stacco(out.immagine.passo());
        for (std::size_t p = 0; p < stacco.size(); p += 3)
            std::copy(COLORE_STACCO.begin(), COLORE_STACCO.end(), stacco.begin() + static_cast<std::ptrdiff_t>(p));
        // Only what no sheet covers is painted: the gap rows and right of a narrower sheet.
        for (std::size_t i = 0; i < n; ++i) {
            int const y = y_foglio[i], h = lati[i].second;
            if (i > 0)
                for (int r = y - STACCO_FOGLI; r < y; ++r)
                    std::memcpy(out.immagine.riga(r), stacco.data(), stacco.size());
            // Bytes of each row that the sheet itself will fill; the rest of the row is gap
            // colour. The widest sheet leaves nothing to paint.
            std::size_t const coperto = static_cast<std::size_t>(lati[i].first) * 3;
            if (coperto < stacco.size())
                for (int r = y; r < y + h; ++r)
                    std::memcpy(out.immagine.riga(r) + coperto, stacco.data(), stacco.size() - coperto);
            out.fogli.push_back({ { "y", y }, { "w", lati[i].first }, { "h", h } });
        }
    }

    int const fili = std::min(MAX_FILI_PDF, std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
    // One slot for each page. The words and the time of a page are written by a single task and
    // need no lock, whereas several bands of one page may fail together, so `errori` is guarded by
    // the mutex.
    std::vector<std::vector<pdf::Parola>> parole(n);
    std::vector<std::string> errori(n);
    std::vector<double> secondi_prima(n, 0);
    std::mutex blocco_errori;
    // Runs the tasks on up to `fili` threads, each with its own document.
    auto esegui = [&](std::vector<Compito> const& compiti) {
        std::atomic<std::size_t> prossimo { 0 };
        auto lavora = [&] {
            // Opened once for each thread and round. If that fails, every task this thread takes
            // records the error against its page.
            auto proprio = pdf::Documento::apri(dati);
            for (std::size_t c; (c = prossimo++) < compiti.size();) {
                auto const& k = compiti[c];
                auto const inizio = std::chrono::steady_clock::now();
                std::string errore;
                if (!proprio) {
                    errore = proprio.errore().messaggio;
                } else if (k.righe == 0) {
                    parole[k.pagina] = proprio->parole(indici[k.pagina]);
                } else if (auto fatto = proprio->disegna_righe(
                               indici[k.pagina], scala, k.y, k.righe, out.immagine, y_foglio[k.pagina] + k.y);
                           !fatto) {
                    errore = fatto.errore().messaggio;
                }
                // Times the first band alone: text tasks have no rows and later bands do not start
                // at 0.
                if (k.righe > 0 && k.y == 0)
                    secondi_prima[k.pagina]
                        = std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
                if (!errore.empty()) {
                    std::lock_guard g(blocco_errori);
                    // The first error recorded for a page is kept; later ones from its other bands
                    // are dropped.
                    if (errori[k.pagina].empty())
                        errori[k.pagina] = std::move(errore);
                }
            }
        };
        // The threads are joined when this vector goes out of scope, so esegui returns after all
        // its tasks are done. The planning of the second round relies on that to read times and
        // errors without a lock.
        std::vector<std::jthread> gruppo;
        for (int i = 1; i < std::min<int>(fili, static_cast<int>(compiti.size())); ++i)
            gruppo.emplace_back(lavora);
        lavora();
    };

    // First every page's first band (and text layer), timed; then the rest
    // of each page: in bands where the first band cost what rasterising its
    // pixels costs, in one piece where it cost far more, as on a page whose
    // content is a large image (a scan), decoded and scaled whole for every
    // band it is drawn into.
    std::vector<int> bande(n);
    std::vector<Compito> prime, resto;
    for (std::size_t i = 0; i < n; ++i) {
        int const h = lati[i].second;
        // The bands wanted are shared among the pages, rounded up: with 8 threads and 2 pages (24
        // + 1) / 2 gives 12 each, with 30 pages (24 + 29) / 30 gives 1. Short pages get fewer,
        // down to one.
        bande[i] = std::clamp((BANDE_PER_FILO * fili + static_cast<int>(n) - 1) / static_cast<int>(n), 1,
            std::max(1, h / MIN_RIGHE_BANDA));
        // Rounded down; the rows lost to rounding go to the second round, which covers everything
        // from here to the bottom.
        prime.push_back({ i, 0, h / bande[i] });
        if (con_testo)
            prime.push_back({ i, 0, 0 });
    }
    esegui(prime);
    for (std::size_t i = 0; i < n; ++i) {
        // With text each page has put two tasks in `prime`, its first band at the even position.
        // This must follow the order in which the loop above adds them.
        int const h = lati[i].second, y = prime[con_testo ? 2 * i : i].righe;
        // A page cut into one band is already complete here. So below `bande[i]` is at least 2 and
        // `pezzi` at least 1, which keeps the divisions defined.
        if (!errori[i].empty() || y >= h)
            continue;
        double const pixel = static_cast<double>(y) * lati[i].first;
        // For a first band of 250 rows by 2000 pixels the limit is 500000 × 150e-9 = 0.075
        // seconds; a slower one sends the rest of the page as one piece.
        int const pezzi = secondi_prima[i] > MAX_SECONDI_PER_PIXEL * pixel ? 1 : bande[i] - 1;
        for (int b = 0; b < pezzi; ++b) {
            // Each band begins where the previous one ends and the last ends at `h`, so no row is
            // missed or drawn twice. With h 1000, y 333 and two pieces the bands are 333 to 666
            // and 666 to 1000. The product is taken in long long to avoid overflow.
            int const y0 = y + static_cast<int>(static_cast<long long>(h - y) * b / pezzi);
            int const y1 = y + static_cast<int>(static_cast<long long>(h - y) * (b + 1) / pezzi);
            resto.push_back({ i, y0, y1 - y0 });
        }
    }
    esegui(resto);
    for (std::size_t i = 0; i < n; ++i)
        if (!errori[i].empty()) {
            // Chosen by page order and not by time, so when several pages fail the first of them
            // is reported however the threads were scheduled.
            out.errore = std::move(errori[i]);
            return out;
        }
    // Added in sheet order, each with the scale its page was drawn at.
    if (con_testo)
        for (std::size_t i = 0; i < n; ++i)
            out.testo.push_back({ std::move(parole[i]), scala });
    return out;
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int arrotonda_pari(double v)
{
    return static_cast<int>(std::nearbyint(v)); // the default rounding mode: halves to even
}

// The answer that asks for a choice of sheets instead of opening a job. `n_fogli` counts all the
// pages of the PDF, while `fogli` may list fewer.
http::Risposta risposta_scelta(std::string const& nome, int n_pagine, Json fogli)
{
    Json r = Json::object();
    r["scegli_fogli"] = true;
    r["nome"] = nome;
    r["n_fogli"] = n_pagine;
    r["max_fogli"] = MAX_FOGLI;
    r["fogli"] = std::move(fogli);
    return http::json(r);
}

Json miniatura(int n, Immagine const& img, bool orizzontale)
{
    return Json { { "n", n }, { "miniatura", comune::base64(immagine::codifica_jpeg(img, QUALITA_MINIATURA)) },
        { "orizzontale", orizzontale } };
}

// A PDF of one page is opened at once and `pagine` is ignored. With several pages and no choice
// the answer is the set of thumbnails and no job is stored; with a choice, the sheets are
// measured, drawn as one image and saved together with their words.
http::Risposta apri_pdf(
    std::string_view dati, std::string const& nome, Json const& pagine, std::optional<std::string> const& creato_da)
{
    auto doc = pdf::Documento::apri(dati);
    if (!doc)
        return http::errore(400, std::string(PREFISSO_PDF) + doc.errore().messaggio);
    int const n = doc->pagine();
    if (n <= 0)
        return http::errore(400, "il PDF non contiene pagine");
    std::vector<int> scelte { 1 };
    if (n > 1) {
        auto p = pagine_scelte(pagine, n);
        if (!p)
            return http::errore(p.errore());
        // The result carries an error or an optional; an empty optional means the caller has not
        // chosen yet, which is not an error.
        if (!*p)
            return miniature_pdf(dati, *doc, nome);
        scelte = **p;
    }
    // Must come before rendering: it refuses a selection that is too large before memory for its
    // pixels is allocated.
    auto scale = verifica_dimensioni(*doc, scelte);
    if (!scale)
        return http::errore(scale.errore());
    std::vector<int> indici;
    // Users count pages from 1, the PDF functions from 0.
    for (int s : scelte)
        indici.push_back(s - 1);
    auto rese = disegna_impilate(dati, *doc, indici, DPI / 72.0, true);
    if (!rese.errore.empty())
        return http::errore(400, std::string(PREFISSO_PDF) + rese.errore);
    return salva_lavoro(
        std::move(rese.immagine), std::move(rese.fogli), nome, scelte, creato_da, std::move(rese.testo), dati.size());
}

} // namespace interno

namespace {

// Lowers the name alone, so the extensions in the list must be in lower case already.
template <std::size_t N> bool finisce_con_una(std::string_view nome, std::array<std::string_view, N> const& estensioni)
{
    std::string const m = minuscolo(nome);
    return std::any_of(
        estensioni.begin(), estensioni.end(), [&](std::string_view e) { return std::string_view(m).ends_with(e); });
}

} // namespace

bool e_immagine(std::string_view nome)
{
    return finisce_con_una(nome, ESTENSIONI_IMMAGINE);
}

bool e_disegno(std::string_view nome)
{
    return finisce_con_una(nome, ESTENSIONI_DISEGNO);
}

// Has three outcomes: no choice (null or empty text), an error, or the chosen pages from 1. The
// list may be a JSON array or a text containing one. An empty array is an error and not the same
// as no choice.
comune::Risultato<std::optional<std::vector<int>>> pagine_scelte(Json const& valore, int n_pagine)
{
    if (valore.is_null() || (valore.is_string() && valore.get_ref<std::string const&>().empty()))
        return std::optional<std::vector<int>>();
    Json elenco = valore;
    if (valore.is_string()) {
        elenco = Json::parse(valore.get_ref<std::string const&>(), nullptr, false);
        if (elenco.is_discarded())
            return errore_400(std::string(ERRORE_ELENCO));
    }
    if (!elenco.is_array())
        return errore_400(std::string(ERRORE_ELENCO));
    // The set sorts and removes duplicates: [3, "1", 3] becomes 1 and 3. Sheets are therefore
    // stacked in page order, not in the order requested.
    std::set<long long> numeri;
    for (auto const& v : elenco) {
        auto n = numero_pagina(v);
        if (!n)
            return errore_400(std::string(ERRORE_ELENCO));
        numeri.insert(*n);
    }
    if (numeri.empty())
        return errore_400("scegli almeno un foglio");
    // The set is ordered, so checking its first and last elements covers all of them.
    if (*numeri.begin() < 1 || *numeri.rbegin() > n_pagine)
        return errore_400("il PDF ha " + std::to_string(n_pagine) + " fogli");
    if (numeri.size() > static_cast<std::size_t>(MAX_FOGLI))
        return errore_400(
            "si possono aprire al massimo " + std::to_string(MAX_FOGLI) + " fogli insieme: aprili in più lavori");
    // Narrowing to int loses nothing, since the range check has limited the values to 1 up to
    // `n_pagine`.
    return std::optional(std::vector<int>(numeri.begin(), numeri.end()));
}

// Stacks sheets that are already decoded, with the same layout disegna_impilate uses for PDF
// pages; the two must stay alike, because both fill `fogli` with the same `y`, `w` and `h`. The
// images are taken by value so that each can be released while the stack is built.
Unione unisci_fogli(std::vector<Immagine> immagini)
{
    int larghezza = 0;
    long long altezza = -STACCO_FOGLI;
    for (auto const& i : immagini) {
        larghezza = std::max(larghezza, i.larghezza);
        altezza += i.altezza + STACCO_FOGLI;
    }
    Unione u { Immagine(larghezza, static_cast<int>(std::max(altezza, 0LL)), 3, 0), Json::array() };
    std::vector<uint8_t> stacco(u.immagine.passo());
    for (std::size_t p = 0; p < stacco.size(); p += 3)
        std::copy(COLORE_STACCO.begin(), COLORE_STACCO.end(), stacco.begin() + static_cast<std::ptrdiff_t>(p));
    // Only what no sheet covers is painted: the gap rows and right of a narrower sheet.
    int y = 0;
    for (auto& foglio : immagini) {
        // True from the second sheet on, so there is no gap above the first.
        if (y > 0)
            for (int r = y - STACCO_FOGLI; r < y; ++r)
                std::memcpy(u.immagine.riga(r), stacco.data(), stacco.size());
        immagine::incolla(u.immagine, foglio, 0, y);
        std::size_t const coperto = foglio.passo();
        for (int r = y; r < y + foglio.altezza; ++r)
            std::memcpy(u.immagine.riga(r) + coperto, stacco.data(), stacco.size() - coperto);
        u.fogli.push_back({ { "y", y }, { "w", foglio.larghezza }, { "h", foglio.altezza } });
        y += foglio.altezza + STACCO_FOGLI;
        // Swapping with a temporary gives the memory back at once, whereas clearing the vector
        // would keep its capacity.
        Immagine().pixel.swap(foglio.pixel); // each sheet is freed as soon as it is pasted
    }
    return u;
}

http::Risposta crea_lavoro(std::vector<Immagine> immagini, std::string const& nome, std::vector<int> const& scelte,
    std::optional<std::string> creato_da, std::optional<std::uintmax_t> byte_file)
{
    return interno::crea_lavoro(std::move(immagini), nome, scelte, std::move(creato_da), {}, byte_file);
}

namespace interno {

// A single image is stored as it is with null `fogli`, which tells salva_lavoro that there is no
// stack; several are joined first.
http::Risposta crea_lavoro(std::vector<Immagine> immagini, std::string const& nome, std::vector<int> const& scelte,
    std::optional<std::string> creato_da, std::vector<ParoleFoglio> testo, std::optional<std::uintmax_t> byte_file)
{
    if (immagini.size() == 1)
        return salva_lavoro(
            std::move(immagini.front()), nullptr, nome, scelte, std::move(creato_da), std::move(testo), byte_file);
    auto u = unisci_fogli(std::move(immagini));
    return salva_lavoro(
        std::move(u.immagine), std::move(u.fogli), nome, scelte, std::move(creato_da), std::move(testo), byte_file);
}

// Writes the image, then the words, and the job record last, so a recorded job already has its
// files. A failure at any of these steps removes what was written for the new id and answers the
// error.
http::Risposta salva_lavoro(Immagine img, Json fogli, std::string const& nome, std::vector<int> const& scelte,
    std::optional<std::string> creato_da, std::vector<ParoleFoglio> testo, std::optional<std::uintmax_t> byte_file)
{
    std::string const png = immagine::codifica_png(img);
    int const larghezza = img.larghezza, altezza = img.altezza;
    Json const parole = parole_su_immagine(testo, fogli, larghezza, altezza);
    std::string const id = comune::uuid4_hex();
    // A job that could not be recorded leaves no image or text behind.
    auto senza_lavoro = [&id](comune::Errore const& e) {
        // The error code is ignored on purpose: when an early step fails, the later file does not
        // exist yet, and the original error is the one to report.
        std::error_code ec;
        std::filesystem::remove(lavori::percorso_immagine(id), ec);
        std::filesystem::remove(percorso_testo(id), ec);
        return http::errore(e);
    };
    if (auto scritta = scrivi_immagine(id, png); !scritta)
        return senza_lavoro(scritta.errore());
    // A drawing without words gets no text file at all.
    if (!parole.empty())
        if (auto scritto = scrivi_testo(id, parole); !scritto)
            return senza_lavoro(scritto.errore());
    Json campi = Json::object();
    // The page numbers are recorded for stacked sheets only; a single sheet leaves `fogli` null
    // and the field absent.
    if (!fogli.is_null())
        campi["pagine_pdf"] = scelte;
    if (byte_file)
        campi["byte_disegno"] = *byte_file;
    auto l = lavori::nuovo_lavoro(nome, larghezza, altezza, Json::array(), id, fogli, std::move(creato_da), campi);
    if (!l)
        return senza_lavoro(l.errore());
    // The job is kept warm with what the upload has in hand.
    memoria::riempi(id, png, std::move(img));
    return http::json_testo(lavori::dati_lavoro_testo(*l, png));
}

} // namespace interno

// Goes by the extension alone, and every name that is not an image is treated as a PDF. Callers
// should check e_disegno first, as api_upload does.
http::Risposta apri_disegno(
    std::string_view dati, std::string const& nome, Json const& pagine, std::optional<std::string> creato_da)
{
    if (e_immagine(nome))
        return interno::apri_immagine(dati, nome, pagine, creato_da);
    return interno::apri_pdf(dati, nome, pagine, creato_da);
}

// The form field is called "pdf" for images too. When a PDF has several pages and "pagine" is
// missing, the answer is the choice of sheets and nothing is stored, so the file has to be sent
// again with the chosen pages.
http::Risposta api_upload(http::Richiesta const& r)
{
    auto file = r.file("pdf");
    if (!file || file->nome.empty())
        return http::errore(400, "nessun file ricevuto");
    if (!e_disegno(file->nome))
        return http::errore(400, "formato non supportato: si aprono PDF, PNG, JPG e TIFF");
    auto campo = r.campo("pagine");
    // The field is passed on as a JSON string, not parsed here; pagine_scelte reads the list
    // inside it and reports a malformed one.
    Json const pagine = campo ? Json(*campo) : Json(nullptr);
    return apri_disegno(file->contenuto, file->nome, pagine, accesso::nome_utente(r));
}

} // namespace disegni
