// The POSIX side of the OS layer: folders, flushes and renames, drives,
// processes, the shell, sealing secrets.
#include "piattaforma/piattaforma.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <openssl/evp.h>
#include <openssl/rand.h>

// Implements the operating-system layer with POSIX, Linux and OpenSSL calls: files, secrets,
// processes, sockets, signals and local time. Sealing a secret reads or creates a per-user key
// file, and opening one only reads it; a mutex guards both within the process. Programs are
// started in two ways: one captures the output and kills the whole process group at the end, the
// other detaches a grandchild and reports a failed exec through a pipe. Failures mostly come back
// as false, an empty optional or an empty value, while sealing throws.
extern "C" char** environ;

namespace piattaforma {

namespace fs = std::filesystem;

// When the link cannot be read, the current folder stands in for the executable's.
fs::path cartella_eseguibile()
{
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : p.parent_path();
}

bool scarica_file(std::FILE* f)
{
    // The order matters: fsync only knows what has reached the kernel, so the stdio buffer has to
    // be emptied first. A failed fflush skips the fsync.
    return std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
}

bool sostituisci(fs::path const& da, fs::path const& a)
{
    // Readers see either the old file or the new one, never a mixture. Both paths must be on the
    // same file system, or rename fails. The new entry survives a power cut only after
    // scarica_cartella on the folder.
    return ::rename(da.c_str(), a.c_str()) == 0;
}

bool scarica_cartella(fs::path const& cartella)
{
    // The parent path of a bare file name is empty, and here that means the current folder.
    int const fd = ::open(cartella.empty() ? "." : cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool const ok = ::fsync(fd) == 0;
    // close comes before `ok` in the expression so that the descriptor is released even when fsync
    // failed.
    return ::close(fd) == 0 && ok;
}

// Setting the threshold by hand also switches off glibc's own adjustment of it. 8 << 20 is 8388608
// bytes; with other C libraries this does nothing.
void prepara_allocatore()
{
#if defined(__GLIBC__)
    ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
#endif
}

void restituisci_memoria()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

fs::path cartella_utente()
{
    // An empty HOME counts as unset; the user database is asked next, and the root folder is the
    // last resort.
    if (char const* h = std::getenv("HOME"); h && *h)
        return h;
    if (passwd const* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

// Only works out the path; chiave_o_nuova creates the folder when it needs it.
fs::path cartella_configurazione_utente()
{
    if (char const* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return fs::path(x) / "pentrafil";
    return cartella_utente() / ".config" / "pentrafil";
}

std::vector<fs::path> unita()
{
    return {};
}

// Secret sealing: AES-256-GCM under a random per-user key kept in the
// user's configuration folder with mode 0600. Sealed text:
// "sigillo1:" + hex(nonce 12 bytes | tag 16 bytes | ciphertext).
namespace {

// Stored texts begin with this mark and apri_sigillo refuses any other, so changing it would make
// existing sealed secrets unreadable.
constexpr std::string_view PREFISSO = "sigillo1:";
// Held while the key is read or created, so that two threads cannot both create one. leggi_chiave
// does not lock it itself, because chiave_o_nuova calls it with the mutex already held.
std::mutex blocco_chiave;

fs::path percorso_chiave()
{
    return cartella_configurazione_utente() / "chiave_segreti.bin";
}

std::optional<std::string> leggi_chiave()
{
    std::ifstream in(percorso_chiave(), std::ios::binary);
    std::string k(32, '\0');
    // Fewer than 32 bytes, or no file at all, counts as no key.
    if (!in.read(k.data(), 32))
        return std::nullopt;
    return k;
}

// Returns the stored key, or creates and flushes a new one before anything is sealed with it. An
// existing key file is never overwritten: if it cannot be read as a key, O_EXCL makes the creation
// fail and the function throws.
std::string chiave_o_nuova()
{
    std::lock_guard g(blocco_chiave);
    if (auto k = leggi_chiave())
        return *k;
    std::error_code ec;
    // The error is not looked at here, because a missing folder makes the open below fail.
    fs::create_directories(cartella_configurazione_utente(), ec);
    std::string k(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), 32) != 1)
        throw std::runtime_error("generatore casuale non disponibile");
    int fd = ::open(percorso_chiave().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        // Another process may have created the key since the first read; its key is then the one
        // to use.
        if (auto esistente = leggi_chiave())
            return *esistente;
        throw std::runtime_error("impossibile creare la chiave dei segreti");
    }
    // Flushed with its folder: a key lost in a power cut would make every
    // stored secret unreadable.
    bool ok = ::write(fd, k.data(), 32) == 32 && ::fsync(fd) == 0;
    // close runs whatever the earlier result; the folder is flushed only when the file itself went
    // well.
    ok = ::close(fd) == 0 && ok && scarica_cartella(percorso_chiave().parent_path());
    if (!ok)
        throw std::runtime_error("impossibile scrivere la chiave dei segreti");
    return k;
}

} // namespace

char32_t minuscola(char32_t c)
{
    // The C.UTF-8 locale maps all of Unicode whatever the process locale.
    static locale_t const utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (!utf8)
        return c < 0x80 && c >= 'A' && c <= 'Z' ? c + 32 : c;
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
}

bool crea_file_privato(fs::path const& percorso, std::string const& contenuto)
{
    // O_EXCL makes the call fail on an existing file, so the removal further down can only hit a
    // file created here.
    int fd = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure. The steps below put their call before `ok`, so that the
    // flush and the close happen in any case.
    bool ok = ::write(fd, contenuto.data(), contenuto.size()) == static_cast<ssize_t>(contenuto.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        std::error_code ec;
        fs::remove(percorso, ec);
    }
    return ok;
}

std::FILE* apri_file_privato(fs::path const& percorso)
{
    // O_TRUNC empties an existing file at once, so its old content is gone even if a later step
    // fails and null is returned.
    int fd = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // An existing file keeps its mode through O_CREAT: narrowed here.
    std::FILE* f = ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "wb") : nullptr;
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; before that it has
    // to be closed by hand.
    if (!f)
        ::close(fd);
    return f;
}

bool crea_cartella_privata(fs::path const& cartella)
{
    std::error_code ec;
    fs::create_directories(cartella, ec);
    if (ec)
        return false;
    // Only the last folder is narrowed, also when it already existed; parents created on the way
    // keep the default mode.
    return ::chmod(cartella.c_str(), 0700) == 0;
}

bool sigillato(std::string const& testo)
{
    // Looks at the prefix only; whether the rest can be opened is known only to apri_sigillo.
    return testo.starts_with(PREFISSO);
}

bool byte_casuali(void* dati, std::size_t n)
{
    // Zero bytes succeed without touching `dati`.
    return n == 0 || RAND_bytes(static_cast<unsigned char*>(dati), static_cast<int>(n)) == 1;
}

// Encrypts under the user's key and packs nonce, tag and ciphertext as hex behind the prefix. GCM
// adds no padding, so a 5-byte secret gives 12 + 16 + 5 = 33 bytes, 66 hex digits and, with the
// 9-character prefix, a text of 75.
std::string sigilla(std::string const& segreto)
{
    std::string const k = chiave_o_nuova();
    unsigned char nonce[12];
    RAND_bytes(nonce, sizeof nonce);
    std::string cifrato(segreto.size(), '\0');
    unsigned char tag[16];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, fine = 0;
    // The chain stops at the first step that fails, a null context included. The tag can be
    // fetched only after EncryptFinal, so it comes last.
    bool ok = ctx
        && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<unsigned char const*>(k.data()), nonce)
            == 1
        && EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cifrato.data()), &n,
               reinterpret_cast<unsigned char const*>(segreto.data()), static_cast<int>(segreto.size()))
            == 1
        && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cifrato.data()) + n, &fine) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("cifratura non riuscita");
    std::string grezzo(reinterpret_cast<char*>(nonce), 12);
    grezzo.append(reinterpret_cast<char*>(tag), 16);
    grezzo += cifrato;
    return std::string(PREFISSO) + in_esadecimale(grezzo);
}

std::optional<std::string> apri_sigillo(std::string const& testo)
{
    if (!sigillato(testo))
        return std::nullopt;
    auto grezzo = da_esadecimale(std::string_view(testo).substr(PREFISSO.size()));
    // 28 is the 12-byte nonce plus the 16-byte tag; a text of exactly that size holds an empty
    // secret.
    if (!grezzo || grezzo->size() < 28)
        return std::nullopt;
    std::optional<std::string> k;
    {
        // The lock covers only the reading of the key. No key is created here, since a new one
        // could not open an old text.
        std::lock_guard g(blocco_chiave);
        k = leggi_chiave();
    }
    if (!k)
        return std::nullopt;
    auto const* dati = reinterpret_cast<unsigned char const*>(grezzo->data());
    std::string chiaro(grezzo->size() - 28, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, fine = 0;
    // The nonce is at offset 0, the tag at 12 and the ciphertext at 28. DecryptFinal checks the
    // tag, which must therefore be set before it; it fails for a wrong key or altered bytes.
    bool ok = ctx
        && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<unsigned char const*>(k->data()), dati)
            == 1
        && EVP_DecryptUpdate(
               ctx, reinterpret_cast<unsigned char*>(chiaro.data()), &n, dati + 28, static_cast<int>(chiaro.size()))
            == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(dati + 12)) == 1
        && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(chiaro.data()) + n, &fine) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // `chiaro` is already filled before the tag is checked, so it must not leave this function
    // unless every step succeeded.
    if (!ok)
        return std::nullopt;
    return chiaro;
}

std::optional<std::string> indirizzo_lan()
{
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return std::nullopt;
    sockaddr_in remoto {};
    remoto.sin_family = AF_INET;
    remoto.sin_port = htons(80);
    ::inet_pton(AF_INET, "192.0.2.1", &remoto.sin_addr); // any routable address; nothing is sent
    std::optional<std::string> out;
    if (::connect(s, reinterpret_cast<sockaddr*>(&remoto), sizeof remoto) == 0) {
        sockaddr_in locale {};
        socklen_t n = sizeof locale;
        char testo[INET_ADDRSTRLEN] = {};
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&locale), &n) == 0
            && ::inet_ntop(AF_INET, &locale.sin_addr, testo, sizeof testo) && locale.sin_addr.s_addr != 0)
            out = testo;
    }
    ::close(s);
    return out;
}

// Forks twice and waits only for the first child, which exits at once. True means that this first
// fork worked; it says nothing about whether xdg-open ran.
bool apri_con_programma(fs::path const& percorso)
{
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // A grandchild does the work, so nobody has to reap it.
        if (::fork() == 0) {
            ::setsid();
            int nulla = ::open("/dev/null", O_RDWR);
            ::dup2(nulla, 0);
            ::dup2(nulla, 1);
            ::dup2(nulla, 2);
            ::execlp("xdg-open", "xdg-open", percorso.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(0);
    }
    int stato = 0;
    ::waitpid(pid, &stato, 0);
    return true;
}

namespace {

bool stesso_nome_variabile(std::string_view voce, std::string const& nome)
{
    // The '=' must come right after the name: for "PATH", "Path=/bin" matches, but "PATHEXT=x" has
    // an 'E' there and does not. The size test keeps that index inside the entry.
    if (voce.size() <= nome.size() || voce[nome.size()] != '=')
        return false;
    for (std::size_t i = 0; i < nome.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(voce[i])) != std::tolower(static_cast<unsigned char>(nome[i])))
            return false;
    return true;
}

// This process's environment without the named variables, built before
// fork (the child may only call async-signal-safe functions).
std::vector<std::string> ambiente_senza(std::vector<std::string> const& tolte)
{
    std::vector<std::string> out;
    for (char** v = environ; v && *v; ++v) {
        std::string_view const voce(*v);
        bool const togli
            = std::any_of(tolte.begin(), tolte.end(), [&](auto const& n) { return stesso_nome_variabile(voce, n); });
        if (!togli)
            out.emplace_back(voce);
    }
    return out;
}

// The pointers lead into the strings of `testi`, which must outlive the result and stay unchanged.
// The null at the end is what exec takes as the end of the list.
std::vector<char*> puntatori(std::vector<std::string> const& testi)
{
    std::vector<char*> out;
    for (auto const& t : testi)
        out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// Reads the program's output until it ends or the deadline passes. The
// loop also watches the program itself: a helper it started may keep the
// output open after the program has ended.
// The program is left unreaped (a zombie keeps its pid, and so its process
// group id, from being reused before the group is killed).
bool terminato(pid_t pid)
{
    siginfo_t info {};
    // With WNOHANG waitid also answers 0 when nothing has ended, leaving si_pid at 0, hence the
    // second test. WNOWAIT leaves the exit status for the waitpid in esegui.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool leggi_fino_alla_fine(int fd, pid_t pid, std::chrono::steady_clock::time_point scadenza, std::string& uscita)
{
    char buf[4096];
    bool aperta = true;
    for (;;) {
        auto const resto
            = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - std::chrono::steady_clock::now());
        // The deadline is tested first, so a limit of zero or less gives false without reading
        // anything.
        if (resto.count() <= 0)
            return false;
        if (terminato(pid))
            break;
        // The output is closed but the program still runs. Polling a closed pipe would return at
        // once and spin, so the loop sleeps between checks.
        if (!aperta) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p { fd, POLLIN, 0 };
        // Waits at most 50 ms at a time, so that the end of the program is noticed even when no
        // output arrives: with 120 ms left it waits 50, with 30 left it waits 30.
        int const r = ::poll(&p, 1, static_cast<int>(std::min<long long>(resto.count(), 50)));
        if (r > 0) {
            ssize_t const n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                aperta = false;
            else
                uscita.append(buf, static_cast<std::size_t>(n));
        } else if (r < 0 && errno != EINTR) {
            aperta = false;
        }
    }
    // What is still buffered in the pipe.
    for (pollfd p { fd, POLLIN, 0 }; aperta && ::poll(&p, 1, 0) > 0;) {
        // A zero timeout ends the loop as soon as the pipe is empty, without waiting for a helper
        // that still holds the other end.
        ssize_t const n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        uscita.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// Runs the program in its own process group with output and errors on one pipe, reads until it
// ends or time runs out, then kills the group and reaps the program. With no arguments the default
// result, code -1, comes back.
EsitoProcesso esegui(
    std::vector<std::string> const& argomenti, std::chrono::milliseconds limite, std::vector<std::string> const& tolte)
{
    EsitoProcesso esito;
    if (argomenti.empty())
        return esito;
    // These lists are built before the fork, so that the child needs no memory allocation, and
    // they must live until it has called exec.
    std::vector<std::string> const ambiente = ambiente_senza(tolte);
    std::vector<char*> argv = puntatori(argomenti);
    std::vector<char*> envp = puntatori(ambiente);
    int tubo[2];
    if (::pipe(tubo) != 0)
        return esito;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(tubo[0]);
        ::close(tubo[1]);
        return esito;
    }
    if (pid == 0) {
        // A process group of its own, so that a kill reaches every helper.
        ::setpgid(0, 0);
        int nulla = ::open("/dev/null", O_RDONLY);
        ::dup2(nulla, 0);
        ::dup2(tubo[1], 1);
        ::dup2(tubo[1], 2);
        ::close(tubo[0]);
        ::close(tubo[1]);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(tubo[1]);
    // setpgid is called in both processes, so the group exists whichever runs first. The parent
    // closed its own write end beforehand, or the pipe would never report its end.
    bool const finito = leggi_fino_alla_fine(tubo[0], pid, std::chrono::steady_clock::now() + limite, esito.uscita);
    ::close(tubo[0]);
    ::kill(-pid, SIGKILL);
    // Reaped only after the kill: until then the zombie keeps its pid, so the group id cannot pass
    // to other processes. A program that had already ended keeps its own exit status despite the
    // SIGKILL.
    int stato = 0;
    ::waitpid(pid, &stato, 0);
    esito.scaduto = !finito;
    // After a timeout the code stays -1, as it does when a signal ended the program; a normal exit
    // with status 3 gives 3.
    if (finito)
        esito.codice = WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
    return esito;
}

std::optional<fs::path> crea_cartella_temporanea(std::string const& prefisso)
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    // mkdtemp replaces the six X characters inside this string, so it must be writable and holds
    // the final path afterwards. The folder is created with mode 0700.
    std::string modello = (base / (prefisso + "XXXXXX")).string();
    if (!::mkdtemp(modello.data()))
        return std::nullopt;
    return fs::path(modello);
}

bool eseguito_come_amministratore()
{
    // The effective user counts, since that is the one whose rights apply to file access.
    return ::geteuid() == 0;
}

bool accesso_negato(std::error_code const& ec)
{
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

std::optional<fs::path> trova_programma(std::string const& nome)
{
    char const* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::string_view resto(path);
    while (!resto.empty()) {
        auto const fine = resto.find(':');
        fs::path cartella(std::string(resto.substr(0, fine)));
        // Without a further colon `fine` is npos: the folder just taken was the last one, and an
        // empty rest ends the loop.
        resto = fine == std::string_view::npos ? std::string_view() : resto.substr(fine + 1);
        auto candidato = cartella / nome;
        if (::access(candidato.c_str(), X_OK) == 0)
            return candidato;
    }
    return std::nullopt;
}

// Has to be called before bind, because the option is looked at when the port is bound.
void socket_di_ascolto_esclusivo(std::intptr_t socket)
{
    // SO_REUSEADDR alone: on this system it never lets a live listener's
    // port be bound twice (SO_REUSEPORT would).
    int si = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
}

// Finds the socket by going through this process's open descriptors, for when only its port is
// known. If /proc cannot be read the loop does not run and the answer is false. The kernel may cap
// the queue below `coda`.
bool allarga_coda_di_ascolto(int porta, int coda)
{
    std::error_code ec;
    for (auto const& voce : fs::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(voce.path().filename().string());
        } catch (std::exception const&) {
            continue;
        }
        int ascolta = 0;
        socklen_t n = sizeof ascolta;
        // getsockopt fails for descriptors that are no sockets, and SO_ACCEPTCONN is 0 for sockets
        // that do not listen; both are skipped.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &ascolta, &n) != 0 || !ascolta)
            continue;
        sockaddr_storage indirizzo {};
        socklen_t m = sizeof indirizzo;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&indirizzo), &m) != 0)
            continue;
        // Stays -1 for other address families, which matches no real port.
        int porta_fd = -1;
        if (indirizzo.ss_family == AF_INET)
            porta_fd = ntohs(reinterpret_cast<sockaddr_in*>(&indirizzo)->sin_port);
        else if (indirizzo.ss_family == AF_INET6)
            porta_fd = ntohs(reinterpret_cast<sockaddr_in6*>(&indirizzo)->sin6_port);
        // Listening again on a listening socket only changes its queue length.
        if (porta_fd == porta)
            return ::listen(fd, coda) == 0;
    }
    return false;
}

int attendi_socket(std::intptr_t socket, bool scrittura, int millisecondi)
{
    pollfd p { static_cast<int>(socket), static_cast<short>(scrittura ? POLLOUT : POLLIN), 0 };
    for (;;) {
        int const n = ::poll(&p, 1, millisecondi);
        // A wait broken by a signal is started again. A hang-up or a socket error also counts as
        // ready, and the receive or send that follows then reports it.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

long ricevi_da_socket(std::intptr_t socket, char* dove, std::size_t n)
{
    for (;;) {
        auto const r = ::recv(static_cast<int>(socket), dove, n, 0);
        // Only an interrupted call is repeated; on a non-blocking socket, having no data yet comes
        // back as -1 too.
        if (r >= 0 || errno != EINTR)
            return static_cast<long>(r);
    }
}

// May send fewer than `n` bytes, so the caller has to go on from the count returned. MSG_NOSIGNAL
// turns a closed peer into an error instead of a SIGPIPE.
long invia_a_socket(std::intptr_t socket, char const* dati, std::size_t n)
{
    for (;;) {
        auto const r = ::send(static_cast<int>(socket), dati, n, MSG_NOSIGNAL);
        if (r >= 0 || errno != EINTR)
            return static_cast<long>(r);
    }
}

namespace {

std::pair<std::string, int> numerico(sockaddr const* a, socklen_t n)
{
    char host[NI_MAXHOST] = "";
    char servizio[NI_MAXSERV] = "";
    // The numeric flags avoid any name lookup, which could block, and keep the service a number
    // that atoi can read.
    if (::getnameinfo(a, n, host, sizeof host, servizio, sizeof servizio, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return { std::string(), 0 };
    return { host, std::atoi(servizio) };
}

} // namespace

std::pair<std::string, int> indirizzo_socket(std::intptr_t socket, bool remoto)
{
    // Large enough for both IPv4 and IPv6 addresses; the call sets `n` to the size really used.
    sockaddr_storage a {};
    socklen_t n = sizeof a;
    auto* p = reinterpret_cast<sockaddr*>(&a);
    int const r
        = remoto ? ::getpeername(static_cast<int>(socket), p, &n) : ::getsockname(static_cast<int>(socket), p, &n);
    if (r != 0)
        return { std::string(), 0 };
    return numerico(p, n);
}

void chiudi_invio_socket(std::intptr_t socket)
{
    ::shutdown(static_cast<int>(socket), SHUT_WR);
}

void chiudi_socket(std::intptr_t socket)
{
    ::close(static_cast<int>(socket));
}

std::vector<std::string> indirizzi_locali()
{
    std::vector<std::string> out;
    ifaddrs* elenco = nullptr;
    if (::getifaddrs(&elenco) != 0)
        return out;
    for (auto* i = elenco; i; i = i->ifa_next) {
        // An interface without an address has a null pointer here, so that test must come first.
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        socklen_t const n = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        auto testo = numerico(i->ifa_addr, n).first;
        // A link-local IPv6 address comes with its interface ("fe80::1%eth0").
        testo = testo.substr(0, testo.find('%'));
        if (!testo.empty())
            out.push_back(std::move(testo));
    }
    ::freeifaddrs(elenco);
    return out;
}

std::string nome_host()
{
    // The buffer starts zeroed and gethostname gets one byte less, so the text ends in a zero even
    // when the name is cut.
    char nome[256] = "";
    if (::gethostname(nome, sizeof nome - 1) != 0)
        return {};
    return nome;
}

bool alza_limite_file_aperti()
{
    rlimit l {};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0)
        return false;
    if (l.rlim_cur == l.rlim_max)
        return true;
    // A process may raise its soft limit up to the hard one without special rights; the hard limit
    // is left as it is.
    l.rlim_cur = l.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
}

void al_segnale_di_arresto(std::function<void()> azione)
{
    sigset_t segnali;
    sigemptyset(&segnali);
    sigaddset(&segnali, SIGINT);
    sigaddset(&segnali, SIGTERM);
    // Blocked here, every thread started later inherits the mask, and only
    // the waiter below receives the two signals.
    ::pthread_sigmask(SIG_BLOCK, &segnali, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // The thread waits for one signal, runs `azione` once and ends; a later SIGINT or SIGTERM
    // stays blocked. It is detached, so whatever `azione` uses must still exist when the signal
    // comes.
    std::thread([segnali, azione = std::move(azione)] {
        int ricevuto = 0;
        ::sigwait(&segnali, &ricevuto);
        azione();
    }).detach();
}

std::tm tempo_locale(std::time_t t)
{
    // localtime_r writes into this local value, whereas std::localtime shares one buffer between
    // threads.
    std::tm tm {};
    ::localtime_r(&t, &tm);
    return tm;
}

std::string data_ora_locale()
{
    std::tm const tm = tempo_locale(std::time(nullptr));
    char testo[32];
    std::strftime(testo, sizeof testo, "%d/%m/%Y %H:%M", &tm);
    return testo;
}

std::string ora_locale(char const* formato)
{
    std::time_t t = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    char testo[64];
    std::strftime(testo, sizeof testo, formato, &tm);
    return testo;
}

fs::path eseguibile()
{
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    // Gives an empty path on failure, unlike cartella_eseguibile, which falls back to the current
    // folder.
    return ec ? fs::path() : p;
}

namespace {

// The process's environment without the variables whose names are given.
std::vector<std::string> ambiente_senza(std::string_view nome)
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view voce(*e);
        // Unlike the overload that takes a list, this one compares the name with letter case. The
        // '=' test keeps variables whose names merely begin with `nome`.
        if (!(voce.starts_with(nome) && voce.size() > nome.size() && voce[nome.size()] == '='))
            out.emplace_back(voce);
    }
    return out;
}

// Runs argv detached (a grandchild in a session of its own, no standard
// streams, nobody to reap), with `ambiente` and `cartella` as working
// folder. False when the program could not be started.
bool avvia_staccato(
    std::vector<std::string> const& argv, std::vector<std::string> const& ambiente, fs::path const& cartella)
{
    int tubo[2];
    // O_CLOEXEC is what makes the report work: a successful exec closes the grandchild's write end
    // without a byte having been written.
    if (::pipe2(tubo, O_CLOEXEC) != 0)
        return false;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(tubo[0]);
        ::close(tubo[1]);
        return false;
    }
    if (pid == 0) {
        ::close(tubo[0]);
        // The first child leaves at once, so the parent's waitpid returns quickly and the
        // grandchild is adopted by the system.
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        int nulla = ::open("/dev/null", O_RDWR);
        ::dup2(nulla, 0);
        ::dup2(nulla, 1);
        ::dup2(nulla, 2);
        if (!cartella.empty() && ::chdir(cartella.c_str()) != 0)
            ::_exit(127);
        std::vector<char*> a, e;
        for (auto const& x : argv)
            a.push_back(const_cast<char*>(x.c_str()));
        a.push_back(nullptr);
        for (auto const& x : ambiente)
            e.push_back(const_cast<char*>(x.c_str()));
        e.push_back(nullptr);
        ::execve(a[0], a.data(), e.data());
        // Only a failed exec writes into the pipe; a successful one closes it.
        char const errore = 1;
        [[maybe_unused]] auto n = ::write(tubo[1], &errore, 1);
        ::_exit(127);
    }
    ::close(tubo[1]);
    int stato = 0;
    ::waitpid(pid, &stato, 0);
    char letto = 0;
    // Blocks until the grandchild's write end closes: 0 bytes read means no failure was reported,
    // 1 byte that execve failed. The parent's own write end must be closed by then, or this read
    // would never end.
    ssize_t n = ::read(tubo[0], &letto, 1);
    ::close(tubo[0]);
    return n == 0;
}

} // namespace

std::optional<std::string> avvia_installatore(
    fs::path const& programma, std::vector<std::string> const& argomenti, fs::path const& cartella)
{
    std::error_code ec;
    // Adds the two owner bits and keeps the rest of the mode, since a downloaded file usually is
    // not executable.
    fs::permissions(programma, fs::perms::owner_exec | fs::perms::owner_read, fs::perm_options::add, ec);
    if (ec)
        return "impossibile avviare l'installazione: " + ec.message();
    // Made absolute because the working folder changes before execve, which would otherwise look
    // for a relative path in `cartella`.
    std::vector<std::string> argv { fs::absolute(programma).string() };
    argv.insert(argv.end(), argomenti.begin(), argomenti.end());
    if (!avvia_staccato(argv, ambiente_senza("__COMPAT_LAYER"), cartella))
        return "impossibile avviare l'installazione: " + programma.string();
    return std::nullopt;
}

bool mostra_nel_file_manager(fs::path const& file)
{
    auto const xdg = trova_programma("xdg-open");
    // Opens the folder that holds the file. execve does not search PATH, so the full path found
    // above is passed; the empty last argument keeps the current working folder.
    return xdg && avvia_staccato({ xdg->string(), file.parent_path().string() }, ambiente_senza("__COMPAT_LAYER"), {});
}

bool apri_indirizzo(std::string const& url)
{
    auto const xdg = trova_programma("xdg-open");
    // The address is a single argument and no shell is involved, so it needs no quoting. True
    // means that xdg-open was started, not that a mail program answered.
    return xdg && avvia_staccato({ xdg->string(), url }, ambiente_senza("__COMPAT_LAYER"), {});
}

std::string descrizione_sistema()
{
    utsname u {};
    if (::uname(&u) != 0)
        return "sconosciuto";
    return std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
}

std::optional<unsigned long long> spazio_libero(fs::path const& cartella)
{
    struct statvfs s { };
    if (::statvfs(cartella.c_str(), &s) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for the administrator and counts in units of f_frsize.
    // It is widened before the product: 2000000 blocks of 4096 bytes are 8192000000, beyond 32
    // bits.
    return static_cast<unsigned long long>(s.f_bavail) * s.f_frsize;
}

bool manda_uscita_nel_file(fs::path const& file)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Flushed before the switch, so that text written earlier still goes to the old destination.
    std::fflush(stdout);
    std::fflush(stderr);
    // Descriptors 1 and 2 become copies of `fd`, so the original can be closed. The copies do not
    // carry O_CLOEXEC and stay open in programs that inherit them.
    bool const ok = ::dup2(fd, 1) >= 0 && ::dup2(fd, 2) >= 0;
    ::close(fd);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    return ok;
}

std::string data_locale(double secondi, char const* formato)
{
    // Rounds down also before the epoch: -0.5 becomes -1, where a plain cast would give 0.
    std::time_t const t = static_cast<std::time_t>(std::floor(secondi));
    std::tm tm {};
    ::localtime_r(&t, &tm);
    char testo[64];
    // strftime answers 0 when the result does not fit in the buffer, and the text returned is then
    // empty.
    std::size_t const n = std::strftime(testo, sizeof testo, formato, &tm);
    return std::string(testo, n);
}

} // namespace piattaforma
