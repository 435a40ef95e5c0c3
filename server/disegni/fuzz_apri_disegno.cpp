// libFuzzer target over apri_disegno: the input's first byte picks the file
// name (and so the decoder) and the page choice; the rest is the content.
// Jobs it creates go to a temporary folder that is emptied after each run
// and removed at exit.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "server/disegni/disegni.h"
#include "server/disegni/interno.h"
#include "server/lavori/lavori.h"

namespace {

constexpr char const* NOMI[] = { "f.pdf", "f.png", "f.jpg", "f.tif" };
constexpr char const* PAGINE[] = { "", "[1]", "[2, 1]", "[1,2,3,4,5,6,7,8,9,10,11,12]" };

std::filesystem::path const& cartella()
{
    static std::filesystem::path const c = [] {
        auto p = std::filesystem::temp_directory_path() / ("fuzz_disegni_" + std::to_string(getpid()));
        std::filesystem::create_directories(p / "lavori");
        std::filesystem::create_directories(p / "uploads");
        lavori::imposta_cartella(p);
        std::atexit([] { std::filesystem::remove_all(cartella()); });
        return p;
    }();
    return c;
}

void svuota(std::filesystem::path const& p)
{
    std::error_code ec;
    for (auto const& voce : std::filesystem::directory_iterator(p, ec))
        std::filesystem::remove(voce.path(), ec);
}

} // namespace

// The entry point libFuzzer (or test/fuzz/ripeti.cpp) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n);

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n)
{
    if (n < 1)
        return 0;
    auto const& c = cartella();
    std::string_view const contenuto(reinterpret_cast<char const*>(dati + 1), n - 1);
    disegni::Json const pagine = PAGINE[(dati[0] >> 2) & 3];
    auto r = disegni::apri_disegno(contenuto, NOMI[dati[0] & 3], pagine);
    if (r.stato != 200 && r.stato != 400)
        std::abort();
    svuota(c / "lavori");
    svuota(c / "uploads");
    return 0;
}
