// The system calls behind the atomic file write, as a seam: the stores'
// tests replace them to watch or fail each step (flush, rename, folder flush).
#pragma once

#include <cstdio>
#include <filesystem>

namespace comune {

// The system calls of scrivi_atomico, in the order it makes them: flush of
// the temporary file, rename over the target, flush of the folder. They are
// piattaforma's; a test may replace them to watch or fail each step.
struct Disco {
    bool (*scarica_file)(std::FILE* f);
    bool (*sostituisci)(std::filesystem::path const& da, std::filesystem::path const& a);
    bool (*scarica_cartella)(std::filesystem::path const& cartella);
};
Disco& disco();

} // namespace comune
