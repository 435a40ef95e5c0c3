/*
 * Provides the basic helpers for JSON text, whole files, Base64, the clock and random identifiers.
 * The functions keep no changing state between calls, and the Base64 tables are computed at
 * compile time. Expected failures come back as values, an empty optional or an error text, while a
 * failing random generator throws.
 */
#include "server/comune/comune.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>

#include <openssl/rand.h>

namespace comune {

// Parses without exceptions. Broken text and valid JSON of another kind, such as "[1,2]" or "42",
// both give an empty object, so callers can look up members without checking the type first.
Json oggetto_da_testo(std::string_view testo)
{
    Json j = Json::parse(testo.begin(), testo.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return Json::object();
    return j;
}

// Writes one line without indentation. Invalid UTF-8 inside a string is replaced, where the
// library's default would throw.
std::string in_testo(Json const& j, bool ascii)
{
    return j.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

std::optional<std::string> leggi_file(std::filesystem::path const& percorso)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(percorso, ec))
        return std::nullopt;
    std::ifstream in(percorso, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string dati;
    in.seekg(0, std::ios::end);
    auto const n = in.tellg();
    if (n < 0)
        return std::nullopt;
    dati.resize(static_cast<std::size_t>(n));
    in.seekg(0);
    in.read(dati.data(), n);
    if (!in && !in.eof())
        return std::nullopt;
    // Cut to what was really read, in case the file became shorter after its size was taken.
    dati.resize(static_cast<std::size_t>(in.gcount()));
    return dati;
}

// Answers nothing on success and the error text on failure, so a true result means the write
// failed. The content goes to a file beside the target (dati.json through dati.tmp) and is then
// renamed, so a reader sees the old content or the new, not a half-written file.
std::optional<std::string> scrivi_atomico(std::filesystem::path const& percorso, std::string_view contenuto)
{
    auto tmp = percorso;
    tmp.replace_extension(".tmp");
    std::error_code ec;
    {
        std::FILE* f = std::fopen(tmp.string().c_str(), "wb");
        if (!f)
            return "impossibile scrivere " + tmp.string();
        bool const scritto = std::fwrite(contenuto.data(), 1, contenuto.size(), f) == contenuto.size();
        bool const chiuso = std::fflush(f) == 0 && std::fclose(f) == 0;
        if (!scritto || !chiuso) {
            std::filesystem::remove(tmp, ec);
            return "scrittura incompleta di " + tmp.string();
        }
    }
    std::filesystem::rename(tmp, percorso, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return "impossibile sostituire " + percorso.string();
    }
    return std::nullopt;
}

namespace {

constexpr char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its six-bit value; -1 marks those outside the alphabet, '=' included.
constexpr std::array<int8_t, 256> tabella_inversa()
{
    std::array<int8_t, 256> t {};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(ALFABETO[i])] = static_cast<int8_t>(i);
    return t;
}

constexpr auto INVERSA = tabella_inversa();

// Two output characters per input byte pair position: a 4096-entry table of
// character pairs halves the lookups of the inner loop.
struct TabellaCoppie {
    // Entry i holds the characters for its upper and its lower six bits: 65 is 1 and 1, hence
    // "BB".
    std::array<std::array<char, 2>, 4096> v;
    constexpr TabellaCoppie() : v {}
    {
        for (int i = 0; i < 4096; ++i)
            v[i] = { ALFABETO[i >> 6], ALFABETO[i & 63] };
    }
};

constexpr TabellaCoppie COPPIE;

} // namespace

std::string base64(std::string_view dati)
{
    std::size_t const n = dati.size();
    // Filled with '=' beforehand, so the tail below writes just its real characters and the
    // padding is already there.
    std::string out(((n + 2) / 3) * 4, '=');
    auto const* in = reinterpret_cast<unsigned char const*>(dati.data());
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        // Three bytes make 24 bits, looked up as two halves of 12: "foo" is 0x666f6f, where 0x666
        // gives "Zm" and 0xf6f gives "9v".
        uint32_t const v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        auto const& a = COPPIE.v[v >> 12];
        auto const& b = COPPIE.v[v & 0xfff];
        o[0] = a[0];
        o[1] = a[1];
        o[2] = b[0];
        o[3] = b[1];
    }
    if (i < n) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (i + 1 < n)
            v |= uint32_t(in[i + 1]) << 8;
        o[0] = ALFABETO[(v >> 18) & 63];
        o[1] = ALFABETO[(v >> 12) & 63];
        if (i + 1 < n)
            o[2] = ALFABETO[(v >> 6) & 63];
    }
    return out;
}

// Padding may be absent, but '=' is accepted at the end alone and at most twice. White space and
// any other character outside the alphabet make the whole text invalid.
std::optional<std::string> da_base64(std::string_view testo)
{
    std::string out;
    out.reserve(testo.size() / 4 * 3);
    uint32_t accumulo = 0;
    int bit = 0;
    std::size_t uguali = 0;
    for (char c : testo) {
        if (c == '=') {
            ++uguali;
            continue;
        }
        if (uguali > 0)
            return std::nullopt;
        int8_t const v = INVERSA[static_cast<unsigned char>(c)];
        if (v < 0)
            return std::nullopt;
        // Old bits fall off the top of the unsigned accumulator; the lowest `bit` bits are those
        // still to be written. For "Zg" twelve bits arrive, the first eight give 'f' and the last
        // four are dropped.
        accumulo = (accumulo << 6) | uint32_t(v);
        bit += 6;
        if (bit >= 8) {
            bit -= 8;
            out.push_back(static_cast<char>((accumulo >> bit) & 0xff));
        }
    }
    if (uguali > 2)
        return std::nullopt;
    return out;
}

double adesso()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The text is twice as long as `n_byte`, two digits for each byte.
std::string esadecimale_casuale(std::size_t n_byte)
{
    std::string grezzi(n_byte, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(grezzi.data()), static_cast<int>(n_byte)) != 1)
        throw Fallimento({ 500, "generatore casuale non disponibile" });
    static constexpr char CIFRE[] = "0123456789abcdef";
    std::string out;
    out.reserve(n_byte * 2);
    for (unsigned char b : grezzi) {
        out.push_back(CIFRE[b >> 4]);
        out.push_back(CIFRE[b & 15]);
    }
    return out;
}

std::string uuid4_hex()
{
    std::string h = esadecimale_casuale(16);
    // Version nibble 4 and the RFC 4122 variant bits 10xx.
    h[12] = '4';
    static constexpr char VARIANTE[] = "89ab";
    // The digit's two low bits choose the variant: 'e' is 14, 14 & 3 is 2, which gives 'a'.
    h[16] = VARIANTE[(h[16] <= '9' ? h[16] - '0' : h[16] - 'a' + 10) & 3];
    return h;
}

bool solo_esadecimale_minuscolo(std::string_view testo)
{
    if (testo.empty())
        return false;
    for (char c : testo)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace comune
