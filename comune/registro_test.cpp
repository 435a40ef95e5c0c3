/*
 * Runs comune::Registro on real files in a temporary folder and checks both what the caller is
 * answered and what is left on disk. forma() describes a small register of numbers whose own
 * errors begin with the name of the Guaio, so esito() can reduce an answer to one word or to the
 * value's JSON. prepara() puts the file in a chosen state before the calls, and su_disco() lists
 * the folder afterwards in a form that can be compared. Further tests cover refused and failed
 * writes, nested changes and changes from several threads.
 */
#include "comune/registro.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "comune/disco.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using comune::Guaio;
using comune::Json;
using comune::SeDanneggiato;

char const* nome_guaio(Guaio g)
{
    switch (g) {
    case Guaio::illeggibile:
        return "illeggibile";
    case Guaio::danneggiato:
        return "danneggiato";
    case Guaio::non_messo_da_parte:
        return "non_messo_da_parte";
    case Guaio::messo_da_parte:
        return "messo_da_parte";
    case Guaio::non_scritto:
        return "non_scritto";
    case Guaio::non_eliminato:
        return "non_eliminato";
    }
    // Reached just for a value outside the enumeration; a switch that covers all the names still
    // needs a return here.
    return "?";
}

// A register of {"v": [numbers]}: its value is the array; an empty array
// removes the file.
comune::Forma forma(fs::path file, SeDanneggiato se_danneggiato)
{
    return {
        .percorso = [file] { return file; },
        .vuoto = [] { return Json::array(); },
        .difetto = [](Json const& f) -> std::optional<std::string> {
            // is_object comes first because value() throws on other types; a discarded parse is
            // stopped by it too. An object without "v" passes and counts as an empty array.
            if (!f.is_object() || !f.value("v", Json::array()).is_array())
                return "non è un registro";
            return std::nullopt;
        },
        .valore = [](Json f) { return f.value("v", Json::array()); },
        .in_file = [](Json const& v) -> std::optional<std::string> {
            if (v.empty())
                return std::nullopt;
            return Json { { "v", v } }.dump();
        },
        .errore = [](Guaio g, fs::path const& f, std::string const& d) -> comune::Errore {
            // The name of the failure is followed by a space, which is where esito cuts the
            // message.
            return { 500, std::string(nome_guaio(g)) + " " + f.filename().string() + " " + d };
        },
        .se_danneggiato = se_danneggiato,
    };
}

class RegistroSuDisco : public ::testing::Test {
protected:
    void SetUp() override
    {
        cartella = fs::temp_directory_path() / ("registro-" + comune::esadecimale_casuale(6));
        fs::create_directories(cartella);
        file = cartella / "r.json";
    }
    void TearDown() override { fs::remove_all(cartella); }

    // The file as found: "assente", "letto", "danneggiato", "illeggibile".
    void prepara(std::string const& stato) const
    {
        // The unreadable state is a folder with something in it at the file's path: it exists,
        // yields no text, and no file can be renamed over it. For "assente" nothing is made.
        if (stato == "letto")
            std::ofstream(file) << R"({"v":[1]})";
        else if (stato == "danneggiato")
            std::ofstream(file) << "{rotto";
        else if (stato == "illeggibile")
            fs::create_directories(file / "dentro");
    }
    // What lies in the folder: "r.json=<text>", "r.json/" for a folder,
    // "da parte=<text>" for a file set aside.
    std::vector<std::string> su_disco() const
    {
        std::vector<std::string> voci;
        for (auto const& v : fs::directory_iterator(cartella)) {
            auto const nome = v.path().filename().string();
            if (v.is_directory()) {
                voci.push_back(nome + "/");
                continue;
            }
            std::ifstream in(v.path());
            std::string const testo(std::istreambuf_iterator<char>(in), {});
            // Just the fixed start of the new name is compared, so the tests do not depend on what
            // follows it.
            voci.push_back((nome.starts_with("r.json.danneggiato-") ? std::string("da parte") : nome) + "=" + testo);
        }
        // The iterator's order is unspecified; sorted, "da parte" comes before "r.json".
        std::sort(voci.begin(), voci.end());
        return voci;
    }

    fs::path cartella, file;
};

std::string esito(comune::Risultato<Json> const& r)
{
    // Keeps the message up to its first space: "danneggiato r.json ..." becomes "danneggiato".
    if (!r)
        return r.errore().messaggio.substr(0, r.errore().messaggio.find(' '));
    return r->dump();
}

// The four ways a file is found, under each rule for a damaged one: what a
// read answers, what adding 2 answers, and what is left on disk.
TEST_F(RegistroSuDisco, QuattroStatiPerOgniRegola)
{
    struct Caso {
        SeDanneggiato regola;
        std::string stato, letto, cambiato;
        std::vector<std::string> disco;
    };
    using S = SeDanneggiato;
    // Under riparti a damaged file is set aside and [2] written in the same call. An unreadable
    // one reads as empty, but the change then fails as non_scritto, because the folder still
    // occupies the path.
    Caso const casi[] = {
        { S::ferma, "assente", "[]", "[2]", { R"(r.json={"v":[2]})" } },
        { S::ferma, "letto", "[1]", "[1,2]", { R"(r.json={"v":[1,2]})" } },
        { S::ferma, "danneggiato", "danneggiato", "messo_da_parte", { "da parte={rotto" } },
        { S::ferma, "illeggibile", "illeggibile", "illeggibile", { "r.json/" } },
        { S::riparti, "assente", "[]", "[2]", { R"(r.json={"v":[2]})" } },
        { S::riparti, "danneggiato", "[]", "[2]", { "da parte={rotto", R"(r.json={"v":[2]})" } },
        { S::riparti, "illeggibile", "[]", "non_scritto", { "r.json/" } },
        { S::blocca, "letto", "[1]", "[1,2]", { R"(r.json={"v":[1,2]})" } },
        { S::blocca, "danneggiato", "danneggiato", "danneggiato", { "r.json={rotto" } },
        { S::blocca, "illeggibile", "illeggibile", "illeggibile", { "r.json/" } },
    };
    for (auto const& c : casi) {
        // Each case starts from an empty folder, or files set aside by an earlier one would show
        // up in the listing.
        fs::remove_all(cartella);
        fs::create_directories(cartella);
        prepara(c.stato);
        comune::Registro r(forma(file, c.regola));
        auto const dove = c.stato + " " + std::to_string(static_cast<int>(c.regola));
        // The read comes before the change, so it sees the file as prepared.
        EXPECT_EQ(esito(r.con([](Json const& v) { return v; })), c.letto) << dove;
        // The function answers a copy of the changed array, which lets the answer be compared with
        // what is on disk.
        auto const cambiato = r.modifica([](Json& v) {
            v.push_back(2);
            return v;
        });
        EXPECT_EQ(esito(cambiato), c.cambiato) << dove;
        EXPECT_EQ(su_disco(), c.disco) << dove;
    }
}

// After a damaged file was set aside, the next change starts a new register.
TEST_F(RegistroSuDisco, DopoLaMessaDaParteRiparte)
{
    prepara("danneggiato");
    comune::Registro r(forma(file, SeDanneggiato::ferma));
    // The function changes nothing, yet the file is set aside: that happens before it would run.
    auto const primo = r.modifica([](Json& v) { return v; });
    ASSERT_FALSE(primo);
    EXPECT_NE(primo.errore().messaggio.find("r.json.danneggiato-"), std::string::npos) << primo.errore().messaggio;
    EXPECT_EQ(esito(r.modifica([](Json& v) {
        v.push_back(3);
        return v;
    })),
        "[3]");
}

// An error of the change writes nothing; an empty value removes the file; a
// write the disk refuses leaves the old file and answers the error.
TEST_F(RegistroSuDisco, ErroriEFileTolto)
{
    prepara("letto");
    comune::Registro r(forma(file, SeDanneggiato::ferma));
    // The 9 is added to a copy of the value, which is dropped when the function answers an error.
    auto const rifiutato = r.modifica([](Json& v) -> comune::Risultato<int> {
        v.push_back(9);
        return comune::Errore { 400, "no" };
    });
    ASSERT_FALSE(rifiutato);
    EXPECT_EQ(rifiutato.errore().stato, 400);
    EXPECT_EQ(su_disco(), std::vector<std::string> { R"(r.json={"v":[1]})" });

    auto const vero = comune::disco();
    // Makes the rename fail while the temporary file is still really written.
    comune::disco().sostituisci = [](fs::path const&, fs::path const&) { return false; };
    auto const non_scritto = r.modifica([](Json& v) {
        v.push_back(2);
        return 0;
    });
    // Restored before the assertions, since a failed ASSERT leaves the test and would keep the
    // failing rename in place for the others.
    comune::disco() = vero;
    ASSERT_FALSE(non_scritto);
    EXPECT_EQ(non_scritto.errore().messaggio.substr(0, 12), "non_scritto ");
    EXPECT_EQ(su_disco(), std::vector<std::string> { R"(r.json={"v":[1]})" });

    // What counts is that the result holds a value; the 0 inside it does not make it false.
    EXPECT_TRUE(r.modifica([](Json& v) {
        v = Json::array();
        return 0;
    }));
    EXPECT_TRUE(su_disco().empty());
    EXPECT_EQ(esito(r.con([](Json const& v) { return v; })), "[]");
}

// A register is never changed from inside another store's change: the
// inner change answers a 500 and writes nothing, the outer one goes on.
TEST_F(RegistroSuDisco, MaiUnCambioDentroUnAltro)
{
    comune::Registro r(forma(file, SeDanneggiato::ferma));
    comune::Registro altro(forma(cartella / "altro.json", SeDanneggiato::ferma));
    // The two registers have separate locks, so nothing would block here: the inner change is
    // refused because of the mark on the thread.
    auto const fuori = r.modifica([&](Json& v) {
        auto dentro = altro.modifica([](Json& w) {
            w.push_back(1);
            return 0;
        });
        EXPECT_FALSE(dentro);
        EXPECT_EQ(dentro.errore().stato, 500);
        v.push_back(2);
        return 0;
    });
    EXPECT_TRUE(fuori);
    // altro.json is missing from the list, which shows that the refused change created no file.
    EXPECT_EQ(su_disco(), std::vector<std::string> { R"(r.json={"v":[2]})" });
    EXPECT_FALSE(comune::DentroUnCambio::attivo());
}

// Changes from several threads at once are all kept.
TEST_F(RegistroSuDisco, ModificheInParallelo)
{
    comune::Registro r(forma(file, SeDanneggiato::ferma));
    std::vector<std::thread> fili;
    for (int i = 0; i < 8; ++i)
        fili.emplace_back([&, i] {
            for (int j = 0; j < 10; ++j)
                EXPECT_TRUE(r.modifica([&](Json& v) {
                    // The values run from 0 to 79 without repeats. A change that read the array
                    // before another thread's write and wrote after it would lose a number.
                    v.push_back(i * 10 + j);
                    return 0;
                }));
        });
    // All threads must be done before the count is read, and before r, which they use by
    // reference, goes away.
    for (auto& f : fili)
        f.join();
    EXPECT_EQ(r.con([](Json const& v) { return v.size(); }), 80u);
}

} // namespace
