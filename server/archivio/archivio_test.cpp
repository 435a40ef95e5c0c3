/*
 * Runs the walk over stored jobs against a scratch folder holding one good record beside broken
 * JSON, an array, a file named in upper-case digits and a .tmp file, and expects only the good one
 * back.
 */
#include "server/archivio/archivio.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "server/lavori/lavori.h"
#include "server/lavori/lavori_di_prova.h"

namespace {

using comune::Json;
namespace fs = std::filesystem;

class ArchivioSuDisco : public ::testing::Test {
protected:
    void scrivi(std::string const& nome, std::string const& testo) { prova.scrivi(nome, testo); }
    Json su_disco(std::string const& id) const { return prova.su_disco(id); }

    lavori::prova::CartellaDiProva prova { "archivio" };
    // Initialised from prova, so it must stay declared after it.
    fs::path const cartella = prova.percorso();
};

TEST_F(ArchivioSuDisco, OgniLavoroSaltaIFileDanneggiati)
{
    std::string const buono = "00000000000000000000000000000002";
    scrivi(buono + ".json", R"({"id":")" + buono + R"(","nome":"b.pdf","quote":[]})");
    scrivi("00000000000000000000000000000003.json", "{rotto");
    scrivi("00000000000000000000000000000004.json", "[1, 2]");
    scrivi("ABCDEF0123456789ABCDEF0123456789.json", "{}");
    scrivi(buono + ".tmp", "{}");
    std::vector<Json> tutti;
    lavori::per_ogni_lavoro([&](Json const& l) { tutti.push_back(l); });
    // Stops the test here on a wrong count, since tutti[0] below needs an element.
    ASSERT_EQ(tutti.size(), 1u);
    EXPECT_EQ(tutti[0]["nome"], "b.pdf");
}

} // namespace
