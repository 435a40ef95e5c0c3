// The update endpoints against a loopback publisher: checking, the
// development run's refusal, other PCs refused, and an installed copy of
// the server that downloads and starts the installer.
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "test/aggiornamenti/manifesti_di_prova.h"
#include "test/server/richiesta_da.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

// A publisher whose manifest is signed with `coppia`; the server is told to
// trust that key, as the tests alone do.
struct Pubblicazione {
    prova::Coppia const coppia;
    prova::Pubblicatore pub;
    std::string const installatore = prova::installatore_di_prova();
    explicit Pubblicazione(prova::Coppia c = prova::coppia_di_prova())
        : coppia(std::move(c))
    {
        pub.pubblica("Pentrafil-Setup-9.0.0.exe", installatore);
        auto const interno = prova::interno_per("9.0.0", installatore, "Pentrafil-Setup-9.0.0.exe");
        pub.manifesto(prova::manifesto_firmato(interno.dump(), coppia).dump());
    }
    prova::Opzioni opzioni() const
    {
        prova::Opzioni o;
        o.ambiente["MORVELLA_AGGIORNAMENTI"] = pub.url();
        o.ambiente["MORVELLA_CHIAVE_AGGIORNAMENTI"] = coppia.pubblica;
        return o;
    }
};

// An installed copy of the server in a folder of its own.
struct Installato {
    fs::path const programma = prova::cartella_temporanea("pentrafil-installato-");
    Installato()
    {
        fs::copy_file(prova::build() / "pentrafil-server", programma / "pentrafil-server");
        std::ofstream(programma / "pentrafil_installato").flush();
    }
    ~Installato() { fs::remove_all(programma); }
};

// Updates switched on check nothing without a key they may trust: a build
// made without one, and an installed program given the test key, whose
// private half anyone can read. The settings say why.
TEST(Aggiornamento, SenzaChiaveFidataSpenti)
{
    Pubblicazione p;
    Installato installato;
    struct Caso {
        char const* cosa;
        bool installato;
        std::optional<std::string> chiave;
        std::string motivo;
    };
    Caso const casi[] = {
        { "build without a key", false, std::nullopt,
            "aggiornamenti spenti: questa versione è stata compilata senza la chiave di firma degli aggiornamenti" },
        { "installed, test key", true, p.coppia.pubblica,
            "aggiornamenti spenti: la chiave di firma è quella di prova, che il programma installato non accetta" },
    };
    for (auto const& c : casi) {
        auto o = p.opzioni();
        o.ambiente.erase("MORVELLA_CHIAVE_AGGIORNAMENTI");
        if (c.chiave)
            o.ambiente["MORVELLA_CHIAVE_AGGIORNAMENTI"] = *c.chiave;
        if (c.installato)
            o.eseguibile = installato.programma / "pentrafil-server";
        prova::ServerDiProva srv(o);
        auto r = srv.get("/api/aggiornamento?controlla=1");
        EXPECT_EQ(r.stato, 404) << c.cosa;
        EXPECT_EQ(r.json["error"], c.motivo) << c.cosa;
        EXPECT_EQ(srv.post("/api/aggiornamento/installa").stato, 404) << c.cosa;
        auto const imp = srv.get("/api/impostazioni").json;
        EXPECT_EQ(imp["aggiornamenti"], false) << c.cosa;
        EXPECT_EQ(imp["aggiornamenti_spenti"], c.motivo) << c.cosa;
        EXPECT_EQ(p.pub.richieste("manifesto"), 0) << c.cosa;
    }
}

TEST(Aggiornamento, ControlloEInstallazioneRifiutata)
{
    Pubblicazione p;
    prova::ServerDiProva srv(p.opzioni());
    auto r = srv.get("/api/aggiornamento");
    EXPECT_EQ(r.stato, 200);
    EXPECT_TRUE(r.json["controllato"].is_null());
    r = srv.get("/api/aggiornamento?controlla=1");
    EXPECT_EQ(r.json["nuova"]["versione"], "9.0.0");
    EXPECT_EQ(r.json["nuova"]["url"], p.pub.url("Pentrafil-Setup-9.0.0.exe"));
    EXPECT_EQ(r.json["attivo"], true);
    EXPECT_EQ(r.json["da_questo_pc"], true);
    EXPECT_EQ(r.json["installabile"], false);

    auto da_altro = prova::richiesta_da("127.0.0.2", srv.porta(), "GET", "/api/aggiornamento", "");
    EXPECT_EQ(da_altro.json["da_questo_pc"], false);
    da_altro = prova::richiesta_da("127.0.0.2", srv.porta(), "POST", "/api/aggiornamento/installa", "");
    EXPECT_EQ(da_altro.stato, 403);
    EXPECT_EQ(da_altro.json["error"], "l'aggiornamento si installa dal PC principale, dove è installato Pentrafil");

    auto locale = srv.post("/api/aggiornamento/installa");
    EXPECT_EQ(locale.stato, 400);
    EXPECT_EQ(locale.json["error"], "aggiornamento automatico disponibile solo nel programma installato");
    EXPECT_EQ(p.pub.richieste("Pentrafil-Setup-9.0.0.exe"), 0);
}

TEST(Aggiornamento, ProgrammaInstallatoScaricaEAvvia)
{
    // The installed program trusts a key of its own, never the test key.
    Pubblicazione p(prova::coppia_nuova());
    Installato installato;
    auto o = p.opzioni();
    o.eseguibile = installato.programma / "pentrafil-server";
    prova::ServerDiProva srv(o);

    EXPECT_EQ(srv.get("/api/aggiornamento?controlla=1").json["installabile"], true);
    auto da_altro = prova::richiesta_da("127.0.0.2", srv.porta(), "POST", "/api/aggiornamento/installa", "");
    EXPECT_EQ(da_altro.stato, 403);
    auto r = srv.post("/api/aggiornamento/installa");
    EXPECT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["ok"], true);
    auto const avviato = srv.cartella_dati() / "aggiornamenti" / "avviato.txt";
    for (int i = 0; i < 1000 && !fs::exists(avviato); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(prova::leggi(avviato),
        fs::canonical(srv.cartella_dati() / "aggiornamenti").string()
            + "\n/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /AGGIORNAMENTO /CURRENTUSER\n");
    auto const stato = srv.get("/api/aggiornamento").json;
    EXPECT_EQ(stato["fase"], "installazione");
    EXPECT_EQ(stato["percentuale"], 100);
    auto secondo = srv.post("/api/aggiornamento/installa");
    EXPECT_EQ(secondo.stato, 400);
    EXPECT_EQ(secondo.json["error"], "nessun aggiornamento da installare (o installazione già in corso)");
    srv.ferma();
}

} // namespace
