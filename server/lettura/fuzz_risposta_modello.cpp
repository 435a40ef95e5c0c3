// libFuzzer target over a model's reply: the first byte picks what the bytes
// are, the reply body of the Anthropic or the Google service (the model's
// text taken out of it, then read) or the model's text itself; the text is
// read into dimension records for every catalogue type, as a reading does.
#include <cstdint>
#include <string>
#include <vector>

#include "server/lettura/interno.h"

// The entry point libFuzzer (or test/fuzz/ripeti.cpp) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n);

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n)
{
    if (n < 1)
        return 0;
    static std::vector<std::string> const tipi = lettura::interno::tipi_richiesti(comune::Json::object());
    std::string const testo(reinterpret_cast<char const*>(dati + 1), n - 1);
    switch (dati[0] % 3) {
    case 0:
        (void)lettura::interno::leggi_risposta(testo, tipi);
        break;
    case 1:
        if (auto t = lettura::interno::testo_anthropic(testo))
            (void)lettura::interno::leggi_risposta(*t, tipi);
        break;
    default:
        if (auto t = lettura::interno::testo_google(testo))
            (void)lettura::interno::leggi_risposta(*t, tipi);
        break;
    }
    return 0;
}
