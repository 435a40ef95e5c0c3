/*
 * Checks the customer register and the name comparison rule through the public functions and the
 * files they leave behind. The fixture's folder holds both clienti.json and the job records, so a
 * test can plant a file by hand, make a call, and compare the answer with what is on disk. The
 * tests go from the pure name rule to the register's format and damage handling, and end with
 * report details that add customers, from one thread and then from eight at once.
 */
#include "server/clienti/clienti.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/lavori/lavori.h"
#include "server/lavori/lavori_di_prova.h"

namespace {

using comune::Json;
namespace fs = std::filesystem;

class ClientiSuDisco : public ::testing::Test {
protected:
    void scrivi(std::string const& nome, std::string const& testo) { prova.scrivi(nome, testo); }
    Json su_disco(std::string const& id) const { return prova.su_disco(id); }

    // The raw bytes of the register rather than parsed JSON, because the indentation and the
    // unescaped accents can only be checked on the text itself.
    std::string registro() const
    {
        std::ifstream in(cartella / "clienti.json", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared before `cartella`, which is initialised from it: members are built in declaration
    // order, so swapping the two would read a folder not yet set up.
    lavori::prova::CartellaDiProva prova { "clienti" };
    fs::path const cartella = prova.percorso();
};

// The one rule by which the register, the archive filter, the dashboard rows
// and the certificate folders compare customer names.
TEST(ClientiNomi, ChiaveNome)
{
    struct Caso {
        std::string nome, chiave;
    };
    // The NUL case passes its length, since a plain literal would end at the NUL. Its expected
    // text is split in two literals because "\xbdb" would be read as one hexadecimal escape.
    Caso const casi[] = {
        { "Officine Rossi", "officine rossi" }, { "  OFFICINE \t  rossi\n", "officine rossi" },
        { "SOCIETÀ\u00A0ÀLFA", "società àlfa" }, // non-breaking space, accented capitals
        { "ΑΛΦΑ", "αλφα" }, { "", "" }, { " \u3000 ", "" },
        { "a\xff b", "a\xef\xbf\xbd b" }, // invalid UTF-8 is replaced, not a failure
        { std::string("a\0b", 3),
            "a\xef\xbf\xbd"
            "b" }, // a NUL is replaced too, never cuts the text
    };
    for (auto const& c : casi)
        EXPECT_EQ(clienti::chiave_nome(c.nome), c.chiave) << c.nome;
    EXPECT_EQ(clienti::nome_pulito("  Torneria \u00A0 ALFA  srl "), "Torneria ALFA srl");
    EXPECT_TRUE(clienti::stesso_cliente("TORNERIA  ÀLFA", "torneria àlfa"));
    // White space is collapsed, not removed, so a name written without the blank belongs to
    // another customer.
    EXPECT_FALSE(clienti::stesso_cliente("Torneria Alfa", "TorneriaAlfa"));
}

TEST_F(ClientiSuDisco, RegistroOrdinatoRientratoEConIdStabile)
{
    // The null and the unknown key are deliberate: the first must be stored as empty text, the
    // second must be dropped.
    auto const c = *clienti::salva_cliente({ { "nome", "zeta" }, { "email", nullptr }, { "sconosciuto", "x" } });
    clienti::salva_cliente({ { "nome", "Àlfa" } });
    clienti::salva_cliente({ { "nome", "beta" }, { "note", "  a capo\n" } });
    auto const r = *clienti::carica_clienti();
    ASSERT_EQ(r.size(), 3u);
    // By Unicode lower case, whatever the order of creation.
    EXPECT_EQ(r[0]["nome"], "beta");
    EXPECT_EQ(r[1]["nome"], "zeta");
    // The order is that of the UTF-8 bytes and not of a dictionary: "à" starts with byte C3, which
    // comes after the 7A of "z", so "àlfa" sorts last.
    EXPECT_EQ(r[2]["nome"], "Àlfa");
    EXPECT_EQ(r[0]["note"], "a capo");
    EXPECT_EQ(r[1], c);
    EXPECT_EQ(c["id"].get<std::string>().size(), 10u);
    EXPECT_TRUE(comune::solo_esadecimale_minuscolo(c["id"].get<std::string>()));
    std::vector<std::string> chiavi;
    for (auto const& [k, v] : c.items())
        chiavi.push_back(k);
    // A new record holds `id`, `creato` and just the known fields that were sent, in this order; a
    // field left out, such as `codice`, is not added as an empty one.
    EXPECT_EQ(chiavi, (std::vector<std::string> { "id", "creato", "nome", "email" }));
    EXPECT_EQ(c["email"], "");
    // One space per level, non-ASCII as itself.
    EXPECT_NE(registro().find("\n \"clienti\": [\n  {\n   \"id\""), std::string::npos) << registro();
    EXPECT_NE(registro().find("Àlfa"), std::string::npos);

    // A change by id keeps the id, `creato` and the fields not sent.
    auto const cambiato = *clienti::salva_cliente({ { "id", c["id"] }, { "telefono", " 051 " } });
    EXPECT_EQ(cambiato["id"], c["id"]);
    EXPECT_EQ(cambiato["creato"], c["creato"]);
    EXPECT_EQ(cambiato["nome"], "zeta");
    EXPECT_EQ(cambiato["telefono"], "051");
    // The outer test is for a read error, the inner one for a missing customer; the double
    // dereference below goes through the same two layers.
    ASSERT_TRUE(clienti::trova_cliente("  ZETA ") && *clienti::trova_cliente("  ZETA "));
    EXPECT_EQ(**clienti::trova_cliente("  ZETA "), cambiato);
    // No match is a success holding nothing, and a prefix of a stored name is not a match.
    EXPECT_EQ(clienti::trova_cliente("zet"), std::nullopt);
}

// A file that is not a register is never read as an empty one, and never
// replaced by one: the first change sets it aside and says where.
TEST_F(ClientiSuDisco, RegistroDanneggiatoMessoDaParte)
{
    // One case for each level of the format: not JSON, JSON that is no object, a `clienti` member
    // that is no array, and an array element that is no record.
    for (std::string const rotto : { "{rotto", "[1]", R"({"clienti": {}})", R"({"clienti": [1]})" }) {
        std::ofstream(cartella / "clienti.json") << rotto;
        auto const letto = clienti::carica_clienti();
        ASSERT_FALSE(letto) << rotto;
        EXPECT_EQ(letto.errore().stato, 500);
        EXPECT_NE(letto.errore().messaggio.find(
                      "il file dei clienti " + (cartella / "clienti.json").string() + " è danneggiato"),
            std::string::npos)
            << letto.errore().messaggio;
        EXPECT_FALSE(clienti::trova_cliente("x"));
        // This call must fail although it moves the damaged file away: the customer is not stored,
        // and the caller learns where the old data went.
        auto const salvato = clienti::salva_cliente({ { "nome", "Nuovo" } });
        ASSERT_FALSE(salvato);
        EXPECT_EQ(salvato.errore().stato, 500);
        std::string const messaggio = salvato.errore().messaggio;
        auto const dove = messaggio.find("messo da parte in ");
        ASSERT_NE(dove, std::string::npos) << messaggio;
        // 18 is the length of "messo da parte in ", and the path runs from there to the next
        // colon, so the test folder's path must not contain one.
        auto const accanto = messaggio.substr(dove + 18, messaggio.find(':', dove) - dove - 18);
        std::ifstream in(accanto);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), rotto) << accanto;
        fs::remove(accanto);
        // The next change starts a new register.
        EXPECT_FALSE(fs::exists(cartella / "clienti.json"));
        EXPECT_EQ(clienti::carica_clienti(), Json::array());
        ASSERT_TRUE(clienti::salva_cliente({ { "nome", "Nuovo" } }));
        EXPECT_EQ(clienti::carica_clienti()->size(), 1u);
    }
    // A register without the member is an empty one.
    std::ofstream(cartella / "clienti.json") << "{}";
    EXPECT_EQ(clienti::carica_clienti(), Json::array());
}

TEST_F(ClientiSuDisco, AggiornaMetaScriveEsattamenteQuattroTesti)
{
    std::string const id = "00000000000000000000000000000001";
    // The planted `nota` is not a key registered with conserva_in_meta, so it has to disappear
    // together with the old customer.
    scrivi(id + ".json",
        R"({"id":")" + id + R"(","nome":"a.pdf","aggiornato":1,"quote":[],"meta":{"cliente":"Vecchio","nota":"via"}})");
    // One value for each conversion: text stays, null becomes empty, the number 1234 becomes
    // "1234", and the missing `versione` becomes empty. `salva_cliente` and `altro` must not reach
    // `meta`.
    auto lavoro = clienti::aggiorna_meta(id,
        { { "cliente", "Officine Rossi" }, { "commessa", nullptr }, { "codice", 1234 }, { "salva_cliente", true },
            { "altro", "x" } });
    Json const atteso
        = { { "cliente", "Officine Rossi" }, { "commessa", "" }, { "codice", "1234" }, { "versione", "" } };
    ASSERT_TRUE(lavoro);
    EXPECT_EQ((*lavoro)["meta"], atteso);
    EXPECT_EQ(su_disco(id)["meta"], atteso);
    // The planted time is 1, so any current time in seconds is greater.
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
    auto const registro = *clienti::carica_clienti();
    ASSERT_EQ(registro.size(), 1u);
    // The stored name loses its outer blanks but keeps the double one inside; collapsing is done
    // for the comparison, which is why the second call finds this customer and adds nothing.
    EXPECT_EQ(registro[0]["nome"], "Torneria  Alfa");
}

// Reports naming the same new customer at once add it once, and jobs saved
// meanwhile by other threads never wait on the register.
TEST_F(ClientiSuDisco, AggiornaMetaInParalleloAggiungeUnoSolo)
{
    std::vector<std::string> id;
    for (int i = 0; i < 8; ++i) {
        // One digit is appended, so the ids keep the same length only while there are fewer than
        // ten jobs.
        id.push_back("0000000000000000000000000000001" + std::to_string(i));
        scrivi(id.back() + ".json", R"({"id":")" + id.back() + R"(","nome":"a.pdf","aggiornato":1,"quote":[]})");
    }
    std::vector<std::thread> fili;
    for (int i = 0; i < 8; ++i)
        fili.emplace_back([&, i] {
            EXPECT_TRUE(clienti::aggiorna_meta(
                id[i], { { "cliente", i % 2 ? "Meccanica Nord" : "MECCANICA  NORD" }, { "salva_cliente", true } }));
        });
    for (auto& f : fili)
        f.join();
    auto const registro = *clienti::carica_clienti();
    ASSERT_EQ(registro.size(), 1u);
    // Either spelling may be stored, depending on which thread comes first, so the name is
    // compared by the rule and not as text.
    EXPECT_TRUE(clienti::stesso_cliente(registro[0]["nome"].get<std::string>(), "meccanica nord"));
}

} // namespace
