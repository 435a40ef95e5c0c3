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

// POST /api/export/<session_id>: stores the details, answers the workbook.
http::Risposta api_export(http::Richiesta const& richiesta);
// POST /api/stampa/<session_id>: stores the details, answers the page.
http::Risposta api_stampa(http::Richiesta const& richiesta);
// POST /api/certificato/<lavoro_id>: prints the stored details to PDF and
// files it in the customer's folder.
http::Risposta api_certificato(http::Richiesta const& richiesta);

} // namespace rapporti
