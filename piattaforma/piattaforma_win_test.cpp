// The cases where the Windows side differs from the POSIX one, built only for
// Windows (test/windows/, run under Wine by scripts/prova_windows.sh): DPAPI
// sealing, the write-through replace, the exclusive listening port, the
// process tree ended through its job object, private files, Unicode lower
// case and paths with non-ASCII names through the UTF-16 calls. Wine 8 runs
// every one of them as Windows does; a case that Wine could not run would be
// skipped with its reason (GTEST_SKIP), never passed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"

namespace {

namespace fs = std::filesystem;

std::string leggi(fs::path const& p)
{
    std::ifstream in(p, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void scrivi(fs::path const& p, std::string const& testo)
{
    std::ofstream(p, std::ios::binary) << testo;
}

struct Cartella {
    fs::path p = *piattaforma::crea_cartella_temporanea("pentrafil_win_");
    ~Cartella() { fs::remove_all(p); }
};

// The helper programs the cases start are this test binary itself, told
// what to be by an environment variable before any test runs: "attendi"
// waits without end; "genitore" starts an "attendi" and ends at once,
// leaving it behind; "scrivi:<file>" writes its pid to the file and waits.
int aiutante = [] {
    char const* ruolo = std::getenv("PENTRAFIL_AIUTANTE");
    if (!ruolo)
        return 0;
    std::string const r = ruolo;
    if (r == "attendi")
        Sleep(INFINITE);
    if (r == "genitore") {
        SetEnvironmentVariableW(L"PENTRAFIL_AIUTANTE", L"attendi");
        auto const figlio = piattaforma::eseguibile();
        std::wstring riga = L"\"" + figlio.wstring() + L"\"";
        STARTUPINFOW si {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi {};
        if (!CreateProcessW(nullptr, riga.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            std::exit(5);
        std::printf("%lu\n", static_cast<unsigned long>(pi.dwProcessId));
        std::fflush(stdout);
        std::exit(0);
    }
    std::exit(9);
}();

bool vivo(DWORD pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h)
        return false;
    bool const attivo = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return attivo;
}

TEST(Windows, SigilloDpapiIdaERitorno)
{
    std::string const segreto = "sk-ant-prova-àè-0123";
    auto const s = piattaforma::sigilla(segreto);
    EXPECT_TRUE(piattaforma::sigillato(s));
    EXPECT_TRUE(s.starts_with("dpapi1:"));
    EXPECT_EQ(s.find(segreto), std::string::npos);
    EXPECT_EQ(piattaforma::apri_sigillo(s), segreto);
    auto guasto = s;
    guasto.back() = guasto.back() == '0' ? '1' : '0';
    EXPECT_EQ(piattaforma::apri_sigillo(guasto), std::nullopt);
    EXPECT_EQ(piattaforma::apri_sigillo("dpapi1:zz"), std::nullopt);
    EXPECT_EQ(piattaforma::apri_sigillo("testo in chiaro"), std::nullopt);
}

TEST(Windows, SostituzioneConScritturaDiretta)
{
    Cartella c;
    auto const nuovo = c.p / "lavoro.json.tmp", vecchio = c.p / "lavoro.json";
    scrivi(vecchio, "vecchio");
    std::FILE* f = _wfopen(nuovo.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("nuovo", f);
    EXPECT_TRUE(piattaforma::scarica_file(f));
    std::fclose(f);
    EXPECT_TRUE(piattaforma::sostituisci(nuovo, vecchio));
    EXPECT_TRUE(piattaforma::scarica_cartella(c.p));
    EXPECT_EQ(leggi(vecchio), "nuovo");
    EXPECT_FALSE(fs::exists(nuovo));
    EXPECT_FALSE(piattaforma::sostituisci(c.p / "assente", vecchio));
    EXPECT_EQ(leggi(vecchio), "nuovo");
}

// A reader holding the file open (a listing, a support package, another
// save's check) makes the replace wait for it, not fail; one that never
// lets go makes it fail after the bound.
TEST(Windows, SostituzioneMentreUnLettoreTieneIlFile)
{
    Cartella c;
    auto const nuovo = c.p / "lavoro.json.tmp", vecchio = c.p / "lavoro.json";
    scrivi(vecchio, "vecchio");
    scrivi(nuovo, "nuovo");
    std::FILE* lettore = _wfopen(vecchio.c_str(), L"rb");
    ASSERT_NE(lettore, nullptr);
    EXPECT_FALSE(piattaforma::sostituisci(nuovo, vecchio));
    std::thread chiude([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::fclose(lettore);
    });
    EXPECT_TRUE(piattaforma::sostituisci(nuovo, vecchio));
    chiude.join();
    EXPECT_EQ(leggi(vecchio), "nuovo");
}

TEST(Windows, PortaDiAscoltoEsclusiva)
{
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET primo = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    piattaforma::socket_di_ascolto_esclusivo(static_cast<std::intptr_t>(primo));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(primo, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(primo, 4), 0);
    int n = sizeof a;
    getsockname(primo, reinterpret_cast<sockaddr*>(&a), &n);
    // A second server asking to share the port is refused.
    SOCKET secondo = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL si = TRUE;
    setsockopt(secondo, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char const*>(&si), sizeof si);
    EXPECT_NE(bind(secondo, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    closesocket(secondo);
    closesocket(primo);
    WSACleanup();
}

TEST(Windows, EseguiConLimiteEAlberoChiuso)
{
    auto const io = piattaforma::eseguibile().string();
    auto ok = piattaforma::esegui({ "cmd.exe", "/c", "echo ciao& exit 3" }, std::chrono::seconds(30));
    EXPECT_EQ(ok.codice, 3);
    EXPECT_EQ(ok.uscita.substr(0, 4), "ciao");

    SetEnvironmentVariableW(L"PENTRAFIL_AIUTANTE", L"attendi");
    auto lento = piattaforma::esegui({ io }, std::chrono::milliseconds(300));
    EXPECT_TRUE(lento.scaduto);
    EXPECT_EQ(lento.codice, -1);

    // The helper left behind by the program ends with it (its job object).
    SetEnvironmentVariableW(L"PENTRAFIL_AIUTANTE", L"genitore");
    auto genitore = piattaforma::esegui({ io }, std::chrono::seconds(30));
    SetEnvironmentVariableW(L"PENTRAFIL_AIUTANTE", nullptr);
    EXPECT_EQ(genitore.codice, 0);
    DWORD const nipote = static_cast<DWORD>(std::strtoul(genitore.uscita.c_str(), nullptr, 10));
    ASSERT_NE(nipote, 0u) << genitore.uscita;
    EXPECT_FALSE(vivo(nipote));
    if (vivo(nipote)) {
        HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, nipote);
        TerminateProcess(h, 1);
        CloseHandle(h);
    }

    // A variable named in any case is left out of the program's environment.
    SetEnvironmentVariableW(L"__Compat_Layer", L"RunAsInvoker");
    SetEnvironmentVariableW(L"PENTRAFIL_RESTA", L"si");
    auto r = piattaforma::esegui({ "cmd.exe", "/c", "set" }, std::chrono::seconds(30), { "__COMPAT_LAYER" });
    SetEnvironmentVariableW(L"__Compat_Layer", nullptr);
    SetEnvironmentVariableW(L"PENTRAFIL_RESTA", nullptr);
    EXPECT_EQ(r.uscita.find("RunAsInvoker"), std::string::npos);
    EXPECT_NE(r.uscita.find("PENTRAFIL_RESTA=si"), std::string::npos);

    auto assente = piattaforma::esegui({ "programma-che-non-esiste-xyz.exe" }, std::chrono::seconds(5));
    EXPECT_EQ(assente.codice, -1);
}

TEST(Windows, FilePrivatoMaiSostituito)
{
    Cartella c;
    auto const p = c.p / "chiave.bin";
    EXPECT_TRUE(piattaforma::crea_file_privato(p, std::string("segreto\0con zero", 16)));
    EXPECT_EQ(leggi(p), std::string("segreto\0con zero", 16));
    EXPECT_FALSE(piattaforma::crea_file_privato(p, "altro"));
    EXPECT_EQ(leggi(p).size(), 16u);
    EXPECT_FALSE(piattaforma::crea_file_privato(c.p / "cartella_assente" / "x", "x"));
}

TEST(Windows, MinuscoleUnicode)
{
    struct Caso {
        char32_t da, a;
    };
    Caso const casi[] = {
        { U'A', U'a' }, { U'\u00C0', U'\u00E0' },                 // À
        { U'\u00D8', U'\u00F8' },                                 // Ø
        { U'\u0391', U'\u03B1' },                                 // Greek alpha
        { U'\u03A3', U'\u03C3' },                                 // sigma
        { U'\u0416', U'\u0436' },                                 // Cyrillic zhe
        { U'a', U'a' }, { U'1', U'1' }, { U'\u00B1', U'\u00B1' }, // ±, no case
        { U'\U0001D400', U'\U0001D400' },                         // outside the basic plane: unchanged
    };
    for (auto const& c : casi)
        EXPECT_EQ(static_cast<unsigned>(piattaforma::minuscola(c.da)), static_cast<unsigned>(c.a))
            << static_cast<unsigned>(c.da);
}

TEST(Windows, PercorsiConNomiNonAscii)
{
    Cartella c;
    auto const cartella = c.p / fs::path(u8"Disegni àèìòù ß Ωμέγα 日本");
    fs::create_directories(cartella);
    auto const tmp = cartella / fs::path(u8"quota Ø20 ±0,1.tmp");
    auto const finale = cartella / fs::path(u8"quota Ø20 ±0,1.json");
    EXPECT_TRUE(piattaforma::crea_file_privato(tmp, "{}"));
    EXPECT_TRUE(piattaforma::sostituisci(tmp, finale));
    EXPECT_EQ(leggi(finale), "{}");
    EXPECT_TRUE(piattaforma::spazio_libero(cartella).has_value());
    // The program and its folder found through the UTF-16 calls.
    EXPECT_TRUE(fs::exists(piattaforma::eseguibile()));
    EXPECT_EQ(piattaforma::cartella_eseguibile(), piattaforma::eseguibile().parent_path());
    auto const temp = piattaforma::crea_cartella_temporanea("pentrafil_àè_");
    ASSERT_TRUE(temp);
    EXPECT_TRUE(fs::is_directory(*temp));
    EXPECT_TRUE(temp->filename().wstring().starts_with(L"pentrafil_\u00E0\u00E8_"))
        << temp->filename().wstring().size();
    fs::remove_all(*temp);
}

TEST(Windows, CartelleDiSistemaEData)
{
    EXPECT_FALSE(piattaforma::cartella_utente().empty());
    EXPECT_EQ(piattaforma::cartella_configurazione_utente().filename(), "pentrafil");
    EXPECT_FALSE(piattaforma::unita().empty());
    EXPECT_TRUE(piattaforma::descrizione_sistema().starts_with("Windows"));
    EXPECT_EQ(piattaforma::data_locale(0, "%Y").size(), 4u);
    std::tm const t = piattaforma::tempo_locale(86400 * 365);
    EXPECT_GE(t.tm_year, 70);
    EXPECT_TRUE(piattaforma::accesso_negato(std::error_code(ERROR_SHARING_VIOLATION, std::system_category())));
    EXPECT_FALSE(piattaforma::accesso_negato(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())));
}

} // namespace
