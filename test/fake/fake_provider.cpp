/*
 * Runs an HTTP server on its own thread that plays two AI providers from a script. A provider
 * route passes its request to rispondi, which has registra record it and pick an entry, sits out
 * the entry's waits, builds the body in that provider's shape and counts the request out in
 * concludi. Scripts, records and counters live in Stato behind one mutex, shared by the HTTP
 * handlers and the C++ methods. Routes are set and the port bound before the thread starts; on
 * destruction the waits are released before the thread is joined.
 */
#include "test/fake/fake_provider.h"

#include <cctype>
#include <chrono>
#include <map>
#include <stdexcept>

#include <httplib.h>

namespace fake {

namespace {

using Orologio = std::chrono::steady_clock;

struct ErroreProvider {
    int stato;
    std::string_view tipo;
    std::string_view messaggio;
};

// Error bodies as the Anthropic Messages API writes them.
constexpr ErroreProvider ERRORI_ANTHROPIC[] = {
    { 400, "invalid_request_error", "messages: field required" },
    { 401, "authentication_error", "invalid x-api-key" },
    { 403, "permission_error", "Your API key does not have permission to use the specified resource." },
    { 404, "not_found_error", "model: not found" },
    { 413, "request_too_large", "Request exceeds the maximum allowed number of bytes." },
    { 429, "rate_limit_error", "Number of request tokens has exceeded your per-minute rate limit" },
    { 500, "api_error", "Internal server error" },
    { 529, "overloaded_error", "Overloaded" },
};

// Error bodies as the Google Gemini API writes them (status word and message).
constexpr ErroreProvider ERRORI_GOOGLE[] = {
    { 400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key." },
    { 401, "UNAUTHENTICATED", "Request had invalid authentication credentials." },
    { 403, "PERMISSION_DENIED", "Method doesn't allow unregistered callers." },
    { 404, "NOT_FOUND", "models/unknown is not found for API version v1beta." },
    { 429, "RESOURCE_EXHAUSTED", "Resource has been exhausted (e.g. check quota)." },
    { 500, "INTERNAL", "An internal error has occurred." },
    { 503, "UNAVAILABLE", "The model is overloaded. Please try again later." },
    { 504, "DEADLINE_EXCEEDED", "Deadline expired before operation could complete." },
};

// A status the table lacks gets the fallback with its number filled in: 503 for Anthropic gives an
// api_error body, while the HTTP status sent stays 503.
template <std::size_t N>
ErroreProvider cerca_errore(ErroreProvider const (&tabella)[N], int stato, ErroreProvider altrimenti)
{
    for (auto const& e : tabella)
        if (e.stato == stato)
            return e;
    altrimenti.stato = stato;
    return altrimenti;
}

Json errore_anthropic(int stato)
{
    auto e = cerca_errore(ERRORI_ANTHROPIC, stato, { 0, "api_error", "Internal server error" });
    return { { "type", "error" }, { "error", { { "type", e.tipo }, { "message", e.messaggio } } } };
}

Json errore_google(int stato)
{
    auto e = cerca_errore(ERRORI_GOOGLE, stato, { 0, "UNKNOWN", "Unknown error." });
    return { { "error", { { "code", stato }, { "message", e.messaggio }, { "status", e.tipo } } } };
}

Json risposta_anthropic(std::string const& testo, std::string const& modello)
{
    // Json::array keeps content a list even with a single block. Output tokens are bytes divided
    // by four, rounded down: a 10-byte text reports 2.
    return {
        { "id", "msg_fake" },
        { "type", "message" },
        { "role", "assistant" },
        { "model", modello },
        { "content", Json::array({ { { "type", "text" }, { "text", testo } } }) },
        { "stop_reason", "end_turn" },
        { "stop_sequence", nullptr },
        { "usage", { { "input_tokens", 1000 }, { "output_tokens", testo.size() / 4 } } },
    };
}

Json risposta_google(std::string const& testo, std::string const& modello)
{
    Json parte = { { "text", testo } };
    return {
        { "candidates",
            Json::array({ {
                { "content", { { "parts", Json::array({ parte }) }, { "role", "model" } } },
                { "finishReason", "STOP" },
                { "index", 0 },
            } }) },
        { "usageMetadata", { { "promptTokenCount", 1000 }, { "candidatesTokenCount", testo.size() / 4 } } },
        { "modelVersion", modello },
    };
}

// Names are lowered because HTTP header names ignore case. When a header is repeated, the value
// met last wins.
Json intestazioni_di(httplib::Request const& r)
{
    Json j = Json::object();
    for (auto const& [nome, valore] : r.headers) {
        std::string n = nome;
        for (auto& c : n)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        j[n] = valore;
    }
    return j;
}

// Gathers six bits per character and emits a byte once eight are ready. In "TWFu", T is 19 and W
// is 22, so the accumulator holds 1238 in 12 bits; 1238 >> 4 gives 77, the letter M, and 4 bits
// wait for the next character. A character outside the standard alphabet, line breaks included,
// gives nullopt.
std::optional<std::string> da_base64(std::string_view testo)
{
    std::string dati;
    unsigned accumulo = 0;
    int bit = 0;
    for (char c : testo) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A'
            : c >= 'a' && c <= 'z'   ? c - 'a' + 26
            : c >= '0' && c <= '9'   ? c - '0' + 52
            : c == '+'               ? 62
            : c == '/'               ? 63
                                     : -1;
        if (c == '=')
            break;
        if (v < 0)
            return std::nullopt;
        accumulo = (accumulo << 6) | static_cast<unsigned>(v);
        bit += 6;
        if (bit >= 8) {
            bit -= 8;
            dati.push_back(static_cast<char>((accumulo >> bit) & 0xFF));
        }
    }
    return dati;
}

// The Base64 image data of a request of either provider; empty when none.
std::string dati_immagine(Json const& corpo)
{
    if (!corpo.is_object())
        return {};
    // The first block whose source is an object decides. Content given as a plain string is
    // skipped: iterating it yields the string itself, which is_object rejects.
    if (corpo.contains("messages") && corpo["messages"].is_array())
        for (auto const& m : corpo["messages"])
            for (auto const& b : m.value("content", Json::array()))
                if (b.is_object() && b.contains("source") && b["source"].is_object())
                    return b["source"].value("data", std::string());
    if (corpo.contains("contents") && corpo["contents"].is_array())
        for (auto const& c : corpo["contents"])
            for (auto const& p : c.value("parts", Json::array()))
                for (char const* chiave : { "inlineData", "inline_data" })
                    if (p.is_object() && p.contains(chiave) && p[chiave].is_object())
                        return p[chiave].value("data", std::string());
    return {};
}

// Width and height from the IHDR chunk of a PNG; null when it is not one.
Json misure_png(std::string const& base64)
{
    // 64 characters decode to 48 bytes, enough for the 24 needed, so a large image is not decoded
    // whole.
    auto dati = da_base64(base64.substr(0, 64));
    if (!dati || dati->size() < 24 || dati->compare(1, 3, "PNG") != 0)
        return nullptr;
    // Reads a big-endian 32-bit number: bytes 00 00 04 B0 give 4 * 256 + 176 = 1200. Width starts
    // at byte 16 and height at byte 20, so byte 23 is the last one read.
    auto intero = [&](std::size_t i) {
        auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>((*dati)[i + k])); };
        return static_cast<int>((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
    };
    return { { "larghezza", intero(16) }, { "altezza", intero(20) } };
}

} // namespace

Voce risposta(std::string testo, int ritardo_ms, int larghezza)
{
    // The values follow Voce's field order, so a field inserted among them would shift the rest;
    // attendi_in_corso keeps its default.
    return { 200, std::move(testo), ritardo_ms, std::nullopt, larghezza };
}

Voce errore(int stato, int ritardo_ms, int larghezza)
{
    return { stato, {}, ritardo_ms, std::nullopt, larghezza };
}

// Anything but an object becomes the default entry, a 200 with empty text. A testo that is not a
// string is ignored, but a string in a number field makes value() throw.
Voce voce_da_json(Json const& j)
{
    Voce v;
    if (!j.is_object())
        return v;
    v.stato = j.value("stato", 200);
    if (j.contains("testo") && j["testo"].is_string())
        v.testo = j["testo"].get<std::string>();
    v.ritardo_ms = j.value("ritardo_ms", 0);
    if (j.contains("corpo"))
        v.corpo = j["corpo"];
    v.larghezza = j.value("larghezza", 0);
    v.attendi_in_corso = j.value("attendi_in_corso", 0);
    return v;
}

// The members from code to fermo are used only with m held, because worker threads and the test's
// thread both reach them. porta and inizio are set before the listening thread starts and stay
// fixed.
struct FakeProvider::Stato {
    httplib::Server server;
    std::thread filo;
    int porta = 0;
    Orologio::time_point inizio = Orologio::now();

    mutable std::mutex m;
    std::condition_variable cv;
    std::map<std::string, std::deque<Voce>> code;
    std::optional<Voce> predef;
    Json ricevute = Json::array();
    int in_corso = 0;
    int massimo = 0;
    unsigned generazione = 0; // changes on azzera and on stop: cuts delays short
    bool fermo = false;

    // Records the request and takes the entry that answers it.
    // The body is read before the lock is taken, so that requests arriving
    // together do not wait for each other's parsing.
    std::optional<Voce> registra(
        std::string const& provider, httplib::Request const& r, bool chiave, Orologio::time_point arrivato)
    {
        auto corpo = Json::parse(r.body, nullptr, false);
        // Measured while corpo is still whole, since the record below moves it away.
        Json const misure = misure_png(dati_immagine(corpo));
        auto const arrivo = std::chrono::duration_cast<std::chrono::milliseconds>(arrivato - inizio).count();
        std::lock_guard g(m);
        ++in_corso;
        massimo = std::max(massimo, in_corso);
        cv.notify_all();
        ricevute.push_back({
            { "provider", provider },
            { "percorso", r.path },
            { "intestazioni", intestazioni_di(r) },
            { "corpo", corpo.is_discarded() ? Json(r.body) : std::move(corpo) },
            { "arrivo_ms", arrivo },
            { "in_corso", in_corso },
            { "immagine", misure },
        });
        // Refused after recording but before the queue is looked at, so the request can be
        // inspected and the script keeps its entry.
        if (!chiave)
            return std::nullopt;
        int const larghezza = misure.is_object() ? misure["larghezza"].get<int>() : 0;
        auto& coda = code[provider];
        // Takes the first entry that fits, not simply the front one. With widths 1200, 800 and 0
        // queued, an 800-pixel image takes the second; a request without a PNG counts as width 0
        // and takes the third. Entries passed over stay in order.
        for (auto it = coda.begin(); it != coda.end(); ++it) {
            if (it->larghezza != 0 && it->larghezza != larghezza)
                continue;
            Voce v = std::move(*it);
            coda.erase(it);
            return v;
        }
        return predef ? predef : std::optional<Voce>(Voce { 500, {}, 0, {}, 0 });
    }

    // Until `ritardo_ms` after the request arrived.
    void attendi_ritardo(Orologio::time_point arrivato, int ritardo_ms)
    {
        // The deadline counts from the given time, not from this call: with a 200 ms delay and 30
        // ms already spent parsing, about 170 ms remain. A deadline already past does not wait at
        // all.
        std::unique_lock g(m);
        unsigned const mia = generazione;
        cv.wait_until(g, arrivato + std::chrono::milliseconds(ritardo_ms), [&] { return fermo || generazione != mia; });
    }

    void attendi_compagni(int quanti)
    {
        // The request itself is counted, so quanti = 3 waits for two others. After the minute it
        // goes on with however many there are.
        std::unique_lock g(m);
        unsigned const mia = generazione;
        cv.wait_for(g, std::chrono::minutes(1), [&] { return fermo || generazione != mia || in_corso >= quanti; });
    }

    void concludi()
    {
        // No notification is needed, as the waits look for a rising count.
        std::lock_guard g(m);
        --in_corso;
    }

    // Answers one provider request; `errore` builds the provider's error body.
    void rispondi(std::string const& provider, httplib::Request const& r, httplib::Response& res, bool chiave,
        Json (*errore)(int), Json (*successo)(std::string const&, std::string const&), std::string const& modello)
    {
        auto const arrivato = Orologio::now();
        auto voce = registra(provider, r, chiave, arrivato);
        if (!voce)
            voce = Voce { provider == "anthropic" ? 401 : 403, {}, 0, {}, 0 };
        // The delay runs from the request's arrival, or from when its companions are all there.
        auto da = arrivato;
        if (voce->attendi_in_corso > 0) {
            attendi_compagni(voce->attendi_in_corso);
            da = Orologio::now();
        }
        if (voce->ritardo_ms > 0)
            attendi_ritardo(da, voce->ritardo_ms);
        // A scripted body wins whatever the status. Otherwise only exactly 200 gets the success
        // shape, so 201 without a body gets an error body.
        Json corpo;
        if (voce->corpo)
            corpo = *voce->corpo;
        else if (voce->stato == 200)
            corpo = successo(voce->testo, modello);
        else
            corpo = errore(voce->stato);
        res.status = voce->stato;
        res.set_content(corpo.dump(), "application/json");
        // Balances the increment in registra, so an added early return must call it too; a count
        // left high would end attendi_compagni too soon.
        concludi();
    }

    void scrivi_copione(Json const& j)
    {
        // One lock covers the whole script, so no request is matched against a half-loaded one.
        // Other provider names and values that are not arrays are skipped; a predefinito that is
        // not an object, such as null, removes the default.
        std::lock_guard g(m);
        for (std::string provider : { "anthropic", "google" })
            if (j.contains(provider) && j[provider].is_array())
                for (auto const& voce : j[provider])
                    code[provider].push_back(voce_da_json(voce));
        if (j.contains("predefinito"))
            predef = j["predefinito"].is_object() ? std::optional<Voce>(voce_da_json(j["predefinito"])) : std::nullopt;
    }

    void svuota()
    {
        // Requests already being answered keep the entry they took, so the peak restarts from
        // their number, not from 0.
        std::lock_guard g(m);
        code.clear();
        predef.reset();
        ricevute = Json::array();
        massimo = in_corso;
        ++generazione;
        cv.notify_all();
    }

    void instrada();
};

// The handlers capture this, which stays valid because Stato sits on the heap and is freed only
// after the thread is joined.
void FakeProvider::Stato::instrada()
{
    // A delayed reply holds its worker for the whole wait, so the pool size limits how many
    // requests can wait together.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.Post("/v1/messages", [this](httplib::Request const& r, httplib::Response& res) {
        auto corpo = Json::parse(r.body, nullptr, false);
        std::string modello = corpo.is_object() ? corpo.value("model", std::string()) : std::string();
        rispondi("anthropic", r, res, !r.get_header_value("x-api-key").empty(), errore_anthropic, risposta_anthropic,
            modello);
    });
    server.Post(R"(/v1beta/models/([^/]+):generateContent)", [this](httplib::Request const& r, httplib::Response& res) {
        // A non-empty header or the mere presence of the key parameter is enough.
        bool chiave = !r.get_header_value("x-goog-api-key").empty() || r.has_param("key");
        rispondi("google", r, res, chiave, errore_google, risposta_google, r.matches[1]);
    });
    // The control routes bypass registra, so they appear neither in ricevute nor in the counts.
    server.Post("/__copione", [this](httplib::Request const& r, httplib::Response& res) {
        auto j = Json::parse(r.body, nullptr, false);
        if (!j.is_object()) {
            res.status = 400;
            res.set_content(R"({"error":"il copione deve essere un oggetto JSON"})", "application/json");
            return;
        }
        scrivi_copione(j);
        res.set_content(R"({"ok":true})", "application/json");
    });
    server.Get("/__ricevute", [this](httplib::Request const&, httplib::Response& res) {
        std::lock_guard g(m);
        res.set_content(ricevute.dump(), "application/json");
    });
    server.Post("/__azzera", [this](httplib::Request const&, httplib::Response& res) {
        svuota();
        res.set_content(R"({"ok":true})", "application/json");
    });
}

FakeProvider::FakeProvider(int porta)
    : stato_(std::make_unique<Stato>())
{
    stato_->instrada();
    // Binding on the caller's thread makes the real port known at once and lets a failure throw
    // from here; porta is then 0 or negative.
    if (porta == 0)
        stato_->porta = stato_->server.bind_to_any_port("127.0.0.1");
    else if (stato_->server.bind_to_port("127.0.0.1", porta))
        stato_->porta = porta;
    if (stato_->porta <= 0)
        throw std::runtime_error("fake-provider: porta non disponibile");
    stato_->filo = std::thread([s = stato_.get()] { s->server.listen_after_bind(); });
    // stop() is a no-op until the server runs: wait for it, so that a fake
    // destroyed right away still stops.
    while (!stato_->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProvider::~FakeProvider()
{
    {
        // Sleeping handlers are woken first, because the listening thread ends only after its
        // workers do. The lock is dropped before the join, since those handlers need m to go on.
        std::lock_guard g(stato_->m);
        stato_->fermo = true;
        stato_->cv.notify_all();
    }
    stato_->server.stop();
    if (stato_->filo.joinable())
        stato_->filo.join();
}

int FakeProvider::porta() const
{
    return stato_->porta;
}

std::string FakeProvider::url() const
{
    return "http://127.0.0.1:" + std::to_string(stato_->porta);
}

void FakeProvider::copione(std::string const& provider, Voce voce)
{
    std::lock_guard g(stato_->m);
    stato_->code[provider].push_back(std::move(voce));
}

void FakeProvider::predefinito(Voce voce)
{
    std::lock_guard g(stato_->m);
    stato_->predef = std::move(voce);
}

Json FakeProvider::ricevute() const
{
    std::lock_guard g(stato_->m);
    return stato_->ricevute;
}

int FakeProvider::massimo_in_corso() const
{
    std::lock_guard g(stato_->m);
    return stato_->massimo;
}

void FakeProvider::azzera()
{
    stato_->svuota();
}

void FakeProvider::attendi()
{
    // Joining the listening thread is the wait itself; nothing here asks the server to stop.
    if (stato_->filo.joinable())
        stato_->filo.join();
}

} // namespace fake
