// Reading a drawing with an AI vision model: one image read by one provider
// (prompt, call with the one retry for overloaded services, reply parsed into
// dimension records), the parallel reading of a multi-sheet job, and the
// endpoints that serve the type catalogue and store a reading or an edited
// dimension list in a job. The catalogue and the provider table themselves
// are in server/catalogo; the provider clients are in interno.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/comune.h"
#include "server/catalogo/catalogo.h"
#include "server/http/http.h"

namespace lettura {

using comune::Json;

// ---- failures ----

// Why a provider call or a reading failed. `testo` carries the HTTP status
// and the provider's message, or "timed out" for a time-out, and never an
// API key. `json_non_valido` marks a model reply that is not valid JSON.
// `errore` is set for a failure of the server's own that ends the reading
// whatever the providers answer (the job image that does not decode): the
// reply is that error, with its status.
struct Guasto {
    std::string testo;
    bool json_non_valido = false;
    std::optional<comune::Errore> errore = std::nullopt;
};

// A value or the failure that prevented it.
template <typename T> using Risultato = comune::Risultato<T, Guasto>;

// What a reading gives: the dimension records, the general standard's code
// (text) or null, the title-block table (rows) or null.
struct Lettura {
    Json quote = Json::array();
    Json norma;
    Json tabella;
};

// Reads one image with one provider: the prompt for `tipi`, the call with
// retries, the reply cleaned of a Markdown fence and parsed, elements of
// types not chosen dropped, the standard and table taken from the first
// elements that give them, the records prepared for the standards.
Risultato<Lettura> chiama_provider(
    std::string const& provider, std::string_view png, std::string const& chiave, std::vector<std::string> const& tipi);

// Reads the whole job image (PNG) with the provider: without sheets in one
// call; with sheets each sheet alone, at most four at once, positions
// brought back onto the whole image. On failure, that of the first failing
// sheet in sheet order.
Risultato<Lettura> leggi_disegno(
    std::string const& provider, std::string_view png, Json const& fogli, std::vector<std::string> const& tipi);

// POST /api/config/prova {"provider", "api_key"?}: one small request to the
// provider with the key typed (or, when none is typed, the stored one);
// {"ok", "messaggio"}: whether it answered, said in Italian.
http::Risposta api_prova_chiave(http::Richiesta const& richiesta);

// GET /api/tipi: {"gruppi": [{"nome", "tipi": [names]}]} in catalogue order.
http::Risposta api_tipi(http::Richiesta const& richiesta);
// POST /api/rileva/<session_id>: reads the job's drawing and stores the result.
http::Risposta api_rileva(http::Richiesta const& richiesta);
// POST /api/quote/<session_id>: stores the dimension list edited in the browser.
http::Risposta api_quote(http::Richiesta const& richiesta);

// A reading made from the text layer: the dimensions and the standard found,
// and how many words went into them or were left aside.
struct LetturaDaTesto {
    Lettura lettura;
    int parole_usate = 0;
    int parole_escluse = 0;
};
LetturaDaTesto leggi_da_testo(
    Json const& parole, Json const& fogli, double larghezza, double altezza, std::vector<std::string> const& tipi);

// The same with an ink probe of the job image (true where pixel (x, y)
// carries ink, false outside the image), so that the signs a drawing draws as
// lines instead of writing them (Ø before a number, the characteristic of a
// tolerance frame) are read too.
LetturaDaTesto leggi_da_testo(Json const& parole, Json const& fogli, double larghezza, double altezza,
    std::vector<std::string> const& tipi, std::function<bool(int x, int y)> const& inchiostro);

// A rectangle of the job image in pixels.
struct Rettangolo {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contiene(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// The regions of one sheet that hold no dimensions: the title block (found
// from the words its boxes are labelled with: scale, material, drawn,
// sheet, ... in the languages drawings use; absent when the sheet has no such
// cluster) and the frame strip, the band between the sheet's edge and the
// drawing area where the zone labels are (`interno` is the drawing area
// inside it; the whole sheet without a strip).
struct RegioniFoglio {
    int foglio = 1; // from 1
    Rettangolo foglio_intero;
    Rettangolo interno;
    std::optional<Rettangolo> cartiglio;
    // The zone labels of the frame found in the strip, as {"testo", "x", "y"}
    // in pixels, along the top or bottom edge (columns) and the left or right
    // edge (rows).
    Json etichette_colonne = Json::array();
    Json etichette_righe = Json::array();
};
// The regions of every sheet of a job from its stored words (as
// disegni::testo_del_lavoro gives them), its `fogli` and its image size.
std::vector<RegioniFoglio> regioni_dei_fogli(Json const& parole, Json const& fogli, double larghezza, double altezza);

// Gives every positioned dimension its `verifica` against the printed text
// near it ({"stato": "confermata" | "diversa" | "non trovata", "testo",
// "motivo"}) and moves a confirmed one onto the centre of its words. Nothing
// changes when the drawing has no text layer.
void verifica_con_testo(Json& quote, Json const& parole, double larghezza, double altezza);

// POST /api/rileva-testo/<session_id>: the reading from the drawing's text
// layer alone, stored like a model reading; the reply adds `parole_usate`
// and `parole_escluse`.
http::Risposta api_rileva_testo(http::Richiesta const& richiesta);

// A reading of a job in progress, held while it runs: the job is free again
// when the hold is destroyed. Kept in memory only.
class Prenotazione {
public:
    Prenotazione(Prenotazione&& altra) noexcept;
    Prenotazione& operator=(Prenotazione&&) = delete;
    ~Prenotazione();

    // Marks a reading of the job as started by `utente` (empty without
    // logins); nothing when one is already running.
    friend std::optional<Prenotazione> prenota_lettura(std::string const& lavoro_id, std::string utente);

private:
    explicit Prenotazione(std::string lavoro_id)
        : id_(std::move(lavoro_id))
    {
    }
    std::string id_;
};

std::optional<Prenotazione> prenota_lettura(std::string const& lavoro_id, std::string utente);
// {"in_corso": false}, or {"in_corso": true, "secondi": elapsed, "utente": who started it}.
Json lettura_in_corso(std::string const& lavoro_id);
// GET /api/lavori/<lavoro_id>/lettura: lettura_in_corso of the job; 404
// "lavoro non trovato" for an unknown job.
http::Risposta api_lettura_in_corso(http::Richiesta const& richiesta);

} // namespace lettura
