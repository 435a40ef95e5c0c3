// libFuzzer target over the update manifest. The first byte picks the mode:
// the manifest's bytes as they come (a stranger's, whose signature fails),
// or the signed data itself, signed here with the test key pair and read
// with its public key, so that the reading behind the signature check
// (version, digest, address) is reached too. Version numbers and address
// resolution are read from the same bytes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "aggiornamenti/aggiornamenti.h"
#include "comune/comune.h"

namespace {

constexpr std::string_view URL = "https://aggiornamenti.example/canale/aggiornamento.json";

EVP_PKEY* chiave_privata()
{
    static EVP_PKEY* const k = [] {
        FILE* f = std::fopen(PENTRAFIL_SORGENTI "/test/aggiornamenti/chiave_privata_di_prova.pem", "rb");
        if (!f)
            std::abort();
        EVP_PKEY* p = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        return p;
    }();
    return k;
}

// The test key pair's public half, raw (32 bytes).
std::string const& chiave_pubblica()
{
    static std::string const k = [] {
        std::ifstream in(PENTRAFIL_SORGENTI "/test/aggiornamenti/chiave_pubblica_di_prova.hex");
        std::string hex;
        in >> hex;
        std::string grezza;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            grezza += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        if (grezza.size() != 32)
            std::abort();
        return grezza;
    }();
    return k;
}

std::string firma(std::string const& messaggio)
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string out(64, '\0');
    std::size_t n = out.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, chiave_privata());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
        reinterpret_cast<unsigned char const*>(messaggio.data()), messaggio.size());
    return out;
}

} // namespace

// The entry point libFuzzer (or test/fuzz/ripeti.cpp) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n);

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n)
{
    if (n < 1)
        return 0;
    std::string const testo(reinterpret_cast<char const*>(dati + 1), n - 1);
    (void)aggiornamenti::numero_versione(testo);
    (void)aggiornamenti::risolvi_url(URL, testo);
    if (dati[0] & 1) {
        comune::Json const manifesto = { { "dati", comune::base64(testo) },
            { "firma", comune::base64(firma(std::string(aggiornamenti::contesto_firma()) + testo)) } };
        (void)aggiornamenti::leggi_manifesto(manifesto.dump(), URL, chiave_pubblica());
    } else {
        (void)aggiornamenti::leggi_manifesto(testo, URL, chiave_pubblica());
    }
    return 0;
}
