// The operating-system layer: everything that differs between Windows and
// POSIX systems sits behind these functions. Each has one implementation
// per system (piattaforma_posix.cpp here, piattaforma_win.cpp on Windows),
// chosen by the build.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace piattaforma {

// The folder of the running executable.
std::filesystem::path cartella_eseguibile();

// The user's home folder, and the per-user configuration folder (outside
// any data folder) where the secret-sealing key lives.
std::filesystem::path cartella_utente();
std::filesystem::path cartella_configurazione_utente();

// Durable file writes. Each answers false when the system reports a
// failure.
// The file's written data reaches the device: fflush, then fsync
// (FlushFileBuffers on Windows).
bool scarica_file(std::FILE* f);
// Puts `da` in place of `a` in one step (rename; on Windows MoveFileExW
// with replace-existing and write-through, which also flushes the entry).
bool sostituisci(std::filesystem::path const& da, std::filesystem::path const& a);
// The folder's entries (a rename into it) reach the device: fsync of the
// folder (nothing left to do on Windows, where sostituisci writes through).
bool scarica_cartella(std::filesystem::path const& cartella);

// Drive roots ("C:\\", "D:\\", ...) on systems that have drive letters;
// empty elsewhere.
std::vector<std::filesystem::path> unita();

// Seals a secret for this user: the result is printable ASCII and can be
// opened only by apri_sigillo for the same user. Throws std::runtime_error
// when the user's key cannot be created.
std::string sigilla(std::string const& segreto);
// Whether a stored text is in sealed form.
bool sigillato(std::string const& testo);
// Opens a sealed text; nothing when it cannot be opened (another user's
// key, a lost key file, damaged text).
std::optional<std::string> apri_sigillo(std::string const& sigillato);

// The local IPv4 address the system would use to reach the outside, found
// with a connected UDP socket (no datagram is sent); nothing without a route.
std::optional<std::string> indirizzo_lan();

// Opens a file or folder with its associated program, detached.
bool apri_con_programma(std::filesystem::path const& percorso);

// Runs a program with arguments (no shell), waits at most `limite`; kills it
// past the limit. Answers the exit code, or nothing on failure or time-out.
struct EsitoProcesso {
    int codice = -1;
    bool scaduto = false;
    std::string uscita; // standard output and error
};
EsitoProcesso esegui(std::vector<std::string> const& argomenti, std::chrono::milliseconds limite);

// Looks a program up on PATH; nothing when absent.
std::optional<std::filesystem::path> trova_programma(std::string const& nome);

// Widens the accept queue of this process's listening TCP socket on `porta`
// to `coda` connections (an HTTP library may listen with a short queue,
// which drops connections when many clients connect at once). False when
// no such socket is found.
bool allarga_coda_di_ascolto(int porta, int coda);

// Arranges for `azione` to run on a thread of its own when the process is
// asked to stop (SIGINT, SIGTERM; the console's close event on Windows).
// Call it before any other thread is started.
void al_segnale_di_arresto(std::function<void()> azione);

// The local calendar time of `t`, in the system's time zone (safe on any
// thread, unlike std::localtime). Every local time of the server comes from here.
std::tm tempo_locale(std::time_t t);

// Creates `percorso` with `contenuto`, readable and writable by this user
// only (mode 0600; the owner alone on Windows). Never replaces a file: false
// when the file already exists or cannot be created or written whole, in
// which case nothing is left behind by this call.
bool crea_file_privato(std::filesystem::path const& percorso, std::string const& contenuto);

// The Unicode lower-case form of one code point (the system's simple
// mapping); the code point itself when it has none.
char32_t minuscola(char32_t c);

// Local date and time as dd/mm/yyyy hh:mm.
std::string data_ora_locale();

} // namespace piattaforma
