/*
 * Checks the update service from its separate functions up to a whole installation. Key choice,
 * version comparison, address resolution, manifest reading and installer arguments are tested by
 * direct calls; the rest runs against a publisher on the loopback interface. Those tests publish a
 * signed manifest, call controlla so that the state holds an update, then installa, which answers
 * false as long as nothing has been found. Installation runs on a detached thread, so its outcome
 * is read by polling stato, or the file the test installer writes, in loops with an upper bound.
 */
#include "aggiornamenti/aggiornamenti.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "aggiornamenti/interno.h"
#include "test/aggiornamenti/manifesti_di_prova.h"

namespace {

namespace fs = std::filesystem;
using aggiornamenti::Json;

// The raw key of the test pair, passed as the tests pass it to the server.
std::string chiave_di_prova()
{
    // The first argument has to be false: with true the test key is refused, and there would be no
    // value to dereference.
    return *aggiornamenti::chiave_in_uso(false, prova::coppia_di_prova().pubblica);
}

// Which key the service trusts, and when it trusts none.
TEST(Aggiornamenti, ChiaveInUso)
{
    auto const di_prova = prova::coppia_di_prova().pubblica;
    auto const nuova = prova::coppia_nuova().pubblica;
    // The same 32 bytes written with upper-case digits: an installed program must refuse the test
    // key however its text is written.
    std::string maiuscola = di_prova;
    for (char& c : maiuscola)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string const senza = "aggiornamenti spenti: questa versione è stata compilata senza la chiave di firma "
                              "degli aggiornamenti";
    std::string const prova_rifiutata
        = "aggiornamenti spenti: la chiave di firma è quella di prova, che il programma installato non accetta";
    std::string const non_chiave
        = "aggiornamenti spenti: MORVELLA_CHIAVE_AGGIORNAMENTI non è una chiave (servono 64 cifre esadecimali)";
    struct Caso {
        bool installato;
        std::optional<std::string> variabile;
        std::string errore; // empty: the key of the variable is used
    };
    // Wrong keys come in two kinds: "xyz" is not hexadecimal, and di_prova without its first two
    // digits has 62 of them, one byte short. An empty variable counts as one not given, so the
    // last row gets the message about the missing build key and not the one about a malformed
    // variable.
    Caso const casi[] = {
        { false, di_prova, "" },
        { false, nuova, "" },
        { true, nuova, "" },
        { true, di_prova, prova_rifiutata },
        { true, maiuscola, prova_rifiutata },
        { false, "xyz", non_chiave },
        { false, di_prova.substr(2), non_chiave },
        // This build is made without a key of its own.
        { false, std::nullopt, senza },
        { true, "", senza },
    };
    for (auto const& c : casi) {
        auto const k = aggiornamenti::chiave_in_uso(c.installato, c.variabile);
        if (c.errore == senza && !aggiornamenti::chiave_pubblica().empty())
            continue; // a build given a key of its own
        if (c.errore.empty()) {
            ASSERT_TRUE(k) << c.variabile.value_or("-");
            // The raw key is written back as hex and compared with the variable in lower case, so
            // the case of the digits in the table does not matter.
            std::string minuscola = *c.variabile;
            for (char& ch : minuscola)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(prova::esadecimale(reinterpret_cast<unsigned char const*>(k->data()), k->size()), minuscola);
        } else {
            // An ASSERT, because errore() on the next line has a meaning only when the result is a
            // failure.
            ASSERT_FALSE(k) << c.variabile.value_or("-");
            EXPECT_EQ(k.errore().messaggio, c.errore) << c.variabile.value_or("-");
        }
    }
}

// A manifest signed with another key than the one trusted is refused.
TEST(Aggiornamenti, FirmaDiUnaltraChiave)
{
    auto const interno = prova::interno_per("1.0.1", "installatore", "Pentrafil-Setup-1.0.1.exe");
    // The signature is well formed and does cover these data; only the key differs. The refusal
    // therefore comes from the verification itself, not from the Base64 or length checks before
    // it.
    auto const d_altri = prova::manifesto_firmato(interno.dump(), prova::coppia_nuova()).dump();
    auto const r = aggiornamenti::leggi_manifesto(d_altri, "https://s/a.json", chiave_di_prova());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore().messaggio, "file degli aggiornamenti con firma non valida: ignorato");
}

TEST(Aggiornamenti, NumeroVersioneEConfronto)
{
    using V = std::vector<long long>;
    EXPECT_EQ(aggiornamenti::numero_versione("1.0.12"), (V { 1, 0, 12 }));
    // The text holds five runs of digits, 2, 3, 4, 5 and 6; reading stops after the fourth, so the
    // 6 is dropped.
    EXPECT_EQ(aggiornamenti::numero_versione("v2.3-rc4.5.6"), (V { 2, 3, 4, 5 }));
    EXPECT_EQ(aggiornamenti::numero_versione("sviluppo"), V {});
    struct Caso {
        char const* pubblicata;
        char const* attuale;
        bool nuova;
    };
    // The first two rows fail if versions are compared as text, where "1.0.9" sorts after
    // "1.0.10". "1.1.0" is newer than "1.1" because a sequence is greater than its own prefix, and
    // "sviluppo" gives the empty sequence, which is older than 0.0.1.
    Caso const casi[] = {
        { "1.0.10", "1.0.9", true },
        { "1.0.9", "1.0.10", false },
        { "1.1.0", "1.1", true },
        { "1.1", "1.1", false },
        { "0.0.1", "sviluppo", true },
    };
    for (auto const& c : casi)
        EXPECT_EQ(aggiornamenti::numero_versione(c.pubblicata) > aggiornamenti::numero_versione(c.attuale), c.nuova)
            << c.pubblicata << " / " << c.attuale;
}

TEST(Aggiornamenti, RisoluzioneDegliIndirizzi)
{
    // The normal and abnormal examples of RFC 3986, 5.4, and the manifest's cases.
    struct Caso {
        char const* base;
        char const* riferimento;
        char const* atteso;
    };
    // With this base the path is "/b/c/d;p", and a relative reference replaces what follows the
    // last slash. So "../.." becomes "/b/c/../.." and reduces to "/", while "../../../g" has one
    // step too many, which is dropped at the root. "?y" keeps the path and replaces the query; the
    // empty reference keeps both.
    Caso const casi[] = {
        { "http://a/b/c/d;p?q", "g", "http://a/b/c/g" },
        { "http://a/b/c/d;p?q", "./g", "http://a/b/c/g" },
        { "http://a/b/c/d;p?q", "g/", "http://a/b/c/g/" },
        { "http://a/b/c/d;p?q", "/g", "http://a/g" },
        { "http://a/b/c/d;p?q", "//g", "http://g" },
        { "http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y" },
        { "http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s" },
        { "http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q" },
        { "http://a/b/c/d;p?q", "../..", "http://a/" },
        { "http://a/b/c/d;p?q", "../../../g", "http://a/g" },
        { "http://a/b/c/d;p?q", "/./g", "http://a/g" },
        { "http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h" },
        { "http://a/b/c/d;p?q", "https://x/y/../z", "https://x/z" },
        { "https://s/aggiornamenti/aggiornamento.json", "Pentrafil-Setup-1.0.1.exe",
            "https://s/aggiornamenti/Pentrafil-Setup-1.0.1.exe" },
        // A relative reference never climbs out of the manifest's server.
        { "https://s/aggiornamenti/aggiornamento.json", "../../../../../etc/passwd", "https://s/etc/passwd" },
    };
    for (auto const& c : casi)
        EXPECT_EQ(aggiornamenti::risolvi_url(c.base, c.riferimento), c.atteso) << c.riferimento;
}

TEST(Aggiornamenti, LetturaDelManifesto)
{
    auto const base = "https://s/aggiornamenti/aggiornamento.json";
    auto const interno = prova::interno_per("1.0.1", "installatore", "Pentrafil-Setup-1.0.1.exe");
    // The valid manifest that the cases below start from; each changes one thing, so a refusal can
    // be put down to that change.
    auto const buono = prova::manifesto_firmato(interno.dump());

    auto letto = aggiornamenti::leggi_manifesto(buono.dump(), base, chiave_di_prova());
    ASSERT_TRUE(letto) << letto.errore().messaggio;
    EXPECT_EQ((*letto)["url"], "https://s/aggiornamenti/Pentrafil-Setup-1.0.1.exe");
    // Fields that the reader does not check itself, such as the release notes here, come through
    // as they were signed.
    EXPECT_EQ((*letto)["novita"], interno["novita"]);

    // Base64 broken over lines, as mail programs and editors do, still reads.
    Json a_righe = buono;
    auto d = a_righe["dati"].get<std::string>();
    // The signature covers the decoded bytes and not the Base64 text, so a line break in the text
    // leaves it valid.
    a_righe["dati"] = d.substr(0, 10) + "\r\n" + d.substr(10);
    EXPECT_TRUE(aggiornamenti::leggi_manifesto(a_righe.dump(), base, chiave_di_prova()));

    // Changes the outer object after signing: the signature stays the old one, or is itself what
    // gets replaced.
    auto con = [&](auto modifica) {
        Json m = buono;
        modifica(m);
        return m.dump();
    };
    // Changes the inner object before signing, so the signature is good and only the checks on the
    // fields can refuse the manifest.
    auto interno_con = [&](auto modifica) {
        Json i = interno;
        modifica(i);
        return prova::manifesto_firmato(i.dump()).dump();
    };
    std::string const non_leggibile = "file degli aggiornamenti non leggibile";
    std::string const firma = "file degli aggiornamenti con firma non valida: ignorato";
    std::string const incompleto = "file degli aggiornamenti incompleto";
    struct Caso {
        char const* cosa;
        std::string manifesto;
        std::string errore;
    };
    // The expected messages also fix the order of the checks. The extra "A" breaks the Base64
    // padding, so that row fails as unreadable before any signature is looked at. Signed text that
    // is not JSON passes the signature and fails at the second parse. The signature without
    // context is made over the inner text alone, without the line from contesto_firma() in front.
    Caso const casi[] = {
        { "non JSON", "{dati", non_leggibile },
        { "senza firma", con([](Json& m) { m.erase("firma"); }), non_leggibile },
        { "dati non testo", con([](Json& m) { m["dati"] = 12; }), non_leggibile },
        { "padding sbagliato", con([](Json& m) { m["dati"] = m["dati"].get<std::string>() + "A"; }), non_leggibile },
        { "dati cambiati dopo la firma", con([&](Json& m) {
             // The outer signature still belongs to the original data, so a new installer address
             // put in afterwards has to fail there.
             auto cambiato = interno;
             cambiato["url"] = "https://altro.example/maligno.exe";
             m["dati"] = prova::base64(cambiato.dump());
         }),
            firma },
        { "firma di un altro messaggio", con([&](Json& m) { m["firma"] = prova::base64(prova::firma_di_prova("x")); }),
            firma },
        { "firma senza contesto",
            con([&](Json& m) { m["firma"] = prova::base64(prova::firma_di_prova(interno.dump())); }), firma },
        { "firma corta", con([](Json& m) { m["firma"] = prova::base64(std::string(63, 'a')); }), firma },
        { "dati firmati non JSON", prova::manifesto_firmato("non json").dump(), non_leggibile },
        { "versione senza numeri", interno_con([](Json& i) { i["versione"] = "nuova"; }), incompleto },
        { "versione assente", interno_con([](Json& i) { i.erase("versione"); }), incompleto },
        { "digest maiuscolo", interno_con([](Json& i) {
             // The same digest in upper case, with a good signature: digest_valido takes
             // lower-case digits only, the form in which Sha256::esadecimale gives its result.
             auto s = i["sha256"].get<std::string>();
             for (auto& c : s)
                 c = static_cast<char>(std::toupper(c));
             i["sha256"] = s;
         }),
            incompleto },
        { "digest corto", interno_con([](Json& i) { i["sha256"] = "abc"; }), incompleto },
        { "indirizzo file:", interno_con([](Json& i) { i["url"] = "file:///etc/passwd"; }), incompleto },
        { "versione che nomina una cartella", interno_con([](Json& i) { i["versione"] = "1/../../../x"; }),
            incompleto },
    };
    for (auto const& c : casi) {
        auto r = aggiornamenti::leggi_manifesto(c.manifesto, base, chiave_di_prova());
        ASSERT_FALSE(r) << c.cosa;
        EXPECT_EQ(r.errore().messaggio, c.errore) << c.cosa;
    }
}

TEST(Aggiornamenti, ArgomentiDellInstallatore)
{
    // The first system folder is empty and has to be skipped: as a prefix it would match every
    // program folder. The second differs from the program's path only in case and must still
    // match, which gives /ALLUSERS.
    auto const tutti = aggiornamenti::interno::argomenti_installatore(
        "C:\\Program Files\\Pentrafil", { "", "c:\\program files", "C:\\Program Files (x86)" });
    EXPECT_EQ(tutti,
        (std::vector<std::string> {
            "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/AGGIORNAMENTO", "/ALLUSERS" }));
    // A folder under the user's profile lies below none of the system folders, so the last
    // argument becomes /CURRENTUSER; the same happens below with no system folders at all.
    auto const utente = aggiornamenti::interno::argomenti_installatore(
        "C:\\Users\\mario\\AppData\\Local\\Pentrafil", { "C:\\Program Files", "" });
    EXPECT_EQ(utente.back(), "/CURRENTUSER");
    EXPECT_EQ(aggiornamenti::interno::argomenti_installatore("/opt/pentrafil", {}).back(), "/CURRENTUSER");
}

// A service on the loopback publisher, with a fresh download folder.
struct Servizio {
    // The order of the members matters: servizio is built from pub.url() and cartella, so both
    // have to be declared, and thus constructed, before it.
    prova::Pubblicatore pub;
    fs::path cartella = prova::cartella_temporanea("pentrafil-aggiornamenti-");
    aggiornamenti::Aggiornamenti servizio { "1.0.0", cartella / "aggiornamenti", pub.url(), true, chiave_di_prova() };
    std::string const installatore = prova::installatore_di_prova();

    ~Servizio() { fs::remove_all(cartella); }

    // `modifica` is merged into the inner object before signing. The manifest stays validly signed
    // even when its digest, size or address disagrees with the file, which is served unchanged
    // under its usual name.
    void pubblica(std::string const& versione, Json modifica = Json::object())
    {
        auto interno = prova::interno_per(versione, installatore, "Pentrafil-Setup-" + versione + ".exe");
        interno.update(modifica);
        pub.pubblica("Pentrafil-Setup-" + versione + ".exe", installatore);
        pub.manifesto(prova::manifesto_firmato(interno.dump()).dump());
    }
    // Waits (for at most a minute) until the phase leaves "scaricamento".
    Json fine_scaricamento()
    {
        for (int i = 0; i < 6000; ++i) {
            auto s = servizio.stato();
            // A null phase, the sign of a failed installation, ends the wait as well; callers have
            // to look at the phase they get back.
            if (s["fase"] != "scaricamento")
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Time is up and the phase is probably still "scaricamento": returning it makes the
        // caller's expectation fail instead of blocking the run.
        return servizio.stato();
    }
    // Written by the test installer when it runs, with its folder and its arguments; its absence
    // shows that nothing was started.
    fs::path avviato() const { return cartella / "aggiornamenti" / "avviato.txt"; }
};

TEST(Aggiornamenti, ControlliControUnPubblicatore)
{
    Servizio s;
    auto stato = s.servizio.controlla(); // no manifest published: no update, no error
    EXPECT_TRUE(stato["controllato"].is_number());
    EXPECT_TRUE(stato["errore"].is_null());
    EXPECT_TRUE(stato["nuova"].is_null());
    EXPECT_EQ(stato["attuale"], "1.0.0");
    EXPECT_EQ(stato["attivo"], true);

    // A server error is reported, unlike the missing manifest above, which counts as no update.
    s.pub.manifesto("", 500);
    EXPECT_EQ(s.servizio.controlla()["errore"], "sito degli aggiornamenti non raggiungibile (internet?)");

    s.pubblica("1.0.1");
    stato = s.servizio.controlla();
    EXPECT_TRUE(stato["errore"].is_null());
    EXPECT_EQ(stato["nuova"]["versione"], "1.0.1");
    // The manifest gives a bare file name; the state holds it already resolved against the
    // manifest's address.
    EXPECT_EQ(stato["nuova"]["url"], s.pub.url("Pentrafil-Setup-1.0.1.exe"));

    // A later manifest that fails its signature leaves the update found.
    Json guasto = prova::manifesto_firmato(prova::interno_per("1.0.2", "x", "x.exe").dump());
    // The data now announce 9.0.0 under a signature made for 1.0.2. Neither version may reach the
    // state, which keeps 1.0.1.
    guasto["dati"] = prova::base64(prova::interno_per("9.0.0", "x", "x.exe").dump());
    s.pub.manifesto(guasto.dump());
    stato = s.servizio.controlla();
    EXPECT_EQ(stato["errore"], "file degli aggiornamenti con firma non valida: ignorato");
    EXPECT_EQ(stato["nuova"]["versione"], "1.0.1");

    // A valid manifest with nothing newer clears the update found before, where the failed check
    // above kept it.
    s.pubblica("0.9.9"); // older than the running version
    EXPECT_TRUE(s.servizio.controlla()["nuova"].is_null());

    // With `attivo` false controlla makes no check, so the time of the last check stays null and
    // there is nothing to install.
    aggiornamenti::Aggiornamenti spento("1.0.0", s.cartella, s.pub.url(), false, chiave_di_prova());
    EXPECT_TRUE(spento.controlla()["controllato"].is_null());
    EXPECT_FALSE(spento.installa(nullptr));
}

// A manifest is small: a reply past 1 MiB is not read further, even when
// the manifest it begins with is signed and valid.
TEST(Aggiornamenti, ManifestoTroppoLungoNonSiLegge)
{
    Servizio s;
    auto const interno = prova::interno_per("2.0.0", "x", "x.exe");
    std::string const valido = prova::manifesto_firmato(interno.dump()).dump();
    struct Caso {
        std::size_t spazi;
        bool letto;
    };
    // Spaces after a JSON text do not change its meaning, so only the length differs between rows.
    // The limit is 1048576 bytes: the second row brings the reply to exactly that and is read, the
    // third goes one byte past it and is refused.
    Caso const casi[] = {
        { 1000, true },
        { (std::size_t { 1 } << 20) - valido.size(), true },
        { (std::size_t { 1 } << 20) - valido.size() + 1, false },
        { std::size_t { 64 } << 20, false },
    };
    for (auto const& c : casi) {
        s.pub.manifesto(valido + std::string(c.spazi, ' '));
        auto const stato = s.servizio.controlla();
        if (c.letto) {
            EXPECT_TRUE(stato["errore"].is_null()) << c.spazi << " " << stato["errore"];
            EXPECT_EQ(stato["nuova"]["versione"], "2.0.0") << c.spazi;
        } else {
            // Only the error is checked: the rows share one service, and 2.0.0 found by an earlier
            // row may still be in `nuova`.
            EXPECT_EQ(stato["errore"], "file degli aggiornamenti non leggibile") << c.spazi;
        }
    }
}

TEST(Aggiornamenti, InstallazioneScaricaVerificaEAvvia)
{
    Servizio s;
    EXPECT_FALSE(s.servizio.installa(nullptr)); // nothing found yet
    s.pubblica("1.0.1");
    s.servizio.controlla();

    // A second request while the first downloads is refused.
    std::mutex m;
    std::condition_variable cv;
    bool via = false;
    // Holds the server's answer until `via` is set, so the phase is sure to be "scaricamento"
    // while the two expectations after installa run.
    s.pub.prima_di_servire([&] {
        std::unique_lock l(m);
        cv.wait(l, [&] { return via; });
    });
    // Atomic because the close callback runs on the installation thread while this one reads the
    // count.
    std::atomic<int> chiusure = 0;
    ASSERT_TRUE(s.servizio.installa([&] { ++chiusure; }));
    EXPECT_EQ(s.servizio.stato()["fase"], "scaricamento");
    EXPECT_FALSE(s.servizio.installa(nullptr));
    {
        // The flag changes under the mutex, so the waiting handler cannot miss the notification
        // between testing it and going to sleep.
        std::lock_guard g(m);
        via = true;
    }
    cv.notify_all();

    auto stato = s.fine_scaricamento();
    EXPECT_EQ(stato["fase"], "installazione");
    EXPECT_EQ(stato["percentuale"], 100);
    EXPECT_TRUE(stato["errore_installazione"].is_null());
    // The phase can change before the installer has written its file and before the callback has
    // run, so both are awaited, for at most 500 waits of 20 ms, 10 seconds.
    for (int i = 0; i < 500 && (!fs::exists(s.avviato()) || chiusure == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The installer records its folder with links resolved, so the expected path is made canonical
    // too; the temporary folder may be reached through a link.
    auto const cartella = fs::canonical(s.cartella / "aggiornamenti").string();
    EXPECT_EQ(prova::leggi(s.avviato()),
        cartella + "\n/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /AGGIORNAMENTO /CURRENTUSER\n");
    EXPECT_EQ(chiusure, 1);
    EXPECT_FALSE(fs::exists(s.cartella / "aggiornamenti" / "Pentrafil-Setup-1.0.1.part"));
    // One request in all: the installation refused above did not start a download of its own.
    EXPECT_EQ(s.pub.richieste("Pentrafil-Setup-1.0.1.exe"), 1);
}

TEST(Aggiornamenti, InstallatoreGiaScaricatoNonSiRiscarica)
{
    Servizio s;
    s.pubblica("1.0.1");
    s.servizio.controlla();
    fs::create_directories(s.cartella / "aggiornamenti");
    // The stream is a temporary, closed at the end of the statement, so the whole file is on disk
    // before installa looks at it. Its content has the digest the manifest gives.
    std::ofstream(s.cartella / "aggiornamenti" / "Pentrafil-Setup-1.0.1.exe") << s.installatore;
    std::ofstream(s.cartella / "aggiornamenti" / "Pentrafil-Setup-0.9.exe") << "vecchio";
    ASSERT_TRUE(s.servizio.installa(nullptr));
    EXPECT_EQ(s.fine_scaricamento()["fase"], "installazione");
    for (int i = 0; i < 500 && !fs::exists(s.avviato()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(s.avviato()));
    // No request at all: the file already in the folder was used, and the digest decided it.
    EXPECT_EQ(s.pub.richieste("Pentrafil-Setup-1.0.1.exe"), 0);
}

TEST(Aggiornamenti, ScaricamentiRifiutatiNonAvvianoNulla)
{
    std::string const non_corrisponde = "il file scaricato non corrisponde a quello pubblicato: non è stato installato";
    struct Caso {
        char const* cosa;
        Json modifica;
        std::string errore;
    };
    // Each row passes the manifest checks and fails later. Sixty-four "a" are a well-formed digest
    // that does not match, 10 bytes are fewer than the installer has, and "manca.exe" resolves to
    // an address where nothing is published.
    Caso const casi[] = {
        { "digest diverso", { { "sha256", std::string(64, 'a') } }, non_corrisponde },
        { "più grande del dichiarato", { { "dimensione", 10 } }, non_corrisponde },
        { "file assente sul server", { { "url", "manca.exe" } },
            "scaricamento non riuscito: controlla la connessione e riprova" },
    };
    for (auto const& c : casi) {
        Servizio s;
        // A stale wrong-digest target is removed before the download.
        fs::create_directories(s.cartella / "aggiornamenti");
        std::ofstream(s.cartella / "aggiornamenti" / "Pentrafil-Setup-1.0.1.exe") << "guasto";
        s.pubblica("1.0.1", c.modifica);
        s.servizio.controlla();
        ASSERT_TRUE(s.servizio.installa(nullptr)) << c.cosa;
        auto const stato = s.fine_scaricamento();
        EXPECT_TRUE(stato["fase"].is_null()) << c.cosa;
        EXPECT_EQ(stato["errore_installazione"], c.errore) << c.cosa;
        // Gives an installer started by mistake the time to write its file; without the pause the
        // next check could pass too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(fs::exists(s.avviato())) << c.cosa;
        // The folder has to be empty: neither the partial download nor the stale file written
        // above may remain.
        for (auto const& voce : fs::directory_iterator(s.cartella / "aggiornamenti"))
            ADD_FAILURE() << c.cosa << ": left behind " << voce.path();
        // A failed installation may be tried again.
        EXPECT_TRUE(s.servizio.installa(nullptr)) << c.cosa;
        // Waits for the second attempt too, since its detached thread uses the service and the
        // folder that are destroyed at the end of this turn.
        s.fine_scaricamento();
    }
}

TEST(Aggiornamenti, PercentualeSenzaLunghezzaRestaAZero)
{
    Servizio s;
    s.pubblica("1.0.1", { { "dimensione", nullptr } });
    // Chunked reply: no Content-Length, and no size in the manifest.
    s.pub.server().Get("/senza-lunghezza.exe", [&](httplib::Request const&, httplib::Response& res) {
        // The whole body goes out in one piece; done() then ends the chunked reply, which would
        // otherwise call the provider again.
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
            sink.write(s.installatore.data(), s.installatore.size());
            sink.done();
            return true;
        });
    });
    auto interno = prova::interno_per("1.0.1", s.installatore, "/senza-lunghezza.exe");
    // Without this field and without a Content-Length there is no total to compute a percentage
    // from.
    interno.erase("dimensione");
    s.pub.manifesto(prova::manifesto_firmato(interno.dump()).dump());
    s.servizio.controlla();
    std::vector<int> viste;
    ASSERT_TRUE(s.servizio.installa(nullptr));
    for (int i = 0; i < 3000; ++i) {
        auto st = s.servizio.stato();
        // Recorded before the phase is tested, so the last element comes from the state that ended
        // the loop.
        viste.push_back(st["percentuale"].get<int>());
        if (st["fase"] != "scaricamento")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(s.servizio.stato()["fase"], "installazione");
    // Leaves out the last sample, which belongs to the finished download and is checked on its own
    // below.
    for (std::size_t i = 0; i + 1 < viste.size(); ++i)
        EXPECT_EQ(viste[i], 0);
    EXPECT_EQ(viste.back(), 100);
}

} // namespace
