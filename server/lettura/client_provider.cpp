// The AI providers' clients over libcurl: request bodies, the call, errors
// with any secret taken out.
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "comune/testo.h"
#include "server/lettura/interno.h"

namespace lettura {

namespace {

// The base addresses end without a slash, because the callers append paths that begin with one.
constexpr std::string_view BASE_ANTHROPIC = "https://api.anthropic.com";
constexpr std::string_view BASE_GOOGLE = "https://generativelanguage.googleapis.com";
constexpr std::string_view VERSIONE_ANTHROPIC = "2023-06-01";
// A provider's error body is kept in the failure text up to this length.
constexpr std::size_t MAX_TESTO_ERRORE = 2000;

// Sheets are read on several threads, and libcurl's global setup must not run twice at once.
// call_once also makes late comers wait until the first call has finished.
void prepara_curl()
{
    static std::once_flag fatto;
    std::call_once(fatto, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl hands over the reply in pieces, not ended by a zero, and calls this for each one.
// Returning any other number than the bytes received would abort the transfer.
size_t accoda(char* dati, size_t dimensione, size_t n, void* destinazione)
{
    static_cast<std::string*>(destinazione)->append(dati, dimensione * n);
    return dimensione * n;
}

// Every occurrence of the key replaced, so that no failure text carries it.
std::string senza_segreto(std::string testo, std::string const& segreto)
{
    // An empty key would be found at every position, and the loop below would not end.
    if (segreto.empty())
        return testo;
    for (auto p = testo.find(segreto); p != std::string::npos; p = testo.find(segreto, p))
        testo.replace(p, segreto.size(), "***");
    return testo;
}

// Trims before measuring, so blank space does not use up the limit. A trimmed body of 2500 bytes
// gives its first 2000 followed by "...".
std::string errore_http(long stato, std::string corpo)
{
    auto testo = std::string(comune::senza_spazi_unicode(corpo));
    if (testo.size() > MAX_TESTO_ERRORE)
        testo = testo.substr(0, MAX_TESTO_ERRORE) + "...";
    return "Error code: " + std::to_string(stato) + " - " + testo;
}

// The detail is libcurl's error buffer, which may stay empty; the general text for the code then
// takes its place.
std::string errore_rete(CURLcode codice, char const* dettaglio)
{
    if (codice == CURLE_OPERATION_TIMEDOUT)
        return "Request timed out.";
    std::string testo = "Connection error: ";
    return testo + (dettaglio && *dettaglio ? dettaglio : curl_easy_strerror(codice));
}

// Owns the handle and its header list until the call is over. libcurl does not copy the list, so
// it has to outlive the transfer; both release functions accept null. Pass it by reference, as a
// copy would release the same pointers twice.
struct Manico {
    CURL* curl = curl_easy_init();
    curl_slist* intestazioni = nullptr;
    ~Manico()
    {
        curl_slist_free_all(intestazioni);
        curl_easy_cleanup(curl);
    }
};

// Sets up one POST. libcurl keeps the pointers to the body, the reply, the error buffer and the
// headers, so all of them must stay alive until curl_easy_perform returns, and the header list
// must be complete before this call.
void imposta(
    Manico& m, std::string const& url, std::string const& corpo, long timeout_ms, std::string* risposta, char* errore)
{
    CURL* c = m.curl;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo.data());
    // With the size given, libcurl does not look for a terminating zero to measure the body.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, m.intestazioni);
    // Limits the whole transfer, connection included, not just a silence between two pieces.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    // Keeps libcurl from using signals for its timeouts, which is needed when several threads make
    // calls.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A redirect is not followed, so the key in the headers goes to no other address; the 3xx
    // status ends up as an HTTP error in invia_json.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, accoda);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, risposta);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errore);
}

// Where the image's Base64 goes in a request body before it is written out.
constexpr std::string_view SEGNAPOSTO = "__immagine_png_base64__";

// The body as text: `corpo` written out with the image's Base64 in place of
// the stand-in `dato`. Base64 needs no escaping, so these are the bytes the whole
// JSON would give, without copying and escaping megabytes of it once more.
std::string con_immagine(Json& corpo, std::string_view png, Json& dato)
{
    std::string testo = corpo.dump();
    std::string const segnaposto = "\"" + std::string(SEGNAPOSTO) + "\"";
    auto const dove = testo.find(segnaposto);
    if (dove == std::string::npos || testo.find(segnaposto, dove + 1) != std::string::npos) {
        // `dato` refers to a node inside `corpo`, so this assignment changes what the next dump
        // writes.
        dato = comune::base64(png); // the stand-in is not alone: the whole JSON, the long way
        return corpo.dump();
    }
    // Starting one past the match keeps the opening quote, and the length without quotes keeps the
    // closing one.
    return testo.replace(dove + 1, SEGNAPOSTO.size(), comune::base64(png));
}

std::string corpo_anthropic(std::string_view png, std::string const& prompt)
{
    Json immagine = { { "type", "image" },
        { "source", { { "type", "base64" }, { "media_type", "image/png" }, { "data", SEGNAPOSTO } } } };
    // Json::array is spelled out because a braced list of pairs that begin with a string would
    // turn into an object.
    Json contenuto = Json::array({ std::move(immagine), { { "type", "text" }, { "text", prompt } } });
    Json corpo = { { "model", *catalogo::modello_di("anthropic") }, { "max_tokens", interno::MAX_TOKENS },
        { "messages", Json::array({ { { "role", "user" }, { "content", contenuto } } }) } };
    // The path must follow the order above: the image is block 0 and the prompt block 1. If the
    // blocks are swapped, this index has to change too.
    return con_immagine(corpo, png, corpo["messages"][0]["content"][0]["source"]["data"]);
}

std::string corpo_google(std::string_view png, std::string const& prompt)
{
    Json parti = Json::array(
        { { { "text", prompt } }, { { "inlineData", { { "mimeType", "image/png" }, { "data", SEGNAPOSTO } } } } });
    Json corpo = { { "contents", Json::array({ { { "role", "user" }, { "parts", parti } } }) } };
    // Here the prompt comes first, so the image is part 1. The model is not in this body, as
    // chiama_google puts it in the URL.
    return con_immagine(corpo, png, corpo["contents"][0]["parts"][1]["inlineData"]["data"]);
}

} // namespace

namespace interno {

// The texts of all "text" blocks of the message, in order, with no separator.
Risultato<std::string> testo_anthropic(std::string const& corpo)
{
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // so falls into the failure below.
    auto j = Json::parse(corpo, nullptr, false);
    if (!j.is_object() || !j.contains("content") || !j["content"].is_array())
        return Guasto { "risposta del servizio Anthropic non riconosciuta" };
    std::string testo;
    for (auto const& blocco : j["content"])
        if (blocco.is_object() && blocco.value("type", "") == "text" && blocco.contains("text")
            && blocco["text"].is_string())
            testo += blocco["text"].get<std::string>();
    // A message without text blocks gives an empty string and not a failure, unlike testo_google.
    return testo;
}

// The text parts of the first candidate, in order, leaving out thoughts.
Risultato<std::string> testo_google(std::string const& corpo)
{
    auto j = Json::parse(corpo, nullptr, false);
    if (!j.is_object())
        return Guasto { "risposta del servizio Google non riconosciuta" };
    // Tells a reply with no usable text from one whose text is empty: a single part "" succeeds
    // with "", while a candidate holding only thoughts fails.
    bool trovato = false;
    std::string testo;
    auto const candidati = j.value("candidates", Json::array());
    if (candidati.is_array() && !candidati.empty() && candidati[0].is_object()) {
        auto const parti = candidati[0].value("content", Json::object()).value("parts", Json::array());
        for (auto const& parte : parti) {
            // A thought is marked "thought": true; a mark of another type is no thought.
            if (!parte.is_object() || !parte.contains("text") || !parte["text"].is_string()
                || parte.value("thought", Json(false)) == Json(true))
                continue;
            testo += parte["text"].get<std::string>();
            trovato = true;
        }
    }
    if (!trovato)
        return Guasto { "la risposta del modello Google non contiene testo" };
    return testo;
}

// An unset variable and an empty one both give the default. Trailing slashes are removed so that
// the path can be appended: "host//" becomes "host".
std::string indirizzo_base(char const* variabile, std::string_view predefinito)
{
    char const* v = std::getenv(variabile);
    std::string base = v && *v ? v : std::string(predefinito);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

Risultato<std::string> invia_json(std::string const& url, Intestazioni const& intestazioni, std::string const& corpo,
    long timeout_ms, std::string const& segreto)
{
    // Checked before any connection is made: a line break in a value, such as one pasted along
    // with a key, would end the header and start another. The failure names the header and leaves
    // its value out.
    for (auto const& [nome, valore] : intestazioni)
        for (unsigned char c : valore)
            if (c < 0x20 || c == 0x7f)
                return Guasto { "Connection error: intestazione " + nome + " non valida" };
    prepara_curl();
    Manico m;
    if (!m.curl)
        return Guasto { "Connection error: libcurl non disponibile" };
    // curl_slist_append copies the string, so the temporary may go at once.
    for (auto const& [nome, valore] : intestazioni)
        m.intestazioni = curl_slist_append(m.intestazioni, (nome + ": " + valore).c_str());
    // No "Expect: 100-continue" round trip before the image.
    m.intestazioni = curl_slist_append(m.intestazioni, "Expect:");
    std::string risposta;
    char errore[CURL_ERROR_SIZE] = {};
    imposta(m, url, corpo, timeout_ms, &risposta, errore);
    CURLcode const esito = curl_easy_perform(m.curl);
    // Only a failed transfer stops here. An HTTP error status still counts as a completed one, so
    // its body is available for errore_http.
    if (esito != CURLE_OK)
        return Guasto { senza_segreto(errore_rete(esito, errore), segreto) };
    long stato = 0;
    curl_easy_getinfo(m.curl, CURLINFO_RESPONSE_CODE, &stato);
    // Any status but 200 is a failure, other 2xx codes included.
    if (stato != 200)
        return Guasto { senza_segreto(errore_http(stato, std::move(risposta)), segreto) };
    return risposta;
}

Risultato<std::string> chiama_anthropic(std::string_view png, std::string const& chiave, std::string const& prompt)
{
    auto const url = interno::indirizzo_base("ANTHROPIC_BASE_URL", BASE_ANTHROPIC) + "/v1/messages";
    interno::Intestazioni const intestazioni = {
        { "x-api-key", chiave },
        { "anthropic-version", std::string(VERSIONE_ANTHROPIC) },
        { "content-type", "application/json" },
    };
    // The key is passed twice: in the headers to be sent, and as the text to blank out of any
    // failure.
    auto r = interno::invia_json(url, intestazioni, corpo_anthropic(png, prompt), TIMEOUT_SECONDI * 1000L, chiave);
    if (!r)
        return r;
    return testo_anthropic(*r);
}

Risultato<std::string> chiama_google(std::string_view png, std::string const& chiave, std::string const& prompt)
{
    // The model is part of the path here, while the key travels in a header and stays out of the
    // URL.
    auto const url = interno::indirizzo_base("GOOGLE_GEMINI_BASE_URL", BASE_GOOGLE) + "/v1beta/models/"
        + std::string(*catalogo::modello_di("google")) + ":generateContent";
    interno::Intestazioni const intestazioni = {
        { "x-goog-api-key", chiave },
        { "content-type", "application/json" },
    };
    auto r = interno::invia_json(url, intestazioni, corpo_google(png, prompt), TIMEOUT_SECONDI * 1000L, chiave);
    if (!r)
        return r;
    return testo_google(*r);
}

} // namespace interno

} // namespace lettura
