// Drawing intake: a PDF or a raster image (PNG, JPEG, TIFF) becomes one
// stacked RGB sheet image at 200 dpi and a new job; a file of several pages
// first gets a choice reply with page previews. Drawings can also be opened
// from the shared drawing folder, whose list is read in the background and
// searched on the server, or by browsing the server's folders.
#pragma once

#include <filesystem>
#include <string_view>

#include "comune/comune.h"
#include "server/http/http.h"
#include "server/immagine/immagine.h"
#include "server/palloni/palloni.h"

namespace disegni {

using comune::Json;

// instance/testi/<id>.json: the text layer of a vector drawing's job.
std::filesystem::path percorso_testo(std::string_view lavoro_id);
// The stored words of a job (see GET /api/lavori/<id>/testo), or an empty
// list for a scan, an unknown job or an unreadable file.
Json testo_del_lavoro(std::string_view lavoro_id);

// A job's words and where they come from: FONTE_TESTO_PDF (a vector
// drawing's text layer) or FONTE_OCR (recognised on the scan); `fonte` is
// empty when nothing is stored.
inline constexpr char const* FONTE_TESTO_PDF = "testo_pdf";
inline constexpr char const* FONTE_OCR = "ocr";
struct TestoLavoro {
    Json parole = Json::array();
    std::string fonte;
};
// The stored words of a job with their source.
TestoLavoro testo_con_fonte(std::string_view lavoro_id);
// The job's words: the stored ones, or, when none are stored (a scan, or a
// PDF without a text layer) and no recognition has been kept yet, those
// recognised on the job image `img` (`analisi` its ink analysis, `fogli`
// the job's sheets), then kept like a text layer with FONTE_OCR. Nothing is
// kept when nothing is recognised, for a job deleted meanwhile or when the
// recogniser is unavailable (the answer is then empty with no source).
TestoLavoro testo_o_riconosciuto(
    std::string_view lavoro_id, immagine::Immagine const& img, palloni::Analisi const& analisi, Json const& fogli);
// Starts a background read of the drawing folder when one is due (or
// `forza`), unless one is already running; never waits for it.
void aggiorna_elenco(bool forza = false);

// Handlers of the routes.
http::Risposta api_upload(http::Richiesta const& r);
// GET /api/lavori/<lavoro_id>/testo: {"parole": the job's words, "fonte":
// their source, absent without words}; a scan's words are recognised on the
// first request.
http::Risposta api_testo(http::Richiesta const& r);
http::Risposta api_cartella(http::Richiesta const& r);
http::Risposta api_cartella_imposta(http::Richiesta const& r);
http::Risposta api_cartella_apri(http::Richiesta const& r);
http::Risposta api_sfoglia(http::Richiesta const& r);
http::Risposta api_sfoglia_apri(http::Richiesta const& r);
// GET /api/libreria: one summary per entry, sorted by name without regard to case.
http::Risposta api_libreria(http::Richiesta const& r);
// POST /api/libreria/salva/<session_id> {"nome"}: keeps the job's drawing.
http::Risposta api_libreria_salva(http::Richiesta const& r);
// POST /api/libreria/carica/<disegno_id>: a new job from the entry.
http::Risposta api_libreria_carica(http::Richiesta const& r);
// DELETE /api/libreria/<disegno_id>: drops the entry and its image.
http::Risposta api_libreria_elimina(http::Richiesta const& r);

} // namespace disegni
