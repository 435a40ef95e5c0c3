// Trying an API key: one small request to the provider, through the same
// client a reading uses, and its answer said in Italian words.
#include <string>

#include "server/avvio/avvio.h"
#include "server/immagine/immagine.h"
#include "server/lettura/interno.h"
#include "server/lettura/lettura.h"

namespace lettura {

namespace {

constexpr char const* PROMPT_PROVA = "Rispondi solo con la parola: ok";

std::string nome_servizio(std::string_view provider)
{
    return provider == "anthropic" ? "Anthropic (Claude)"
        : provider == "google"     ? "Google (Gemini)"
                                   : std::string(provider);
}

// The provider's refusal as a sentence for the user.
std::string spiega_guasto(std::string const& testo)
{
    // Gives 0 when the text carries no readable code, which sends the choice on to the text
    // prefixes further down. For "Error code: 429 - rate" the part after the prefix is "429 -
    // rate", and stoi stops at the blank with 429.
    auto const codice = [&]() -> int {
        static constexpr std::string_view PREFISSO = "Error code: ";
        if (!testo.starts_with(PREFISSO))
            return 0;
        // stoi throws both when no digits follow the prefix and when the number is too large for
        // an int.
        try {
            return std::stoi(testo.substr(PREFISSO.size()));
        } catch (...) {
            return 0;
        }
    }();
    auto const codice_testo = " (risposta " + std::to_string(codice) + ")";
    if (codice == 401 || codice == 403)
        return "La chiave non è valida o non dà accesso al servizio" + codice_testo
            + ": controlla di averla copiata intera.";
    if (codice == 429)
        return "Il servizio ha ricevuto troppe richieste con questa chiave" + codice_testo
            + ": la chiave è riconosciuta, riprova tra qualche minuto.";
    if (codice >= 500)
        return "Il servizio è sovraccarico o non disponibile" + codice_testo + ": riprova più tardi.";
    // Takes the codes left over, such as 400 or 404, so it must stay after the more specific tests
    // above.
    if (codice != 0)
        return "Il servizio ha rifiutato la richiesta" + codice_testo + ".";
    if (testo.starts_with("Request timed out"))
        return "Il servizio non ha risposto in tempo: controlla la rete di questo PC.";
    if (testo.starts_with("Connection error"))
        return "Il servizio non si raggiunge da questo PC: controlla la rete o il firewall.";
    // The one branch that shows the original text, for failures with neither a code nor a known
    // prefix.
    return "Il servizio ha risposto in modo inatteso: " + testo;
}

} // namespace

// A request that cannot be tried, for want of a known provider or a key, is answered with error
// 400. A provider's refusal is a normal result of the trial instead: "ok" is false and the message
// explains why.
http::Risposta api_prova_chiave(http::Richiesta const& richiesta)
{
    Json const& corpo = richiesta.corpo();
    // A missing field and one that is not a string both end as an empty name, which the table
    // below is then searched for.
    std::string const provider
        = corpo.value("provider", Json()).is_string() ? corpo["provider"].get<std::string>() : "";
    interno::Chiamata chiamata = nullptr;
    for (auto const& c : interno::CHIAMATE_PROVIDER)
        if (c.provider == provider)
            chiamata = c.chiamata;
    // Tested before any key is looked up, so get_key is asked only about providers in the table.
    if (!chiamata)
        return http::errore(400, "servizio sconosciuto: " + provider);
    std::string chiave = corpo.value("api_key", Json()).is_string() ? corpo["api_key"].get<std::string>() : "";
    // Trimmed before the test for empty, so a field holding only blanks falls back to the stored
    // key.
    chiave = std::string(comune::senza_spazi(chiave));
    if (chiave.empty())
        chiave = avvio::get_key(provider).value_or("");
    if (chiave.empty())
        return http::errore(400, "nessuna chiave da provare: incollala nel campo");
    // The smallest image the clients send: a white square.
    auto const png = immagine::codifica_png(immagine::Immagine(16, 16, 3));
    // What the model writes is not looked at: a successful call is enough to show that the key
    // works.
    auto const risposta = chiamata(png, chiave, PROMPT_PROVA);
    if (!risposta)
        return http::json({ { "ok", false }, { "messaggio", spiega_guasto(risposta.errore().testo) } });
    return http::json(
        { { "ok", true }, { "messaggio", "La chiave funziona: " + nome_servizio(provider) + " ha risposto." } });
}

} // namespace lettura
