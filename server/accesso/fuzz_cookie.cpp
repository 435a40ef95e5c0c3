// libFuzzer target over the session cookie: the Cookie header searched for
// the session's value, and the value read, checked and parsed. The first
// byte picks the mode: the header as it comes (an outsider's cookie, whose
// signature fails), or a value signed here with the test key over the
// fuzzed content and time, so that the reading behind the signature check
// (the time, the Base64, the JSON) is reached too.
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "comune/comune.h"
#include "server/accesso/accesso.h"
#include "server/accesso/interno.h"

namespace {

constexpr std::string_view CHIAVE = "chiave-di-prova-del-fuzz";
constexpr long long ORA = 1'800'000'000;

std::string firmato(std::string_view contenuto, std::string_view tempo)
{
    std::string const messaggio
        = std::string(accesso::COOKIE_ACCESSO) + "|" + std::string(contenuto) + "|" + std::string(tempo);
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t n = 0;
    char digest[] = "SHA256";
    EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, CHIAVE.data(), CHIAVE.size(),
        reinterpret_cast<unsigned char const*>(messaggio.data()), messaggio.size(), mac, sizeof mac, &n);
    return std::string(contenuto) + "." + std::string(tempo) + "."
        + accesso::interno::base64url(std::string_view(reinterpret_cast<char const*>(mac), n));
}

} // namespace

// The entry point libFuzzer (or test/fuzz/ripeti.cpp) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n);

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n)
{
    if (n < 1)
        return 0;
    std::string_view const testo(reinterpret_cast<char const*>(dati + 1), n - 1);
    if (dati[0] & 1) {
        // content '\n' time: the content as Base64url of the fuzzed bytes
        // when the byte asks, else as it is.
        auto const a_capo = testo.find('\n');
        std::string_view const contenuto = testo.substr(0, a_capo);
        std::string_view const tempo = a_capo == std::string_view::npos ? "" : testo.substr(a_capo + 1);
        std::string const c = dati[0] & 2 ? accesso::interno::base64url(contenuto) : std::string(contenuto);
        (void)accesso::interno::leggi_cookie(firmato(c, tempo), ORA, CHIAVE);
        return 0;
    }
    if (auto v = accesso::interno::valore_cookie(testo))
        (void)accesso::interno::leggi_cookie(*v, ORA, CHIAVE);
    return 0;
}
