// The first-article inspection forms as a workbook, in the layout of the
// public aerospace standard: form 1 (part number accountability), form 2
// (product accountability: materials, special processes, functional tests)
// and form 3 (characteristic accountability, one row per dimension in
// balloon order). Field names are the standard's, in English, with the
// Italian label beside. Every sheet prints on A4 landscape, one page wide,
// with its heading rows repeated and the company and report in the page
// header.

#include <algorithm>

#include <kainjow/mustache.hpp>
#include <xlsxwriter.h>

#include "piattaforma/piattaforma.h"
#include "server/avvio/avvio.h"
#include "server/avvio/pagine.h"
#include "server/clienti/clienti.h"
#include "server/lavori/lavori.h"
#include "server/misure/misure.h"
#include "server/rapporti/formato.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/rapporti.h"

namespace rapporti {

namespace {

using interno::testo_di;

// The border colour handed to `crea_formati` together with the style table below.
constexpr lxw_color_t COLORE_BORDO = 0x808080;
constexpr char const* TIPO_XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::uint8_t CARTA_A4 = 9;
// Forms 1 and 2 are laid out on twelve equal columns.
constexpr lxw_col_t COLONNE_MODULO = 12;
// Width of one column in characters: twelve of them make 150, which `impagina` then scales down to
// the width of the page.
constexpr double LARGHEZZA_MODULO = 12.5;
// Empty rows of form 2 for the entries written by hand.
constexpr int RIGHE_PRODOTTO_MINIME = 8;

// The values index both `STILI` and `Formati` directly, so a new style goes before `N_STILI`,
// which sizes the two arrays, and gets its row in `STILI` at the same position.
enum Stile { TITOLO, ETICHETTA, VALORE, INTESTAZIONE, CELLA, CELLA_TESTO, MISURA, MISURA_NOK, NOTA, N_STILI };
using interno::DefinizioneStile;
using interno::NIENTE;
// The rows follow the order of `Stile`; the compiler does not check this, so two rows swapped
// would silently swap the look of two kinds of cell.
constexpr DefinizioneStile STILI[N_STILI] = {
    { 14, true, NIENTE, NIENTE, false, false, false },   // TITOLO
    { 8, true, 0x1F4E78, 0xDDEBF7, true, false, true },  // ETICHETTA
    { 10, false, NIENTE, NIENTE, true, false, true },    // VALORE
    { 9, true, 0xFFFFFF, 0x1F4E78, true, true, true },   // INTESTAZIONE
    { 10, false, NIENTE, NIENTE, true, true, true },     // CELLA
    { 10, false, NIENTE, NIENTE, true, false, true },    // CELLA_TESTO
    { 10, false, NIENTE, 0xFFF2CC, true, true, false },  // MISURA
    { 10, true, 0xC6362F, 0xFFF2CC, true, true, false }, // MISURA_NOK
    { 9, false, NIENTE, NIENTE, false, false, true },    // NOTA
};

using Formati = std::array<lxw_format*, N_STILI>;

// What the forms show, gathered from a copy of the job.
struct Dati {
    // After `dati_di` this is an object, empty if the job has none, so the readers below can look
    // up keys without checking its type.
    Json meta;
    // An array after `dati_di`, but its entries are not checked there: the loops over it replace
    // an entry that is not an object with an empty one.
    Json quote;
    // Decides how many result columns form 3 has, and so its total width.
    int n_pezzi = 1;
    std::string nome;
    std::string azienda;
    std::string numero;
    std::string data_ispezione;
};

// The fallback is used when `testo_di` gives an empty text, so a field stored as blank is treated
// like one that gives no text at all.
std::string meta_o(Dati const& d, char const* chiave, std::string const& altrimenti = {})
{
    std::string const v = testo_di(d.meta, chiave);
    return v.empty() ? altrimenti : v;
}

// One field of a form: its label and value, spanning `colonne` columns.
struct Campo {
    // Both the workbook and the page are filled from these, so a field changed in the lists below
    // changes in both.
    std::string etichetta;
    std::string valore;
    // At least 1, since the last column is computed as start + `colonne` - 1. The fields of one
    // row add up to `COLONNE_MODULO`, or the row would end short of the title or run past the
    // print area.
    lxw_col_t colonne;
};

// A cursor over one worksheet. The helpers write at `riga` and move it on, so the order of the
// calls is the order of the rows.
struct Foglio {
    lxw_worksheet* ws = nullptr;
    // Borrowed, not owned: the array belongs to `scrivi_moduli_fai` and has to outlive the sheet's
    // filling.
    Formati const* formati = nullptr;
    // The next free row, counted from 0. When a form is finished it is therefore also the number
    // of rows used, which `impagina` relies on.
    lxw_row_t riga = 0;
    lxw_format* f(Stile s) const { return (*formati)[s]; }
};

// Writes a text over columns `c0` to `c1` of one row, both included.
void unisci(Foglio& fg, lxw_row_t r, lxw_col_t c0, lxw_col_t c1, std::string const& testo, Stile s)
{
    // libxlsxwriter refuses to merge a range of a single cell, and the text would be lost; a plain
    // write covers that case, as with the one-column fields of form 2 or a job with one piece in
    // form 3.
    if (c0 == c1)
        worksheet_write_string(fg.ws, r, c0, testo.c_str(), fg.f(s));
    else
        worksheet_merge_range(fg.ws, r, c0, r, c1, testo.c_str(), fg.f(s));
}

// A row of fields: labels on one row, values on the next.
void riga_campi(Foglio& fg, std::vector<Campo> const& campi)
{
    // Fields are placed side by side: widths 3, 3, 3, 3 start at columns 0, 3, 6 and 9, and widths
    // 4, 4, 4 at 0, 4 and 8.
    lxw_col_t c = 0;
    for (auto const& campo : campi) {
        unisci(fg, fg.riga, c, c + campo.colonne - 1, campo.etichetta, ETICHETTA);
        unisci(fg, fg.riga + 1, c, c + campo.colonne - 1, campo.valore, VALORE);
        c += campo.colonne;
    }
    worksheet_set_row(fg.ws, fg.riga, 24, nullptr);
    worksheet_set_row(fg.ws, fg.riga + 1, 20, nullptr);
    fg.riga += 2;
}

// Takes one row, merged from column 0 to `ultima`. The caller passes the last column because form
// 3 has no fixed width.
void titolo(Foglio& fg, std::string const& testo, lxw_col_t ultima)
{
    unisci(fg, fg.riga, 0, ultima, testo, TITOLO);
    worksheet_set_row(fg.ws, fg.riga, 22, nullptr);
    ++fg.riga;
}

// The page set-up shared by the three forms.
void impagina(Foglio& fg, Dati const& d, lxw_col_t ultima, lxw_row_t righe_ripetute)
{
    worksheet_set_landscape(fg.ws);
    worksheet_set_paper(fg.ws, CARTA_A4);
    // One page wide and, with 0, as many pages tall as the rows need.
    worksheet_fit_to_pages(fg.ws, 1, 0);
    worksheet_set_margins(fg.ws, 0.4, 0.4, 0.6, 0.6);
    // `riga` is one past the last row written, hence the - 1; the test keeps an empty sheet from
    // wrapping the unsigned row number below zero.
    worksheet_print_area(fg.ws, 0, 0, fg.riga > 0 ? fg.riga - 1 : 0, ultima);
    if (righe_ripetute > 0)
        worksheet_repeat_rows(fg.ws, 0, righe_ripetute - 1);
    // & starts a code in a page header: a literal one is written twice.
    auto sicuro = [](std::string t) {
        // The search resumes two characters on, past the pair just made; resuming at the inserted
        // character would find it again and never end. "Rossi & C." becomes "Rossi && C.".
        for (std::size_t p = t.find('&'); p != std::string::npos; p = t.find('&', p + 2))
            t.insert(p, "&");
        return t;
    };
    // &L, &C and &R open the left, centre and right parts, &P is the page and &N the number of
    // pages. These codes stay outside `sicuro`, which would turn them into plain text.
    std::string const testata = "&L" + sicuro(d.azienda) + "&C" + sicuro(interno::senza_estensione(d.nome)) + "&RFAI "
        + sicuro(d.numero) + " - &P / &N";
    worksheet_set_header(fg.ws, testata.c_str());
}

// Fields 1 to 4, which head all three forms, so that a sheet printed alone can still be traced to
// its part and report. Form 3 ignores the column counts given here and divides its own width.
std::vector<Campo> campi_identita(Dati const& d)
{
    return {
        { "1. Part Number / Codice parte", meta_o(d, "numero_parte", testo_di(d.meta, "codice")), 3 },
        { "2. Part Name / Denominazione", testo_di(d.meta, "nome_parte"), 3 },
        { "3. Serial Number / Matricola o lotto", testo_di(d.meta, "numero_serie"), 3 },
        { "4. FAI Report Number / N° rapporto", d.numero, 3 },
    };
}

// Shared by the workbook and the page, like the three titles below, so that both carry the same
// wording.
constexpr char const* DICHIARAZIONE
    = "The signature indicates that all characteristics are accounted for; meet drawing requirements or are properly "
      "documented for disposition. / La firma attesta che tutte le caratteristiche sono state controllate e sono "
      "conformi al disegno o documentate per la decisione.";

// The rows of form 1 before the statement and after it.
using Righe = std::vector<std::vector<Campo>>;

Righe righe_identificazione(Dati const& d)
{
    // Without a drawing number of its own the job's name stands in, less the extension.
    std::string const disegno = meta_o(d, "numero_disegno", interno::senza_estensione(d.nome));
    // Five rows of fields, each twelve columns wide in total. Fields 5 and 7 both show the one
    // revision kept in the job, and fields 13 and 14 fall back to a detail part and a full
    // inspection when nothing is stored.
    return {
        campi_identita(d),
        {
            { "5. Part Revision Level / Revisione parte", testo_di(d.meta, "revisione"), 3 },
            { "6. Drawing Number / N° disegno", disegno, 3 },
            { "7. Drawing Revision Level / Revisione disegno", testo_di(d.meta, "revisione"), 3 },
            { "8. Additional Changes / Modifiche aggiuntive", testo_di(d.meta, "modifiche"), 3 },
        },
        {
            { "9. Manufacturing Process Reference / Ciclo di lavoro", testo_di(d.meta, "processo"), 3 },
            { "10. Organization Name / Organizzazione", d.azienda, 3 },
            { "11. Supplier Code / Codice fornitore", testo_di(d.meta, "codice_fornitore"), 3 },
            { "12. P.O. Number / Ordine d'acquisto", meta_o(d, "ordine", testo_di(d.meta, "commessa")), 3 },
        },
        {
            { "13. Detail FAI / Assembly FAI", meta_o(d, "fai_assieme", "Detail FAI / Particolare"), 3 },
            { "14. Full FAI / Partial FAI", meta_o(d, "fai_tipo", "Full FAI / Completo"), 3 },
            { "Baseline Part Number / Parte di riferimento", testo_di(d.meta, "fai_base"), 3 },
            { "Reason for Partial FAI / Motivo del FAI parziale", testo_di(d.meta, "fai_motivo"), 3 },
        },
        {
            { "Customer / Cliente", testo_di(d.meta, "cliente"), 4 },
            { "Material / Materiale", testo_di(d.meta, "materiale"), 4 },
            { "Inspection Date / Data del controllo", d.data_ispezione, 4 },
        },
    };
}

// The closing rows, kept apart from the others because the statement comes between them. Blank
// values still give a bordered cell, which leaves room to sign by hand.
Righe righe_firme(Dati const& d)
{
    return {
        {
            { "19. Signature / Firma", testo_di(d.meta, "firma"), 3 },
            { "20. Date / Data", testo_di(d.meta, "data_firma"), 3 },
            { "21. Reviewed By / Verificato da", testo_di(d.meta, "verificato"), 3 },
            { "22. Date / Data", testo_di(d.meta, "data_verifica"), 3 },
        },
        {
            { "23. Customer Approval / Approvazione del cliente", testo_di(d.meta, "approvazione_cliente"), 6 },
            { "24. Date / Data", testo_di(d.meta, "data_approvazione"), 6 },
        },
    };
}

constexpr char const* TITOLO_1 = "AS9102 Form 1: Part Number Accountability / Modulo 1: identificazione della parte";
constexpr char const* TITOLO_2
    = "AS9102 Form 2: Product Accountability – Raw Material, Specifications and Special Process(es), Functional "
      "Testing / Modulo 2: materiali, processi speciali, prove funzionali";
constexpr char const* TITOLO_3 = "AS9102 Form 3: Characteristic Accountability, Verification and Compatibility "
                                 "Evaluation / Modulo 3: caratteristiche";

// Title in row 0, identification in rows 1 to 10, an empty row, the statement in row 12 and the
// signatures in rows 13 to 16, counting from 0.
void modulo_1(Foglio& fg, Dati const& d)
{
    titolo(fg, TITOLO_1, COLONNE_MODULO - 1);
    for (auto const& r : righe_identificazione(d))
        riga_campi(fg, r);
    ++fg.riga;
    unisci(fg, fg.riga, 0, COLONNE_MODULO - 1, DICHIARAZIONE, NOTA);
    worksheet_set_row(fg.ws, fg.riga, 30, nullptr);
    ++fg.riga;
    for (auto const& r : righe_firme(d))
        riga_campi(fg, r);
}

// One column of the product table. The workbook uses all three members, the page just the heading
// and the key.
struct ColonnaProdotto {
    char const* intestazione;
    char const* chiave;
    lxw_col_t colonne;
};
// The widths add up to twelve, 2 + 2 + 2 + 1 + 2 + 1 + 2, to line up with the title and the fields
// above. Each key names a member of an entry of "fai_prodotto"; the order here is the order of the
// cells in both outputs.
constexpr ColonnaProdotto COLONNE_PRODOTTO[] = {
    { "Category / Categoria", "categoria", 2 },
    { "5. Material or Process Name / Materiale o processo", "nome", 2 },
    { "6. Spec. Number / Norma tecnica", "norma_tecnica", 2 },
    { "7. Code / Codice", "codice", 1 },
    { "8. Special Process Supplier Code / Fornitore", "fornitore", 2 },
    { "9. Customer Approval Verification / Approv. cliente", "approvazione", 1 },
    { "10. Certificate of Conformance Number / N° certificato", "certificato", 2 },
};

// The table's length depends on the entries, so the comments field is placed from `riga` and not
// at a fixed row.
void modulo_2(Foglio& fg, Dati const& d)
{
    titolo(fg, TITOLO_2, COLONNE_MODULO - 1);
    riga_campi(fg, campi_identita(d));
    ++fg.riga;
    lxw_col_t c = 0;
    for (auto const& col : COLONNE_PRODOTTO) {
        unisci(fg, fg.riga, c, c + col.colonne - 1, col.intestazione, INTESTAZIONE);
        c += col.colonne;
    }
    worksheet_set_row(fg.ws, fg.riga, 36, nullptr);
    ++fg.riga;
    // `contains` comes first because `d` is const, and a const Json must not be indexed with a key
    // it does not have.
    Json const righe
        = d.meta.contains("fai_prodotto") && d.meta["fai_prodotto"].is_array() ? d.meta["fai_prodotto"] : Json::array();
    // Three entries give eight rows, five of them blank; ten entries give ten rows and no blank
    // ones.
    int const n = std::max<int>(RIGHE_PRODOTTO_MINIME, static_cast<int>(righe.size()));
    for (int i = 0; i < n; ++i) {
        // Past the last entry, or for one that is not an object, an empty object gives blank
        // cells, so the row keeps its borders.
        Json const voce = i < static_cast<int>(righe.size()) && righe[i].is_object() ? righe[i] : Json::object();
        c = 0;
        for (auto const& col : COLONNE_PRODOTTO) {
            unisci(fg, fg.riga, c, c + col.colonne - 1, testo_di(voce, col.chiave), CELLA_TESTO);
            c += col.colonne;
        }
        worksheet_set_row(fg.ws, fg.riga, 20, nullptr);
        ++fg.riga;
    }
    ++fg.riga;
    // A single field across the full width, after one empty row.
    riga_campi(fg, { { "13. Comments / Note", testo_di(d.meta, "note_prodotto"), COLONNE_MODULO } });
}

// Form 3: the fixed columns before the results and after them.
struct ColonnaCaratteristica {
    char const* intestazione;
    double larghezza;
};
// The order is tied to `modulo_3`, which writes these cells by their fixed numbers 0 to 3; a
// column added here moves the results but not those writes.
constexpr ColonnaCaratteristica PRIME_COLONNE[] = {
    { "5. Char. No. / N° pallone", 8 },
    { "6. Reference Location / Zona", 10 },
    { "7. Characteristic Designator / Classe", 12 },
    { "8. Requirement / Requisito", 24 },
};
// Written by `modulo_3` at `dopo_misure`, + 1 and + 2, in this order.
constexpr ColonnaCaratteristica ULTIME_COLONNE[] = {
    { "10. Designed / Qualified Tooling / Strumento", 16 },
    { "11. Non-conformance Number / N° non conformità", 16 },
    { "14. Notes / Note", 30 },
};
constexpr double LARGHEZZA_RISULTATO = 9;

// Turns the stored class into the form's label. Any other value, an empty one included, leaves the
// cell blank.
std::string designatore(Json const& q)
{
    std::string const d = testo_di(q, "designatore");
    if (d == "critica")
        return "Critical / Critica";
    if (d == "chiave")
        return "Key / Chiave";
    return "";
}

// A number typed in for the characteristic wins; otherwise one is built from the report and the
// balloon, so report 12 and balloon 3 give "NC 12/3". Callers use it just for characteristics
// whose overall result is `nok`.
std::string numero_nc(Json const& q, std::string const& numero, int pallone)
{
    std::string const dato = testo_di(q, "numero_nc");
    return dato.empty() ? "NC " + numero + "/" + std::to_string(pallone) : dato;
}

// The text of the result comes first, then the note, with a middle dot between them only when both
// are present.
std::string note_caratteristica(Json const& q, misure::EsitoQuota const& e, int n_pezzi)
{
    std::string const esito = testo_esito(e.esito, e.pezzi_fuori, n_pezzi);
    std::string const nota = nota_report(q);
    if (esito.empty())
        return nota;
    return nota.empty() ? esito : esito + " \u00b7 " + nota;
}

// Its width grows with the number of pieces, so it hands the last column and the number of heading
// rows back for `impagina`.
void modulo_3(Foglio& fg, Dati const& d, lxw_col_t& ultima, lxw_row_t& righe_ripetute)
{
    // With five pieces the results take columns 4 to 8, `dopo_misure` is 9 and `ultima` is 11.
    lxw_col_t const prima_misura = std::size(PRIME_COLONNE);
    lxw_col_t const dopo_misure = prima_misura + lxw_col_t(d.n_pezzi);
    ultima = dopo_misure + lxw_col_t(std::size(ULTIME_COLONNE)) - 1;
    titolo(fg, TITOLO_3, ultima);
    // The identity fields over the whole width: four even parts.
    auto const campi = campi_identita(d);
    lxw_col_t const larghezza = ultima + 1;
    lxw_col_t c = 0;
    for (std::size_t i = 0; i < campi.size(); ++i) {
        // The last part takes the remainder of the division. With three pieces the sheet has ten
        // columns and the parts are 0-1, 2-3, 4-5 and 6-9.
        lxw_col_t const fine = i + 1 == campi.size() ? ultima : c + std::max<lxw_col_t>(1, larghezza / 4) - 1;
        unisci(fg, fg.riga, c, fine, campi[i].etichetta, ETICHETTA);
        unisci(fg, fg.riga + 1, c, fine, campi[i].valore, VALORE);
        c = fine + 1;
    }
    worksheet_set_row(fg.ws, fg.riga, 24, nullptr);
    fg.riga += 2;
    // Two header rows: the groups, then the pieces under "9. Results".
    lxw_row_t const r0 = fg.riga, r1 = fg.riga + 1;
    // The fixed columns have no second heading, so each is merged down over both header rows.
    c = 0;
    for (auto const& col : PRIME_COLONNE) {
        worksheet_set_column(fg.ws, c, c, col.larghezza, nullptr);
        worksheet_merge_range(fg.ws, r0, c, r1, c, col.intestazione, fg.f(INTESTAZIONE));
        ++c;
    }
    // Only the upper header row is covered here; the lower one stays free for the piece numbers.
    unisci(fg, r0, prima_misura, dopo_misure - 1, "9. Results / Risultati", INTESTAZIONE);
    for (int p = 1; p <= d.n_pezzi; ++p) {
        lxw_col_t const cp = prima_misura + lxw_col_t(p - 1);
        worksheet_set_column(fg.ws, cp, cp, LARGHEZZA_RISULTATO, nullptr);
        worksheet_write_string(fg.ws, r1, cp, ("Pz " + std::to_string(p)).c_str(), fg.f(INTESTAZIONE));
    }
    c = dopo_misure;
    for (auto const& col : ULTIME_COLONNE) {
        worksheet_set_column(fg.ws, c, c, col.larghezza, nullptr);
        worksheet_merge_range(fg.ws, r0, c, r1, c, col.intestazione, fg.f(INTESTAZIONE));
        ++c;
    }
    worksheet_set_row(fg.ws, r0, 30, nullptr);
    fg.riga += 2;
    // Title, identity fields and the two header rows: five rows, which are both repeated in print
    // and frozen on screen.
    righe_ripetute = fg.riga;
    worksheet_freeze_panes(fg.ws, fg.riga, 0);
    int pallone = 0;
    for (auto const& voce : d.quote) {
        // Counted before the entry is looked at, so a malformed one still uses up its number and
        // those after it keep their balloons. `variabili_fai` counts in the same way, and the two
        // have to agree.
        ++pallone;
        Json const q = voce.is_object() ? voce : Json::object();
        // The result over all the pieces. It drives the non-conformance number and the notes,
        // while the colour of each measurement comes from `esito_misura` on that piece.
        auto const e = misure::esito_complessivo(q, d.n_pezzi);
        worksheet_write_number(fg.ws, fg.riga, 0, pallone, fg.f(CELLA));
        worksheet_write_string(fg.ws, fg.riga, 1, testo_di(q, "zona_griglia").c_str(), fg.f(CELLA));
        worksheet_write_string(fg.ws, fg.riga, 2, designatore(q).c_str(), fg.f(CELLA));
        worksheet_write_string(fg.ws, fg.riga, 3, requisito(q).c_str(), fg.f(CELLA_TESTO));
        for (int p = 1; p <= d.n_pezzi; ++p) {
            Json const m = misure::misura(q, p);
            // Empty when the stored value gives no number. Otherwise it is written as a real
            // number, which can be used in formulas.
            auto const v = misure::numero_rilevato(m.value("rilevato", Json()));
            bool const nok = misure::esito_misura(q, m) == misure::Esito::nok;
            lxw_col_t const cp = prima_misura + lxw_col_t(p - 1);
            // A missing verdict becomes null, which equals neither "OK" nor "NOK". The verdict is
            // shown just when there is no number, and "NOK" is printed as "NO".
            Json const manuale = m.value("esito_manuale", Json());
            if (v)
                worksheet_write_number(fg.ws, fg.riga, cp, *v, fg.f(nok ? MISURA_NOK : MISURA));
            else if (manuale == "OK" || manuale == "NOK")
                worksheet_write_string(
                    fg.ws, fg.riga, cp, manuale == "OK" ? "OK" : "NO", fg.f(nok ? MISURA_NOK : MISURA));
            else
                worksheet_write_blank(fg.ws, fg.riga, cp, fg.f(MISURA));
        }
        // The characteristic's overall result, not the piece's result of the same name inside the
        // loop above.
        bool const nok = e.esito == misure::Esito::nok;
        worksheet_write_string(fg.ws, fg.riga, dopo_misure, testo_di(q, "attrezzatura").c_str(), fg.f(CELLA_TESTO));
        worksheet_write_string(
            fg.ws, fg.riga, dopo_misure + 1, nok ? numero_nc(q, d.numero, pallone).c_str() : "", fg.f(CELLA));
        worksheet_write_string(
            fg.ws, fg.riga, dopo_misure + 2, note_caratteristica(q, e, d.n_pezzi).c_str(), fg.f(CELLA_TESTO));
        ++fg.riga;
    }
}

// Brings "meta" and "quote" to the expected types so the forms need not check them. The report
// number is read from "meta" as it stands and none is assigned here: `prepara` has to come first.
Dati dati_di(Json const& lavoro)
{
    Dati d;
    d.meta = lavoro.contains("meta") && lavoro["meta"].is_object() ? lavoro["meta"] : Json::object();
    d.quote = lavoro.contains("quote") && lavoro["quote"].is_array() ? lavoro["quote"] : Json::array();
    d.n_pezzi = misure::numero_pezzi(lavoro);
    d.nome = testo_di(lavoro, "nome");
    d.azienda = testo_di(avvio::dati_azienda(), "nome");
    d.numero = testo_di(d.meta, "numero_rapporto");
    d.data_ispezione = data_ispezione(lavoro);
    return d;
}

// ---------------------------------------------------------------- the page

Json campi_json(std::vector<Campo> const& campi)
{
    Json out = Json::array();
    for (auto const& c : campi)
        out.push_back({ { "etichetta", c.etichetta }, { "valore", c.valore }, { "colonne", c.colonne } });
    return out;
}

// Wraps each row in an object, so that the template can reach its fields by the name "campi".
Json righe_json(Righe const& righe)
{
    Json out = Json::array();
    for (auto const& r : righe)
        out.push_back({ { "campi", campi_json(r) } });
    return out;
}

// The page's counterpart of a result cell in `modulo_3`. It shows the stored text with a decimal
// comma, "12.50" as "12,50", keeping the digits as entered, and falls back to the manual verdict
// when that text is empty.
Json valore_pagina(Json const& q, int pezzo)
{
    Json const m = misure::misura(q, pezzo);
    std::string t(comune::senza_spazi(testo_di(m, "rilevato")));
    std::replace(t.begin(), t.end(), '.', ',');
    Json const manuale = m.value("esito_manuale", Json());
    if (t.empty() && manuale == "OK")
        t = "OK";
    else if (t.empty() && manuale == "NOK")
        t = "NO";
    return { { "testo", t }, { "nok", misure::esito_misura(q, m) == misure::Esito::nok } };
}

// Builds the template's variables from the same field lists and helpers as the workbook. A change
// to the rules inside `modulo_2` or `modulo_3`, such as the blank rows or the balloon count, has
// to be repeated here.
Json variabili_fai(Json const& lavoro)
{
    Dati const d = dati_di(lavoro);
    Json pezzi = Json::array();
    for (int p = 1; p <= d.n_pezzi; ++p)
        pezzi.push_back(p);
    Json caratteristiche = Json::array();
    int pallone = 0;
    for (auto const& voce : d.quote) {
        ++pallone;
        Json const q = voce.is_object() ? voce : Json::object();
        auto const e = misure::esito_complessivo(q, d.n_pezzi);
        bool const nok = e.esito == misure::Esito::nok;
        Json valori = Json::array();
        for (int p = 1; p <= d.n_pezzi; ++p)
            valori.push_back(valore_pagina(q, p));
        caratteristiche.push_back({ { "n", pallone }, { "zona", testo_di(q, "zona_griglia") },
            { "designatore", designatore(q) }, { "requisito", requisito(q) }, { "valori", std::move(valori) },
            { "attrezzatura", testo_di(q, "attrezzatura") }, { "nc", nok ? numero_nc(q, d.numero, pallone) : "" },
            { "note", note_caratteristica(q, e, d.n_pezzi) }, { "nok", nok } });
    }
    Json intestazioni = Json::array();
    for (auto const& c : COLONNE_PRODOTTO)
        intestazioni.push_back(c.intestazione);
    Json prodotto = Json::array();
    Json const righe
        = d.meta.contains("fai_prodotto") && d.meta["fai_prodotto"].is_array() ? d.meta["fai_prodotto"] : Json::array();
    // The same minimum of blank rows as in `modulo_2`, so the printed page also leaves space for
    // entries by hand.
    int const n = std::max<int>(RIGHE_PRODOTTO_MINIME, static_cast<int>(righe.size()));
    for (int i = 0; i < n; ++i) {
        Json const r = i < static_cast<int>(righe.size()) && righe[i].is_object() ? righe[i] : Json::object();
        Json celle = Json::array();
        for (auto const& c : COLONNE_PRODOTTO)
            celle.push_back(testo_di(r, c.chiave));
        prodotto.push_back({ { "celle", std::move(celle) } });
    }
    // The customer is left out together with its separator when empty, so the heading never shows
    // two dots in a row.
    std::string const disegno = interno::senza_estensione(d.nome);
    std::string const testata = disegno
        + (testo_di(d.meta, "cliente").empty() ? "" : " · " + testo_di(d.meta, "cliente")) + " · FAI " + d.numero;
    Json v = {
        { "nome", disegno },
        { "numero", d.numero },
        { "azienda", avvio::dati_azienda() },
        { "logo", avvio::logo_base64() },
        { "emesso", piattaforma::data_ora_locale() },
        { "data_ispezione", d.data_ispezione },
        { "testata_css", interno::stringa_css(testata) },
        { "titolo_1", TITOLO_1 },
        { "titolo_2", TITOLO_2 },
        { "titolo_3", TITOLO_3 },
        { "dichiarazione", DICHIARAZIONE },
        { "identita", campi_json(campi_identita(d)) },
        { "modulo_1", righe_json(righe_identificazione(d)) },
        { "firme", righe_json(righe_firme(d)) },
        { "intestazioni_prodotto", std::move(intestazioni) },
        { "prodotto", std::move(prodotto) },
        { "note_prodotto", testo_di(d.meta, "note_prodotto") },
        { "pezzi", std::move(pezzi) },
        { "caratteristiche", std::move(caratteristiche) },
    };
    v["grafici"] = interno::grafici_da_stampare(lavoro);
    // A flag beside the list, because a Mustache section on a list repeats for each item; the flag
    // lets the template write something once around the charts.
    v["con_grafici"] = !v["grafici"].empty();
    return v;
}

using kainjow::mustache::data;

// Form fields of the body stored, the report number given: the copy of the
// job to print, or the error of the first step that failed.
comune::Risultato<Json> prepara(std::string const& id, Json const& corpo)
{
    // The copy is taken last, after the fields are stored and the number is given, since the forms
    // are filled from the copy alone. A failure further on, in the page or the PDF, does not undo
    // these two steps.
    if (auto salvati = salva_dati_fai(id, corpo); !salvati)
        return salvati.errore();
    if (auto n = numero_rapporto(id); !n)
        return n.errore();
    auto lavoro = lavori::copia_lavoro(id);
    // On a copy that is not const, indexing a missing key inserts null, so this covers both a
    // missing "quote" and one of the wrong type before `con_zone` runs.
    if (lavoro && !(*lavoro)["quote"].is_array())
        (*lavoro)["quote"] = Json::array();
    if (lavoro)
        con_zone(*lavoro);
    return lavoro;
}

} // namespace

// Expects a job that has been through `prepara`. The template is read at each call, and a missing
// or malformed one is reported as a 500 error.
comune::Risultato<std::string> pagina_fai(Json const& lavoro)
{
    auto modello_testo = comune::leggi_file(avvio::cartella_risorse() / "templates" / "fai.html");
    if (!modello_testo)
        return comune::Errore { 500, "modello dei moduli FAI non trovato" };
    kainjow::mustache::mustache modello(*modello_testo);
    if (!modello.is_valid())
        return comune::Errore { 500, "modello dei moduli FAI non valido: " + modello.error_message() };
    std::string out = modello.render(avvio::in_dati(variabili_fai(lavoro), avvio::TestoVuoto::falso));
    // Checked again because rendering can fail too, even on a template that was parsed without
    // errors.
    if (!modello.is_valid())
        return comune::Errore { 500, "modello dei moduli FAI non valido: " + modello.error_message() };
    return out;
}

http::Risposta api_stampa_fai(http::Richiesta const& richiesta)
{
    auto lavoro = prepara(richiesta.parametro("lavoro_id"), richiesta.corpo());
    if (!lavoro)
        return http::errore(lavoro.errore());
    auto pagina = pagina_fai(*lavoro);
    if (!pagina)
        return http::errore(pagina.errore());
    return interno::pagina_da_stampare(std::move(*pagina));
}

http::Risposta api_certificato_fai(http::Richiesta const& richiesta)
{
    std::string const id = richiesta.parametro("lavoro_id");
    // Checked before `prepara`, so that a folder not yet set stops the request before anything is
    // stored or a report number is given.
    auto const base = cartella_certificati();
    if (!base)
        return http::errore(400, "cartella dei certificati non impostata (Impostazioni → Cartelle)");
    auto lavoro = prepara(id, richiesta.corpo());
    if (!lavoro)
        return http::errore(lavoro.errore());
    auto pagina = pagina_fai(*lavoro);
    // A page that failed is passed on as a failed PDF, so the single check below reports both.
    auto pdf = pagina ? html_in_pdf(*pagina) : comune::Risultato<std::string>(pagina.errore());
    if (!pdf)
        return http::errore(500, "PDF non creato: " + pdf.errore().messaggio);
    auto cartella = interno::cartella_del_certificato(*base, *lavoro);
    if (!cartella)
        return http::errore(cartella.errore());
    auto nome_lavoro = nome_certificato(*lavoro);
    if (!nome_lavoro)
        return http::errore(nome_lavoro.errore());
    std::string nome_base = std::move(*nome_lavoro);
    // Replaces the last four characters, counting on a name that ends in ".pdf": "Staffa.pdf"
    // becomes "Staffa - FAI.pdf". A name shorter than four characters would make the position wrap
    // and `replace` throw.
    nome_base.replace(nome_base.size() - 4, 4, " - FAI.pdf");
    auto nome = interno::archivia(id, nome_base, *cartella, *pdf,
        { "certificato_fai_base", "certificato_fai", "certificato_fai_cartella", "certificato_fai_impronta" });
    if (!nome)
        return http::errore(nome.errore());
    // The answer gives the name returned by `archivia`, not the one that was proposed to it.
    return http::json(Json { { "ok", true }, { "file", *nome }, { "cartella", cartella->string() } });
}

// Returns the bytes of the workbook. Each form is filled before its `impagina`, which needs the
// final row count and, for form 3, the width and heading rows that `modulo_3` reports.
comune::Risultato<std::string> scrivi_moduli_fai(Json const& lavoro)
{
    Dati const d = dati_di(lavoro);
    return interno::scrivi_cartella_di_lavoro("pentrafil_fai_", "fai.xlsx", [&](lxw_workbook* wb) {
        // Created once for the workbook and shared by the three sheets, which point to this array
        // until the lambda ends.
        Formati const formati = interno::crea_formati(wb, STILI, COLORE_BORDO, true);

        Foglio f1 { workbook_add_worksheet(wb, "Modulo 1"), &formati };
        worksheet_set_column(f1.ws, 0, COLONNE_MODULO - 1, LARGHEZZA_MODULO, nullptr);
        modulo_1(f1, d);
        impagina(f1, d, COLONNE_MODULO - 1, 0);

        Foglio f2 { workbook_add_worksheet(wb, "Modulo 2"), &formati };
        worksheet_set_column(f2.ws, 0, COLONNE_MODULO - 1, LARGHEZZA_MODULO, nullptr);
        modulo_2(f2, d);
        impagina(f2, d, COLONNE_MODULO - 1, 0);

        Foglio f3 { workbook_add_worksheet(wb, "Modulo 3"), &formati };
        // Set by `modulo_3`, which also sets its own column widths; the first two sheets have
        // theirs set here.
        lxw_col_t ultima = 0;
        lxw_row_t ripetute = 0;
        modulo_3(f3, d, ultima, ripetute);
        impagina(f3, d, ultima, ripetute);
    });
}

// Sends the workbook as a download named after the job, so "Staffa.pdf" is offered as
// "Staffa_FAI.xlsx". As in the other two handlers, the fields sent with the request are stored
// first.
http::Risposta api_fai(http::Richiesta const& richiesta)
{
    auto lavoro = prepara(richiesta.parametro("lavoro_id"), richiesta.corpo());
    if (!lavoro)
        return http::errore(lavoro.errore());
    auto xlsx = scrivi_moduli_fai(*lavoro);
    if (!xlsx)
        return http::errore(xlsx.errore());
    http::Risposta r;
    r.corpo = std::move(*xlsx);
    r.tipo = TIPO_XLSX;
    r.intestazioni.emplace_back("Content-Disposition",
        interno::disposizione_allegato(interno::senza_estensione(testo_di(*lavoro, "nome")) + "_FAI.xlsx"));
    return r;
}

} // namespace rapporti
