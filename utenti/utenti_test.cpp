/*
 * Checks password hashing, name cleanup and the file-backed user store. Hashing and cleanup are
 * tested as plain functions with fixed inputs, while the store tests run on a fixture that owns a
 * throwaway folder and a clock moved by hand. Inside a store test the steps build on each other,
 * since each call finds the users, signatures and failed attempts left by the previous ones.
 * Outcomes are mostly compared as message text, so changing a user-facing message means changing
 * it here too.
 */
#include "utenti/utenti.h"

#include <fstream>
#include <regex>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "utenti/interno.h"

namespace {

namespace fs = std::filesystem;
using comune::Json;

// Member order matters: `cartella` and `ora` come before `store`, which takes the folder path and
// a callback reading `ora` through `this`.
class Archivio : public ::testing::Test {
protected:
    // The store is already constructed when this runs, so its constructor receives a path that
    // does not exist yet.
    void SetUp() override { fs::create_directories(cartella); }
    void TearDown() override { fs::remove_all(cartella); }

    // A missing file reads as the empty string, the same as an empty one; tests that care about
    // the difference use `fs::exists`.
    std::string testo_file() const { return comune::leggi_file(cartella / "utenti.json").value_or(""); }

    // The random suffix keeps concurrent test runs out of each other's folders, which matters
    // because `TearDown` deletes the whole tree.
    fs::path const cartella = fs::temp_directory_path() / ("utenti-" + comune::esadecimale_casuale(6));
    double ora = 1'700'000'000.25;
    // The store reads the test's clock.
    utenti::Utenti store { cartella, [this] { return ora; } };
};

// Folds success into a fixed text, so one comparison covers both outcomes and an unexpected
// success shows up readably in the failure output.
std::string messaggio(comune::Risultato<Json> const& r)
{
    return r ? std::string("(riuscito)") : r.errore().messaggio;
}

TEST(Hash, ScryptComeRfc7914)
{
    // The test vectors of RFC 7914, section 12.
    EXPECT_EQ(utenti::interno::chiave_scrypt("", "", 16, 1, 1),
        "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
        "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906");
    EXPECT_EQ(utenti::interno::chiave_scrypt("password", "NaCl", 1024, 8, 16),
        "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
        "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640");
    // Not a power of two; beyond the memory limit.
    EXPECT_EQ(utenti::interno::chiave_scrypt("x", "y", 1000, 8, 1), "");
    // scrypt needs about 128 * N * r bytes: here 128 * 2^24 * 8, or 16 GiB. Refusal is reported as
    // an empty string.
    EXPECT_EQ(utenti::interno::chiave_scrypt("x", "y", 1ull << 24, 8, 1), "");
}

TEST(Hash, FormatoEVerifica)
{
    auto const h = utenti::hash_password("pässwörd");
    // The layout is method:N:r:p$salt$key; the 128 hex digits are a 64-byte key.
    EXPECT_TRUE(std::regex_match(h, std::regex("scrypt:32768:8:1\\$[A-Za-z0-9]{16}\\$[0-9a-f]{128}"))) << h;
    EXPECT_NE(utenti::interno::sale(), utenti::interno::sale());
    EXPECT_TRUE(utenti::password_giusta(h, "pässwörd"));
    // A hash of other parameters verifies with its own (a cheap one here).
    std::string const economico = "scrypt:16:1:1$$" + utenti::interno::chiave_scrypt("abc", "", 16, 1, 1);
    // The salt between the two dollar signs is empty, which is still a well-formed hash, and N =
    // 16 keeps the check fast.
    EXPECT_TRUE(utenti::password_giusta(economico, "abc"));
    // Each entry departs from `economico` in its own way: nothing at all, no salt or key, no key,
    // a missing parameter, another method, a key one byte short, the key of another password, a
    // negative N. All must be refused as a plain false.
    std::string const guasti[] = {
        "",
        "scrypt:16:1:1",
        "scrypt:16:1:1$",
        "scrypt:16:1$$" + utenti::interno::chiave_scrypt("abc", "", 16, 1, 1),
        "pbkdf2:16:1:1$$" + utenti::interno::chiave_scrypt("abc", "", 16, 1, 1),
        "scrypt:16:1:1$$" + utenti::interno::chiave_scrypt("abc", "", 16, 1, 1).substr(2),
        "scrypt:16:1:1$$" + utenti::interno::chiave_scrypt("abd", "", 16, 1, 1),
        "scrypt:-16:1:1$$" + utenti::interno::chiave_scrypt("abc", "", 16, 1, 1),
    };
    for (auto const& g : guasti)
        EXPECT_FALSE(utenti::password_giusta(g, "abc")) << g;
}

// The `std::string(n, c)` constructor repeats a single char, but "è" takes two bytes in UTF-8, so
// whole strings are appended instead. A count of zero or less gives an empty string.
std::string ripeti(std::string const& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(Nomi, Pulizia)
{
    // The input is Json rather than a string because names may arrive as null or as a number.
    struct Caso {
        Json dato;
        std::string atteso;
    };
    // Blanks, including U+00A0 and U+3000, are trimmed and collapsed before the cut to 40 code
    // points. So 39 x, two blanks and y become 41 characters, and the cut drops only the y.
    // "Niccolò " is 8 code points, which leaves room for 32 of the 40 "è".
    Caso const casi[] = {
        { "  Mario   Rossi  ", "Mario Rossi" }, { "Anna\t\u00a0\u3000Bianchi\n", "Anna Bianchi" }, { nullptr, "" },
        { "   ", "" }, { 1234, "1234" }, { std::string(45, 'x'), std::string(40, 'x') },
        { std::string(39, 'x') + "  y", std::string(39, 'x') + " " },   // cut at the blank keeps it
        { "Niccolò " + ripeti("è", 40), "Niccolò " + ripeti("è", 32) }, // code points, not bytes
    };
    for (auto const& c : casi)
        EXPECT_EQ(utenti::interno::nome_pulito(c.dato), c.atteso) << c.dato.dump();
    // Lowercasing can lengthen the text: İ becomes i followed by the combining dot U+0307, the
    // bytes CC 87.
    EXPECT_EQ(utenti::interno::minuscole("ÀÉÎ Ωμέγα ЖУК İ"), "àéî ωμέγα жук i\xCC\x87");
}

TEST_F(Archivio, CreazioneEModifiche)
{
    EXPECT_FALSE(store.attivi());
    EXPECT_EQ(messaggio(store.crea("Anna", "operatore", "abcd")), "il primo utente deve essere un amministratore");
    EXPECT_EQ(messaggio(store.crea("", "admin", "abcd")), "scrivi il nome");
    // "capo" is not an administrator either, yet the answer concerns the role, so role validity is
    // checked before the first-user rule.
    EXPECT_EQ(messaggio(store.crea("Anna", "capo", "abcd")), "ruolo non valido");
    EXPECT_EQ(messaggio(store.crea("Anna", "admin", "abc")), "la password deve avere almeno 4 caratteri");
    // Refused creations must leave no file behind.
    EXPECT_FALSE(fs::exists(store.file()));

    auto admin = store.crea("  Niccolò   Bianchi ", "admin", 1234); // a number is its text
    ASSERT_TRUE(admin) << messaggio(admin);
    EXPECT_TRUE(store.attivi());
    EXPECT_EQ((*admin)["nome"], "Niccolò Bianchi");
    EXPECT_TRUE(std::regex_match((*admin)["id"].get<std::string>(), std::regex("[0-9a-f]{12}")));
    EXPECT_TRUE(std::regex_match((*admin)["firma"].get<std::string>(), std::regex("[0-9a-f]{12}")));
    EXPECT_EQ((*admin)["creato"], ora);
    // Names are compared after cleanup and without regard to case; the message quotes the cleaned
    // name in the case that was typed.
    EXPECT_EQ(messaggio(store.crea("NICCOLÒ  BIANCHI", "operatore", "abcd")), "esiste già un utente «NICCOLÒ BIANCHI»");

    auto op = store.crea("Bruno", "operatore", "wxyz");
    ASSERT_TRUE(op);
    auto const uid = (*op)["id"].get<std::string>();
    auto const firma = (*op)["firma"].get<std::string>();

    // The file: one space of indentation, members in order, UTF-8 as is.
    auto const testo = testo_file();
    EXPECT_TRUE(testo.starts_with("{\n \"utenti\": [\n  {\n   \"id\": \"")) << testo;
    EXPECT_NE(testo.find("\"nome\": \"Niccolò Bianchi\",\n   \"ruolo\": \"admin\",\n   \"attivo\": true,\n   \"hash\": "
                         "\"scrypt:32768:8:1$"),
        std::string::npos)
        << testo;

    // One change applied to the same user, with the error expected and whether the signature must
    // differ from the one after the previous step.
    struct Passo {
        utenti::Modifiche modifiche;
        std::string errore; // empty: it succeeds
        bool firma_nuova;
    };
    // The order matters, as each step starts from the state left by the earlier ones. Setting the
    // role to "operatore" changes nothing the first time, but renews the signature after the
    // "admin" step. Renames, refused changes and values equal to the current ones keep the
    // signature; a real change of role, active state or password renews it.
    Passo const passi[] = {
        { { .nome = std::string(45, 'z') }, "", false },
        { { .nome = "niccolò bianchi" }, "esiste già un utente «niccolò bianchi»", false },
        { { .nome = " " }, "scrivi il nome", false },
        { { .ruolo = "operatore" }, "", false },
        { { .ruolo = "admin" }, "", true },
        { { .ruolo = "operatore" }, "", true },
        { { .ruolo = "x" }, "ruolo non valido", false },
        { { .attivo = true }, "", false },
        { { .attivo = false }, "", true },
        { { .password = "ab" }, "la password deve avere almeno 4 caratteri", false },
        { { .password = "nuova" }, "", true },
    };
    std::string firma_prima = firma;
    for (auto const& p : passi) {
        auto r = store.modifica(uid, p.modifiche);
        EXPECT_EQ(r ? std::string() : r.errore().messaggio, p.errore);
        // The user is read back from the store, so the check covers what was kept, not just what
        // `modifica` returned. The first dereference unwraps the result, the second the user
        // found.
        auto const dopo = utenti::Utenti::firma(**store.trova(uid));
        EXPECT_EQ(dopo != firma_prima, p.firma_nuova) << p.errore;
        firma_prima = dopo;
    }
    EXPECT_EQ((**store.trova(uid))["nome"], std::string(40, 'z'));
    EXPECT_EQ(store.modifica("000000000000", { .nome = "x" }).errore().stato, 404);

    // The last active administrator stays.
    auto const id_admin = (*admin)["id"].get<std::string>();
    // Bruno is by now a deactivated operator, so this is the only active administrator.
    EXPECT_EQ(messaggio(store.modifica(id_admin, { .attivo = false })), "deve restare almeno un amministratore attivo");
    EXPECT_EQ(
        messaggio(store.modifica(id_admin, { .ruolo = "operatore" })), "deve restare almeno un amministratore attivo");
    // `elimina` returns an error only on failure; the default `Errore` turns an unexpected success
    // into a failed comparison instead of an access to an empty value.
    EXPECT_EQ(
        store.elimina(id_admin).value_or(comune::Errore {}).messaggio, "deve restare almeno un amministratore attivo");
    EXPECT_EQ(store.elimina("000000000000").value_or(comune::Errore {}).stato, 404);
    EXPECT_TRUE((**store.trova(id_admin))["attivo"].get<bool>());

    // With Bruno gone, the last administrator may be deleted too, because nobody is left without
    // one. The file disappears with the last user and the store is inactive again.
    EXPECT_FALSE(store.elimina(uid));
    EXPECT_FALSE(store.elimina(id_admin));
    EXPECT_FALSE(fs::exists(store.file()));
    EXPECT_FALSE(store.attivi());
}

TEST_F(Archivio, BloccoDopoCinqueErrori)
{
    auto u = store.crea("Carla", "admin", "giusta");
    ASSERT_TRUE(u);
    auto const uid = (*u)["id"].get<std::string>();
    // The attempt that reaches the limit still answers "password sbagliata"; the block shows only
    // from the next call.
    for (int i = 0; i < utenti::MAX_TENTATIVI; ++i) {
        ora += 1;
        EXPECT_EQ(messaggio(store.verifica(uid, "sbagliata")), "password sbagliata");
    }
    ora += 0.5; // 59.5 seconds of block left
    // Even the right password is refused during the block. The wait shown is the whole seconds
    // left plus one: 59.5 gives 60, 0.1 gives 1, and a full 60 gives 61 further down.
    EXPECT_EQ(messaggio(store.verifica(uid, "giusta")), "troppi tentativi sbagliati: riprova tra 60 secondi");
    ora += 59.4;
    EXPECT_EQ(messaggio(store.verifica(uid, "giusta")), "troppi tentativi sbagliati: riprova tra 1 secondi");

    // Past the block a wrong password starts the count again at 1.
    ora += 0.1;
    EXPECT_EQ(messaggio(store.verifica(uid, "sbagliata")), "password sbagliata");
    // Starts at 1 because the wrong password just above already counts. Had the old count
    // survived, that attempt would have renewed the block and the first pass here would be
    // refused.
    for (int i = 1; i < utenti::MAX_TENTATIVI; ++i)
        EXPECT_EQ(messaggio(store.verifica(uid, "sbagliata")), "password sbagliata");
    EXPECT_EQ(messaggio(store.verifica(uid, "giusta")), "troppi tentativi sbagliati: riprova tra 61 secondi");

    // A new password clears the block.
    ASSERT_TRUE(store.modifica(uid, { .password = "altra" }));
    EXPECT_EQ(messaggio(store.verifica(uid, "altra")), "(riuscito)");

    ASSERT_TRUE(store.crea("Dario", "operatore", "dddd"));
    // Administrators are listed first, so Carla is at 0 and Dario at 1.
    auto const dario = (*store.elenco())[1]["id"].get<std::string>();
    ASSERT_TRUE(store.modifica(dario, { .attivo = false }));
    // The password is right, but a deactivated user gets the same answer as an unknown one.
    EXPECT_EQ(messaggio(store.verifica(dario, "dddd")), "utente non trovato o disattivato");
    EXPECT_EQ(messaggio(store.verifica("nessuno", "dddd")), "utente non trovato o disattivato");
}

TEST_F(Archivio, ElencoDaFileScrittoAMano)
{
    // No `attivo` member counts as active; the view never shows hash or token.
    std::ofstream(cartella / "utenti.json") << R"({"utenti": [
        {"id": "b", "nome": "bruno", "ruolo": "operatore", "hash": "h", "firma": "f"},
        {"id": "e", "nome": "Édith", "ruolo": "operatore", "attivo": false, "hash": "h", "firma": "f"},
        {"id": "a", "nome": "Anna", "ruolo": "admin", "hash": "h", "firma": "f"},
        {"id": "d", "nome": "ada", "ruolo": "admin", "hash": "h"}]})";
    // The file was written after the store was constructed, so the store has to read it on demand.
    auto const elenco = *store.elenco();
    std::string ordine;
    for (auto const& u : elenco) {
        ordine += u["id"].get<std::string>();
        EXPECT_EQ(u.size(), 5u);
        EXPECT_FALSE(u.contains("hash") || u.contains("firma"));
    }
    // Administrators precede operators, and names sort without regard to case within each group:
    // ada, Anna, then bruno, Édith. Plain byte order would put Anna before ada.
    EXPECT_EQ(ordine, "dabe");
    EXPECT_EQ(elenco[0]["ruolo_nome"], "Amministratore");
    EXPECT_TRUE(elenco[0]["attivo"].get<bool>());
    EXPECT_FALSE(elenco[3]["attivo"].get<bool>());
    // A user without a `firma` member yields an empty signature, not an error.
    EXPECT_EQ(utenti::Utenti::firma(**store.trova("d")), "");
    // Deleting both administrators without `attivo` would leave none.
    EXPECT_FALSE(store.elimina("d"));
    EXPECT_EQ(store.elimina("a").value_or(comune::Errore {}).messaggio, "deve restare almeno un amministratore attivo");
}

TEST_F(Archivio, FileGuastoNonApreLePorte)
{
    std::string const guasto = "{\"utenti\": [ {\"id\": ";
    std::ofstream(cartella / "utenti.json") << guasto;
    // A file that cannot be parsed still counts as having users; treating it as empty would make
    // the archive look like one with no accounts yet.
    EXPECT_TRUE(store.attivi());
    auto const elenco = store.elenco();
    ASSERT_FALSE(elenco);
    EXPECT_EQ(elenco.errore().stato, 500);
    auto const trovato = store.trova("x");
    ASSERT_FALSE(trovato);
    EXPECT_EQ(trovato.errore().messaggio, elenco.errore().messaggio);
    EXPECT_EQ(store.verifica("x", "abcd").errore().messaggio, elenco.errore().messaggio);
    auto const creato = store.crea("Anna", "admin", "abcd");
    ASSERT_FALSE(creato);
    EXPECT_EQ(creato.errore().stato, 500);
    EXPECT_EQ(creato.errore().messaggio, "archivio degli utenti illeggibile: " + (cartella / "utenti.json").string());
    EXPECT_EQ(store.elimina("x").value_or(comune::Errore {}).messaggio, creato.errore().messaggio);
    EXPECT_EQ(elenco.errore().messaggio, creato.errore().messaggio);
    // The failed creation and deletion must not overwrite the damaged file, so its content can
    // still be recovered by hand.
    EXPECT_EQ(testo_file(), guasto);
}

TEST_F(Archivio, ChiaveDegliAccessi)
{
    auto const chiave = *store.segreto();
    EXPECT_EQ(chiave.size(), 32u);
    struct stat st { };
    ASSERT_EQ(::stat(store.file_segreto().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(store.segreto(), chiave);
    // A second store on the same folder must find the same key, which shows it comes from the file
    // and not from memory.
    utenti::Utenti altro(cartella);
    EXPECT_EQ(altro.segreto(), chiave);
}

} // namespace
