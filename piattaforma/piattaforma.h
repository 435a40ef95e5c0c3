// The operating-system layer: everything that differs between Windows and
// POSIX systems sits behind these functions. Each has one implementation
// per system (piattaforma_posix.cpp here, piattaforma_win.cpp on Windows),
// chosen by the build.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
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
// with replace-existing and write-through, which also flushes the entry;
// there a file another thread or program is reading, which Windows does not
// let be replaced, is waited for up to 2 s).
bool sostituisci(std::filesystem::path const& da, std::filesystem::path const& a);

// The folder's entries (a rename into it) reach the device: fsync of the
// folder (nothing left to do on Windows, where sostituisci writes through).
bool scarica_cartella(std::filesystem::path const& cartella);

// Sets the allocator up so that blocks of 8 MB or more go back to the
// system as soon as they are freed. The GNU C library otherwise raises its
// mapping threshold to 32 MB after the first large block is freed, and its
// trim threshold to 64 MB with it, so that every thread's arena keeps tens
// of megabytes after a large request. Call it at start-up.
void prepara_allocatore();
// Gives the memory the allocator keeps free back to the system (after a
// cache dropped large values).
void restituisci_memoria();

// Drive roots ("C:\\", "D:\\", ...) on systems that have drive letters;
// empty elsewhere.
std::vector<std::filesystem::path> unita();

#ifdef _WIN32
// UTF-8 text as the UTF-16 that the Win32 calls take.
std::wstring largo(std::string const& utf8);
#endif

// Bytes as lower-case hex, two digits each, and back: nothing for a text of
// odd length or with any other character.
std::string in_esadecimale(std::string_view byte);
std::optional<std::string> da_esadecimale(std::string_view testo);

// Seals a secret for this user: the result is printable ASCII and can be
// opened only by apri_sigillo for the same user. Throws std::runtime_error
// when the user's key cannot be created.
std::string sigilla(std::string const& segreto);
// Fills `n` bytes at `dati` from the system's cryptographic random source;
// false when it fails.
bool byte_casuali(void* dati, std::size_t n);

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

// Runs a program with arguments (no shell, no console window), with this
// process's environment minus the variables named in `variabili_tolte`
// (names compared ignoring letter case), and waits at most `limite` for it
// to end. Past the limit the program and every process it started are
// killed and `scaduto` is set. When the program ends, what it started and
// left behind is killed too, so that nothing keeps its files open.
// `codice` is the exit code, or -1 when it could not start or was killed.
struct EsitoProcesso {
    int codice = -1;
    bool scaduto = false;
    std::string uscita; // standard output and error
};
EsitoProcesso esegui(std::vector<std::string> const& argomenti, std::chrono::milliseconds limite,
    std::vector<std::string> const& variabili_tolte = {});

// A new empty folder, private to this user, in the system's temporary
// directory, named `prefisso` followed by random characters; nothing when
// it cannot be created.
std::optional<std::filesystem::path> crea_cartella_temporanea(std::string const& prefisso);

// Whether this process runs with the system administrator's identity
// (root on POSIX systems).
bool eseguito_come_amministratore();

// Whether a file-system error means that the system refused access to the
// file (on Windows also a file held open by another program).
bool accesso_negato(std::error_code const& ec);

// Looks a program up on PATH; nothing when absent.
std::optional<std::filesystem::path> trova_programma(std::string const& nome);

// Prepares a TCP socket about to listen so that no other process can listen
// on its port while it does: a second server on a taken port must fail to
// bind, not share the port's connections. A port left waiting by a server
// that stopped is taken again at once. `socket` is the system's handle.
void socket_di_ascolto_esclusivo(std::intptr_t socket);

// Widens the accept queue of this process's listening TCP socket on `porta`
// to `coda` connections (an HTTP library may listen with a short queue,
// which drops connections when many clients connect at once). False when
// no such socket is found.
bool allarga_coda_di_ascolto(int porta, int coda);

// The sockets of served connections (`socket` is the system's handle).
// Waits until the socket can be read (or written, with `scrittura`) for at
// most `millisecondi`: above 0 ready, 0 time up, below 0 failure.
int attendi_socket(std::intptr_t socket, bool scrittura, int millisecondi);
// One receive or send of at most `n` bytes: the bytes moved, 0 when the peer
// closed (receive), below 0 on failure. A send never raises a signal.
long ricevi_da_socket(std::intptr_t socket, char* dove, std::size_t n);
long invia_a_socket(std::intptr_t socket, char const* dati, std::size_t n);
// The numeric address and port of the peer (`remoto`) or of this end.
std::pair<std::string, int> indirizzo_socket(std::intptr_t socket, bool remoto);
// Ends sending (the peer reads the end of the stream), or closes the socket.
void chiudi_invio_socket(std::intptr_t socket);
void chiudi_socket(std::intptr_t socket);
// The numeric addresses of every network interface of this machine, the
// loopback ones included, and the machine's host name.
std::vector<std::string> indirizzi_locali();
std::string nome_host();
// Raises this process's limit of open files (sockets included) as far as
// the system allows; false when it cannot be raised. Nothing to do where
// there is no such limit.
bool alza_limite_file_aperti();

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

// Opens `percorso` for writing from its start, creating it readable and
// writable by this user only (mode 0600, also when it existed with a wider
// one; the owner alone on Windows, by the folder's access list). Nothing
// when it cannot be opened.
std::FILE* apri_file_privato(std::filesystem::path const& percorso);
// Creates `cartella` with its missing parents and makes it reachable by this
// user only (mode 0700; on Windows the folder's inherited access list). False
// when it cannot be created.
bool crea_cartella_privata(std::filesystem::path const& cartella);

// The Unicode lower-case form of one code point (the system's simple
// mapping); the code point itself when it has none.
char32_t minuscola(char32_t c);

// Local date and time as dd/mm/yyyy hh:mm.
std::string data_ora_locale();
// A time in seconds since the Unix epoch as local time in a strftime
// format ("%d-%m-%Y").
std::string data_locale(double secondi, char const* formato);

// Local time now in the strftime form `formato` ("%Y-%m-%d %H-%M-%S").
std::string ora_locale(char const* formato);

// The full path of the running executable.
std::filesystem::path eseguibile();

// Starts a downloaded installer detached, with `argomenti` and `cartella`
// as its working folder, and does not wait for it. On Windows through the
// shell's "open" verb (which may ask for administrator rights); here the
// file is made executable and run in a session of its own. The variable
// __COMPAT_LAYER is left out of the installer's environment. Answers the
// error text on failure.
std::optional<std::string> avvia_installatore(std::filesystem::path const& programma,
    std::vector<std::string> const& argomenti, std::filesystem::path const& cartella);

// Shows a file selected in the system's file manager (Explorer's
// "/select,<path>"; here the file manager on its folder), detached, with the
// environment minus __COMPAT_LAYER. False when nothing could be started.
bool mostra_nel_file_manager(std::filesystem::path const& file);

// Hands a mailto: address to the system's default e-mail program. False
// when the system has no program for it.
bool apri_indirizzo(std::string const& url);

// One line naming the operating system with its release and build.
std::string descrizione_sistema();

// Free space on the disk holding `cartella`, in bytes; nothing when it
// cannot be read.
std::optional<unsigned long long> spazio_libero(std::filesystem::path const& cartella);

// Sends standard output and standard error, from now on, to `file` opened
// for appending and flushed after every line. False when it cannot be opened.
bool manda_uscita_nel_file(std::filesystem::path const& file);

} // namespace piattaforma
