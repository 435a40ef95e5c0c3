// libFuzzer target over the reading of a request as the server does it: the
// raw bytes of one HTTP request (request line, headers, a plain, chunked or
// multipart body) read by the HTTP library from an in-memory stream, then
// the fields, files, query, headers and JSON body taken through Richiesta.
#include <cstdint>
#include <cstring>
#include <string>

#include <httplib.h>

#include "server/http/http.h"

namespace {

// One request's bytes as a connection that then closes; replies are dropped.
class FlussoInMemoria : public httplib::Stream {
public:
    FlussoInMemoria(uint8_t const* dati, std::size_t n)
        : dati_(reinterpret_cast<char const*>(dati))
        , n_(n)
    {
    }
    bool is_readable() const override { return letti_ < n_; }
    bool is_writable() const override { return true; }
    ssize_t read(char* p, std::size_t quanti) override
    {
        std::size_t const k = std::min(quanti, n_ - letti_);
        std::memcpy(p, dati_ + letti_, k);
        letti_ += k;
        return static_cast<ssize_t>(k);
    }
    ssize_t write(char const*, std::size_t quanti) override { return static_cast<ssize_t>(quanti); }
    void get_remote_ip_and_port(std::string& ip, int& porta) const override
    {
        ip = "127.0.0.1";
        porta = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& porta) const override
    {
        ip = "127.0.0.1";
        porta = 5000;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    char const* dati_;
    std::size_t n_;
    std::size_t letti_ = 0;
};

void leggi_tutto(httplib::Request const& grezza)
{
    http::Richiesta const r(grezza, { { "lavoro_id", "x" } });
    (void)r.metodo();
    (void)r.percorso();
    (void)r.indirizzo_client();
    (void)r.parametro("lavoro_id");
    (void)r.query("dopo");
    (void)r.intestazione("Cookie");
    (void)r.corpo();
    for (char const* campo : { "pdf", "logo", "file", "pacchetto" })
        (void)r.file(campo);
    for (char const* campo : { "pagine", "nome", "x" })
        (void)r.campo(campo);
}

class Lettore : public httplib::Server {
public:
    Lettore()
    {
        auto gestore = [](httplib::Request const& q, httplib::Response& risposta) {
            leggi_tutto(q);
            risposta.set_content("{}", "application/json");
        };
        Get(".*", gestore);
        Post(".*", gestore);
        Put(".*", gestore);
        Delete(".*", gestore);
        set_payload_max_length(1 << 20);
    }
    void leggi(uint8_t const* dati, std::size_t n)
    {
        FlussoInMemoria flusso(dati, n);
        bool chiusa = false;
        process_request(flusso, true, chiusa, nullptr);
    }
};

} // namespace

// The entry point libFuzzer (or test/fuzz/ripeti.cpp) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n);

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n)
{
    static Lettore lettore;
    lettore.leggi(dati, n);
    return 0;
}
