// A stand-in for the two AI providers, for tests: a loopback HTTP server that
// answers the Anthropic Messages API (POST /v1/messages) and the Google
// Gemini API (POST /v1beta/models/{model}:generateContent) in their real
// request and reply shapes, errors included. Each reply comes from the next
// scripted entry of its provider; every request is recorded so that a test
// can read back exactly what the server under test sent.
//
// The same control is offered over HTTP, for browser tests that run the
// executable `fake-provider --porta N`:
//   POST /__copione  {"anthropic": [entry...], "google": [entry...],
//                     "predefinito": entry}           appends entries
//   GET  /__ricevute                                  the received requests
//   POST /__azzera                                    clears everything
// An entry is {"stato": 200, "testo": "...", "ritardo_ms": 0}; an error
// status without a body gives the provider's own error body for it; "corpo"
// (any JSON) replaces the whole reply body; "larghezza" makes the entry
// answer only a request whose PNG image has that width (the sheets of one
// drawing are read in parallel, so their order of arrival is not fixed).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace fake {

using Json = nlohmann::ordered_json;

// One scripted reply.
struct Voce {
    int stato = 200;
    std::string testo;         // the model's reply text (status 200)
    int ritardo_ms = 0;        // wait before answering, from the request's arrival
    std::optional<Json> corpo; // the whole reply body, when given
    int larghezza = 0;         // when not 0: answers only a request whose image is this wide
    // When not 0: the reply first waits (a minute at most) until this many
    // requests are being answered at once, so that a test can have several
    // requests out together however slowly they are sent.
    int attendi_in_corso = 0;
};

// A 200 reply with the model's text; an error reply in the provider's shape.
Voce risposta(std::string testo, int ritardo_ms = 0, int larghezza = 0);
Voce errore(int stato, int ritardo_ms = 0, int larghezza = 0);

// Reads an entry in its JSON form; missing members take their defaults.
Voce voce_da_json(Json const& j);

class FakeProvider {
public:
    // Starts listening on 127.0.0.1: on `porta`, or on a free port when 0.
    // Throws std::runtime_error when the port cannot be bound.
    explicit FakeProvider(int porta = 0);
    ~FakeProvider();
    FakeProvider(FakeProvider const&) = delete;
    FakeProvider& operator=(FakeProvider const&) = delete;

    int porta() const;
    // "http://127.0.0.1:<porta>", the value for ANTHROPIC_BASE_URL and
    // GOOGLE_GEMINI_BASE_URL.
    std::string url() const;

    // Appends an entry to the queue of "anthropic" or "google".
    void copione(std::string const& provider, Voce voce);
    // The reply given when a provider's queue is empty (else status 500).
    void predefinito(Voce voce);
    // Every request received, in order of arrival: {"provider", "percorso",
    // "intestazioni" (names in lower case), "corpo" (parsed JSON, or the text
    // when it is not JSON), "arrivo_ms" (milliseconds since start),
    // "in_corso" (requests being answered when it arrived, itself included),
    // "immagine": {"larghezza", "altezza"} of the PNG sent, or null}.
    Json ricevute() const;
    // The largest number of provider requests answered at the same time.
    int massimo_in_corso() const;
    // Clears queues, default reply and received requests, and cuts every
    // pending delay short.
    void azzera();

    // Blocks until the server stops (for the executable).
    void attendi();

private:
    struct Stato;
    std::unique_ptr<Stato> stato_;
};

} // namespace fake
