// Signed updates: the update manifest published beside the installer is
// read and its Ed25519 signature checked against the publisher's public key
// built into the program; a newer version is offered in a small state record
// that the browser polls; installing streams the installer into the download
// folder with its SHA-256 computed on the way, then starts it and closes the
// program. One instance per process, created by the server at start.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/comune.h"

namespace aggiornamenti {

using comune::Json;

// Delay of the first check, interval between checks, and the time-out of
// the manifest request and of each wait of the download, in seconds.
inline constexpr int PRIMO_CONTROLLO_S = 30;
inline constexpr int INTERVALLO_S = 21600;
inline constexpr int TIMEOUT_S = 20;

// The build's settings shared with the publishing side: the signing
// context line (26 bytes ending in a line feed), the publisher's public key
// as 64 hex digits (empty in a build made without one) and the default
// manifest address.
std::string_view contesto_firma();
std::string_view chiave_pubblica();
std::string_view url_predefinito();

// The raw 32-byte key that manifests are checked with: `variabile` (the
// environment's MORVELLA_CHIAVE_AGGIORNAMENTI, 64 hex digits) when given and
// not empty, which is how tests pass the test key, else the build's own.
// Updates stay off, with the message that says why, when there is no key,
// when the variable is not a key, and in the installed program (`installato`)
// when the key is the test key, whose private half anyone can read.
comune::Risultato<std::string> chiave_in_uso(bool installato, std::optional<std::string> const& variabile);
// chiave_in_uso with this process's MORVELLA_CHIAVE_AGGIORNAMENTI.
comune::Risultato<std::string> chiave_del_processo(bool installato);

// The version's numbers: the runs of decimal digits, at most the first
// four, in order ("1.0.12" gives 1, 0, 12). A text without digits gives the
// empty sequence, older than any other; sequences compare as std::vector
// does (a prefix is older: 1.0 before 1.0.0).
std::vector<long long> numero_versione(std::string_view testo);

// `riferimento` resolved against `base` by RFC 3986 (section 5.2); an
// absolute reference comes back normalised.
std::string risolvi_url(std::string_view base, std::string_view riferimento);

// The signed inner object of a manifest, with `url` made absolute against
// `url_manifesto`; the Italian message of the first check that fails.
// `chiave` is the raw 32-byte public key (chiave_in_uso).
comune::Risultato<Json> leggi_manifesto(
    std::string_view contenuto, std::string_view url_manifesto, std::string_view chiave);

// The close callback of the desktop window, or empty without one.
using ChiudiProgramma = std::function<void()>;

class Aggiornamenti {
public:
    // `attuale` is the running version text, `cartella` the download folder,
    // `url` the manifest address, `chiave` the raw public key manifests are
    // checked with; checks run only when `attivo`.
    Aggiornamenti(
        std::string attuale, std::filesystem::path cartella, std::string url, bool attivo, std::string chiave);
    Aggiornamenti(Aggiornamenti const&) = delete;
    Aggiornamenti& operator=(Aggiornamenti const&) = delete;

    // A copy of the state record with `attuale` and `attivo`.
    Json stato() const;
    // When active, the periodic checks on a detached thread; else nothing.
    void avvia();
    // One check now; answers the state after it.
    Json controlla();
    // Starts download and installation on a detached thread. False when
    // there is nothing to install or an installation is under way.
    bool installa(ChiudiProgramma chiudi_programma);

private:
    void installazione(Json nuova, ChiudiProgramma chiudi_programma);
    comune::Risultato<std::filesystem::path> scarica(Json const& nuova);
    void percentuale(int valore);

    std::string const attuale_;
    std::filesystem::path const cartella_;
    std::string const url_;
    bool const attivo_;
    std::string const chiave_;
    mutable std::mutex blocco_;
    Json stato_;
};

} // namespace aggiornamenti
