// libFuzzer target over the text layer's reading: stored words (a JSON array
// of {"testo", "x_rel", "y_rel", "w_rel", "h_rel", "angolo", "foglio"}) put
// in pixels, joined into lines, and every line read as a dimension callout,
// its standard's name and its centre.
#include <cstdint>
#include <string_view>

#include "server/lettura/interno.h"

// The entry point libFuzzer (or test/fuzz/ripeti.cpp) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n);

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n)
{
    namespace li = lettura::interno;
    auto const parole_json
        = comune::Json::parse(std::string_view(reinterpret_cast<char const*>(dati), n), nullptr, false);
    if (!parole_json.is_array())
        return 0;
    constexpr double L = 3307, A = 2339;
    auto const righe = li::righe_di(li::parole_da_json(parole_json, L, A));
    for (std::size_t i = 0; i < righe.size(); ++i) {
        (void)li::quota_della_riga(i, righe);
        (void)li::nome_norma_in_chiaro(righe[i].testo);
        (void)li::centro(righe[i], L, A);
    }
    return 0;
}
