// The inspection report of a job in its three forms: the xlsx workbook
// (measured values as numbers, outcome formulas that stay right when values
// are corrected in the spreadsheet), the printable A4 page rendered from
// templates/stampa.html, and that page printed to a PDF certificate by a
// headless browser and filed in the certificates folder, one sub-folder per
// customer, under a name that stays the same for the same job and details.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/comune.h"
#include "server/http/http.h"

namespace rapporti {

using comune::Json;

// Pieces per table of the printed report (an A4 portrait page is wide
// enough for six value columns).
constexpr int PEZZI_PER_TABELLA = 6;

// The workbook of a job as xlsx bytes: sheet "Report", heading, header row,
// one row per dimension of `quote`. `meta` holds the report details
// (cliente, commessa, codice, versione); `fogli` is null for a job of one
// sheet, else the sheet number (or null) of every dimension in list order.
// The company name comes from the configuration. An error (500) when the
// writer fails.
comune::Risultato<std::string> scrivi_excel(
    Json const& quote, std::string const& nome_disegno, Json const& meta, int n_pezzi = 1, Json const& fogli = nullptr);

// The printable page of a job: places balloons that need it (and saves the
// job then), draws the ballooned sheets at print scale, coloured by outcome
// unless `in_bianco`, and renders templates/stampa.html. `sess` is the
// job's id; `meta` the report details to print. The store's error for an
// unknown job, a 500 when the job image or the template cannot be read.
comune::Risultato<std::string> pagina_report(std::string_view sess, Json const& meta, bool in_bianco);

// The certificates folder (configuration key cartella_certificati), or
// nothing when it is absent or empty.
std::optional<std::filesystem::path> cartella_certificati();

// The customer's sub-folder name: the job's `cliente` detail as the
// customer register spells it (when registered), made a safe name of at
// most 80 characters; empty for no customer. The register's error when it
// cannot be read.
comune::Risultato<std::string> cartella_cliente(Json const& lavoro);

// The base file name of the job's certificate: drawing name without its
// extension, customer folder, "Comm <commessa>" or the creation date,
// joined by " - ", made safe, ".pdf" at the end.
comune::Risultato<std::string> nome_certificato(Json const& lavoro);

// The path of the browser that prints PDFs: "msedge" on PATH, msedge.exe
// under the Windows program folders, then "chromium" and "microsoft-edge"
// on PATH; nothing when none exists.
std::optional<std::filesystem::path> trova_edge();

// The PDF of a page printed by the headless browser, in a temporary folder
// removed afterwards; an error (500) with the reason when there is no
// browser, it runs past 120 seconds, or it leaves no PDF.
comune::Risultato<std::string> html_in_pdf(std::string const& html);

// The file URI of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded.
std::string uri_file(std::filesystem::path const& percorso);

// The requirement of a dimension as the report writes it: the nominal with
// decimal commas and its tolerance ("Ø20 +0,021 / 0", "12,5 ±0,1"); the
// drawing text or the maximum for roughness and geometric tolerances; the
// nominal alone for a free dimension.
std::string requisito(Json const& quota);

// The characteristics of a job as CSV text: byte order mark, header
// pallone;zona;tipo;requisito;minimo;massimo;pezzo;valore;esito;utente;ora,
// then one row per dimension (balloon order) and piece, numbers with a
// decimal comma, rows ended by CR LF.
std::string caratteristiche_csv(Json const& lavoro);

// GET /api/caratteristiche/<lavoro_id>.csv
http::Risposta api_caratteristiche(http::Richiesta const& richiesta);

// The next report number of the company ("2026-0007") stored in the job's
// details at its first print, certificate or form; the stored one after.
comune::Risultato<std::string> numero_rapporto(std::string_view lavoro_id);
std::string testo_numero_rapporto(std::string const& anno, long long n);

// The keys this folder keeps in a job's `meta` beside the report details
// (form fields, drawing identity, options, report number), for
// clienti::conserva_in_meta.
std::vector<std::string> chiavi_meta();

// Stores the keys of `corpo` that the forms and reports use beyond the
// report details (drawing identity, form 1 and 2 fields, options) in the
// job's `meta`; keys absent from `corpo` keep their values. Answers
// {ok, meta, aggiornato}.
comune::Risultato<Json> salva_dati_fai(std::string_view lavoro_id, Json const& corpo);

// The date of the job's last measurement as dd/mm/yyyy, or empty.
std::string data_ispezione(Json const& lavoro);

// The first-article forms of a job as xlsx bytes: sheets "Modulo 1",
// "Modulo 2", "Modulo 3".
comune::Risultato<std::string> scrivi_moduli_fai(Json const& lavoro);

// POST /api/fai/<lavoro_id>: stores the form fields of the body, gives the
// job its report number when it has none, answers the forms workbook.
http::Risposta api_fai(http::Richiesta const& richiesta);
// The three forms as one printable A4 landscape page (templates/fai.html)
// for a copy of the job; the charts of dimensions with a low Cpk or a NOK.
comune::Risultato<std::string> pagina_fai(Json const& lavoro);
// POST /api/fai/<lavoro_id>/stampa: stores the form fields, answers the page.
http::Risposta api_stampa_fai(http::Richiesta const& richiesta);
// POST /api/fai/<lavoro_id>/certificato: the page as a PDF filed beside the
// report's certificate ("<base> - FAI.pdf", same folder rules).
http::Risposta api_certificato_fai(http::Richiesta const& richiesta);
// POST /api/lavori/<lavoro_id>/caratteristica: {qid, designatore ("chiave",
// "critica" or empty), attrezzatura, numero_nc} sets the form-3 fields of one
// dimension, found by its id.
http::Risposta api_caratteristica(http::Richiesta const& richiesta);
// POST /api/lavori/<lavoro_id>/fai: stores the form fields only.
http::Risposta api_dati_fai(http::Richiesta const& richiesta);

// The drawing zone of every dimension of the job in list order ("B3", "F2 B3"
// on a job of several sheets), from the zone labels of the sheet's frame
// among `parole` (the text layer's words) at the balloon's anchor, else at
// the callout; empty for a dimension without position or on a sheet
// without a zoned frame.
std::vector<std::string> zone_delle_quote(Json const& lavoro, Json const& parole);
// Sets `zona_griglia` on every dimension of a copy of the job from its
// stored text layer (and removes it where there is no zone), so that a
// report shows the zone of the anchor as it is now.
void con_zone(Json& copia);

// The drawing's identity proposed from the title block among `parole` (the
// text layer's words): {numero_disegno, revisione, nome_parte, materiale},
// each the text beside or under its label, empty when not found.
Json identita_dal_cartiglio(Json const& lavoro, Json const& parole);
// GET /api/lavori/<lavoro_id>/cartiglio: those proposals for the job.
http::Risposta api_cartiglio(http::Richiesta const& richiesta);

// POST /api/export/<session_id>: stores the details, answers the workbook.
http::Risposta api_export(http::Richiesta const& richiesta);
// POST /api/stampa/<session_id>: stores the details, answers the page.
http::Risposta api_stampa(http::Richiesta const& richiesta);
// POST /api/certificato/<lavoro_id>: prints the stored details to PDF and
// files it in the customer's folder.
http::Risposta api_certificato(http::Richiesta const& richiesta);

} // namespace rapporti
