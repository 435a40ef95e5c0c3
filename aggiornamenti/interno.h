// Shared inside aggiornamenti/: the HTTP transfers over libcurl, the digest
// and the installer's command line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/comune.h"

namespace aggiornamenti::interno {

struct Risposta {
    long stato = 0;
    std::string corpo;
    std::string url_finale;    // after redirects
    bool troppo_lunga = false; // the body went past the limit: reading stopped there
};

// GET with "Cache-Control: no-cache", redirects followed, `timeout_s` for
// the whole transfer; nothing on a transport failure or time-out. Reading
// stops once the body passes `massimo` bytes (troppo_lunga).
std::optional<Risposta> scarica_testo(std::string const& url, int timeout_s, std::size_t massimo);

// Streams a GET into `blocco` (called with each piece received, at most
// BLOCCO_SCARICAMENTO bytes, and the announced total length, 0 when the
// reply has none). A transfer that waits more than `timeout_s` for bytes
// fails; `blocco` answering false stops it. Answers the HTTP status, or
// nothing on a transport failure, a time-out or a stop.
inline constexpr std::size_t BLOCCO_SCARICAMENTO = 262144;
std::optional<long> scarica_a_blocchi(
    std::string const& url, int timeout_s, std::function<bool(std::string_view, unsigned long long)> const& blocco);

// Running SHA-256, and the digest of a file read in blocks of 1 MiB.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256 const&) = delete;
    Sha256& operator=(Sha256 const&) = delete;
    void aggiungi(std::string_view dati);
    std::string esadecimale(); // 64 lower-case hex digits
private:
    void* ctx_;
};
std::optional<std::string> sha256_file(std::filesystem::path const& percorso);

// The installer's arguments for a program in `cartella_programma`: for all
// users when it lies under one of the values of `cartelle_sistema`
// (PROGRAMFILES and the like; empty ones are skipped), compared in lower case.
std::vector<std::string> argomenti_installatore(
    std::string const& cartella_programma, std::vector<std::string> const& cartelle_sistema);

// Standard Base64 in the lenient reading of manifests: characters outside
// the alphabet are skipped, wrong padding is an error.
std::optional<std::string> da_base64_tollerante(std::string_view testo);

} // namespace aggiornamenti::interno
