// Internals shared by the files of server/rapporti (and their tests); no
// other folder includes this header.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <xlsxwriter.h>

#include "comune/comune.h"
#include "server/http/http.h"

namespace rapporti::interno {

// One cell format of a workbook, as the style tables of the workbooks write
// it: LXW_COLOR_UNSET (NIENTE) for the default colour and for no fill.
struct DefinizioneStile {
    double dimensione;
    bool grassetto;
    lxw_color_t colore;
    lxw_color_t sfondo;
    bool bordo;
    bool centrato;
    bool a_capo;
};
inline constexpr lxw_color_t NIENTE = LXW_COLOR_UNSET;
// Adds to `wb` the format `d` describes, in Arial, its borders thin and of
// `colore_bordo`; `in_alto` aligns the text to the top of its cell first.
lxw_format* aggiungi_formato(lxw_workbook* wb, DefinizioneStile const& d, lxw_color_t colore_bordo, bool in_alto);
// The formats of a style table, one per row in its order.
template <std::size_t N>
std::array<lxw_format*, N> crea_formati(
    lxw_workbook* wb, DefinizioneStile const (&stili)[N], lxw_color_t colore_bordo, bool in_alto)
{
    std::array<lxw_format*, N> f {};
    for (std::size_t i = 0; i < N; ++i)
        f[i] = aggiungi_formato(wb, stili[i], colore_bordo, in_alto);
    return f;
}
// A workbook written as `nome` in a private temporary folder named from
// `prefisso`: riempi(wb) adds its sheets. Answers the file's bytes, or the
// 500 of the step that failed (folder, writer, read-back).
comune::Risultato<std::string> scrivi_cartella_di_lavoro(
    std::string const& prefisso, std::string const& nome, std::function<void(lxw_workbook*)> const& riempi);

// The reply of a page to print: the HTML, never cached.
http::Risposta pagina_da_stampare(std::string html);

using comune::Json;

// A text of a request or record: a text as it is, null or absent as the
// empty text, anything else in its JSON form.
std::string testo_di(Json const& oggetto, std::string_view chiave);

// The name without its last extension ("flangia.pdf" gives "flangia").
std::string senza_estensione(std::string const& nome);

// The type name in lower case (ASCII letters only change).
std::string minuscolo(std::string testo);

// A private temporary folder removed, with everything in it, when the
// object goes; removal errors (files still held by another process) are
// ignored.
class CartellaTemporanea {
public:
    explicit CartellaTemporanea(std::string const& prefisso);
    ~CartellaTemporanea();
    CartellaTemporanea(CartellaTemporanea const&) = delete;
    CartellaTemporanea& operator=(CartellaTemporanea const&) = delete;

    // Nothing when the folder could not be created.
    std::optional<std::filesystem::path> const& percorso() const { return percorso_; }

private:
    std::optional<std::filesystem::path> percorso_;
};

// The template variables of stampa.html for a copy of the job (its `quote`
// a list), all but the ballooned sheets (`immagini`, added at rendering).
Json variabili_pagina(Json const& lavoro, Json const& meta, bool in_bianco);

// The chosen name for a certificate in `cartella`. `precedente` holds what
// the job stored of its last certificate (`certificato_base`, `certificato`,
// `certificato_cartella`, `certificato_impronta`): its name is used again
// when the base is the same (letter case ignored), the folder is the one it
// was written to, and the file there is still the one written (impronta_file
// unchanged). Otherwise the base or "base (2).pdf", "base (3).pdf", ... the
// first that does not exist.
std::string nome_libero(std::filesystem::path const& cartella, std::string const& base, Json const& precedente);
// What tells a written file from any other put in its place later: its size
// and modification time as text; empty when it does not exist.
std::string impronta_file(std::filesystem::path const& file);

// A Content-Disposition value for a download named `nome`: an ASCII
// fallback name and the UTF-8 name percent-encoded (RFC 6266).
std::string disposizione_allegato(std::string const& nome);

// `testo` with every byte outside A-Z a-z 0-9 - . _ ~ and the characters of
// `anche` percent-encoded.
std::string percento(std::string_view testo, std::string_view anche);

// html_in_pdf with another time limit (the tests' short one).
comune::Risultato<std::string> html_in_pdf(std::string const& html, std::chrono::milliseconds limite);

// The last `quante` non-blank lines of a program's output, invalid UTF-8
// replaced.
std::vector<std::string> ultime_righe(std::string const& uscita, std::size_t quante);

// The save time of one measurement (the job's map ore_misure), or nothing
// for measurements saved before times were kept.
std::optional<double> ora_misura(Json const& lavoro, std::string const& qid, int pezzo);

// The time of the job's last measurement, or nothing.
std::optional<double> ultima_misura(Json const& lavoro);

// A chart of one entry of misure::statistiche_lavoro as SVG text: the
// values as points against the tolerance band and the nominal, NOK red.
std::string grafico_svg(Json const& voce, int larghezza, int altezza);

// Adds to the print page's variables `v` (built for a copy of the job, with
// the report details `meta`) what makes it a document: numero_rapporto,
// revisione_rapporto, identita and con_identita, testata_css (the heading
// of every page), data_ispezione, grafici and con_grafici; with the job's
// option tolleranza_libere, the tolerance and limits of free dimensions.
void aggiunte_pagina(Json& v, Json const& lavoro, Json const& meta, bool in_bianco);

// "Rev. 2" for a revision above 0, else empty.
std::string testo_revisione(Json const& revisione);

// The charts for the printed documents: one per dimension whose Cpk is
// below 1.33 or that has a NOK piece, {n, requisito, svg (the SVG in
// Base64, shown as an image: nothing of it runs in the page), figure,
// cpk_basso, nok}.
Json grafici_da_stampare(Json const& lavoro);

// A CSS string literal (quotes included) of any text: every character that
// could end the string, the rule or the style element is escaped.
std::string stringa_css(std::string const& testo);

// The folder a certificate of the job (a copy with nome, creato, meta) is
// filed in: the certificates folder `base`, or its customer sub-folder,
// created when missing; 500 with the reason when it cannot be.
comune::Risultato<std::filesystem::path> cartella_del_certificato(std::filesystem::path const& base, Json const& copia);

// The job keys that remember, for one kind of certificate, the base name,
// the file name, the folder and the written file's impronta_file.
struct ChiaviCertificato {
    char const* base;
    char const* nome;
    char const* cartella;
    char const* impronta;
};

// Files `pdf` in `cartella` under the name nome_libero chooses for `base`
// from what the job stored under `chiavi`, then stores the new name, folder
// and impronta there; answers the file name, 409 when the file is held open
// by another program.
comune::Risultato<std::string> archivia(std::string const& lavoro_id, std::string const& base,
    std::filesystem::path const& cartella, std::string const& pdf, ChiaviCertificato const& chiavi);

} // namespace rapporti::interno
