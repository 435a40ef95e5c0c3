// Connections and HTTP requests from a chosen loopback address (127.0.0.2
// stands for another PC of the department: the server listens on every
// interface), the raw reply read back, and percent-encoding of a path
// segment.
#pragma once

#include <cerrno>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "test/server/server_di_prova.h"

namespace prova {

inline std::string codifica_url(std::string const& testo)
{
    static constexpr char C[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : testo) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += std::string("%") + C[c >> 4] + C[c & 15];
    }
    return out;
}

// A connection from loopback address `da` (127.0.0.2 and the like stand for
// other devices), with a receive time-out so that a server that never
// answers fails the test instead of holding it.
struct Connessione {
    int s = -1;
    Connessione(std::string const& da, int porta)
    {
        s = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval attesa { 60, 0 };
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &attesa, sizeof attesa);
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &attesa, sizeof attesa);
        sockaddr_in locale {}, server {};
        locale.sin_family = server.sin_family = AF_INET;
        ::inet_pton(AF_INET, da.c_str(), &locale.sin_addr);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        server.sin_port = htons(static_cast<uint16_t>(porta));
        if (::bind(s, reinterpret_cast<sockaddr*>(&locale), sizeof locale) != 0
            || ::connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            ::close(s);
            s = -1;
        }
    }
    ~Connessione()
    {
        if (s >= 0)
            ::close(s);
    }
    bool invia(std::string const& testo) const
    {
        return s >= 0 && ::send(s, testo.data(), testo.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(testo.size());
    }
    // Everything until the server closes (or the time-out).
    std::string ricevi_tutto() const
    {
        std::string out;
        char buf[65536];
        for (ssize_t n; s >= 0 && (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    // Whether the server closed the connection without a reply: the first
    // receive ends the stream (or finds it reset, the unread head dropped).
    bool chiusa_senza_risposta() const
    {
        char c;
        auto const n = s >= 0 ? ::recv(s, &c, 1, 0) : -1;
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
};

// The reply in the raw text of an HTTP/1.1 response; status 0 when it is none.
inline Risposta leggi_risposta(std::string const& testo)
{
    Risposta r;
    auto const fine = testo.find("\r\n\r\n");
    if (testo.size() < 12 || fine == std::string::npos)
        return r;
    r.stato = std::stoi(testo.substr(9, 3));
    r.corpo = testo.substr(fine + 4);
    auto j = Json::parse(r.corpo, nullptr, false);
    if (!j.is_discarded())
        r.json = std::move(j);
    return r;
}

// One request from loopback address `da`, its body sent as JSON.
inline Risposta richiesta_da(
    std::string const& da, int porta, std::string const& metodo, std::string const& percorso, std::string const& corpo)
{
    Connessione c(da, porta);
    c.invia(metodo + " " + percorso + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        + "Content-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo);
    return leggi_risposta(c.ricevi_tutto());
}

} // namespace prova
