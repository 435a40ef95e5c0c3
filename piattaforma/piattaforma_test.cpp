#include "piattaforma/piattaforma.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(Piattaforma, SigilloIdaERitornoEChiavePersa)
{
    auto const cartella = fs::temp_directory_path() / "piattaforma-prova-sigillo";
    fs::remove_all(cartella);
    ::setenv("XDG_CONFIG_HOME", cartella.c_str(), 1);
    std::string const segreto = "sk-ant-prova-àè-0123";
    auto const s = piattaforma::sigilla(segreto);
    EXPECT_TRUE(piattaforma::sigillato(s));
    EXPECT_EQ(s.find(segreto), std::string::npos);
    EXPECT_NE(piattaforma::sigilla(segreto), s); // a fresh nonce each time
    EXPECT_EQ(piattaforma::apri_sigillo(s), segreto);

    struct stat st { };
    ASSERT_EQ(::stat((cartella / "pentrafil" / "chiave_segreti.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto guasto = s;
    guasto.back() = guasto.back() == '0' ? '1' : '0';
    EXPECT_EQ(piattaforma::apri_sigillo(guasto), std::nullopt);
    EXPECT_EQ(piattaforma::apri_sigillo("testo in chiaro"), std::nullopt);

    fs::remove_all(cartella);
    EXPECT_EQ(piattaforma::apri_sigillo(s), std::nullopt);
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Piattaforma, EseguiConLimite)
{
    auto ok = piattaforma::esegui({ "sh", "-c", "echo ciao; exit 3" }, std::chrono::seconds(5));
    EXPECT_EQ(ok.codice, 3);
    EXPECT_EQ(ok.uscita, "ciao\n");
    auto lento = piattaforma::esegui({ "sleep", "10" }, std::chrono::milliseconds(200));
    EXPECT_TRUE(lento.scaduto);
    auto assente = piattaforma::esegui({ "programma-che-non-esiste-xyz" }, std::chrono::seconds(5));
    EXPECT_EQ(assente.codice, 127);
}

TEST(Piattaforma, EseguiSenzaVariabiliEConAiutantiLasciati)
{
    ::setenv("__Compat_Layer", "RunAsInvoker", 1);
    ::setenv("PENTRAFIL_RESTA", "si", 1);
    auto r = piattaforma::esegui({ "sh", "-c", "env" }, std::chrono::seconds(5), { "__COMPAT_LAYER" });
    EXPECT_EQ(r.uscita.find("RunAsInvoker"), std::string::npos);
    EXPECT_NE(r.uscita.find("PENTRAFIL_RESTA=si"), std::string::npos);
    ::unsetenv("__Compat_Layer");
    ::unsetenv("PENTRAFIL_RESTA");

    // A helper that keeps the output open after the program has ended is
    // killed with it rather than waited for.
    auto lasciato = piattaforma::esegui({ "sh", "-c", "sleep 30 & echo fatto; exit 0" }, std::chrono::seconds(20));
    EXPECT_FALSE(lasciato.scaduto);
    EXPECT_EQ(lasciato.codice, 0);
    EXPECT_EQ(lasciato.uscita, "fatto\n");
}

TEST(Piattaforma, CartellaTemporanea)
{
    auto a = piattaforma::crea_cartella_temporanea("pentrafil_prova_");
    auto b = piattaforma::crea_cartella_temporanea("pentrafil_prova_");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(fs::is_directory(*a));
    EXPECT_TRUE(a->filename().string().starts_with("pentrafil_prova_"));
    EXPECT_TRUE(fs::is_empty(*a));
    fs::remove_all(*a);
    fs::remove_all(*b);
}

// Resident memory of this process in kB, or -1 where the system does not
// tell it this way.
long long memoria_residente()
{
    std::ifstream in("/proc/self/status");
    for (std::string riga; std::getline(in, riga);)
        if (riga.starts_with("VmRSS:"))
            return std::stoll(riga.substr(6));
    return -1;
}

TEST(Piattaforma, MemoriaRestituitaDopoUnaGrandeRichiesta)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
    GTEST_SKIP() << "un altro allocatore al posto di quello della libreria C";
#endif
    if (memoria_residente() < 0)
        GTEST_SKIP() << "/proc/self/status non disponibile";
    piattaforma::prepara_allocatore();
    // A large block freed first (a drawing's image), then a block of a few
    // megabytes on another thread (a request's working buffer): once freed,
    // neither stays resident.
    auto tocca_e_libera = [](std::size_t n) {
        // Written through a volatile pointer, so that the compiler cannot
        // drop the block altogether.
        auto* volatile p = static_cast<char*>(std::malloc(n));
        ASSERT_NE(p, nullptr);
        for (std::size_t i = 0; i < n; i += 4096)
            p[i] = 1;
        std::free(p);
    };
    tocca_e_libera(24u << 20);
    long long const prima = memoria_residente();
    std::thread([&] { tocca_e_libera(16u << 20); }).join();
    EXPECT_LT(memoria_residente() - prima, 8 * 1024);
}

TEST(Piattaforma, FileECartellePrivati)
{
    auto const radice = fs::temp_directory_path() / ("piattaforma-privati-" + std::to_string(::getpid()));
    fs::remove_all(radice);
    auto const cartella = radice / "instance" / "lavori";
    ASSERT_TRUE(piattaforma::crea_cartella_privata(cartella));
    // An existing folder readable by everyone is narrowed too.
    fs::permissions(cartella, fs::perms::all);
    ASSERT_TRUE(piattaforma::crea_cartella_privata(cartella));
    EXPECT_EQ(fs::status(cartella).permissions() & fs::perms::all, fs::perms::owner_all);

    auto const file = cartella / "record.json";
    {
        std::ofstream(file) << "vecchio";
    }
    fs::permissions(
        file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    std::FILE* f = piattaforma::apri_file_privato(file);
    ASSERT_NE(f, nullptr);
    std::fputs("nuovo", f);
    std::fclose(f);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(file);
    std::string testo;
    in >> testo;
    EXPECT_EQ(testo, "nuovo");
    EXPECT_EQ(piattaforma::apri_file_privato(radice / "manca" / "x"), nullptr);
    fs::remove_all(radice);
}

TEST(Piattaforma, LimiteDeiFileAperti)
{
    EXPECT_TRUE(piattaforma::alza_limite_file_aperti());
    rlimit l {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &l), 0);
    EXPECT_EQ(l.rlim_cur, l.rlim_max);
}

TEST(Piattaforma, IndirizziLocali)
{
    auto const indirizzi = piattaforma::indirizzi_locali();
    EXPECT_NE(std::find(indirizzi.begin(), indirizzi.end(), "127.0.0.1"), indirizzi.end());
    EXPECT_FALSE(piattaforma::nome_host().empty());
}

} // namespace
