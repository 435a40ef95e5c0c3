// The recognition of a whole image: per sheet its lettering regions and its
// skew, the regions read by a few recognisers at once (one per thread, each
// region at the angles its shape allows, the best reading kept), and the
// words that hold something kept in region order.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <regex>
#include <system_error>
#include <thread>

#include "server/riconoscimento/interno.h"

namespace riconoscimento {

namespace {

using interno::Componente;
using interno::Regione;

// A reading this sure is not tried the other way up.
constexpr double FIDUCIA_SICURA = 80;
// Words below this confidence are noise (arrowheads, hatching read as
// letters); a number of three signs or more is rarely made of noise, and the
// recogniser is unsure of most numbers on a rough scan.
constexpr double FIDUCIA_MINIMA = 40;
constexpr double FIDUCIA_NUMERO = 15;
// A word of one sign is most often a piece of hatching or a tick: it must
// be read with assurance.
constexpr double FIDUCIA_SEGNO = 80;
// Lettering lower than this (1.6 mm) is no callout: arrowheads, specks.
constexpr double ALTEZZA_MINIMA = 1.6 * palloni::MM;
// How much surer a reading the other way up must be to be taken.
constexpr double MARGINE_CAPOVOLTA = 15;
// and how sure in itself.
constexpr double FIDUCIA_CAPOVOLTA = 60;
// Writing turned this far (degrees) from both axes is read along its own slope.
constexpr double PENDENZA_MINIMA = 15;

// One recognition at a time in the process: the recognisers' memory (tens
// of megabytes each) is bounded by one call's threads.
std::mutex TURNO;

struct Foglio {
    int y0, y1;
    double inclinazione;
    std::vector<Componente> componenti;
    std::vector<Regione> regioni;
};

struct Compito {
    std::size_t foglio, regione;
};

bool ha_alfanumerici(std::string const& s)
{
    return std::any_of(s.begin(), s.end(),
        [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The confidence a word needs: FIDUCIA_SEGNO for a single sign read alone, none for
// a callout's shape read from a line of several glyphs (the recogniser gives no confidence at all to many a
// right reading of a rough scan), FIDUCIA_NUMERO for other numbers of three
// signs or more, FIDUCIA_MINIMA for the rest.
// A callout's shape: an optional sign (diameter, radius, thread), a number
// with at most one separator, an optional count sign, a fit, a degree sign.
bool forma_di_quota(std::string const& testo)
{
    static std::regex const FORMA(
        "^(\u00D8|R|M|\u00B1|[+-])?[0-9]+([.,][0-9]+)?([x*][0-9]+([.,][0-9]+)?)?(\u00B0|[A-Za-z]{1,2}[0-9]{1,2})?$");
    return std::regex_match(testo, FORMA);
}

// Whether a reading holds a word of a callout's shape with a digit.
bool ha_quote(interno::Lettura const& l)
{
    return std::any_of(l.parole.begin(), l.parole.end(), [](ParolaRiconosciuta const& p) {
        return std::any_of(p.testo.begin(), p.testo.end(), [](char c) { return c >= '0' && c <= '9'; })
            && forma_di_quota(p.testo);
    });
}

double fiducia_richiesta(std::string const& testo, std::size_t componenti, std::size_t parole)
{
    int segni = 0, cifre = 0;
    for (unsigned char c : testo) {
        segni += (c & 0xC0) != 0x80;
        cifre += c >= '0' && c <= '9';
    }
    if (segni == 1 && parole == 1)
        return FIDUCIA_SEGNO;
    if (componenti >= 2 && cifre >= 1 && forma_di_quota(testo))
        return 0;
    return cifre > 0 && segni >= 3 ? FIDUCIA_NUMERO : FIDUCIA_MINIMA;
}

// A straight bar along an axis (the dash of a centre line, a short tick):
// it fills its thin box, where a one has a flag, a foot or a slant.
bool barra(interno::Componente const& c)
{
    double const pieno = double(c.pixel) / (double(c.larghezza()) * c.altezza());
    return pieno > 0.8 && std::min(c.larghezza(), c.altezza()) <= 0.3 * std::max(c.larghezza(), c.altezza());
}

// The slope of a line of writing that runs neither along x nor along y (a
// callout on an inclined dimension line): the direction of its characters'
// centres, when it is well away from both axes; nothing otherwise.
std::optional<double> pendenza(Foglio const& f, Regione const& r)
{
    if (r.componenti.size() < 3)
        return std::nullopt;
    double mx = 0, my = 0;
    for (auto i : r.componenti) {
        auto const& k = f.componenti[i];
        mx += (k.x0 + k.x1) / 2.0, my += (k.y0 + k.y1) / 2.0;
    }
    double const n = double(r.componenti.size());
    mx /= n, my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (auto i : r.componenti) {
        auto const& k = f.componenti[i];
        double const dx = (k.x0 + k.x1) / 2.0 - mx, dy = (k.y0 + k.y1) / 2.0 - my;
        sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
    }
    double const angolo = 0.5 * std::atan2(2 * sxy, sxx - syy); // in (-90°, 90°]
    // The spread across the direction must be small beside the length.
    double const lungo = (sxx + syy) / 2 + std::sqrt((sxx - syy) * (sxx - syy) / 4 + sxy * sxy);
    double const largo = (sxx + syy) - lungo;
    double const gradi = std::abs(angolo) * 180 / std::numbers::pi;
    if (gradi < PENDENZA_MINIMA || gradi > 90 - PENDENZA_MINIMA || largo > 0.1 * lungo)
        return std::nullopt;
    return angolo;
}

interno::Lettura migliore(
    interno::Motore& m, Immagine const& img, palloni::Analisi const& a, Foglio const& f, Regione const& r)
{
    if (auto p = pendenza(f, r)) {
        auto una = interno::leggi_regione(m, img, a, f.componenti, r, 0, *p);
        auto altra = interno::leggi_regione(m, img, a, f.componenti, r, 180, *p);
        return altra.fiducia > una.fiducia + MARGINE_CAPOVOLTA ? altra : una;
    }
    int const primo = r.verso == 0 ? 0 : 90;
    int const secondo = r.verso == 0 ? 180 : 270;
    auto una = interno::leggi_regione(m, img, a, f.componenti, r, primo, f.inclinazione);
    // Upside down only a line of writing, never a sign or two: a lone
    // glyph turned over reads as some digit far too easily.
    if ((r.verso == 0 && una.fiducia >= FIDUCIA_SICURA) || r.componenti.size() < 3)
        return una;
    // Drawings are read from the bottom or the right: a callout read that
    // way stays, and the other way up must be clearly better, since digits
    // upside down still look like digits.
    if (ha_quote(una))
        return una;
    auto altra = interno::leggi_regione(m, img, a, f.componenti, r, secondo, f.inclinazione);
    return altra.fiducia > una.fiducia + MARGINE_CAPOVOLTA && altra.fiducia >= FIDUCIA_CAPOVOLTA ? altra : una;
}

std::vector<Foglio> fogli_di(palloni::Analisi const& a, std::vector<std::pair<int, int>> const& fasce)
{
    std::vector<Foglio> out;
    for (auto [y0, y1] : fasce) {
        Foglio f { y0, y1, interno::inclinazione(a, y0, y1), {}, {} };
        for (auto const& c : interno::componenti(a.scritte, y0, y1))
            if (interno::come_carattere(c) && !interno::tratto_diagonale(c, a.scritte))
                f.componenti.push_back(c);
        f.regioni = interno::regioni(f.componenti);
        out.push_back(std::move(f));
    }
    return out;
}

// One worker: a recogniser of its own, then the regions taken one at a
// time, each region's kept words into its own slot. False when the
// recogniser does not load.
bool leggi_compiti(Immagine const& img, palloni::Analisi const& a, std::vector<Foglio> const& fogli,
    std::vector<Compito> const& compiti, std::vector<std::vector<ParolaRiconosciuta>>& risultati,
    std::atomic<std::size_t>& prossimo)
{
    interno::Motore motore;
    if (!motore.pronto())
        return false;
    for (std::size_t k = prossimo++; k < compiti.size(); k = prossimo++) {
        auto const& f = fogli[compiti[k].foglio];
        auto const& r = f.regioni[compiti[k].regione];
        // A lone blob against a line is an arrowhead or a tick far more
        // often than a one-digit callout.
        if (r.componenti.size() == 1
            && (interno::tocca_tratto(f.componenti[r.componenti[0]], a) || barra(f.componenti[r.componenti[0]])))
            continue;
        auto letta = migliore(motore, img, a, f, r);
        for (auto& p : letta.parole)
            if (p.fiducia >= fiducia_richiesta(p.testo, r.componenti.size(), letta.parole.size())
                && ha_alfanumerici(p.testo) && (p.angolo % 180 == 0 ? p.h : p.w) >= ALTEZZA_MINIMA)
                risultati[k].push_back(std::move(p));
    }
    return true;
}

std::vector<ParolaRiconosciuta> leggi_fogli(
    Immagine const& img, palloni::Analisi const& a, std::vector<std::pair<int, int>> const& fasce, int fili)
{
    std::lock_guard turno(TURNO);
    auto const fogli = fogli_di(a, fasce);
    std::vector<Compito> compiti;
    for (std::size_t f = 0; f < fogli.size(); ++f)
        for (std::size_t r = 0; r < fogli[f].regioni.size(); ++r)
            compiti.push_back({ f, r });
    std::vector<std::vector<ParolaRiconosciuta>> risultati(compiti.size());
    std::atomic<std::size_t> prossimo { 0 };
    std::atomic<bool> guasto { false };
    auto lavora = [&] {
        // A failure on a worker thread (memory) must not end the process:
        // the recognition then answers no words at all.
        try {
            if (!leggi_compiti(img, a, fogli, compiti, risultati, prossimo))
                guasto = true;
        } catch (std::exception const&) {
            guasto = true;
        }
    };
    std::vector<std::thread> squadra;
    int const n = std::clamp(fili, 1, int(std::max<std::size_t>(1, compiti.size())));
    for (int i = 0; i < n; ++i) {
        try {
            squadra.emplace_back(lavora);
        } catch (std::system_error const&) {
            break; // the threads already started read every region
        }
    }
    if (squadra.empty())
        lavora();
    for (auto& t : squadra)
        t.join();
    std::vector<ParolaRiconosciuta> out;
    if (guasto)
        return out;
    for (auto& r : risultati)
        for (auto& p : r)
            out.push_back(std::move(p));
    return out;
}

double arrotonda(double v)
{
    return std::round(v * 1e6) / 1e6;
}

} // namespace

bool disponibile()
{
    static bool const si = [] {
        std::lock_guard turno(TURNO);
        return interno::Motore().pronto();
    }();
    return si;
}

std::vector<ParolaRiconosciuta> riconosci(Immagine const& img, palloni::Analisi const& analisi, int fili)
{
    if (img.vuota() || analisi.larghezza != img.larghezza || analisi.altezza != img.altezza)
        return {};
    return leggi_fogli(img, analisi, { { 0, img.altezza } }, fili);
}

Json parole_del_disegno(Immagine const& img, palloni::Analisi const& analisi, Json const& fogli, int fili)
{
    Json out = Json::array();
    if (img.vuota() || analisi.larghezza != img.larghezza || analisi.altezza != img.altezza)
        return out;
    std::vector<std::pair<int, int>> fasce;
    if (fogli.is_array() && !fogli.empty()) {
        for (auto const& f : fogli) {
            int const y = f.value("y", 0), h = f.value("h", 0);
            fasce.push_back({ std::clamp(y, 0, img.altezza), std::clamp(y + h, 0, img.altezza) });
        }
    } else {
        fasce.push_back({ 0, img.altezza });
    }
    double const W = img.larghezza, H = img.altezza;
    for (auto const& p : leggi_fogli(img, analisi, fasce, fili)) {
        int foglio = 1;
        double const cy = p.y + p.h / 2;
        for (std::size_t k = 0; k < fasce.size(); ++k)
            if (cy >= fasce[k].first && cy < fasce[k].second)
                foglio = int(k) + 1;
        out.push_back({
            { "testo", p.testo },
            { "x_rel", arrotonda(p.x / W) },
            { "y_rel", arrotonda(p.y / H) },
            { "w_rel", arrotonda(p.w / W) },
            { "h_rel", arrotonda(p.h / H) },
            { "angolo", p.angolo },
            { "foglio", foglio },
        });
    }
    return out;
}

} // namespace riconoscimento
