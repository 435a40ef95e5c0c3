// Helpers shared by the benchmarks: reading a page rendered by pdftoppm,
// timing one call, and the median of several.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/immagine/immagine.h"

namespace bench {

// A binary 8-bit PPM (P6, as pdftoppm writes it) as an RGB image; nothing
// when the file is not one or is cut short.
inline std::optional<immagine::Immagine> leggi_ppm(std::filesystem::path const& percorso)
{
    std::ifstream in(percorso, std::ios::binary);
    std::string magia;
    int l = 0, a = 0, massimo = 0;
    in >> magia >> l >> a >> massimo;
    in.get();
    if (magia != "P6" || massimo != 255 || l <= 0 || a <= 0)
        return std::nullopt;
    immagine::Immagine img(l, a, 3, 0);
    in.read(reinterpret_cast<char*>(img.pixel.data()), static_cast<std::streamsize>(img.pixel.size()));
    if (!in)
        return std::nullopt;
    return img;
}

// Wall-clock seconds taken by f().
inline double secondi(std::function<void()> const& f)
{
    auto const t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Milliseconds since t0 on the steady clock.
inline double ms_da(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The median of the values (the upper middle one of an even count).
inline double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace bench
