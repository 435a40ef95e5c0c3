// Private pieces of the HTTP frame shared by its files: the worker pool,
// the stream of one connection with the head's deadline and the body's
// limit, and the count of connections per client address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <httplib.h>

#include "piattaforma/piattaforma.h"

namespace http::interno {

// The worker threads. Threads are started as connections need them, up to
// `massimo`; a connection finding every worker busy waits in a queue of at
// most `coda`. One device flooding the port must not end the process nor
// grow it without bound.
//
// The library hands over each accepted connection as a job that serves it;
// the job is also run on the accept loop's own thread with `fase` set, to
// admit the connection (its client address counted, in the order of
// arrival) or to close it at once: past its address's cap, with the queue
// full, or with no thread to be had. The state lives apart from the queue
// object, which the library deletes at shutdown while late workers may
// still be finishing.
enum class Fase {
    servi,          // on a worker: serve the admitted connection
    ammetti,        // on the accept loop: count it; `ammessa` says the outcome
    chiudi,         // on the accept loop: close it, never admitted
    chiudi_ammessa, // on the accept loop: close it, admitted (its count goes)
};
extern thread_local Fase fase;
extern thread_local bool ammessa;

// The library's task queue for the server: at most `massimo` workers and
// `coda` waiting connections.
httplib::TaskQueue* nuovi_lavoratori(int massimo, int coda);

using Orologio = std::chrono::steady_clock;

// The stream of one connection, read through a buffer. While a request's
// line and headers arrive, every wait ends at the head's deadline and the
// head may not pass MAX_INTESTAZIONE bytes; then the body may not pass the
// limit of its route. A read past either fails, and the library drops the
// connection.
class Flusso : public httplib::Stream {
public:
    static constexpr std::size_t MAX_INTESTAZIONE = 64 << 10;

    Flusso(socket_t sock, int attesa_ms)
        : sock_(sock)
        , attesa_ms_(attesa_ms)
    {
    }

    // A new request: its head must be whole by `scadenza`.
    void nuova_richiesta(Orologio::time_point scadenza)
    {
        scadenza_ = scadenza;
        in_intestazione_ = true;
        letti_ = 0;
        limite_ = MAX_INTESTAZIONE;
    }
    // The head is whole; the body may take up to `limite` bytes.
    void corpo(std::size_t limite)
    {
        in_intestazione_ = false;
        letti_ = 0;
        limite_ = limite;
        oltre_ = false;
    }
    bool dati_in_attesa() const { return inizio_ < fine_; }
    // Whether this request's body wanted more than its limit (the bytes on
    // the line count: a chunked body's sizes too), and that limit.
    bool corpo_oltre_il_limite() const { return oltre_; }
    std::size_t limite_del_corpo() const { return limite_; }

    bool is_readable() const override { return dati_in_attesa() || attendi() > 0; }
    bool is_writable() const override
    {
        return piattaforma::attendi_socket(static_cast<std::intptr_t>(sock_), true, attesa_ms_) > 0;
    }

    ssize_t read(char* ptr, std::size_t size) override
    {
        if (letti_ >= limite_) {
            oltre_ = !in_intestazione_;
            return -1;
        }
        size = std::min(size, limite_ - letti_);
        if (!dati_in_attesa()) {
            if (attendi() <= 0)
                return -1;
            auto const n = piattaforma::ricevi_da_socket(static_cast<std::intptr_t>(sock_), buffer_, sizeof buffer_);
            if (n <= 0)
                return n;
            inizio_ = 0;
            fine_ = static_cast<std::size_t>(n);
        }
        auto const n = std::min(size, fine_ - inizio_);
        std::memcpy(ptr, buffer_ + inizio_, n);
        inizio_ += n;
        letti_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(char const* ptr, std::size_t size) override
    {
        if (!is_writable())
            return -1;
        return piattaforma::invia_a_socket(static_cast<std::intptr_t>(sock_), ptr, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        std::tie(ip, port) = piattaforma::indirizzo_socket(static_cast<std::intptr_t>(sock_), true);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        std::tie(ip, port) = piattaforma::indirizzo_socket(static_cast<std::intptr_t>(sock_), false);
    }
    socket_t socket() const override { return sock_; }

private:
    // One wait for bytes: the read time-out, cut short by the head's deadline.
    int attendi() const
    {
        int ms = attesa_ms_;
        if (in_intestazione_) {
            auto const resto
                = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza_ - Orologio::now()).count();
            if (resto <= 0)
                return 0;
            ms = static_cast<int>(std::min<long long>(ms, resto));
        }
        return piattaforma::attendi_socket(static_cast<std::intptr_t>(sock_), false, ms);
    }

    socket_t sock_;
    int attesa_ms_;
    Orologio::time_point scadenza_ {};
    bool in_intestazione_ = true;
    bool oltre_ = false;
    std::size_t letti_ = 0;
    std::size_t limite_ = MAX_INTESTAZIONE;
    char buffer_[16384];
    std::size_t inizio_ = 0;
    std::size_t fine_ = 0;
};

// Open connections per client address. Each admitted connection keeps the
// address it was counted under, so that it is released under the same one
// whatever the socket tells later.
class Conteggio {
public:
    bool entra(socket_t sock, std::string const& indirizzo, int massimo)
    {
        std::lock_guard g(m_);
        auto& n = aperte_[indirizzo];
        if (n >= massimo)
            return false;
        ++n;
        contate_[sock] = indirizzo;
        return true;
    }
    void esce(socket_t sock)
    {
        std::lock_guard g(m_);
        auto const c = contate_.find(sock);
        if (c == contate_.end())
            return;
        if (auto it = aperte_.find(c->second); it != aperte_.end() && --it->second <= 0)
            aperte_.erase(it);
        contate_.erase(c);
    }

private:
    std::mutex m_;
    std::map<std::string, int> aperte_;
    std::map<socket_t, std::string> contate_;
};

// The server PC itself (other loopback addresses stand for nobody else).
inline bool da_questo_pc(std::string const& indirizzo)
{
    return indirizzo == "127.0.0.1" || indirizzo == "::1" || indirizzo == "::ffff:127.0.0.1";
}

} // namespace http::interno
