// Readings from the text layer of a vector drawing: the text alone turned
// into dimension records (no model, no network), and the cross-check of a
// model's reading against the text printed near each dimension.
#include <algorithm>
#include <cmath>
#include <set>

#include "norme/norme.h"
#include "server/catalogo/catalogo.h"
#include "server/disegni/disegni.h"
#include "server/immagine/immagine.h"
#include "server/lavori/lavori.h"
#include "server/lettura/interno.h"
#include "server/memoria/memoria.h"
#include "server/palloni/palloni.h"
#include "server/tolleranze/tolleranze.h"

namespace lettura {

namespace {

using interno::centro;
using interno::numero;
using interno::parole_da_json;
using interno::quota_della_riga;
using interno::QuotaDiTesto;
using interno::Riga;
using interno::righe_di;

// A line of one or two characters in the outer band of its sheet is a zone
// label of the frame (1..8, A..F), not a dimension.
constexpr double BORDO_FOGLIO = 0.05;

// Sheets are stacked top to bottom in one image: each entry of fogli gives its y offset and size,
// and x starts at 0 throughout. r.foglio counts from 1, so sheet 2 with y 1000 and h 800 spans
// 1000 to 1800. A missing list or a number out of range falls back to the whole image, and a
// missing width or height takes that of the image.
Rettangolo foglio_della_riga(Riga const& r, Json const& fogli, double larghezza, double altezza)
{
    if (fogli.is_array() && r.foglio >= 1 && static_cast<std::size_t>(r.foglio) <= fogli.size()) {
        auto const& f = fogli[static_cast<std::size_t>(r.foglio - 1)];
        double const y = f.value("y", 0.0);
        return { 0, y, f.value("w", larghezza), y + f.value("h", altezza) };
    }
    return { 0, 0, larghezza, altezza };
}

// size() counts bytes, not characters, so a text such as "Ø8" is three bytes in UTF-8 and is never
// taken for a label.
bool etichetta_di_zona(Riga const& r, Rettangolo const& f)
{
    if (r.testo.size() > 2)
        return false;
    // The band is a twentieth of the sheet's own size on each side. On a sheet 1000 wide it is 50:
    // a "4" centred at x = 30 is a label, while the same "4" at x = 500 and away from the top and
    // bottom edges is kept as a possible dimension.
    double const mx = BORDO_FOGLIO * (f.x1 - f.x0), my = BORDO_FOGLIO * (f.y1 - f.y0);
    double const cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    return cx < f.x0 + mx || cx > f.x1 - mx || cy < f.y0 + my || cy > f.y1 - my;
}

bool tipo_scelto(std::string const& tipo, std::vector<std::string> const& tipi)
{
    return std::find(tipi.begin(), tipi.end(), tipo) != tipi.end();
}

// Reading order: by sheet, then top to bottom in bands of a line's height,
// then left to right.
void in_ordine_di_lettura(Json& quote)
{
    // The sort key is y_rel alone, which each record must already hold as a number. Being stable,
    // the sort leaves records with the same y_rel in the order they were added, so the extra
    // dimensions of a line stay behind its main one.
    std::stable_sort(quote.begin(), quote.end(),
        [](Json const& a, Json const& b) { return a["y_rel"].get<double>() < b["y_rel"].get<double>(); });
}

// Whether a line lies in the title block of its sheet.
bool fuori_dal_disegno(Riga const& r, std::vector<RegioniFoglio> const& regioni)
{
    // The centre of the line decides, so a line that only overlaps the edge of the title block is
    // still read. With a single region the sheet number is not compared, and a sheet without a
    // title block excludes nothing.
    double const cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    for (auto const& f : regioni)
        if (f.foglio == r.foglio || regioni.size() == 1)
            if (f.cartiglio && f.cartiglio->contiene(cx, cy))
                return true;
    return false;
}

// The marks the notes of the drawing declare for reference dimensions ("*
// Reference dimensions", "** Quote di riferimento"): how many stars each
// has. Values so marked are not inspected; other marks only point to a note.
std::vector<int> stelle_di_riferimento(std::vector<Riga> const& righe)
{
    static constexpr std::string_view PAROLE[] = { "refer", "riferim", "rif.", "auxiliar", "ausiliari", "hilfsma",
        "référence", "referència", "referencia", "theoretical", "teoric" };
    std::vector<int> out;
    for (auto const& r : righe) {
        // A run of stars standing as a word, then the note's words ("1. * Reference dimensions.").
        auto const p = r.testo.find('*');
        // Only the first star of the line is examined, and it must open the line or follow a
        // space, so a star glued to a word, as in "20*", declares nothing.
        if (p == std::string::npos || (p > 0 && r.testo[p - 1] != ' '))
            continue;
        std::size_t k = p;
        while (k < r.testo.size() && r.testo[k] == '*')
            ++k;
        // A space must follow the run: "** Quote di riferimento" gives k - p = 2, while a bare
        // "**" or "**20" is a use of the mark rather than its declaration.
        if (k == r.testo.size() || r.testo[k] != ' ')
            continue;
        // Lowering works byte by byte, enough for the ASCII letters; the words in PAROLE are
        // written in lower case to match.
        std::string resto = r.testo.substr(k);
        for (auto& c : resto)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto parola : PAROLE)
            if (resto.find(parola) != std::string::npos) {
                // One entry per declaring line: the break keeps a note that matches several words
                // from being added more than once.
                out.push_back(static_cast<int>(k - p));
                break;
            }
    }
    return out;
}

bool di_riferimento(Json const& quota, std::vector<int> const& riferimento)
{
    auto const note = quota.value("note", std::string());
    for (int stelle : riferimento) {
        std::string const segno(static_cast<std::size_t>(stelle), '*');
        auto const p = note.find(segno);
        // The run must have exactly the declared length, so the characters on both sides of it may
        // not be stars. With one star declared, a note "*" matches and "**" does not; the two
        // lengths can therefore mean different things on the same drawing.
        bool const esatto = p != std::string::npos && (p + segno.size() == note.size() || note[p + segno.size()] != '*')
            && (p == 0 || note[p - 1] != '*');
        if (esatto)
            return true;
    }
    return false;
}

// ---- the cross-check ----

constexpr double MARGINE = 1e-9;

// Two nulls agree, and a null never agrees with a number. For numbers the margin grows with the
// printed value b, to absorb rounding: at 20 it is about 0.00002, so 20.00001 agrees and 20.1 does
// not. The fixed part keeps the margin above zero when b is 0.
bool uguali(Json const& a, Json const& b)
{
    if (a.is_null() || b.is_null())
        return a.is_null() && b.is_null();
    if (!a.is_number() || !b.is_number())
        return false;
    return std::abs(a.get<double>() - b.get<double>()) <= MARGINE + 1e-6 * std::abs(b.get<double>());
}

// What the model read set against what is printed: the value that must
// agree (the nominal, or the maximum for types without one), and the
// written tolerances when both sides have them.
std::optional<std::string> differenza(Json const& modello, Json const& stampato)
{
    // An empty result means agreement. The model's type picks the field to compare, because types
    // without a nominal carry their maximum in tol_sup, as the prompt asks of the model.
    bool const senza_valore_nominale = catalogo::senza_nominale(modello.value("tipo", std::string()));
    char const* chiave = senza_valore_nominale ? "tol_sup" : "nominale";
    if (!uguali(modello.value(chiave, Json()), stampato.value(chiave, Json())))
        return std::string("il valore letto non \u00E8 quello scritto sul disegno");
    // Tolerances marked with tol_origine are left out of the comparison with the print. Otherwise,
    // once the text gives a lower tolerance, both limits must agree, and one missing from the
    // model counts as a difference: 20 ±0.2 against a printed 20 ±0.1 is reported. The printed
    // record must hold both tolerance keys, null or not, since they are read without a default.
    bool const calcolata = modello.contains("tol_origine");
    if (!senza_valore_nominale && !calcolata && !stampato["tol_inf"].is_null()
        && (!uguali(modello.value("tol_inf", Json()), stampato["tol_inf"])
            || !uguali(modello.value("tol_sup", Json()), stampato["tol_sup"])))
        return std::string("la tolleranza letta non \u00E8 quella scritta sul disegno");
    return std::nullopt;
}

struct Candidata {
    std::size_t riga;
    double distanza;
};

} // namespace

LetturaDaTesto leggi_da_testo(
    Json const& parole, Json const& fogli, double larghezza, double altezza, std::vector<std::string> const& tipi)
{
    // The empty function stands for having no ink mask to consult.
    return leggi_da_testo(parole, fogli, larghezza, altezza, tipi, {});
}

LetturaDaTesto leggi_da_testo(Json const& parole, Json const& fogli, double larghezza, double altezza,
    std::vector<std::string> const& tipi, std::function<bool(int x, int y)> const& inchiostro)
{
    LetturaDaTesto out;
    auto const elenco = parole_da_json(parole, larghezza, altezza);
    auto const righe = righe_di(elenco, inchiostro);
    auto const regioni = regioni_dei_fogli(parole, fogli, larghezza, altezza);
    // The marks are gathered from all lines before the loop, since the note that declares them may
    // come after the dimensions that carry them.
    auto const riferimento = stelle_di_riferimento(righe);
    std::vector<bool> prese(righe.size(), false);
    std::size_t usate = 0;
    for (std::size_t i = 0; i < righe.size(); ++i) {
        // The first line that names a standard wins and is not tried as a dimension; once one is
        // found, later lines go straight to the checks below.
        if (out.lettura.norma.is_null())
            if (auto codice = norme::riconosci_norma(interno::nome_norma_in_chiaro(righe[i].testo))) {
                out.lettura.norma = std::string(*codice);
                usate += righe[i].parole.size();
                prese[i] = true;
                continue;
            }
        // A line already absorbed by an earlier dimension must not produce a second record.
        if (prese[i] || etichetta_di_zona(righe[i], foglio_della_riga(righe[i], fogli, larghezza, altezza))
            || fuori_dal_disegno(righe[i], regioni))
            continue;
        auto q = quota_della_riga(i, righe);
        // A rejected reading marks nothing as taken, so its lines remain available to later turns
        // of the loop.
        if (!q || !tipo_scelto(q->quota["tipo"].get<std::string>(), tipi) || di_riferimento(q->quota, riferimento))
            continue;
        for (auto k : q->righe) {
            // One dimension may span several lines, and two may share one; a line's words are
            // added only when this loop first takes it.
            if (!prese[k])
                usate += righe[k].parole.size();
            prese[k] = true;
        }
        auto const c = centro(righe[i], larghezza, altezza);
        q->quota.update(c);
        out.lettura.quote.push_back(std::move(q->quota));
        // A line can yield further dimensions; each is filtered by its own type and given the same
        // centre as the main one.
        for (auto& altra : q->altre)
            if (tipo_scelto(altra["tipo"].get<std::string>(), tipi)) {
                altra.update(c);
                out.lettura.quote.push_back(std::move(altra));
            }
    }
    // Sorting waits until the centres are merged in, since it reads y_rel.
    in_ordine_di_lettura(out.lettura.quote);
    tolleranze::prepara_quote_rilevate(out.lettura.quote);
    out.parole_usate = static_cast<int>(usate);
    out.parole_escluse = static_cast<int>(elenco.size() - usate);
    return out;
}

void verifica_con_testo(Json& quote, Json const& parole, double larghezza, double altezza)
{
    interno::VerificaTesto(parole, larghezza, altezza).applica(quote);
}

interno::VerificaTesto::VerificaTesto(Json const& parole, double larghezza, double altezza)
    : vuota_(!parole.is_array() || parole.empty())
    , larghezza_(larghezza)
    , altezza_(altezza)
{
    if (vuota_)
        return;
    // The text is parsed once here, so applica can run on several lists without repeating the
    // work. lette_ runs parallel to righe_: the same index gives a line and its reading, which is
    // empty for lines that hold no dimension.
    righe_ = righe_di(parole_da_json(parole, larghezza, altezza));
    lette_.resize(righe_.size());
    for (std::size_t i = 0; i < righe_.size(); ++i)
        lette_[i] = quota_della_riga(i, righe_);
}

void interno::VerificaTesto::applica(Json& quote) const
{
    if (vuota_)
        return;
    auto const& righe = righe_;
    auto const& lette = lette_;
    double const larghezza = larghezza_, altezza = altezza_;
    for (auto& q : quote) {
        // A record without a numeric position cannot be placed near a text, so it is left as it
        // is, with no "verifica" added.
        auto const x = numero(q.value("x_rel", Json())), y = numero(q.value("y_rel", Json()));
        if (!x || !y)
            continue;
        double const px = *x * larghezza, py = *y * altezza;
        // Lines near the model's point, nearest first: a model's position is
        // often off by a few millimetres, never by a whole view.
        std::vector<Candidata> vicine;
        for (std::size_t i = 0; i < righe.size(); ++i) {
            if (!lette[i])
                continue;
            auto const& r = righe[i];
            // The distance is to the line's box, not its centre: each term is 0 while the point
            // lies within the box on that axis, so a point on the text has distance 0.
            double const dx = std::max({ r.x - px, 0.0, px - (r.x + r.w) });
            double const dy = std::max({ r.y - py, 0.0, py - (r.y + r.h) });
            double const d = std::hypot(dx, dy);
            // The reach grows with the text: at height 8 the floor of 60 holds, at height 20 it
            // becomes 120.
            if (d <= std::max(60.0, 6 * r.altezza))
                vicine.push_back({ i, d });
        }
        std::sort(vicine.begin(), vicine.end(), [](Candidata a, Candidata b) { return a.distanza < b.distanza; });
        Json verifica;
        // Any nearby line that agrees confirms the reading, even when a nearer one differs,
        // because neighbouring dimensions often sit close together. The record then takes the
        // centre of the printed line in place of the model's estimate.
        for (auto const& c : vicine) {
            if (!differenza(q, lette[c.riga]->quota)) {
                verifica = { { "stato", "confermata" }, { "testo", righe[c.riga].testo },
                    { "motivo", "il valore letto \u00E8 scritto sul disegno accanto alla quota" } };
                q.update(centro(righe[c.riga], larghezza, altezza));
                break;
            }
        }
        // No line agreed, so the nearest one is quoted as the contradiction. The loop has just
        // found a difference for each nearby line, which is why the result can be dereferenced
        // here.
        if (verifica.is_null() && !vicine.empty()) {
            auto const& c = vicine.front();
            verifica = { { "stato", "diversa" }, { "testo", righe[c.riga].testo },
                { "motivo",
                    *differenza(q, lette[c.riga]->quota) + ": vi si legge \u00AB" + righe[c.riga].testo + "\u00BB" } };
        }
        if (verifica.is_null())
            verifica = { { "stato", "non trovata" }, { "testo", "" },
                { "motivo", "nessun testo del disegno vicino alla quota riporta un valore" } };
        q["verifica"] = std::move(verifica);
    }
}

http::Risposta api_rileva_testo(http::Richiesta const& richiesta)
{
    auto const id = richiesta.parametro("session_id");
    struct Forma {
        Json fogli;
        double larghezza, altezza;
        bool tabella;
    };
    // Only the fields needed later are copied out, so the slow recognition below works on its own
    // copy rather than on the job's record.
    auto forma = lavori::con_lavoro(id, [](Json const& l) {
        return Forma { l.value("fogli", Json()), l.value("width", 0.0), l.value("height", 0.0),
            interno::tabella_presente(l) };
    });
    if (!forma && forma.errore().stato == 404)
        return http::errore(404, "lavoro non trovato, ricarica il PDF");
    if (!forma)
        return http::errore(forma.errore());
    auto const tipi = interno::tipi_richiesti(richiesta.corpo());
    if (tipi.empty())
        return http::errore(400, "seleziona almeno un tipo di elemento da rilevare");
    auto norma = interno::norma_richiesta(richiesta.corpo());
    if (!norma)
        return http::errore(norma.errore());
    std::string scelta = *norma;
    // The title block's table can be followed only if the job already has one; without it the
    // choice falls back to automatic.
    if (scelta == norme::CARTIGLIO && !forma->tabella)
        scelta = tolleranze::NORMA_AUTO;
    // A scan has no text layer: its words are recognised on the image (once;
    // they are kept like a text layer). The job's kept analysis serves the
    // recognition, the signs drawn as lines and the balloons.
    auto analisi = palloni::analisi_del_lavoro(id);
    if (!analisi)
        return http::errore(analisi.errore());
    auto testo = disegni::testo_con_fonte(id);
    if (testo.parole.empty()) {
        auto img = memoria::immagine(id);
        if (!img)
            return http::errore(img.errore());
        testo = disegni::testo_o_riconosciuto(id, **img, **analisi, forma->fogli);
    }
    if (testo.parole.empty())
        return http::errore(400, "il disegno non ha un testo leggibile (\u00E8 una scansione): leggilo con il modello");

    auto const& maschera = (*analisi)->inchiostro;
    // The mask packs 64 pixels in a word, lowest bit first, with parole_per_riga words in each
    // row: x = 130 is bit 2 of the row's third word. Points outside the image count as blank. The
    // lambda holds a reference into analisi, which must outlive it.
    auto const inchiostro = [&maschera](int x, int y) {
        if (x < 0 || y < 0 || x >= maschera.larghezza || y >= maschera.altezza)
            return false;
        auto const parola
            = maschera
                  .parole[static_cast<std::size_t>(y) * maschera.parole_per_riga + static_cast<std::size_t>(x) / 64];
        return ((parola >> (static_cast<unsigned>(x) % 64)) & 1U) != 0;
    };
    auto letto = leggi_da_testo(testo.parole, forma->fogli, forma->larghezza, forma->altezza, tipi, inchiostro);
    // The limit is checked before anything is saved, so a refusal leaves the job's earlier
    // dimensions in place.
    if (letto.lettura.quote.size() > lavori::MAX_QUOTE)
        return http::errore(lavori::troppe_quote());
    std::optional<Json> quote = palloni::posiziona_palloni(**analisi, letto.lettura.quote, forma->fogli);
    auto salvato = lavori::modifica_lavoro(id, [&](Json& lavoro) {
        // A change that throws must leave the record as it found it.
        Json prima = lavoro;
        try {
            lavoro["quote"] = std::move(*quote);
            lavori::assegna_id(lavoro["quote"]);
            // The standard is settled in the job before applica_norme runs on that same job;
            // swapping the two would apply the previous choice.
            interno::imposta_norma(lavoro, scelta, letto.lettura);
            tolleranze::applica_norme(lavoro);
        } catch (...) {
            lavoro = std::move(prima);
            throw;
        }
        Json r = { { "quote", lavoro["quote"] }, { "aggiornato", lavoro["aggiornato"] } };
        r.update(tolleranze::dati_norma(lavoro));
        return r;
    });
    if (!salvato)
        return http::errore(salvato.errore());
    (*salvato)["parole_usate"] = letto.parole_usate;
    (*salvato)["parole_escluse"] = letto.parole_escluse;
    (*salvato)["fonte"] = testo.fonte;
    return http::json(*salvato);
}

} // namespace lettura
