// The Windows side of the platform layer: Win32, the shell and DPAPI.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincrypt.h>

#include "piattaforma/piattaforma.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <io.h>
#include <thread>

namespace piattaforma {

namespace fs = std::filesystem;

std::wstring largo(std::string const& s)
{
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

namespace {

fs::path cartella_nota(REFKNOWNFOLDERID id)
{
    PWSTR percorso = nullptr;
    fs::path out;
    if (SHGetKnownFolderPath(id, 0, nullptr, &percorso) == S_OK)
        out = percorso;
    CoTaskMemFree(percorso);
    return out;
}

// One argument in the quoting that CommandLineToArgvW reads back.
std::wstring tra_virgolette(std::wstring const& a)
{
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos)
        return a;
    std::wstring out = L"\"";
    std::size_t barre = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++barre;
            continue;
        }
        out.append(c == L'"' ? barre * 2 + 1 : barre, L'\\');
        barre = 0;
        out += c;
    }
    out.append(barre * 2, L'\\');
    return out + L"\"";
}

std::wstring maiuscolo(std::wstring s)
{
    for (auto& c : s)
        c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// The environment block of this process without the variables named in
// `tolte` (names are compared without regard to case, as Windows does).
std::wstring ambiente_senza(std::vector<std::string> const& tolte)
{
    std::vector<std::wstring> nomi;
    for (auto const& t : tolte)
        nomi.push_back(maiuscolo(largo(t)));
    std::wstring blocco;
    wchar_t* tutte = GetEnvironmentStringsW();
    for (wchar_t const* v = tutte; v && *v; v += wcslen(v) + 1) {
        std::wstring const voce = v;
        std::wstring const nome = maiuscolo(voce.substr(0, voce.find(L'=', 1)));
        if (std::find(nomi.begin(), nomi.end(), nome) == nomi.end())
            blocco += voce + L'\0';
    }
    FreeEnvironmentStringsW(tutte);
    return blocco + L'\0';
}

std::wstring ambiente_senza_compat_layer()
{
    return ambiente_senza({ "__COMPAT_LAYER" });
}

bool avvia_processo(std::wstring riga, std::wstring const* ambiente, HANDLE uscita, PROCESS_INFORMATION& pi)
{
    STARTUPINFOW si {};
    si.cb = sizeof si;
    if (uscita) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = uscita;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    DWORD const flag = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
    return CreateProcessW(nullptr, riga.data(), nullptr, nullptr, uscita ? TRUE : FALSE, flag,
               ambiente ? const_cast<wchar_t*>(ambiente->c_str()) : nullptr, nullptr, &si, &pi)
        != 0;
}

constexpr std::string_view PREFISSO = "dpapi1:";

std::function<void()>& azione_di_arresto()
{
    static std::function<void()> f;
    return f;
}

BOOL WINAPI al_controllo_console(DWORD)
{
    // The handler runs on a thread of its own; the action must not block it.
    std::thread(azione_di_arresto()).detach();
    return TRUE;
}

} // namespace

fs::path cartella_eseguibile()
{
    return eseguibile().parent_path();
}

fs::path eseguibile()
{
    std::wstring p(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size()));
        if (n < p.size()) {
            p.resize(n);
            return p;
        }
        p.resize(p.size() * 2);
    }
}

fs::path cartella_utente()
{
    auto p = cartella_nota(FOLDERID_Profile);
    return p.empty() ? fs::path(L"C:\\") : p;
}

fs::path cartella_configurazione_utente()
{
    return cartella_nota(FOLDERID_RoamingAppData) / "pentrafil";
}

bool scarica_file(std::FILE* f)
{
    if (std::fflush(f) != 0)
        return false;
    auto const h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
}

bool sostituisci(fs::path const& da, fs::path const& a)
{
    for (int tentativo = 0;; ++tentativo) {
        if (MoveFileExW(da.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        DWORD const errore = GetLastError();
        if ((errore != ERROR_ACCESS_DENIED && errore != ERROR_SHARING_VIOLATION) || tentativo >= 40)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool scarica_cartella(fs::path const&)
{
    // A move made with MOVEFILE_WRITE_THROUGH answers once it is on the disk.
    return true;
}

void prepara_allocatore()
{
    // The Windows heap hands large blocks back to the system when they are freed.
}

void restituisci_memoria()
{
    HeapCompact(GetProcessHeap(), 0);
}

std::vector<fs::path> unita()
{
    std::vector<fs::path> out;
    DWORD const maschera = GetLogicalDrives();
    for (int i = 0; i < 26; ++i)
        if (maschera & (1u << i))
            out.emplace_back(std::wstring(1, static_cast<wchar_t>(L'A' + i)) + L":\\");
    return out;
}

bool byte_casuali(void* dati, std::size_t n)
{
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(dati), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)
        == 0;
}

// Secrets are sealed with DPAPI for the current user.
std::string sigilla(std::string const& segreto)
{
    DATA_BLOB in { static_cast<DWORD>(segreto.size()), reinterpret_cast<BYTE*>(const_cast<char*>(segreto.data())) };
    DATA_BLOB out {};
    if (!CryptProtectData(&in, L"Pentrafil", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw std::runtime_error("cifratura non riuscita");
    std::string grezzo(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return std::string(PREFISSO) + in_esadecimale(grezzo);
}

bool sigillato(std::string const& testo)
{
    return testo.starts_with(PREFISSO);
}

std::optional<std::string> apri_sigillo(std::string const& testo)
{
    if (!sigillato(testo))
        return std::nullopt;
    auto grezzo = da_esadecimale(std::string_view(testo).substr(PREFISSO.size()));
    if (!grezzo)
        return std::nullopt;
    DATA_BLOB in { static_cast<DWORD>(grezzo->size()), reinterpret_cast<BYTE*>(grezzo->data()) };
    DATA_BLOB out {};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::string chiaro(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return chiaro;
}

std::optional<std::string> indirizzo_lan()
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return std::nullopt;
    std::optional<std::string> out;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in remoto {};
    remoto.sin_family = AF_INET;
    remoto.sin_port = htons(80);
    inet_pton(AF_INET, "192.0.2.1", &remoto.sin_addr);
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&remoto), sizeof remoto) == 0) {
        sockaddr_in locale {};
        int n = sizeof locale;
        char testo[INET_ADDRSTRLEN] = {};
        if (getsockname(s, reinterpret_cast<sockaddr*>(&locale), &n) == 0
            && inet_ntop(AF_INET, &locale.sin_addr, testo, sizeof testo) && locale.sin_addr.s_addr != 0)
            out = testo;
    }
    if (s != INVALID_SOCKET)
        closesocket(s);
    WSACleanup();
    return out;
}

void socket_di_ascolto_esclusivo(std::intptr_t socket)
{
    // Windows lets a second listener take a port unless the first asks for
    // it exclusively.
    BOOL si = TRUE;
    setsockopt(
        static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char const*>(&si), sizeof si);
}

std::FILE* apri_file_privato(fs::path const& percorso)
{
    // The file inherits the access list of its folder in the user's data.
    return _wfopen(percorso.wstring().c_str(), L"wb");
}

bool crea_cartella_privata(fs::path const& cartella)
{
    std::error_code ec;
    fs::create_directories(cartella, ec);
    return !ec;
}

bool crea_file_privato(fs::path const& percorso, std::string const& contenuto)
{
    // A new file in the user's own folders inherits an access list that
    // keeps other users out; CREATE_NEW never replaces a file.
    HANDLE h = CreateFileW(percorso.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD scritti = 0;
    bool ok = WriteFile(h, contenuto.data(), static_cast<DWORD>(contenuto.size()), &scritti, nullptr)
        && scritti == contenuto.size();
    ok = FlushFileBuffers(h) && ok;
    ok = CloseHandle(h) && ok;
    if (!ok)
        DeleteFileW(percorso.c_str());
    return ok;
}

char32_t minuscola(char32_t c)
{
    if (c > 0xFFFF)
        return c; // outside the basic plane the system's mapping is not offered one code point at a time
    wchar_t w = static_cast<wchar_t>(c);
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, &w, 1, &w, 1, nullptr, nullptr, 0) != 1)
        return c;
    return static_cast<char32_t>(w);
}

bool apri_con_programma(fs::path const& percorso)
{
    auto r = ShellExecuteW(nullptr, L"open", percorso.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(r) > 32;
}

EsitoProcesso esegui(std::vector<std::string> const& argomenti, std::chrono::milliseconds limite,
    std::vector<std::string> const& variabili_tolte)
{
    EsitoProcesso esito;
    if (argomenti.empty())
        return esito;
    std::wstring riga;
    for (auto const& a : argomenti)
        riga += (riga.empty() ? L"" : L" ") + tra_virgolette(largo(a));
    SECURITY_ATTRIBUTES sa { sizeof sa, nullptr, TRUE };
    HANDLE lettura = nullptr, scrittura = nullptr;
    if (!CreatePipe(&lettura, &scrittura, &sa, 0))
        return esito;
    SetHandleInformation(lettura, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION pi {};
    auto const ambiente = ambiente_senza(variabili_tolte);
    // Every process the program starts stays in one job object, so that the
    // whole tree ends with it or at the time-out.
    HANDLE gruppo = CreateJobObjectW(nullptr, nullptr);
    bool const partito = avvia_processo(riga, &ambiente, scrittura, pi);
    CloseHandle(scrittura);
    if (!partito) {
        CloseHandle(lettura);
        if (gruppo)
            CloseHandle(gruppo);
        return esito;
    }
    if (gruppo)
        AssignProcessToJobObject(gruppo, pi.hProcess);
    // The output is read on a thread of its own so that a full pipe never
    // stalls the child while we wait for it.
    std::thread lettore([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(lettura, buf, sizeof buf, &n, nullptr) && n > 0)
            esito.uscita.append(buf, n);
    });
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limite.count())) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        esito.scaduto = true;
    } else {
        DWORD codice = 0;
        GetExitCodeProcess(pi.hProcess, &codice);
        esito.codice = static_cast<int>(codice);
    }
    if (gruppo) {
        TerminateJobObject(gruppo, 1); // what it started and left behind
        CloseHandle(gruppo);
    }
    lettore.join();
    CloseHandle(lettura);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return esito;
}

std::optional<fs::path> trova_programma(std::string const& nome)
{
    std::wstring p(MAX_PATH, L'\0');
    DWORD n = SearchPathW(nullptr, largo(nome).c_str(), L".exe", static_cast<DWORD>(p.size()), p.data(), nullptr);
    if (n == 0 || n >= p.size())
        return std::nullopt;
    p.resize(n);
    return fs::path(p);
}

bool allarga_coda_di_ascolto(int, int)
{
    // Winsock's listen queue is already SOMAXCONN-sized for the HTTP library.
    return false;
}

int attendi_socket(std::intptr_t socket, bool scrittura, int millisecondi)
{
    WSAPOLLFD p {};
    p.fd = static_cast<SOCKET>(socket);
    p.events = scrittura ? POLLWRNORM : POLLRDNORM;
    return WSAPoll(&p, 1, millisecondi);
}

long ricevi_da_socket(std::intptr_t socket, char* dove, std::size_t n)
{
    return recv(static_cast<SOCKET>(socket), dove, static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
}

long invia_a_socket(std::intptr_t socket, char const* dati, std::size_t n)
{
    return send(static_cast<SOCKET>(socket), dati, static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
}

namespace {

std::pair<std::string, int> numerico(sockaddr const* a, int n)
{
    char host[NI_MAXHOST] = "";
    char servizio[NI_MAXSERV] = "";
    if (getnameinfo(a, n, host, sizeof host, servizio, sizeof servizio, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return { std::string(), 0 };
    return { host, std::atoi(servizio) };
}

} // namespace

std::pair<std::string, int> indirizzo_socket(std::intptr_t socket, bool remoto)
{
    sockaddr_storage a {};
    int n = sizeof a;
    auto* p = reinterpret_cast<sockaddr*>(&a);
    SOCKET const s = static_cast<SOCKET>(socket);
    if ((remoto ? getpeername(s, p, &n) : getsockname(s, p, &n)) != 0)
        return { std::string(), 0 };
    return numerico(p, n);
}

void chiudi_invio_socket(std::intptr_t socket)
{
    shutdown(static_cast<SOCKET>(socket), SD_SEND);
}

void chiudi_socket(std::intptr_t socket)
{
    closesocket(static_cast<SOCKET>(socket));
}

std::string nome_host()
{
    char nome[256] = "";
    if (gethostname(nome, sizeof nome - 1) != 0)
        return {};
    return nome;
}

std::vector<std::string> indirizzi_locali()
{
    // The addresses the system resolves its own name to: those of every
    // interface that is up; loopback added, which the name does not give.
    std::vector<std::string> out { "127.0.0.1", "::1" };
    addrinfo suggerimento {};
    suggerimento.ai_family = AF_UNSPEC;
    addrinfo* elenco = nullptr;
    if (getaddrinfo(nome_host().c_str(), nullptr, &suggerimento, &elenco) != 0)
        return out;
    for (auto* i = elenco; i; i = i->ai_next) {
        auto testo = numerico(i->ai_addr, static_cast<int>(i->ai_addrlen)).first;
        testo = testo.substr(0, testo.find('%'));
        if (!testo.empty())
            out.push_back(std::move(testo));
    }
    freeaddrinfo(elenco);
    return out;
}

bool alza_limite_file_aperti()
{
    // Sockets are not counted against a per-process file limit here.
    return true;
}

void al_segnale_di_arresto(std::function<void()> azione)
{
    azione_di_arresto() = std::move(azione);
    SetConsoleCtrlHandler(al_controllo_console, TRUE);
}

std::tm tempo_locale(std::time_t t)
{
    std::tm tm {};
    localtime_s(&tm, &t);
    return tm;
}

std::string data_ora_locale()
{
    return ora_locale("%d/%m/%Y %H:%M");
}

std::string ora_locale(char const* formato)
{
    std::time_t t = std::time(nullptr);
    std::tm tm {};
    localtime_s(&tm, &t);
    char testo[64];
    std::strftime(testo, sizeof testo, formato, &tm);
    return testo;
}

std::string data_locale(double secondi, char const* formato)
{
    std::time_t const t = static_cast<std::time_t>(std::floor(secondi));
    std::tm tm {};
    localtime_s(&tm, &t);
    char testo[64];
    std::size_t const n = std::strftime(testo, sizeof testo, formato, &tm);
    return std::string(testo, n);
}

std::optional<fs::path> crea_cartella_temporanea(std::string const& prefisso)
{
    std::error_code ec;
    auto const base = fs::temp_directory_path(ec);
    if (ec)
        return std::nullopt;
    for (int tentativo = 0; tentativo < 16; ++tentativo) {
        unsigned char casuale[8];
        if (BCryptGenRandom(nullptr, casuale, sizeof casuale, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return std::nullopt;
        // The prefix is UTF-8: a path made from a narrow string would read it
        // in the ANSI code page.
        auto const cartella
            = base / largo(prefisso + in_esadecimale({ reinterpret_cast<char*>(casuale), sizeof casuale }));
        // The user's temporary folder is private to the user already.
        if (CreateDirectoryW(cartella.c_str(), nullptr))
            return cartella;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::nullopt;
    }
    return std::nullopt;
}

bool eseguito_come_amministratore()
{
    return IsUserAnAdmin() != FALSE;
}

bool accesso_negato(std::error_code const& ec)
{
    int const v = ec.value();
    return v == ERROR_ACCESS_DENIED || v == ERROR_SHARING_VIOLATION || v == ERROR_LOCK_VIOLATION
        || ec == std::errc::permission_denied;
}

std::optional<std::string> avvia_installatore(
    fs::path const& programma, std::vector<std::string> const& argomenti, fs::path const& cartella)
{
    std::wstring parametri;
    for (auto const& a : argomenti)
        parametri += (parametri.empty() ? L"" : L" ") + largo(a);
    // Without it Windows may run the installer under a compatibility layer
    // that never asks for administrator rights.
    SetEnvironmentVariableW(L"__COMPAT_LAYER", nullptr);
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = programma.c_str();
    info.lpParameters = parametri.c_str();
    info.lpDirectory = cartella.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info))
        return "impossibile avviare l'installazione (errore " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
}

bool mostra_nel_file_manager(fs::path const& file)
{
    auto const ambiente = ambiente_senza_compat_layer();
    PROCESS_INFORMATION pi {};
    if (!avvia_processo(L"explorer.exe " + tra_virgolette(L"/select," + file.wstring()), &ambiente, nullptr, pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

bool apri_indirizzo(std::string const& url)
{
    auto r = ShellExecuteW(nullptr, L"open", largo(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(r) > 32;
}

std::string descrizione_sistema()
{
    // GetVersionEx lies to programs without a manifest; ntdll's RtlGetVersion does not.
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW v {};
    v.dwOSVersionInfoSize = sizeof v;
    auto f = reinterpret_cast<RtlGetVersion>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (!f || f(&v) != 0)
        return "Windows";
    return "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + " (build "
        + std::to_string(v.dwBuildNumber) + ")";
}

std::optional<unsigned long long> spazio_libero(fs::path const& cartella)
{
    ULARGE_INTEGER libero {};
    if (!GetDiskFreeSpaceExW(cartella.c_str(), &libero, nullptr, nullptr))
        return std::nullopt;
    return libero.QuadPart;
}

bool manda_uscita_nel_file(fs::path const& file)
{
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* out = _wfreopen(file.c_str(), L"a", stdout);
    FILE* err = _wfreopen(file.c_str(), L"a", stderr);
    if (!out || !err)
        return false;
    std::setvbuf(stdout, nullptr, _IOLBF, 4096);
    std::setvbuf(stderr, nullptr, _IOLBF, 4096);
    return true;
}

} // namespace piattaforma
