// A port held by another program that answers with an error: the window
// waits about 30 seconds for its own server, then shows the error page.
#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "test/finestra/schermo_di_prova.h"

namespace {

using namespace prova_finestra;

TEST(FinestraLento, PortaOccupataMostraLaPaginaDiErrore)
{
    Schermo x;
    ASSERT_NE(x.d, nullptr);
    // A plain socket (no SO_REUSEPORT, which would let the server share the
    // port) that answers every connection with a 500.
    int const ascolto = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    ::bind(ascolto, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(ascolto, 64);
    socklen_t n = sizeof a;
    ::getsockname(ascolto, reinterpret_cast<sockaddr*>(&a), &n);
    int const porta = ntohs(a.sin_port);
    std::atomic<bool> fine = false;
    std::thread filo([&] {
        while (!fine) {
            pollfd p { ascolto, POLLIN, 0 };
            if (::poll(&p, 1, 100) <= 0)
                continue;
            int c = ::accept(ascolto, nullptr, nullptr);
            char buf[4096];
            [[maybe_unused]] auto letti = ::recv(c, buf, sizeof buf, 0);
            std::string const r = "HTTP/1.1 500 Errore\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] auto scritti = ::send(c, r.data(), r.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    });

    auto const inizio = std::chrono::steady_clock::now();
    Processo app({ (prova::build() / "pentrafil").string() },
        { { "DISPLAY", x.display }, { "MORVELLA_DATI", (x.cartella / "dati").string() },
            { "MORVELLA_PORTA", std::to_string(porta) }, { "XDG_CONFIG_HOME", (x.cartella / "config").string() },
            { "HOME", x.cartella.string() } },
        x.cartella / "uscita.txt");
    ASSERT_TRUE(entro(std::chrono::seconds(90), [&] { return finestre_di(x.d, app.pid).size() == 1; }));
    // The window came only after the whole wait for the server.
    EXPECT_GE(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(29));
    EXPECT_NE(prova::leggi(x.cartella / "uscita.txt").find("Avvio non riuscito"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_GT(schermata(x.d, prova::build() / "finestra_errore.png"), 2);
    // It owns a server thread, so closing asks.
    chiudi(x.d, finestre_di(x.d, app.pid).front());
    EXPECT_TRUE(entro(std::chrono::seconds(20), [&] { return finestre_di(x.d, app.pid).size() == 2; }));
    fine = true;
    filo.join();
    ::close(ascolto);
}

} // namespace
