#include "piattaforma/piattaforma.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <locale.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace piattaforma {

namespace fs = std::filesystem;

fs::path cartella_eseguibile()
{
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : p.parent_path();
}

bool scarica_file(std::FILE* f)
{
    return std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
}

bool sostituisci(fs::path const& da, fs::path const& a)
{
    return ::rename(da.c_str(), a.c_str()) == 0;
}

bool scarica_cartella(fs::path const& cartella)
{
    int const fd = ::open(cartella.empty() ? "." : cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool const ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

fs::path cartella_utente()
{
    if (char const* h = std::getenv("HOME"); h && *h)
        return h;
    if (passwd const* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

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

constexpr std::string_view PREFISSO = "sigillo1:";
std::mutex blocco_chiave;

std::string in_hex(std::string_view b)
{
    static constexpr char C[] = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (unsigned char c : b) {
        s.push_back(C[c >> 4]);
        s.push_back(C[c & 15]);
    }
    return s;
}

std::optional<std::string> da_hex(std::string_view h)
{
    if (h.size() % 2)
        return std::nullopt;
    auto v = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < h.size(); i += 2) {
        int a = v(h[i]), b = v(h[i + 1]);
        if (a < 0 || b < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(a * 16 + b));
    }
    return out;
}

fs::path percorso_chiave()
{
    return cartella_configurazione_utente() / "chiave_segreti.bin";
}

std::optional<std::string> leggi_chiave()
{
    std::ifstream in(percorso_chiave(), std::ios::binary);
    std::string k(32, '\0');
    if (!in.read(k.data(), 32))
        return std::nullopt;
    return k;
}

std::string chiave_o_nuova()
{
    std::lock_guard g(blocco_chiave);
    if (auto k = leggi_chiave())
        return *k;
    std::error_code ec;
    fs::create_directories(cartella_configurazione_utente(), ec);
    std::string k(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), 32) != 1)
        throw std::runtime_error("generatore casuale non disponibile");
    int fd = ::open(percorso_chiave().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        if (auto esistente = leggi_chiave())
            return *esistente;
        throw std::runtime_error("impossibile creare la chiave dei segreti");
    }
    // Flushed with its folder: a key lost in a power cut would make every
    // stored secret unreadable.
    bool ok = ::write(fd, k.data(), 32) == 32 && ::fsync(fd) == 0;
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
    int fd = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, contenuto.data(), contenuto.size()) == static_cast<ssize_t>(contenuto.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        std::error_code ec;
        fs::remove(percorso, ec);
    }
    return ok;
}

bool sigillato(std::string const& testo)
{
    return testo.starts_with(PREFISSO);
}

std::string sigilla(std::string const& segreto)
{
    std::string const k = chiave_o_nuova();
    unsigned char nonce[12];
    RAND_bytes(nonce, sizeof nonce);
    std::string cifrato(segreto.size(), '\0');
    unsigned char tag[16];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, fine = 0;
    bool ok = ctx
        && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<unsigned char const*>(k.data()), nonce) == 1
        && EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cifrato.data()), &n,
               reinterpret_cast<unsigned char const*>(segreto.data()), static_cast<int>(segreto.size())) == 1
        && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cifrato.data()) + n, &fine) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("cifratura non riuscita");
    std::string grezzo(reinterpret_cast<char*>(nonce), 12);
    grezzo.append(reinterpret_cast<char*>(tag), 16);
    grezzo += cifrato;
    return std::string(PREFISSO) + in_hex(grezzo);
}

std::optional<std::string> apri_sigillo(std::string const& testo)
{
    if (!sigillato(testo))
        return std::nullopt;
    auto grezzo = da_hex(std::string_view(testo).substr(PREFISSO.size()));
    if (!grezzo || grezzo->size() < 28)
        return std::nullopt;
    std::optional<std::string> k;
    {
        std::lock_guard g(blocco_chiave);
        k = leggi_chiave();
    }
    if (!k)
        return std::nullopt;
    auto const* dati = reinterpret_cast<unsigned char const*>(grezzo->data());
    std::string chiaro(grezzo->size() - 28, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, fine = 0;
    bool ok = ctx
        && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<unsigned char const*>(k->data()), dati) == 1
        && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(chiaro.data()), &n, dati + 28,
               static_cast<int>(chiaro.size())) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(dati + 12)) == 1
        && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(chiaro.data()) + n, &fine) == 1;
    EVP_CIPHER_CTX_free(ctx);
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

EsitoProcesso esegui(std::vector<std::string> const& argomenti, std::chrono::milliseconds limite)
{
    EsitoProcesso esito;
    if (argomenti.empty())
        return esito;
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
        ::setpgid(0, 0);
        ::dup2(tubo[1], 1);
        ::dup2(tubo[1], 2);
        ::close(tubo[0]);
        ::close(tubo[1]);
        std::vector<char*> argv;
        for (auto const& a : argomenti)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(tubo[1]);
    auto const scadenza = std::chrono::steady_clock::now() + limite;
    char buf[4096];
    for (;;) {
        auto const resto = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - std::chrono::steady_clock::now());
        if (resto.count() <= 0) {
            esito.scaduto = true;
            break;
        }
        pollfd p { tubo[0], POLLIN, 0 };
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(resto.count(), 200)));
        if (r > 0) {
            ssize_t n = ::read(tubo[0], buf, sizeof buf);
            if (n <= 0)
                break;
            esito.uscita.append(buf, static_cast<std::size_t>(n));
        } else if (r < 0 && errno != EINTR) {
            break;
        }
    }
    ::close(tubo[0]);
    int stato = 0;
    if (esito.scaduto) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &stato, 0);
        return esito;
    }
    // The output is closed; the process may still be running briefly.
    while (::waitpid(pid, &stato, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > scadenza) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &stato, 0);
            esito.scaduto = true;
            return esito;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    esito.codice = WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
    return esito;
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
        resto = fine == std::string_view::npos ? std::string_view() : resto.substr(fine + 1);
        auto candidato = cartella / nome;
        if (::access(candidato.c_str(), X_OK) == 0)
            return candidato;
    }
    return std::nullopt;
}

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
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &ascolta, &n) != 0 || !ascolta)
            continue;
        sockaddr_storage indirizzo {};
        socklen_t m = sizeof indirizzo;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&indirizzo), &m) != 0)
            continue;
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
    std::thread([segnali, azione = std::move(azione)] {
        int ricevuto = 0;
        ::sigwait(&segnali, &ricevuto);
        azione();
    }).detach();
}

std::tm tempo_locale(std::time_t t)
{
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

} // namespace piattaforma
