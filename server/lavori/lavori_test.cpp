/*
 * Checks the job store through its public functions, comparing up to three views of a job: the
 * value a call answers, the copy given by copia_lavoro and the JSON file on disk. Tests of plain
 * JSON functions need no folder, while those on the Archivio fixture get a new one, set as the
 * store's before the first call. The last fixture tests also replace the flush in comune::disco()
 * to hold back or fail a write. That hook and the store's folder are shared by the whole process,
 * so these tests cannot run side by side in it.
 */
#include "server/lavori/lavori.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comune/disco.h"
#include "piattaforma/piattaforma.h"

namespace {

using comune::Json;
namespace fs = std::filesystem;

class Archivio : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The random suffix keeps two runs of the test program on one machine out of each other's
        // folder.
        cartella = fs::temp_directory_path() / ("lavori-" + comune::esadecimale_casuale(6));
        fs::create_directories(cartella / "lavori");
        fs::create_directories(cartella / "uploads");
        lavori::imposta_cartella(cartella);
    }
    // This overload of remove_all throws on failure, so a folder that cannot be removed shows up
    // as a failed test.
    void TearDown() override { fs::remove_all(cartella); }

    // Puts a file on disk without going through the store, so a test can plant ids and contents
    // that the store itself would refuse. The temporary stream is closed at the end of the
    // statement, so the file is complete on return.
    void scrivi(std::string const& id, std::string const& testo)
    {
        std::ofstream(cartella / "lavori" / (id + ".json")) << testo;
    }

    fs::path cartella;
};

TEST(Lavori, IdValido)
{
    struct Caso {
        std::string_view testo;
        bool valido;
    };
    // The path with dots is 32 characters long, as long as the first id, so a check of length
    // alone would let it through. "abc" shows that a shorter id is accepted too.
    Caso const casi[] = {
        { "0123456789abcdef0123456789abcdef", true },
        { "0123456789ABCDEF0123456789ABCDEF", false }, // upper case
        { "../../../../../../../../etc/pass", false },
        { "", false },
        { "abc", true },
    };
    for (auto const& c : casi)
        EXPECT_EQ(lavori::id_valido(c.testo), c.valido) << c.testo;
}

TEST(Lavori, FormatoVecchio)
{
    // The four callouts are: a loose reading, loose fields beside an existing misure, a loose
    // outcome with a null reading, and no reading at all.
    Json l = Json::parse(R"({"id":"a","quote":[
        {"rilevato":"12,3"},
        {"misure":{"2":{"rilevato":"1"}},"rilevato":"9","esito_manuale":"OK"},
        {"esito_manuale":"NOK","rilevato":null},
        {"tipo":"Lineare"}]})");
    lavori::aggiorna_formato(l);
    EXPECT_EQ(l["n_pezzi"], 1);
    auto const& q = l["quote"];
    // The loose fields move under piece "1". The reading stays text with its decimal comma, and
    // the missing outcome becomes null.
    EXPECT_EQ(q[0], Json::parse(R"({"misure":{"1":{"rilevato":"12,3","esito_manuale":null}}})"));
    // An existing misure wins: the loose "9" and "OK" are dropped, not merged into it.
    EXPECT_EQ(q[1], Json::parse(R"({"misure":{"2":{"rilevato":"1"}}})"));
    // A null reading becomes an empty string, while the outcome is kept.
    EXPECT_EQ(q[2], Json::parse(R"({"misure":{"1":{"rilevato":"","esito_manuale":"NOK"}}})"));
    // With neither field present, no empty misure is added.
    EXPECT_EQ(q[3], Json::parse(R"({"tipo":"Lineare"})"));
}

TEST(Lavori, FoglioDi)
{
    Json const fogli = Json::parse(R"([{"y":0,"w":10,"h":40},{"y":103,"w":10,"h":40}])");
    struct Caso {
        double y;
        int foglio;
    };
    // The sheets cover 0 to 40 and 103 to 143, so the gap is split at 71.5. At 70 the first sheet
    // is 30 away and the second 33; at 73 it is the reverse. The exact middle goes to the first
    // sheet, and positions beyond either end go to the nearest one.
    Caso const casi[] = { { 70, 0 }, { 73, 1 }, { 71.5, 0 }, { 20, 0 }, { 120, 1 }, { -5, 0 }, { 500, 1 } };
    for (auto const& c : casi)
        EXPECT_EQ(lavori::foglio_di(fogli, c.y), c.foglio) << c.y;
    // Without a list of sheets, or with an empty one, the answer is index 0.
    EXPECT_EQ(lavori::foglio_di(nullptr, 70), 0);
    EXPECT_EQ(lavori::foglio_di(Json::array(), 70), 0);
}

TEST(Lavori, NumeroFoglio)
{
    Json lavoro = Json::parse(R"({"height":143,"fogli":[{"y":0,"w":10,"h":40},{"y":103,"w":10,"h":40}]})");
    // 0.8 of the height 143 is 114.4, which lies on the second sheet: index 1 for foglio_di,
    // number 2 here because these numbers start at one.
    EXPECT_EQ(lavori::numero_foglio(lavoro, Json::parse(R"({"y_rel":0.8})")), 2);
    EXPECT_EQ(lavori::numero_foglio(lavoro, Json::parse(R"({"x_rel":0.8})")), std::nullopt);
    // A job without sheets has no sheet number, unlike foglio_di, which falls back to 0.
    lavoro.erase("fogli");
    EXPECT_EQ(lavori::numero_foglio(lavoro, Json::parse(R"({"y_rel":0.8})")), std::nullopt);
}

TEST(Lavori, AssegnaIdESenzaMisure)
{
    // An empty id and a missing one are both filled in, while an id already there is kept,
    // whatever its form.
    Json quote = Json::parse(R"([{"id":""},{},{"id":"tenuto","x":1}])");
    lavori::assegna_id(quote);
    for (int i : { 0, 1 }) {
        auto const id = quote[i]["id"].get<std::string>();
        EXPECT_EQ(id.size(), 10u);
        EXPECT_TRUE(comune::solo_esadecimale_minuscolo(id));
    }
    EXPECT_NE(quote[0]["id"], quote[1]["id"]);
    EXPECT_EQ(quote[2]["id"], "tenuto");

    // All three measurement fields go, and a member the store does not know, such as "altro",
    // stays.
    Json const con = Json::parse(R"([{"id":"a","misure":{},"rilevato":"1","esito_manuale":"OK","altro":5}])");
    EXPECT_EQ(lavori::senza_misure(con), Json::parse(R"([{"id":"a","altro":5}])"));
    EXPECT_TRUE(con[0].contains("misure"));
}

TEST_F(Archivio, SalvaERicarica)
{
    auto const id = comune::uuid4_hex();
    // The input carries a long fraction, an unknown member and a misure: the first two must
    // survive the trip to disk, the last must not enter a new job.
    auto l = lavori::nuovo_lavoro("disegno à.pdf", 300, 200,
        Json::parse(R"([{"tipo":"Lineare","x_rel":0.1234567890123,"sconosciuta":{"a":[1]},"misure":{"1":{}}}])"), id);
    ASSERT_TRUE(l);
    EXPECT_EQ(*lavori::copia_lavoro(id), *l);
    auto const testo = comune::leggi_file(lavori::percorso_lavoro(id));
    ASSERT_TRUE(testo);
    // The file is compact JSON on one line, with the accented name written as UTF-8 and not as an
    // escape.
    EXPECT_EQ(testo->find('\n'), std::string::npos);
    EXPECT_NE(testo->find("disegno à.pdf"), std::string::npos);
    Json const su_disco = Json::parse(*testo);
    EXPECT_EQ(su_disco, *l);
    // Compared for exact equality: the time must come back from its decimal text as the same
    // double.
    EXPECT_EQ(su_disco["aggiornato"].get<double>(), (*l)["aggiornato"].get<double>());
    EXPECT_FALSE(su_disco["quote"][0].contains("misure"));
    EXPECT_EQ(su_disco["quote"][0]["sconosciuta"]["a"][0], 1);
    EXPECT_EQ(su_disco["n_pezzi"], 1);
    EXPECT_EQ(su_disco["stato"], "in_corso");
}

TEST_F(Archivio, IdMaiuscoloRifiutatoAncheSeIlFileEsiste)
{
    // The file exists, so the 404 for "ABC" must come from the check on the id. "abcdef" is well
    // formed but has no file, and gets the same answer as the malformed ids.
    scrivi("ABC", R"({"id":"ABC","quote":[]})");
    for (auto id : { "ABC", "", "abcdef", "../ABC" }) {
        auto l = lavori::copia_lavoro(id);
        ASSERT_FALSE(l) << id;
        EXPECT_EQ(l.errore().stato, 404) << id;
        EXPECT_EQ(l.errore().messaggio, "lavoro non trovato") << id;
    }
}

TEST_F(Archivio, FileDanneggiatoNonSovrascritto)
{
    std::string const id = "dddddddddddddddddddddddddddddddd";
    scrivi(id, "{\"id\":\"" + id + "\",\"quote\":[");
    // The second round shows that the first failure left no empty record in memory for a later
    // change to save over the damaged file.
    for (int volta = 0; volta < 2; ++volta) {
        auto const l = lavori::modifica_lavoro(id, [](Json& record) { return record; });
        ASSERT_FALSE(l);
        EXPECT_EQ(l.errore().stato, 500);
    }
    EXPECT_EQ(comune::leggi_file(lavori::percorso_lavoro(id)), "{\"id\":\"" + id + "\",\"quote\":[");
}

TEST_F(Archivio, LavoroEliminatoNonRinasce)
{
    auto const id = comune::uuid4_hex();
    lavori::nuovo_lavoro("x.png", 10, 10, Json::array(), id);
    // A deletion that cannot move the files leaves the job as it was.
    auto const rifiutata = lavori::elimina_lavoro(id, [](Json const&) -> comune::Fatto {
        return comune::Errore { 500, "no" };
    });
    EXPECT_FALSE(rifiutata);
    EXPECT_TRUE(lavori::copia_lavoro(id));
    // The callback does the removal itself, and its success lets the store forget the job.
    auto const eliminata = lavori::elimina_lavoro(id, [&](Json const&) {
        fs::remove(lavori::percorso_lavoro(id));
        return true;
    });
    EXPECT_TRUE(eliminata);
    // A change that arrives after the deletion must fail and must not write the file anew, as the
    // check on the path below confirms.
    auto const cambio = lavori::modifica_lavoro(id, [](Json& l) { return l["n_pezzi"] = 3; });
    ASSERT_FALSE(cambio);
    EXPECT_EQ(cambio.errore().messaggio, "lavoro non trovato");
    EXPECT_FALSE(fs::exists(lavori::percorso_lavoro(id)));
    EXPECT_FALSE(lavori::copia_lavoro(id));
}

TEST_F(Archivio, Payload)
{
    auto const id = comune::uuid4_hex();
    auto l = lavori::nuovo_lavoro("x.png", 10, 20, Json::array(), id, Json::array());
    ASSERT_TRUE(l);
    std::string const png = "\x89PNG finta";
    // p is const, so reading a member with [] requires it to be present: fogli and pagine_pdf are
    // there as null, not left out. The image bytes are no real PNG, since they are only encoded
    // here.
    Json const p = lavori::dati_lavoro(*l, png);
    EXPECT_EQ(p["image"], comune::base64(png));
    EXPECT_EQ(p["fogli"], nullptr);
    EXPECT_EQ(p["pagine_pdf"], nullptr);
    EXPECT_EQ(p["meta"], Json::object());
    EXPECT_EQ(p["n_pezzi"], 1);
    // The text form is compared after parsing, so it has to carry the same values but not the same
    // layout.
    EXPECT_EQ(Json::parse(lavori::dati_lavoro_testo(*l, png)), p);
    auto const immagine = lavori::leggi_immagine(id); // no image on disk
    ASSERT_FALSE(immagine);
    EXPECT_EQ(immagine.errore().stato, 500);
    EXPECT_EQ(immagine.errore().messaggio, "immagine del lavoro mancante");
}

TEST_F(Archivio, SalvataggiConcorrentiNonPerdonoNulla)
{
    auto const id = comune::uuid4_hex();
    lavori::nuovo_lavoro("x.png", 10, 10, Json::array(), id);
    std::vector<std::thread> fili;
    // Each thread counts to 50 under its own key. If two changes started from the same copy of the
    // record, the later one would wipe out the other thread's count.
    for (int t = 0; t < 8; ++t)
        fili.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                lavori::modifica_lavoro(id, [&](Json& l) { return l["contatori"][std::to_string(t)] = i + 1; });
        });
    for (auto& f : fili)
        f.join();
    Json const su_disco = Json::parse(*comune::leggi_file(lavori::percorso_lavoro(id)));
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(su_disco["contatori"][std::to_string(t)], 50);
    EXPECT_EQ(su_disco, *lavori::copia_lavoro(id));
}

TEST_F(Archivio, AggiornatoCresceSempre)
{
    auto const id = comune::uuid4_hex();
    lavori::nuovo_lavoro("x.png", 10, 10, Json::array(), id);
    double const futuro = comune::adesso() + 3600; // a clock that stepped back by an hour
    // The store sets its own time before the callback runs, so the value written here stands and
    // becomes the stored one.
    lavori::modifica_lavoro(id, [&](Json& l) { return l["aggiornato"] = futuro; });
    double precedente = futuro;
    for (int i = 0; i < 5; ++i) {
        // The clock is now an hour behind the stored time, yet each change must see a strictly
        // greater value.
        auto const aggiornato = lavori::modifica_lavoro(id, [](Json& l) { return l["aggiornato"].get<double>(); });
        EXPECT_GT(*aggiornato, precedente);
        precedente = *aggiornato;
    }
    // A change that answers an error saves nothing and keeps `aggiornato`.
    auto const rifiutata = lavori::modifica_lavoro(id, [](Json&) -> comune::Risultato<int> {
        return comune::Errore { 400, "no" };
    });
    EXPECT_EQ(rifiutata.errore().messaggio, "no");
    EXPECT_EQ(Json::parse(*comune::leggi_file(lavori::percorso_lavoro(id)))["aggiornato"], precedente);
    EXPECT_EQ((*lavori::copia_lavoro(id))["aggiornato"], precedente);
}

// The flush of scrivi_atomico replaced for one test: `ferma` runs inside
// the first flush, while that write is outside the store lock.
struct ScritturaTrattenuta {
    // Static because the replacement flush captures nothing and reaches them by name. Only one
    // object of this type may therefore exist at a time.
    static inline std::function<bool()> ferma;
    static inline std::atomic<int> scritture = 0;
    // Copied before the constructor's body replaces the flush, so the destructor can put the real
    // one back.
    comune::Disco vero = comune::disco();

    explicit ScritturaTrattenuta(std::function<bool()> f)
    {
        ferma = std::move(f);
        scritture = 0;
        comune::disco().scarica_file = [](std::FILE* file) {
            // The counter is read before it grows: the first flush sees 0 and runs ferma, later
            // ones see 1 or more and skip it. When ferma answers false the real flush is not
            // called and the write counts as failed.
            bool const ok = scritture++ > 0 || ferma();
            return ok && piattaforma::scarica_file(file);
        };
    }
    ~ScritturaTrattenuta() { comune::disco() = vero; }
};

bool ha_tutti(std::string const& id, int n)
{
    // Looks at the record through the store, not at the file, so it sees changes not yet written.
    // The job must exist, since the result is used unchecked.
    return *lavori::con_lavoro(id, [&](Json const& l) { return l.contains("c") && int(l["c"].size()) == n; });
}

TEST_F(Archivio, CambiDuranteUnaScritturaScrittiInsiemeDallaSuccessiva)
{
    auto const id = comune::uuid4_hex();
    // Created before the hook is installed, so this write is not among those counted below.
    lavori::nuovo_lavoro("x.png", 10, 10, Json::array(), id);
    constexpr int N = 8;
    std::atomic<bool> entrata = false;
    // The first write waits, outside the lock, until every other change has
    // been applied in memory.
    ScritturaTrattenuta const trattenuta([&] {
        entrata = true;
        // Needs the store to accept changes during the flush: were its lock held here, the other
        // threads could not add their keys and this loop would not end.
        while (!ha_tutti(id, N))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    std::vector<double> aggiornati(N);
    std::vector<std::string> mancanti;
    std::mutex blocco_mancanti;
    auto salva = [&](int i) {
        auto const r = lavori::modifica_lavoro(id, [&](Json& l) {
            l["c"][std::to_string(i)] = i;
            return l["aggiornato"].get<double>();
        });
        // Inside a lambda a failed ASSERT leaves only this call, and the other threads go on.
        ASSERT_TRUE(r);
        // Each thread writes its own element, so no lock is needed here, unlike for mancanti.
        aggiornati[i] = *r;
        // The promise: when the call answers, the file holds the change.
        Json const su_disco = Json::parse(*comune::leggi_file(lavori::percorso_lavoro(id)));
        if (!su_disco["c"].contains(std::to_string(i))) {
            std::lock_guard g(blocco_mancanti);
            mancanti.push_back(std::to_string(i));
        }
    };
    std::vector<std::thread> fili;
    fili.emplace_back(salva, 0);
    // The other changes start only once the first write is inside its flush; earlier, they could
    // have been part of that write.
    while (!entrata)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 1; i < N; ++i)
        fili.emplace_back(salva, i);
    for (auto& f : fili)
        f.join();
    EXPECT_TRUE(mancanti.empty());
    // One write for the first change, one for all those that waited.
    EXPECT_EQ(ScritturaTrattenuta::scritture, 2);
    // Every save has its own `aggiornato`, and the file holds the last one.
    EXPECT_EQ(std::set<double>(aggiornati.begin(), aggiornati.end()).size(), std::size_t(N));
    Json const su_disco = Json::parse(*comune::leggi_file(lavori::percorso_lavoro(id)));
    EXPECT_EQ(su_disco["aggiornato"].get<double>(), *std::max_element(aggiornati.begin(), aggiornati.end()));
}

TEST_F(Archivio, ScritturaRifiutataNonLasciaNullaInMemoria)
{
    auto const id = comune::uuid4_hex();
    lavori::nuovo_lavoro("x.png", 10, 10, Json::array(), id);
    {
        // The inner scope brings the real flush back before the checks and the retry below.
        ScritturaTrattenuta const rifiutata([] { return false; });
        auto const r = lavori::modifica_lavoro(id, [](Json& l) { return l["n_pezzi"] = 7; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.errore().stato, 500);
    }
    // The record is read again from its file, which the failure left as it was.
    EXPECT_EQ((*lavori::copia_lavoro(id))["n_pezzi"], 1);
    EXPECT_EQ(Json::parse(*comune::leggi_file(lavori::percorso_lavoro(id)))["n_pezzi"], 1);
    // One failed write does not block the job: the next change is applied and saved.
    EXPECT_TRUE(lavori::modifica_lavoro(id, [](Json& l) { return l["n_pezzi"] = 2; }));
    EXPECT_EQ(Json::parse(*comune::leggi_file(lavori::percorso_lavoro(id)))["n_pezzi"], 2);
}

} // namespace

namespace {

// A record whose members have the wrong types (a damaged or hand-edited
// file) is read with those members missing: its payload takes the defaults
// instead of failing.
TEST(Formato, MembriDelTipoSbagliatoTolti)
{
    // 1e300 is a number, but too large for a pixel height, so it is dropped like the wrong types.
    auto record = comune::Json::parse(R"({"id": 12, "nome": 3307, "width": "largo", "height": 1e300,
        "n_pezzi": "2", "stato": false, "quote": [], "meta": {"commessa": "7"}})");
    lavori::aggiorna_formato(record);
    for (char const* m : { "id", "nome", "width", "height", "stato" })
        EXPECT_FALSE(record.contains(m)) << m;
    // The text "2" is not converted: n_pezzi falls back to 1.
    EXPECT_EQ(record["n_pezzi"], 1);
    auto const p = lavori::dati_lavoro(record, "");
    EXPECT_EQ(p["nome"], "");
    EXPECT_EQ(p["width"], 0);
    EXPECT_EQ(p["stato"], "in_corso");
    EXPECT_EQ(p["meta"]["commessa"], "7");
}

} // namespace
