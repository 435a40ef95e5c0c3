// A download that stalls: the transfer waits TIMEOUT_S for bytes, then fails.
#include "aggiornamenti/aggiornamenti.h"

#include <thread>

#include <gtest/gtest.h>

#include "test/aggiornamenti/manifesti_di_prova.h"

namespace {

namespace fs = std::filesystem;

// The server announces the full installer length but sends 10 bytes, so the client can end the
// transfer only by its own time-out.
TEST(AggiornamentiLento, ScaricamentoFermoSiArrende)
{
    prova::Pubblicatore pub;
    auto const cartella = prova::cartella_temporanea("pentrafil-aggiornamenti-");
    std::string const installatore = prova::installatore_di_prova();
    std::atomic<bool> finito = false;
    pub.server().Get("/fermo.exe", [&](httplib::Request const&, httplib::Response& res) {
        res.set_content_provider(installatore.size(), "application/octet-stream",
            [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // httplib calls the provider again with the offset reached so far: offset 0 sends
                // the first 10 bytes, and the next call, at offset 10, falls into the waiting
                // loop.
                if (offset == 0)
                    return sink.write(installatore.data(), 10);
                // Then nothing more: the server holds the connection open.
                while (!finito)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return false;
            });
    });
    pub.manifesto(prova::manifesto_firmato(prova::interno_per("1.0.1", installatore, "/fermo.exe").dump()).dump());
    aggiornamenti::Aggiornamenti servizio("1.0.0", cartella / "aggiornamenti", pub.url(), true,
        *aggiornamenti::chiave_in_uso(false, prova::coppia_di_prova().pubblica));
    servizio.controlla();
    ASSERT_TRUE(servizio.installa(nullptr));
    auto stato = servizio.stato();
    // At most 600 waits of 100 ms, 60 seconds in all: three times TIMEOUT_S, so a slow machine
    // still sees the time-out happen, and a transfer that hangs fails the test.
    for (int i = 0; i < 600 && stato["fase"] == "scaricamento"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stato = servizio.stato();
    }
    // Releases the handler's loop, which runs on a server thread; hence the atomic. It is set
    // before the expectations, whatever their outcome.
    finito = true;
    EXPECT_TRUE(stato["fase"].is_null());
    EXPECT_EQ(stato["errore_installazione"], "scaricamento non riuscito: controlla la connessione e riprova");
    EXPECT_FALSE(fs::exists(cartella / "aggiornamenti" / "Pentrafil-Setup-1.0.1.part"));
    EXPECT_FALSE(fs::exists(cartella / "aggiornamenti" / "avviato.txt"));
    fs::remove_all(cartella);
}

} // namespace
