// Internals shared by the files of server/lettura and their unit tests: the
// prompt, the provider clients and their retry, the HTTP post under them, and
// the helpers of reading and merging.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/lettura/lettura.h"

namespace lettura::interno {

// The instruction text sent with each sheet image: the catalogue lines of the
// chosen types in catalogue order, and the chosen names in the caller's
// order (repeats kept) as the allowed values of "tipo". `tipi` holds only
// catalogue names and is not empty.
std::string costruisci_prompt(std::span<std::string const> tipi);

// Time limit of one provider request.
inline constexpr int TIMEOUT_SECONDI = 150;
// Output token limit of an Anthropic request.
inline constexpr int MAX_TOKENS = 4000;

// Sends one PNG image and the prompt with the given key and answers the
// model's reply text. Each call makes its own connection; nothing is shared,
// so calls may run on several threads at once. No call retries by itself.
// The base addresses come from ANTHROPIC_BASE_URL and GOOGLE_GEMINI_BASE_URL.
Risultato<std::string> chiama_anthropic(std::string_view png, std::string const& chiave, std::string const& prompt);
Risultato<std::string> chiama_google(std::string_view png, std::string const& chiave, std::string const& prompt);

using Chiamata = Risultato<std::string> (*)(std::string_view png, std::string const& chiave, std::string const& prompt);
struct VoceChiamata {
    std::string_view provider;
    Chiamata chiamata;
};
// The client of each provider of catalogo::PROVIDER, in the same order.
inline constexpr VoceChiamata CHIAMATE_PROVIDER[] = {
    { "anthropic", chiama_anthropic },
    { "google", chiama_google },
};
static_assert(std::size(CHIAMATE_PROVIDER) == std::size(catalogo::PROVIDER));
static_assert([] {
    for (std::size_t i = 0; i < std::size(CHIAMATE_PROVIDER); ++i)
        if (CHIAMATE_PROVIDER[i].provider != catalogo::PROVIDER[i].id)
            return false;
    return true;
}());

// Whether a failure is worth another attempt (an overloaded or rate-limited
// service), and whether it is temporary (those, and time-outs).
bool errore_e_ritentabile(Guasto const& e);
bool errore_e_temporaneo(Guasto const& e);

// Waits the given number of seconds (the real wait unless a test passes its own).
using Attesa = std::function<void(double secondi)>;

// Runs `funzione` up to `tentativi` times while it fails with a retryable
// failure, waiting attesa_iniziale × attempt number seconds between
// attempts (2 s, then 4 s); answers its result or its last failure unchanged.
Risultato<std::string> chiama_con_retry(std::function<Risultato<std::string>()> const& funzione, int tentativi = 3,
    double attesa_iniziale = 2, Attesa const& attendi = {});

// Whether a non-empty key is stored for the provider.
bool provider_configurato(std::string const& provider);

using Intestazioni = std::vector<std::pair<std::string, std::string>>;

// POSTs a JSON body over HTTPS (certificates verified) or plain HTTP and
// answers the reply body when the status is 200. Failures: "Error code: N -
// <body>" for another status, "Request timed out." when `timeout_s` passes,
// "Connection error: ..." when no reply arrives. `segreto` is cut out of
// every failure text. Follows no redirect and retries nothing.
Risultato<std::string> invia_json(std::string const& url, Intestazioni const& intestazioni, std::string const& corpo,
    long timeout_ms, std::string const& segreto);

// The text of an environment variable, or `predefinito` when unset or empty,
// without trailing slashes.
std::string indirizzo_base(char const* variabile, std::string_view predefinito);

// A model reply without its Markdown fence: trimmed, then "```json" or "```"
// removed from the start and "```" from the end (each at most once), trimmed again.
std::string senza_recinto(std::string_view testo);

// The model's reply text read into a Lettura for the chosen types: the fence
// removed, the JSON parsed (a failure marked json_non_valido), the elements
// interpreted as chiama_provider does.
Risultato<Lettura> leggi_risposta(std::string_view risposta, std::vector<std::string> const& tipi);

// The model's text inside a provider's reply body: the "text" blocks of an
// Anthropic message, the text parts of Google's first candidate.
Risultato<std::string> testo_anthropic(std::string const& corpo);
Risultato<std::string> testo_google(std::string const& corpo);

} // namespace lettura::interno

namespace immagine {
class PngProgressivo;
}

namespace lettura::interno {

// Called with a sheet's index (from 0) and its reading, positions still
// on the sheet, as soon as that sheet is read; on the reading's own threads,
// so it must be quick.
using AlFoglio = std::function<void(std::size_t foglio, Lettura const& letto)>;

// leggi_disegno with the job image being decoded by `decodifica` (from
// `png`), so that a caller that needs the pixels too decodes only once: each
// sheet is cut as soon as its rows are there, and with sheets a failed
// decoding fails the reading with "immagine del lavoro non leggibile". The
// sheets are encoded in sheet order from the start; with `lavoro_id` each
// encoded sheet is kept beside the job's image for the next reading. Each
// sheet read goes to `al_foglio` when given.
Risultato<Lettura> leggi_disegno(std::string const& provider, std::string_view png,
    immagine::PngProgressivo& decodifica, Json const& fogli, std::vector<std::string> const& tipi,
    std::string_view lavoro_id, AlFoglio const& al_foglio);

// The records read on sheet `foglio` ({y, w, h}) with their positions
// brought onto the whole larghezza × altezza image, as leggi_disegno
// answers them; unchanged for a sheet entry that is not valid.
Json sul_disegno(Json quote, Json const& foglio, int larghezza, int altezza);

// The edited list merged with the stored one: measurements and balloon
// fields of known ids come from `salvate`; without `puo_cancellare` (a
// logged-in user who is not an administrator) stored dimensions left out
// are put back at their former place.
Json unisci_quote(Json const& salvate, Json const& arrivate, bool puo_cancellare);

// A model's position value as a number: a number, or a text that reads
// whole as a finite decimal number; nothing otherwise.
std::optional<double> numero(Json const& v);

} // namespace lettura::interno

namespace lettura::interno {

// A word of a drawing's text layer in pixels of the job image: its box, the
// angle of its writing (0, 90, 180, 270 counter-clockwise) and its sheet
// (from 1).
struct Parola {
    std::string testo;
    double x = 0, y = 0, w = 0, h = 0;
    int angolo = 0;
    int foglio = 1;
};
// The stored words ({"testo", "x_rel", ...}) in pixels of a larghezza x altezza image.
std::vector<Parola> parole_da_json(Json const& parole, double larghezza, double altezza);

// Words of one line of writing: same sheet and direction, about the same
// height and baseline, close together. The box encloses its words.
struct Riga {
    std::string testo; // the words joined by blanks, in reading order
    std::vector<std::size_t> parole;
    double x = 0, y = 0, w = 0, h = 0;
    double altezza = 0; // of the writing, across its direction
    int angolo = 0;
    int foglio = 1;
};
std::vector<Riga> righe_di(std::vector<Parola> const& parole);
// Whether the job image carries ink at pixel (x, y) (false outside it).
using Inchiostro = std::function<bool(int x, int y)>;
// The same, with the signs drawn as lines instead of written (a Ø before a
// number, the characteristic sign of a frame) read from the ink and put
// into the lines' text.
std::vector<Riga> righe_di(std::vector<Parola> const& parole, Inchiostro const& inchiostro);

// A dimension record read from line `indice` (and the stacked deviations
// beside it, whose lines are listed too), in the shape a model reply gives;
// nothing when the line is not a dimension.
struct QuotaDiTesto {
    Json quota;
    std::vector<std::size_t> righe;
    // Further dimensions the same line writes (the depth of a hole: "Ø6 ↧10").
    std::vector<Json> altre = {};
};
std::optional<QuotaDiTesto> quota_della_riga(std::size_t indice, std::vector<Riga> const& righe);
// A line naming ISO 2768 with the class written out in English ("2768 -
// medium") spelled with its class letter ("2768-m"); other lines unchanged.
std::string nome_norma_in_chiaro(std::string const& testo);
// The centre of a line as {"x_rel", "y_rel"}.
Json centro(Riga const& r, double larghezza, double altezza);

// verifica_con_testo in two steps: the lines of the words and the
// dimensions they write found once, then any number of lists checked, each
// record exactly as in the whole list (a record's check reads nothing of
// the others).
class VerificaTesto {
public:
    VerificaTesto(Json const& parole, double larghezza, double altezza);
    void applica(Json& quote) const;

private:
    bool vuota_;
    double larghezza_, altezza_;
    std::vector<Riga> righe_;
    std::vector<std::optional<QuotaDiTesto>> lette_;
};

} // namespace lettura::interno

namespace lettura::interno {

// The chosen types that are catalogue names, in the order given, repeats
// kept; every type when the body has no `tipi`.
std::vector<std::string> tipi_richiesti(Json const& corpo);
// The request's standard choice ("__auto" when absent), or 400 "norma sconosciuta: ...".
comune::Risultato<std::string> norma_richiesta(Json const& corpo);
// Whether the job holds a non-empty title-block table.
bool tabella_presente(Json const& lavoro);
// The job's standard after a reading, by the request's choice.
void imposta_norma(Json& lavoro, std::string const& scelta, Lettura const& letto);

} // namespace lettura::interno
