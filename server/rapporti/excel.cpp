// The xlsx workbook of a job. Columns, formats and widths are tables; the
// writer (libxlsxwriter) can only write to a file, so the workbook goes to a
// private temporary folder that is removed in every case.

#include <algorithm>
#include <array>
#include <cmath>

#include <xlsxwriter.h>

#include "comune/testo.h"
#include "piattaforma/piattaforma.h"
#include "server/avvio/avvio.h"
#include "server/clienti/clienti.h"
#include "server/lavori/lavori.h"
#include "server/misure/misure.h"
#include "server/rapporti/formato.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/rapporti.h"
#include "server/tolleranze/tolleranze.h"

namespace rapporti {

namespace {

using interno::testo_di;

constexpr char const* FONT = "Arial";
constexpr char const* TIPO_XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr char const* SEPARATORE_NOTE = " \u00b7 ";

// The columns before the measurements, with their widths.
struct Colonna {
    char const* intestazione;
    double larghezza;
};
// The order is fixed by other code: riga_quota writes these columns by number, and the formulas of
// cella_esito name the nominal, upper and lower tolerance as B, C and D. Moving a column means
// changing both.
constexpr Colonna COLONNE_INIZIALI[] = {
    { "#", 5 },
    { "Nominale", 12 },
    { "Toll.+", 9 },
    { "Toll.-", 9 },
    { "Intervallo (min / max)", 20 },
    { "Tipo", 14 },
    { "Unità", 8 },
};
// Follows the length of the table above, so the measurement columns shift by themselves when a
// column is added.
constexpr lxw_col_t PRIMA_MISURA = std::size(COLONNE_INIZIALI); // column H
constexpr lxw_col_t COLONNA_TIPO = 5;
constexpr double LARGHEZZA_VALORE_UNICO = 16;
constexpr double LARGHEZZA_PEZZO = 10;
constexpr double LARGHEZZA_ESITO = 16;
constexpr double LARGHEZZA_NOTE = 40;

// Every format of the sheet, as a table of what each one sets.
enum Stile {
    AZIENDA,
    TITOLO,
    DETTAGLIO,
    INTESTAZIONE,
    CELLA,            // centred, bordered
    CELLA_A_SINISTRA, // Tipo and Note: default alignment
    MISURA,
    MISURA_NOK,
    // Not a style but their count, which sizes both STILI and Formati.
    N_STILI,
};
using interno::DefinizioneStile;
using interno::NIENTE;
// Rows must stay in the order of Stile, since a format is looked up by its enum value. A row too
// many does not compile, but a missing or swapped one does and shifts the formats.
constexpr DefinizioneStile STILI[N_STILI] = {
    { 11, true, NIENTE, NIENTE, false, false, false },   // AZIENDA
    { 13, true, NIENTE, NIENTE, false, false, false },   // TITOLO
    { 10, false, NIENTE, NIENTE, false, false, false },  // DETTAGLIO
    { 11, true, 0xFFFFFF, 0x1F4E78, false, true, true }, // INTESTAZIONE
    { 10, false, NIENTE, NIENTE, true, true, false },    // CELLA
    { 10, false, NIENTE, NIENTE, true, false, false },   // CELLA_A_SINISTRA
    { 10, false, NIENTE, 0xFFF2CC, true, true, false },  // MISURA
    { 10, true, 0xC6362F, 0xFFF2CC, true, true, false }, // MISURA_NOK
};
constexpr lxw_color_t COLORE_BORDO = 0xB7B7B7;

using Formati = std::array<lxw_format*, N_STILI>;

// The sheet being written: the writer's handles, the piece count and the
// next row (from 0).
struct Foglio {
    // Owned by the workbook, like the formats below; workbook_close frees them.
    lxw_worksheet* ws = nullptr;
    Formati formati {};
    // At least 1, ensured by scrivi_excel: with 0 the measurement range in the formulas would end
    // before it starts.
    int n_pezzi = 1;
    // Each function that writes a row moves this on, so it is left at the next free row.
    lxw_row_t riga = 0;

    // The outcome follows the last piece and the notes come right after it: with 3 pieces, 7 + 3 =
    // 10 is column K and the notes are in L.
    lxw_col_t colonna_esito() const { return PRIMA_MISURA + lxw_col_t(n_pezzi); }
    lxw_col_t ultima_colonna() const { return colonna_esito() + 1; }
};

// Merges the row across the full table width, which depends on the piece count, so n_pezzi must be
// set before the heading is written.
void riga_di_testata(Foglio& f, std::string const& testo, Stile stile)
{
    worksheet_merge_range(f.ws, f.riga, 0, f.riga, f.ultima_colonna(), testo.c_str(), f.formati[stile]);
    ++f.riga;
}

// Writes the title block and leaves f.riga on the row for the column headings. Its height varies:
// with a company name it is 1 + 1 + 7 rows and a blank one, so the headings land on sheet row 11;
// without the name, on row 10. Callers must read f.riga instead of assuming a fixed row.
void testata(Foglio& f, std::string const& nome_disegno, Json const& meta, std::size_t n_quote)
{
    std::string const azienda = testo_di(avvio::dati_azienda(), "nome");
    if (!azienda.empty())
        riga_di_testata(f, azienda, AZIENDA);
    riga_di_testata(f, "Report \u2014 " + nome_disegno, TITOLO);
    // The default applies when the key is absent; a version that was sent is used as it is, even
    // if empty.
    std::string const versione = meta.contains("versione") ? testo_di(meta, "versione") : "v1.0";
    std::pair<char const*, std::string> const dettagli[] = {
        { "Cliente", testo_di(meta, "cliente") },
        { "Commessa", testo_di(meta, "commessa") },
        { "Codice", testo_di(meta, "codice") },
        { "Versione", versione },
        { "Data", piattaforma::data_ora_locale() },
        { "N° Quote", std::to_string(n_quote) },
        { "N° Pezzi", std::to_string(f.n_pezzi) },
    };
    for (auto const& [etichetta, valore] : dettagli)
        riga_di_testata(f, std::string(etichetta) + ": " + valore, DETTAGLIO);
    ++f.riga;
}

// A single running column index passes through the fixed columns, the pieces, the outcome and the
// notes. It has to arrive at the same places as colonna_esito and ultima_colonna, which riga_quota
// uses for the cells below.
void intestazioni(Foglio& f)
{
    lxw_col_t c = 0;
    for (auto const& col : COLONNE_INIZIALI) {
        worksheet_set_column(f.ws, c, c, col.larghezza, nullptr);
        worksheet_write_string(f.ws, f.riga, c++, col.intestazione, f.formati[INTESTAZIONE]);
    }
    for (int p = 1; p <= f.n_pezzi; ++p, ++c) {
        std::string const testo = f.n_pezzi == 1 ? "Valore Rilevato" : "Pz " + std::to_string(p);
        worksheet_set_column(f.ws, c, c, f.n_pezzi == 1 ? LARGHEZZA_VALORE_UNICO : LARGHEZZA_PEZZO, nullptr);
        worksheet_write_string(f.ws, f.riga, c, testo.c_str(), f.formati[INTESTAZIONE]);
    }
    worksheet_set_column(f.ws, c, c, LARGHEZZA_ESITO, nullptr);
    worksheet_write_string(f.ws, f.riga, c++, "Esito", f.formati[INTESTAZIONE]);
    worksheet_set_column(f.ws, c, c, LARGHEZZA_NOTE, nullptr);
    worksheet_write_string(f.ws, f.riga, c, "Note", f.formati[INTESTAZIONE]);
    ++f.riga;
}

// The A1 name of a cell (row and column from 0).
std::string cella(lxw_row_t riga, lxw_col_t colonna)
{
    std::string lettere;
    // Column letters have no zero digit, hence the n - 1 at each step. Column 27 gives n = 28: 27
    // % 26 = 1 is B, then n = 27 / 26 = 1 gives A in front, so AB.
    for (unsigned n = colonna + 1; n > 0; n = (n - 1) / 26)
        lettere.insert(lettere.begin(), char('A' + (n - 1) % 26));
    return lettere + std::to_string(riga + 1);
}

// A missing number becomes a formatted blank, not a 0: the cell keeps its border and fill, and
// COUNT, MIN and MAX in the outcome formula pass over it.
void numero_o_vuoto(Foglio& f, lxw_col_t c, std::optional<double> v, Stile stile)
{
    if (v)
        worksheet_write_number(f.ws, f.riga, c, *v, f.formati[stile]);
    else
        worksheet_write_blank(f.ws, f.riga, c, f.formati[stile]);
}

void testo_o_vuoto(Foglio& f, lxw_col_t c, std::string const& testo, Stile stile)
{
    if (testo.empty())
        worksheet_write_blank(f.ws, f.riga, c, f.formati[stile]);
    else
        worksheet_write_string(f.ws, f.riga, c, testo.c_str(), f.formati[stile]);
}

// One piece judged by hand is enough to give up the formula for the whole row, because a formula
// over the measured numbers cannot see that judgement.
bool ha_esito_manuale(Json const& q, int n_pezzi)
{
    for (int p = 1; p <= n_pezzi; ++p) {
        Json const e = misure::misura(q, p).value("esito_manuale", Json());
        if (e == "OK" || e == "NOK")
            return true;
    }
    return false;
}

// What the outcome formula gives for the values as written: the cached
// result shown by programs that do not recalculate.
std::string risultato_formula(std::vector<double> const& valori, double minimo, double massimo)
{
    // Mirrors the COUNT(...)=0 branch of the formula: nothing measured, no outcome.
    if (valori.empty())
        return "";
    auto const [lo, hi] = std::minmax_element(valori.begin(), valori.end());
    // Both limits are included, as with >= and <= in the formula; the two must change together.
    return *lo >= minimo && *hi <= massimo ? "OK" : "NON CONFORME";
}

// Chooses between fixed text and a live formula. Where the limits can be read from the row's own
// cells, a formula is written, so correcting a measurement in the workbook updates the outcome;
// otherwise the text comes from esito_complessivo or the cell stays blank.
void cella_esito(Foglio& f, Json const& q, bool libera, std::vector<double> const& valori)
{
    lxw_col_t const c = f.colonna_esito();
    lxw_format* const formato = f.formati[CELLA];
    // A free dimension has blank tolerance cells in its row, so a formula would judge it against
    // the bare nominal.
    if (ha_esito_manuale(q, f.n_pezzi) || libera) {
        auto const e = misure::esito_complessivo(q, f.n_pezzi);
        return testo_o_vuoto(f, c, testo_esito(e.esito, e.pezzi_fuori, f.n_pezzi), CELLA);
    }
    // The measured cells of this row: 3 pieces on sheet row 11 give H11:J11. f.riga counts from 0
    // and sheet rows from 1.
    std::string const r = cella(f.riga, PRIMA_MISURA) + ":" + cella(f.riga, PRIMA_MISURA + lxw_col_t(f.n_pezzi) - 1);
    std::string const n = std::to_string(f.riga + 1);
    auto const nominale = comune::numero_json(q, "nominale");
    auto const tinf = comune::numero_json(q, "tol_inf"), tsup = comune::numero_json(q, "tol_sup");
    std::string formula;
    std::string risultato;
    // One tolerance is enough; the missing one counts as 0, both as a blank cell in the sum and
    // through value_or(0). With nominal 10 and just an upper tolerance of 0.1 the limits are 10
    // and 10.1, so values 10.05 and 9.98 give NON CONFORME.
    if (nominale && (tinf || tsup)) {
        formula = "=IF(COUNT(" + r + ")=0,\"\",IF(AND(MIN(" + r + ")>=B" + n + "+D" + n + ",MAX(" + r + ")<=B" + n
            + "+C" + n + "),\"OK\",\"NON CONFORME\"))";
        // Must use the same limits as the formula above, or the cached result would differ from
        // the recalculated one.
        risultato = risultato_formula(valori, *nominale + tinf.value_or(0), *nominale + tsup.value_or(0));
    } else if (!nominale && tsup && misure::senza_nominale(q)) {
        // Without a nominal the upper tolerance is itself the maximum, so the formula compares
        // with C alone and the cached result takes minus infinity as its lower limit.
        formula = "=IF(COUNT(" + r + ")=0,\"\",IF(MAX(" + r + ")<=C" + n + ",\"OK\",\"NON CONFORME\"))";
        risultato = risultato_formula(valori, -HUGE_VAL, *tsup);
    } else {
        return testo_o_vuoto(f, c, "", CELLA);
    }
    worksheet_write_formula_str(f.ws, f.riga, c, formula.c_str(), formato, risultato.c_str());
}

// Joins the sheet number, the origin of the tolerance and the text of nota_report, skipping empty
// parts so that no separator is left hanging: sheet 2 of a free dimension starts with "Foglio 2 ·
// Quota libera".
std::string nota(Json const& q, bool libera, Json const& foglio)
{
    std::vector<std::string> parti;
    if (foglio.is_number_integer())
        parti.push_back("Foglio " + std::to_string(foglio.get<long long>()));
    std::string const origine = testo_di(q, "tol_origine");
    if (libera)
        parti.push_back("Quota libera");
    else if (!origine.empty())
        parti.push_back("Toll. " + origine);
    parti.push_back(nota_report(q));
    std::string out;
    for (auto const& p : parti)
        if (!p.empty())
            out += (out.empty() ? "" : SEPARATORE_NOTE) + p;
    return out;
}

// Writes one dimension on the current row and moves to the next. For a free dimension the
// tolerances and the interval are left blank and the note says why.
void riga_quota(Foglio& f, Json const& q, int numero_quota, Json const& foglio)
{
    bool const libera = tolleranze::quota_libera(q);
    worksheet_write_number(f.ws, f.riga, 0, numero_quota, f.formati[CELLA]);
    numero_o_vuoto(f, 1, comune::numero_json(q, "nominale"), CELLA);
    numero_o_vuoto(f, 2, libera ? std::nullopt : comune::numero_json(q, "tol_sup"), CELLA);
    numero_o_vuoto(f, 3, libera ? std::nullopt : comune::numero_json(q, "tol_inf"), CELLA);
    testo_o_vuoto(f, 4, libera ? std::string() : intervallo_report(q), CELLA);
    testo_o_vuoto(f, COLONNA_TIPO, interno::minuscolo(testo_di(q, "tipo")), CELLA_A_SINISTRA);
    testo_o_vuoto(f, 6, "mm", CELLA);
    // Collects exactly the numbers written in the measurement cells, so that the cached outcome in
    // cella_esito is worked out from what the formula will read.
    std::vector<double> valori;
    for (int p = 1; p <= f.n_pezzi; ++p) {
        Json const m = misure::misura(q, p);
        auto const v = misure::numero_rilevato(m.value("rilevato", Json()));
        if (v)
            valori.push_back(*v);
        // The style follows the judgement of the whole measurement, not just its number, so it is
        // chosen even when the cell ends up blank.
        bool const nok = misure::esito_misura(q, m) == misure::Esito::nok;
        numero_o_vuoto(f, PRIMA_MISURA + lxw_col_t(p - 1), v, nok ? MISURA_NOK : MISURA);
    }
    cella_esito(f, q, libera, valori);
    testo_o_vuoto(f, f.ultima_colonna(), nota(q, libera, foglio), CELLA_A_SINISTRA);
    ++f.riga;
}

// The print set-up: A4 landscape, one page wide, the header row on every
// page, the company and the job in the page header, so that the workbook
// prints as one document.
void impaginazione(Foglio& f, std::string const& nome_disegno, Json const& meta, lxw_row_t riga_intestazioni)
{
    constexpr std::uint8_t CARTA_A4 = 9;
    worksheet_set_landscape(f.ws);
    worksheet_set_paper(f.ws, CARTA_A4);
    // One page across; 0 leaves the number of pages down free, so a long table is not shrunk onto
    // a single sheet.
    worksheet_fit_to_pages(f.ws, 1, 0);
    worksheet_repeat_rows(f.ws, riga_intestazioni, riga_intestazioni);
    // & starts a code in a page header: a literal one is written twice.
    auto sicuro = [](std::string t) {
        // The search resumes after the pair just made; from p + 1 it would find the inserted &
        // again and never end. "A&B" becomes "A&&B".
        for (std::size_t p = t.find('&'); p != std::string::npos; p = t.find('&', p + 2))
            t.insert(p, "&");
        return t;
    };
    std::string dettagli = testo_di(meta, "cliente");
    if (std::string const c = testo_di(meta, "commessa"); !c.empty())
        dettagli += (dettagli.empty() ? "Comm. " : " · Comm. ") + c;
    // &L, &C and &R open the left, centre and right sections, &P and &N are the page and the page
    // total. Just the inserted texts go through sicuro, since the codes need their single &.
    std::string const testata = "&L" + sicuro(testo_di(avvio::dati_azienda(), "nome")) + "&C" + sicuro(nome_disegno)
        + "&R" + sicuro(dettagli) + (dettagli.empty() ? "" : " - ") + "&P / &N";
    worksheet_set_header(f.ws, testata.c_str());
}

// The order matters: testata and intestazioni advance f.riga, and the print set-up and the frozen
// panes are placed from where they leave it.
void scrivi_foglio(Foglio& f, Json const& quote, std::string const& nome_disegno, Json const& meta, Json const& fogli)
{
    testata(f, nome_disegno, meta, quote.size());
    intestazioni(f);
    // intestazioni has already moved past its row, so the headings are at f.riga - 1.
    impaginazione(f, nome_disegno, meta, f.riga - 1);
    // Freezes everything above the first dimension, title block included.
    worksheet_freeze_panes(f.ws, f.riga, 0);
    int i = 0;
    for (auto const& q : quote) {
        // i is still the index from 0 here; the increment in the call below turns it into the
        // number printed from 1. An entry that is not an object still takes its row, which keeps
        // numbers and sheets aligned.
        Json const foglio = fogli.is_array() && std::size_t(i) < fogli.size() ? fogli[i] : Json();
        riga_quota(f, q.is_object() ? q : Json::object(), ++i, foglio);
    }
}

// What the export needs of the job, from a copy of its record.
struct CopiaLavoro {
    Json quote;
    std::string nome;
    int n_pezzi = 1;
    // Null when the job lists no sheets; otherwise parallel to quote, with null where a
    // dimension's sheet is not known.
    Json fogli;
};

CopiaLavoro copia_per_excel(Json const& lavoro)
{
    CopiaLavoro c;
    c.quote = lavoro.contains("quote") && lavoro["quote"].is_array() ? lavoro["quote"] : Json::array();
    c.nome = testo_di(lavoro, "nome");
    c.n_pezzi = misure::numero_pezzi(lavoro);
    auto const fogli = lavoro.find("fogli");
    if (fogli != lavoro.end() && fogli->is_array() && !fogli->empty()) {
        c.fogli = Json::array();
        // An entry is added for a dimension without a sheet too, because scrivi_foglio pairs the
        // two arrays by index.
        for (auto const& q : c.quote) {
            auto const n = q.is_object() ? lavori::numero_foglio(lavoro, q) : std::nullopt;
            c.fogli.push_back(n ? Json(*n) : Json());
        }
    }
    return c;
}

} // namespace

// Returns the bytes of the finished workbook or an error. Input of the wrong type is replaced by
// an empty list or object, so the result is then a sheet with headings and no rows.
comune::Risultato<std::string> scrivi_excel(
    Json const& quote, std::string const& nome_disegno, Json const& meta, int n_pezzi, Json const& fogli)
{
    return interno::scrivi_cartella_di_lavoro("pentrafil_xlsx_", "report.xlsx", [&](lxw_workbook* wb) {
        Foglio f;
        f.ws = workbook_add_worksheet(wb, "Report");
        f.formati = interno::crea_formati(wb, STILI, COLORE_BORDO, false);
        f.n_pezzi = std::max(1, n_pezzi);
        scrivi_foglio(
            f, quote.is_array() ? quote : Json::array(), nome_disegno, meta.is_object() ? meta : Json::object(), fogli);
    });
}

// Saves the details sent, then answers with the workbook as an attachment. The headings take the
// details from the request body, while dimensions, name and piece count come from the saved
// record.
http::Risposta api_export(http::Richiesta const& richiesta)
{
    Json const& corpo = richiesta.corpo();
    // The details are stored first; the workbook is built from the copy of
    // the record saved with them, outside the store lock.
    auto lavoro = clienti::aggiorna_meta(richiesta.parametro("session_id"), corpo);
    // An unknown job is answered in plain text; other errors go through http::errore.
    if (!lavoro && lavoro.errore().stato == 404)
        return { 404, lavoro.errore().messaggio, "text/plain; charset=utf-8", {}, {} };
    if (!lavoro)
        return http::errore(lavoro.errore());
    CopiaLavoro const c = copia_per_excel(*lavoro);
    auto xlsx = scrivi_excel(c.quote, c.nome, corpo, c.n_pezzi, c.fogli);
    if (!xlsx)
        return http::errore(xlsx.errore());
    std::string const nome_file = interno::senza_estensione(c.nome) + "_report.xlsx";
    http::Risposta r;
    r.corpo = std::move(*xlsx);
    r.tipo = TIPO_XLSX;
    r.intestazioni.emplace_back("Content-Disposition", interno::disposizione_allegato(nome_file));
    return r;
}

namespace interno {

// Shared frame for producing a workbook: riempi adds sheets and formats to an open workbook and
// must not close it, since that happens here. The temporary folder lives until the return, so the
// file has to be read into memory before then.
comune::Risultato<std::string> scrivi_cartella_di_lavoro(
    std::string const& prefisso, std::string const& nome, std::function<void(lxw_workbook*)> const& riempi)
{
    CartellaTemporanea cartella(prefisso);
    if (!cartella.percorso())
        return comune::Errore { 500, "cartella temporanea non disponibile per il file Excel" };
    std::string const file = (*cartella.percorso() / nome).string();
    std::string tmpdir = cartella.percorso()->string();
    lxw_workbook_options opzioni {};
    // The writer's own working files go into the private folder too, and so disappear with it.
    opzioni.tmpdir = tmpdir.data();
    lxw_workbook* wb = workbook_new_opt(file.c_str(), &opzioni);
    if (!wb)
        return comune::Errore { 500, "file Excel non creato" };
    riempi(wb);
    // The file is really written here, so this is where a full disk or a similar failure shows up.
    // The call also frees the workbook, even on failure: wb, its sheets and its formats must not
    // be used afterwards.
    if (lxw_error const e = workbook_close(wb); e != LXW_NO_ERROR)
        return comune::Errore { 500, std::string("file Excel non creato (") + lxw_strerror(e) + ")" };
    auto dati = comune::leggi_file(file);
    if (!dati)
        return comune::Errore { 500, "file Excel non leggibile" };
    return std::move(*dati);
}

// Turns one table row into a writer format. NIENTE leaves a colour at the writer's default, which
// is different from setting white or black.
lxw_format* aggiungi_formato(lxw_workbook* wb, DefinizioneStile const& d, lxw_color_t colore_bordo, bool in_alto)
{
    lxw_format* x = workbook_add_format(wb);
    format_set_font_name(x, FONT);
    format_set_font_size(x, d.dimensione);
    // Set before the centring below, which also sets the vertical alignment: for a centred style
    // the later call wins and in_alto has no effect.
    if (in_alto)
        format_set_align(x, LXW_ALIGN_VERTICAL_TOP);
    if (d.grassetto)
        format_set_bold(x);
    if (d.colore != NIENTE)
        format_set_font_color(x, d.colore);
    if (d.sfondo != NIENTE) {
        format_set_pattern(x, LXW_PATTERN_SOLID);
        format_set_bg_color(x, d.sfondo);
    }
    if (d.bordo) {
        format_set_border(x, LXW_BORDER_THIN);
        format_set_border_color(x, colore_bordo);
    }
    if (d.centrato) {
        format_set_align(x, LXW_ALIGN_CENTER);
        format_set_align(x, LXW_ALIGN_VERTICAL_CENTER);
    }
    if (d.a_capo)
        format_set_text_wrap(x);
    return x;
}

} // namespace interno

} // namespace rapporti
