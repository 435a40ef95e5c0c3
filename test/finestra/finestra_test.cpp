// The desktop window under a virtual X display that the test starts: its
// own server and the interface painted, a second start that only opens a
// window on the running server, and the close confirmation.
#include <fstream>

#include <gtest/gtest.h>

#include "test/aggiornamenti/manifesti_di_prova.h"
#include "test/finestra/schermo_di_prova.h"

namespace {

namespace fs = std::filesystem;
using namespace prova_finestra;

TEST(Finestra, ServerProprioSecondaFinestraEConferma)
{
    Schermo x;
    ASSERT_NE(x.d, nullptr);
    auto* d = x.d;
    auto const& cartella = x.cartella;
    auto const& display = x.display;

    int const porta = prova::porta_libera();
    std::map<std::string, std::string> ambiente { { "DISPLAY", display },
        { "MORVELLA_DATI", (cartella / "dati").string() }, { "MORVELLA_PORTA", std::to_string(porta) },
        { "XDG_CONFIG_HOME", (cartella / "config").string() }, { "HOME", cartella.string() } };
    auto const eseguibile = (prova::build() / "pentrafil").string();

    Processo prima({ eseguibile }, ambiente, cartella / "prima.txt");
    ASSERT_TRUE(entro(std::chrono::seconds(60), [&] { return finestre_di(d, prima.pid).size() == 1; }))
        << prova::leggi(prima.uscita);
    auto const finestra = finestre_di(d, prima.pid).front();
    EXPECT_EQ(titolo(d, finestra), "Pentrafil");
    XWindowAttributes attributi;
    XGetWindowAttributes(d, finestra, &attributi);
    EXPECT_GE(attributi.width, 900);
    EXPECT_GE(attributi.height, 600);
    // The interface is painted (the page's script has asked the server for its files).
    auto const png = prova::build() / "finestra_schermata.png";
    EXPECT_TRUE(entro(std::chrono::seconds(60), [&] {
        return prova::leggi(prima.uscita).find("GET /static/app.js 200") != std::string::npos && schermata(d, png) > 8;
    })) << prova::leggi(prima.uscita);
    EXPECT_EQ(conta(prova::leggi(prima.uscita), "=== Pentrafil "), 1u);

    // A second start finds the server: one window more, no second server,
    // and it closes without asking.
    {
        Processo seconda({ eseguibile }, ambiente, cartella / "seconda.txt");
        ASSERT_TRUE(entro(std::chrono::seconds(60), [&] { return finestre_di(d, seconda.pid).size() == 1; }));
        EXPECT_EQ(prova::leggi(seconda.uscita).find("=== Pentrafil "), std::string::npos);
        EXPECT_EQ(conta(prova::leggi(prima.uscita), "=== Pentrafil "), 1u);
        chiudi(d, finestre_di(d, seconda.pid).front());
        EXPECT_TRUE(seconda.finisce_entro(std::chrono::seconds(20)));
    }

    // The window that started the server asks first: a question dialog
    // opens and the process keeps serving.
    chiudi(d, finestra);
    EXPECT_TRUE(entro(std::chrono::seconds(20), [&] { return finestre_di(d, prima.pid).size() == 2; }));
    EXPECT_TRUE(prima.vivo());
    schermata(d, prova::build() / "finestra_conferma.png");

    // With MORVELLA_SENZA_CONFERMA the same window closes at once.
    ::kill(prima.pid, SIGKILL);
    prima.finisce_entro(std::chrono::seconds(10));
    ambiente["MORVELLA_SENZA_CONFERMA"] = "1";
    ambiente["MORVELLA_PORTA"] = std::to_string(prova::porta_libera());
    Processo terza({ eseguibile }, ambiente, cartella / "terza.txt");
    ASSERT_TRUE(entro(std::chrono::seconds(60), [&] { return finestre_di(d, terza.pid).size() == 1; }));
    EXPECT_EQ(conta(prova::leggi(terza.uscita), "=== Pentrafil "), 1u);
    chiudi(d, finestre_di(d, terza.pid).front());
    EXPECT_TRUE(terza.finisce_entro(std::chrono::seconds(20)));
}

// An installed copy: its output goes to instance/app.log, appended run after
// run, and an update's installer closes the window without asking.
TEST(Finestra, InstallatoLogEChiusuraDopoLAggiornamento)
{
    Schermo x;
    ASSERT_NE(x.d, nullptr);
    auto const programma = x.cartella / "programma_pentrafil";
    fs::create_directories(programma);
    fs::copy_file(prova::build() / "pentrafil", programma / "pentrafil");
    std::ofstream(programma / "pentrafil_installato").flush();
    auto const log = x.cartella / "instance" / "app.log"; // the programma_ rule: the parent folder
    fs::create_directories(log.parent_path());
    std::ofstream(log) << "riga di un avvio precedente\n";

    // The installed program trusts a key of its own, never the test key.
    auto const coppia = prova::coppia_nuova();
    prova::Pubblicatore pub;
    auto const installatore = prova::installatore_di_prova();
    pub.pubblica("Pentrafil-Setup-9.0.0.exe", installatore);
    pub.manifesto(
        prova::manifesto_firmato(prova::interno_per("9.0.0", installatore, "Pentrafil-Setup-9.0.0.exe").dump(), coppia)
            .dump());
    int const porta = prova::porta_libera();
    Processo app({ (programma / "pentrafil").string() },
        { { "DISPLAY", x.display }, { "MORVELLA_PORTA", std::to_string(porta) },
            { "MORVELLA_AGGIORNAMENTI", pub.url() }, { "MORVELLA_CHIAVE_AGGIORNAMENTI", coppia.pubblica },
            { "XDG_CONFIG_HOME", (x.cartella / "config").string() }, { "HOME", x.cartella.string() } },
        x.cartella / "console.txt");
    ASSERT_TRUE(entro(std::chrono::seconds(60), [&] { return finestre_di(x.d, app.pid).size() == 1; }));
    auto const testo = prova::leggi(log);
    EXPECT_TRUE(testo.starts_with("riga di un avvio precedente\n")) << testo;
    EXPECT_NE(testo.find("=== Pentrafil "), std::string::npos) << testo;
    EXPECT_EQ(prova::leggi(x.cartella / "console.txt"), "");

    httplib::Client c("127.0.0.1", porta);
    c.set_read_timeout(30, 0);
    auto stato = c.Get("/api/aggiornamento?controlla=1");
    ASSERT_TRUE(stato);
    EXPECT_EQ(prova::Json::parse(stato->body)["installabile"], true) << stato->body;
    auto r = c.Post("/api/aggiornamento/installa", "", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // The installer starts, then the window closes by itself (no question).
    EXPECT_TRUE(app.finisce_entro(std::chrono::seconds(30)));
    EXPECT_TRUE(fs::exists(x.cartella / "aggiornamenti" / "avviato.txt"));
}

} // namespace
