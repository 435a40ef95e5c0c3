// Reading a drawing with an AI vision model: the catalogue of dimension
// types and the prompt built from the user's choice, the clients of the two
// providers (Anthropic Messages API, Google Gemini API) with the one retry
// for overloaded services, the parsing of a reply into dimension records,
// the parallel reading of a multi-sheet job, and the two endpoints that
// store a reading or an edited dimension list in a job.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/comune/comune.h"
#include "server/http/http.h"

namespace lettura {

using comune::Json;

// ---- dimension types ----

// One kind of callout: its group, its name (the `tipo` of a dimension) and
// the description that goes into the prompt.
struct Tipo {
    std::string_view gruppo;
    std::string_view nome;
    std::string_view descrizione;
};

// The catalogue in its binding order: groups, and types within each group.
inline constexpr Tipo TIPI[] = {
    { "Dimensioni", "Lineare", "quote lineari (lunghezze, larghezze, spessori, interassi)" },
    { "Dimensioni", "Diametro", "diametri (simbolo \u00D8)" },
    { "Dimensioni", "Raggio", "raggi (R)" },
    { "Dimensioni", "Angolare", "quote angolari" },
    { "Dimensioni", "Filettatura", "filettature (es. M10, M10x1,5, G1/4)" },
    { "Dimensioni", "Smusso", "smussi (es. 1x45\u00B0)" },
    { "Finitura", "Rugosit\u00E0", "rugosit\u00E0 superficiale (Ra, Rz, simboli di finitura \u221A)" },
    { "Tolleranze geometriche", "Planarit\u00E0", "planarit\u00E0 (\u23E5)" },
    { "Tolleranze geometriche", "Rettilineit\u00E0", "rettilineit\u00E0 (\u2014)" },
    { "Tolleranze geometriche", "Circolarit\u00E0", "circolarit\u00E0 / rotondit\u00E0 (\u25CB)" },
    { "Tolleranze geometriche", "Cilindricit\u00E0", "cilindricit\u00E0 (\u232D)" },
    { "Tolleranze geometriche", "Profilo", "profilo di linea o superficie (\u2312, \u2313)" },
    { "Tolleranze geometriche", "Parallelismo", "parallelismo (\u2225)" },
    { "Tolleranze geometriche", "Perpendicolarit\u00E0", "perpendicolarit\u00E0 (\u27C2)" },
    { "Tolleranze geometriche", "Inclinazione", "inclinazione (\u2220 nel riquadro di tolleranza)" },
    { "Tolleranze geometriche", "Concentricit\u00E0", "concentricit\u00E0 / coassialit\u00E0 (\u25CE)" },
    { "Tolleranze geometriche", "Simmetria", "simmetria (\u232F)" },
    { "Tolleranze geometriche", "Posizione", "posizione (\u2316)" },
    { "Tolleranze geometriche", "Oscillazione", "oscillazione / runout (\u2197, \u2330)" },
};

inline constexpr std::size_t N_TIPI = std::size(TIPI);

// The 19 type names in catalogue order.
inline constexpr std::array<std::string_view, N_TIPI> TUTTI_I_TIPI = [] {
    std::array<std::string_view, N_TIPI> nomi {};
    for (std::size_t i = 0; i < N_TIPI; ++i)
        nomi[i] = TIPI[i].nome;
    return nomi;
}();

// The groups whose types have no nominal value: their only limit is the
// largest admitted value, in `tol_sup`.
inline constexpr std::string_view GRUPPI_SENZA_NOMINALE[] = { "Finitura", "Tolleranze geometriche" };

// Whether the type (compared exactly) belongs to TIPI_SENZA_NOMINALE.
constexpr bool senza_nominale(std::string_view tipo)
{
    for (auto const& t : TIPI)
        if (t.nome == tipo)
            for (auto g : GRUPPI_SENZA_NOMINALE)
                if (t.gruppo == g)
                    return true;
    return false;
}

// The 13 types of roughness and geometric tolerances, in catalogue order.
inline constexpr auto TIPI_SENZA_NOMINALE = [] {
    std::array<std::string_view, 13> nomi {};
    std::size_t n = 0;
    for (auto const& t : TIPI)
        if (senza_nominale(t.nome))
            nomi[n++] = t.nome;
    return nomi;
}();

// Whether `nome` is exactly a catalogue type name.
constexpr bool tipo_valido(std::string_view nome)
{
    for (auto const& t : TIPI)
        if (t.nome == nome)
            return true;
    return false;
}

// The instruction text sent with each sheet image: the catalogue lines of the
// chosen types in catalogue order, and the chosen names in the caller's
// order (repeats kept) as the allowed values of "tipo". `tipi` holds only
// catalogue names and is not empty.
std::string costruisci_prompt(std::span<std::string const> tipi);

// GET /api/tipi: {"gruppi": [{"nome", "tipi": [names]}]} in catalogue order.
http::Risposta api_tipi(http::Richiesta const& richiesta);

// ---- failures ----

// Why a provider call or a reading failed. `testo` carries the HTTP status
// and the provider's message, or "timed out" for a time-out, and never an
// API key. `json_non_valido` marks a model reply that is not valid JSON.
struct Guasto {
    std::string testo;
    bool json_non_valido = false;
};

// A value or the failure that prevented it.
template<typename T>
using Risultato = comune::Risultato<T, Guasto>;

// ---- providers ----

// Time limit of one provider request.
inline constexpr int TIMEOUT_SECONDI = 150;
// Output token limit of an Anthropic request.
inline constexpr int MAX_TOKENS = 4000;

struct Modello {
    std::string_view provider;
    std::string_view modello;
};
// The model used with each provider; its provider names are the valid ones.
inline constexpr Modello MODELLI[] = {
    { "anthropic", "claude-sonnet-4-6" },
    { "google", "gemini-flash-latest" },
};
// The order in which providers are tried after the chosen one.
inline constexpr std::string_view PROVIDERS[] = { "anthropic", "google" };

// The model id of a provider; nothing for a name that is not a provider.
constexpr std::optional<std::string_view> modello_di(std::string_view provider)
{
    for (auto const& m : MODELLI)
        if (m.provider == provider)
            return m.modello;
    return std::nullopt;
}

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
inline constexpr VoceChiamata CHIAMATE_PROVIDER[] = {
    { "anthropic", chiama_anthropic },
    { "google", chiama_google },
};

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
Risultato<Lettura> chiama_provider(std::string const& provider, std::string_view png, std::string const& chiave,
    std::vector<std::string> const& tipi);

// Whether a non-empty key is stored for the provider.
bool provider_configurato(std::string const& provider);

// Reads the whole job image (PNG) with the provider: without sheets in one
// call; with sheets each sheet alone, at most four at once, positions
// brought back onto the whole image. On failure, that of the first failing
// sheet in sheet order.
Risultato<Lettura> leggi_disegno(std::string const& provider, std::string_view png, Json const& fogli,
    std::vector<std::string> const& tipi);

// POST /api/rileva/<session_id>: reads the job's drawing and stores the result.
http::Risposta api_rileva(http::Richiesta const& richiesta);
// POST /api/quote/<session_id>: stores the dimension list edited in the browser.
http::Risposta api_quote(http::Richiesta const& richiesta);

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
