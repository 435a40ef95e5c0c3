// Lower-case hex of bytes and back, shared by both sides of the OS layer and
// by everything above it.
#include "piattaforma/piattaforma.h"

namespace piattaforma {

std::string in_esadecimale(std::string_view byte)
{
    static constexpr char CIFRE[] = "0123456789abcdef";
    std::string out;
    out.reserve(byte.size() * 2);
    for (unsigned char c : byte) {
        out.push_back(CIFRE[c >> 4]);
        out.push_back(CIFRE[c & 15]);
    }
    return out;
}

std::optional<std::string> da_esadecimale(std::string_view testo)
{
    if (testo.size() % 2)
        return std::nullopt;
    auto cifra = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    std::string out;
    out.reserve(testo.size() / 2);
    for (std::size_t i = 0; i < testo.size(); i += 2) {
        int const alta = cifra(testo[i]), bassa = cifra(testo[i + 1]);
        if (alta < 0 || bassa < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(alta * 16 + bassa));
    }
    return out;
}

} // namespace piattaforma
