// libFuzzer target over the configuration file: the bytes written as
// instance/config.json of a temporary data folder, then read by every
// reader of the file (the provider, both keys, sealed or plain, and the
// company data).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "comune/comune.h"
#include "server/avvio/avvio.h"

namespace {

std::filesystem::path const& cartella()
{
    static std::filesystem::path const c = [] {
        auto p = std::filesystem::temp_directory_path() / ("fuzz_config_" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        setenv("MORVELLA_DATI", p.c_str(), 1);
        if (!avvio::inizializza())
            std::abort();
        std::atexit([] { std::filesystem::remove_all(cartella()); });
        return p;
    }();
    return c;
}

} // namespace

// The entry point libFuzzer (or test/fuzz/ripeti.cpp) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n);

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n)
{
    (void)cartella();
    {
        std::ofstream f(avvio::cartella_instance() / "config.json", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<char const*>(dati), static_cast<std::streamsize>(n));
        if (!f)
            std::abort();
    }
    (void)avvio::load_config();
    (void)avvio::get_active_provider();
    (void)avvio::get_key("anthropic");
    (void)avvio::get_key("google");
    (void)avvio::dati_azienda();
    return 0;
}
