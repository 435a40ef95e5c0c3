#include "server/clienti/clienti.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "server/lavori/lavori.h"

namespace {

using comune::Json;
namespace fs = std::filesystem;

class ClientiSuDisco : public ::testing::Test {
protected:
    void SetUp() override
    {
        cartella = fs::temp_directory_path() / ("clienti-" + comune::esadecimale_casuale(6));
        fs::create_directories(cartella / "lavori");
        lavori::imposta_cartella(cartella);
    }
    void TearDown() override { fs::remove_all(cartella); }

    void scrivi(std::string const& nome, std::string const& testo)
    {
        std::ofstream(cartella / "lavori" / nome) << testo;
    }

    Json su_disco(std::string const& id) const
    {
        std::ifstream in(cartella / "lavori" / (id + ".json"));
        return Json::parse(in);
    }

    fs::path cartella;
};

TEST_F(ClientiSuDisco, AggiornaMetaScriveEsattamenteQuattroTesti)
{
    std::string const id = "00000000000000000000000000000001";
    scrivi(id + ".json",
        R"({"id":")" + id + R"(","nome":"a.pdf","aggiornato":1,"quote":[],"meta":{"cliente":"Vecchio","nota":"via"}})");
    auto lavoro = clienti::aggiorna_meta(id,
        { { "cliente", "Officine Rossi" }, { "commessa", nullptr }, { "codice", 1234 }, { "salva_cliente", true },
            { "altro", "x" } });
    Json const atteso
        = { { "cliente", "Officine Rossi" }, { "commessa", "" }, { "codice", "1234" }, { "versione", "" } };
    ASSERT_TRUE(lavoro);
    EXPECT_EQ((*lavoro)["meta"], atteso);
    EXPECT_EQ(su_disco(id)["meta"], atteso);
    EXPECT_GT(su_disco(id)["aggiornato"].get<double>(), 1);

    // Every call replaces all four.
    clienti::aggiorna_meta(id, { { "versione", "B" } });
    EXPECT_EQ(
        su_disco(id)["meta"], Json({ { "cliente", "" }, { "commessa", "" }, { "codice", "" }, { "versione", "B" } }));
}

TEST_F(ClientiSuDisco, AggiornaMetaAggiungeIlClienteUnaVolta)
{
    std::string const id = "00000000000000000000000000000005";
    scrivi(id + ".json", R"({"id":")" + id + R"(","nome":"a.pdf","aggiornato":1,"quote":[]})");
    auto lavoro = clienti::aggiorna_meta(id, { { "cliente", "  Torneria  Alfa " }, { "salva_cliente", true } });
    clienti::aggiorna_meta(id, { { "cliente", "TORNERIA ALFA" }, { "salva_cliente", true } });
    clienti::aggiorna_meta(id, { { "cliente", "Beta" }, { "salva_cliente", false } });
    auto const registro = clienti::carica_clienti();
    ASSERT_EQ(registro.size(), 1u);
    EXPECT_EQ(registro[0]["nome"], "Torneria  Alfa");
}

} // namespace
