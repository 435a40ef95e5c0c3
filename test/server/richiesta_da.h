// One HTTP request sent from a chosen loopback address (127.0.0.2 stands
// for another PC of the department: the server listens on every interface),
// and percent-encoding of a path segment.
#pragma once

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

inline Risposta richiesta_da(
    std::string const& da, int porta, std::string const& metodo, std::string const& percorso, std::string const& corpo)
{
    Risposta r;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in locale {}, server {};
    locale.sin_family = server.sin_family = AF_INET;
    ::inet_pton(AF_INET, da.c_str(), &locale.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    server.sin_port = htons(static_cast<uint16_t>(porta));
    if (::bind(s, reinterpret_cast<sockaddr*>(&locale), sizeof locale) != 0
        || ::connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(s);
        return r;
    }
    std::string const testo = metodo + " " + percorso + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        + "Content-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
    [[maybe_unused]] auto scritti = ::send(s, testo.data(), testo.size(), 0);
    std::string risposta;
    char buf[65536];
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
        risposta.append(buf, static_cast<std::size_t>(n));
    ::close(s);
    auto const fine_intestazioni = risposta.find("\r\n\r\n");
    if (risposta.size() < 12 || fine_intestazioni == std::string::npos)
        return r;
    r.stato = std::stoi(risposta.substr(9, 3));
    r.corpo = risposta.substr(fine_intestazioni + 4);
    auto j = Json::parse(r.corpo, nullptr, false);
    if (!j.is_discarded())
        r.json = std::move(j);
    return r;
}

} // namespace prova
