#include "piattaforma/piattaforma.h"

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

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

    struct stat st {};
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

} // namespace
