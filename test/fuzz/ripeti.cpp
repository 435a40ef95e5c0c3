// Runs a fuzz target's code once over every file of the folders given (and
// their subfolders), without libFuzzer: the inputs kept in test/fuzz/<target>/
// (seeds and the crashes found, fixed) replayed by the normal test command in
// every build. A folder that is missing or holds no input is a failure, so
// that a kept folder cannot be lost unnoticed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s CARTELLA...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> file;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(argv[i], ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && it->path().filename().string()[0] != '.')
                file.push_back(it->path());
        if (ec || file.empty()) {
            std::fprintf(stderr, "%s: nessun input (%s)\n", argv[i], ec ? ec.message().c_str() : "cartella vuota");
            return 1;
        }
        std::sort(file.begin(), file.end());
        for (auto const& f : file) {
            std::ifstream in(f, std::ios::binary);
            std::string const dati((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "%s (%zu byte)\n", f.string().c_str(), dati.size());
            LLVMFuzzerTestOneInput(reinterpret_cast<uint8_t const*>(dati.data()), dati.size());
        }
        std::printf("%s: %zu input senza errori\n", argv[i], file.size());
    }
    return 0;
}
