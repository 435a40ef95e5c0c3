// Test side of signed updates: manifests signed with the test key pair
// (in the form the publishing tool writes), and a loopback server that
// publishes a manifest and an installer and counts what it was asked.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "test/server/server_di_prova.h"

namespace prova {

inline std::string sha256_di(std::string const& dati)
{
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(dati.data(), dati.size(), d, &n, EVP_sha256(), nullptr);
    char testo[65];
    for (unsigned i = 0; i < 32; ++i)
        std::snprintf(testo + 2 * i, 3, "%02x", d[i]);
    return std::string(testo, 64);
}

// An Ed25519 key pair: the private key, and the public one as the 64 hex
// digits that MORVELLA_CHIAVE_AGGIORNAMENTI and PENTRAFIL_CHIAVE_PUBBLICA take.
struct Coppia {
    std::shared_ptr<EVP_PKEY> privata;
    std::string pubblica;
};

inline std::string esadecimale(unsigned char const* dati, std::size_t n)
{
    std::string out;
    char due[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(due, sizeof due, "%02x", dati[i]);
        out += due;
    }
    return out;
}

inline Coppia coppia_da(EVP_PKEY* k)
{
    unsigned char pubblica[32];
    std::size_t n = sizeof pubblica;
    EVP_PKEY_get_raw_public_key(k, pubblica, &n);
    return { std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free), esadecimale(pubblica, n) };
}

// The test pair of test/aggiornamenti/ (its private half is public: only a
// development run trusts it).
inline Coppia const& coppia_di_prova()
{
    static Coppia const c = [] {
        FILE* f = std::fopen(PENTRAFIL_CHIAVE_PRIVATA_DI_PROVA, "rb");
        EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        return coppia_da(k);
    }();
    return c;
}

// A pair made now, known to nobody else: stands for a release key.
inline Coppia coppia_nuova()
{
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    return coppia_da(k);
}

// The Ed25519 signature of `messaggio` with `coppia`'s private key.
inline std::string firma_di_prova(std::string const& messaggio, Coppia const& coppia = coppia_di_prova())
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string out(64, '\0');
    std::size_t n = 64;
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, coppia.privata.get());
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
        reinterpret_cast<unsigned char const*>(messaggio.data()), messaggio.size());
    EVP_MD_CTX_free(ctx);
    return out;
}

inline constexpr char const* CONTESTO_DI_PROVA = "pentrafil-aggiornamento-1\n";

// {"dati", "firma"} over the text `dati`, signed as the publisher does.
inline Json manifesto_firmato(std::string const& dati, Coppia const& coppia = coppia_di_prova())
{
    return { { "dati", base64(dati) }, { "firma", base64(firma_di_prova(CONTESTO_DI_PROVA + dati, coppia)) } };
}

inline Json interno_per(std::string const& versione, std::string const& installatore, std::string const& url)
{
    return { { "versione", versione }, { "url", url }, { "sha256", sha256_di(installatore) },
        { "dimensione", installatore.size() }, { "data", "2026-12-01" }, { "novita", { "prima novità" } } };
}

// A shell script standing in for the installer: it writes its working
// folder and arguments into avviato.txt of that folder.
inline std::string installatore_di_prova()
{
    return "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$*\" > avviato.txt.tmp && mv avviato.txt.tmp avviato.txt\n";
}

// The loopback publisher: GET /aggiornamenti/aggiornamento.json answers
// `manifesto` (404 while empty), GET /aggiornamenti/<file> the installer
// set with `pubblica`; `prima_di_servire` runs before the installer's
// body is sent (to hold a download open).
class Pubblicatore {
public:
    Pubblicatore()
    {
        srv_.Get("/aggiornamenti/aggiornamento.json", [this](httplib::Request const&, httplib::Response& res) {
            std::lock_guard g(m_);
            ++richieste_["manifesto"];
            if (manifesto_.empty()) {
                res.status = stato_manifesto_ ? stato_manifesto_ : 404;
                return;
            }
            res.set_content(manifesto_, "application/json");
        });
        srv_.Get("/aggiornamenti/([^/]+)", [this](httplib::Request const& req, httplib::Response& res) {
            std::function<void()> attesa;
            std::string corpo;
            {
                std::lock_guard g(m_);
                ++richieste_[req.matches[1].str()];
                if (!file_.contains(req.matches[1].str())) {
                    res.status = 404;
                    return;
                }
                corpo = file_[req.matches[1].str()];
                attesa = prima_di_servire_;
            }
            if (attesa)
                attesa();
            res.set_content(corpo, "application/octet-stream");
        });
        // Bound before the thread starts: connections wait in the queue.
        porta_ = srv_.bind_to_any_port("127.0.0.1");
        filo_ = std::thread([this] { srv_.listen_after_bind(); });
    }
    ~Pubblicatore()
    {
        srv_.stop();
        filo_.join();
    }
    std::string url(std::string const& file = "aggiornamento.json") const
    {
        return "http://127.0.0.1:" + std::to_string(porta_) + "/aggiornamenti/" + file;
    }
    void manifesto(std::string testo, int stato_senza = 404)
    {
        std::lock_guard g(m_);
        manifesto_ = std::move(testo);
        stato_manifesto_ = stato_senza;
    }
    void pubblica(std::string const& nome, std::string contenuto)
    {
        std::lock_guard g(m_);
        file_[nome] = std::move(contenuto);
    }
    void prima_di_servire(std::function<void()> f)
    {
        std::lock_guard g(m_);
        prima_di_servire_ = std::move(f);
    }
    int richieste(std::string const& nome)
    {
        std::lock_guard g(m_);
        return richieste_[nome];
    }
    httplib::Server& server() { return srv_; }

private:
    httplib::Server srv_;
    int porta_ = 0;
    std::thread filo_;
    std::mutex m_;
    std::string manifesto_;
    int stato_manifesto_ = 404;
    std::map<std::string, std::string> file_;
    std::map<std::string, int> richieste_;
    std::function<void()> prima_di_servire_;
};

} // namespace prova
