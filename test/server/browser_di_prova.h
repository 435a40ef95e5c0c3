// A browser against a ServerDiProva: sends the login cookie it holds and
// keeps the one each reply sets or removes, as a browser does. `grezza`
// sends a request line exactly as written (double slashes, dot segments,
// percent escapes), which an HTTP client library might tidy up.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test/server/server_di_prova.h"

namespace prova {

class Browser {
public:
    explicit Browser(ServerDiProva const& server)
        : server_(server)
    {
    }

    // The value of the login cookie now held; empty for none.
    std::string cookie;
    // The loopback address this browser sends from: 127.0.0.1 is the server
    // PC itself, 127.0.0.2 and the like stand for other devices.
    std::string da = "127.0.0.1";

    Risposta get(std::string const& percorso) { return tieni(client()->Get(percorso.c_str(), intestazioni())); }
    Risposta post(std::string const& percorso, Json const& corpo = Json::object())
    {
        return tieni(client()->Post(percorso.c_str(), intestazioni(), corpo.dump(), "application/json"));
    }
    Risposta post_multipart(std::string const& percorso, httplib::MultipartFormDataItems const& parti)
    {
        return tieni(client()->Post(percorso.c_str(), intestazioni(), parti));
    }
    Risposta del(std::string const& percorso) { return tieni(client()->Delete(percorso.c_str(), intestazioni())); }

    // One request written byte for byte; the reply's status and body (and
    // the body as JSON when it is JSON). The cookie is sent, not updated.
    Risposta grezza(std::string const& metodo, std::string const& percorso,
        std::vector<std::pair<std::string, std::string>> const& extra = {}) const
    {
        std::string richiesta = metodo + " " + percorso + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (!cookie.empty())
            richiesta += "Cookie: pentrafil_accesso=" + cookie + "\r\n";
        for (auto const& [k, v] : extra)
            richiesta += k + ": " + v + "\r\n";
        richiesta += "Content-Length: 2\r\nContent-Type: application/json\r\n\r\n{}";
        return leggi_risposta(invia(richiesta));
    }

private:
    std::unique_ptr<httplib::Client> client() const
    {
        auto c = server_.client();
        if (da != "127.0.0.1")
            c->set_interface(da);
        return c;
    }

    httplib::Headers intestazioni() const
    {
        if (cookie.empty())
            return {};
        return { { "Cookie", "pentrafil_accesso=" + cookie } };
    }

    Risposta tieni(httplib::Result const& r)
    {
        Risposta e = esito_di(r);
        if (!r)
            return e;
        auto const [da, a] = r->headers.equal_range("Set-Cookie");
        for (auto it = da; it != a; ++it) {
            std::string const& v = it->second;
            std::string const nome = "pentrafil_accesso=";
            if (!v.starts_with(nome))
                continue;
            cookie = v.substr(nome.size(), v.find(';') - nome.size());
            if (v.find("Max-Age=0") != std::string::npos)
                cookie.clear();
        }
        return e;
    }

    std::string invia(std::string const& richiesta) const
    {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server_.porta()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string risposta;
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
            && ::send(s, richiesta.data(), richiesta.size(), 0) == static_cast<ssize_t>(richiesta.size())) {
            char buf[4096];
            for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
                risposta.append(buf, static_cast<std::size_t>(n));
        }
        ::close(s);
        return risposta;
    }

    static Risposta leggi_risposta(std::string const& testo)
    {
        Risposta e;
        auto const spazio = testo.find(' ');
        if (spazio == std::string::npos)
            return e;
        e.stato = std::atoi(testo.c_str() + spazio + 1);
        auto const fine = testo.find("\r\n\r\n");
        if (fine != std::string::npos) {
            e.corpo = testo.substr(fine + 4);
            for (std::size_t p = testo.find("\r\n") + 2; p < fine;) {
                auto const q = testo.find("\r\n", p);
                auto const riga = testo.substr(p, q - p);
                auto const due_punti = riga.find(": ");
                if (due_punti != std::string::npos)
                    e.intestazioni.emplace(riga.substr(0, due_punti), riga.substr(due_punti + 2));
                p = q + 2;
            }
        }
        auto j = Json::parse(e.corpo, nullptr, false);
        if (!j.is_discarded())
            e.json = std::move(j);
        return e;
    }

    ServerDiProva const& server_;
};

} // namespace prova
