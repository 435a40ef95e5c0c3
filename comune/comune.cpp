// The shared helpers: request bodies, the record writer, the atomic write,
// names kept inside a folder, Base64, random ids.
#include "comune/comune.h"

#include "comune/disco.h"
#include "piattaforma/piattaforma.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace comune {

// Parsing runs with exceptions off, so malformed text yields a discarded value instead of a throw.
// That case, and valid JSON of another kind such as "[1]", both become {}, so callers can look up
// keys without checking the type first.
Json oggetto_da_testo(std::string_view testo)
{
    Json j = Json::parse(testo.begin(), testo.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return Json::object();
    return j;
}

Risultato<std::filesystem::path> metti_da_parte(std::filesystem::path const& percorso)
{
    auto const secondi = static_cast<long long>(adesso());
    std::error_code ec;
    for (int n = 0; n < 100; ++n) {
        auto accanto = percorso;
        // The suffix is appended to the whole name, extension included: "a.json" becomes
        // "a.json.danneggiato-1700000000", then "a.json.danneggiato-1700000000-1" if that is
        // taken, up to "-99".
        accanto += ".danneggiato-" + std::to_string(secondi) + (n > 0 ? "-" + std::to_string(n) : "");
        if (std::filesystem::exists(accanto, ec))
            continue;
        // On POSIX a rename replaces an existing target without warning, which is why names
        // already taken are skipped above.
        std::filesystem::rename(percorso, accanto, ec);
        if (ec)
            return Errore { 500, "impossibile rinominare " + percorso.string() + ": " + ec.message() };
        return accanto;
    }
    return Errore { 500, "impossibile rinominare " + percorso.string() + ": troppi file danneggiati accanto" };
}

namespace {

// The record writer. It writes what nlohmann's dump writes (numbers in the
// shortest form that reads back as the same double, with ".0" on whole
// doubles so they stay doubles; NaN and infinities as null; invalid UTF-8
// replaced by U+FFFD) at several times its speed, which matters because
// every save rewrites the whole record.
class Scrittore {
public:
    Scrittore(std::string& out, bool ascii)
        : out_(out)
        , ascii_(ascii)
    {
    }

    // Recurses once for each level of nesting and appends straight to out_, so no intermediate
    // strings are built for the inner values.
    void valore(Json const& j)
    {
        switch (j.type()) {
        case Json::value_t::object: {
            out_.push_back('{');
            bool primo = true;
            for (auto const& [k, v] : j.items()) {
                if (!primo)
                    out_.push_back(',');
                primo = false;
                testo(k);
                out_.push_back(':');
                valore(v);
            }
            out_.push_back('}');
            break;
        }
        case Json::value_t::array: {
            out_.push_back('[');
            bool primo = true;
            for (auto const& v : j) {
                if (!primo)
                    out_.push_back(',');
                primo = false;
                valore(v);
            }
            out_.push_back(']');
            break;
        }
        case Json::value_t::string:
            testo(j.get_ref<std::string const&>());
            break;
        case Json::value_t::boolean:
            out_ += j.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            intero(j.get<int64_t>());
            break;
        case Json::value_t::number_unsigned:
            intero(j.get<uint64_t>());
            break;
        case Json::value_t::number_float:
            decimale(j.get<double>());
            break;
        case Json::value_t::binary:
        case Json::value_t::discarded:
        case Json::value_t::null:
            out_ += "null";
            break;
        }
    }

private:
    template <typename T> void intero(T v)
    {
        // The longest 64-bit values, "-9223372036854775808" and "18446744073709551615", take 20
        // characters. to_chars writes no terminator, so the length comes from r.ptr.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }

    void decimale(double v)
    {
        if (!std::isfinite(v)) {
            out_ += "null";
            return;
        }
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
        out_ += t;
        // A whole double such as 2.0 comes out of to_chars as "2" and would be read back as an
        // integer. Text with an exponent, such as "1e+22", already reads back as a double and is
        // left alone.
        if (t.find_first_of(".e") == std::string_view::npos)
            out_ += ".0";
    }

    void escape_u(uint32_t c)
    {
        static constexpr char C[] = "0123456789abcdef";
        char b[6] = { '\\', 'u', C[(c >> 12) & 15], C[(c >> 8) & 15], C[(c >> 4) & 15], C[c & 15] };
        out_.append(b, 6);
    }

    // Length of the valid UTF-8 sequence at p (1 to 4) and its code point;
    // 0 when the bytes there are not valid UTF-8.
    static int sequenza(unsigned char const* p, std::size_t resto, uint32_t& cp)
    {
        unsigned char const c = p[0];
        int n;
        // Lead bytes C0 and C1 could only start overlong forms and F5 to FF would exceed U+10FFFF,
        // so both fall through to 0, as do stray continuation bytes. ASCII also ends there:
        // testo() handles it before calling.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            cp = c & 0x07;
        } else {
            return 0;
        }
        // Must come before the loop, which would otherwise read past the end of a text cut in the
        // middle of a character.
        if (resto < static_cast<std::size_t>(n))
            return 0;
        for (int i = 1; i < n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return 0;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values above U+10FFFF, and
        // the surrogates D800 to DFFF, which are not characters on their own.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        return n;
    }

    // Bytes that need no change are not copied one at a time: [inizio, i) is the run still to be
    // written, and everything before inizio is already in out_. Each substitution must call
    // scarica() first and then move inizio past the bytes it replaced, or text would be lost or
    // written twice.
    void testo(std::string const& s)
    {
        out_.push_back('"');
        auto const* p = reinterpret_cast<unsigned char const*>(s.data());
        std::size_t const n = s.size();
        std::size_t inizio = 0, i = 0;
        auto scarica = [&] { out_.append(s, inizio, i - inizio); };
        while (i < n) {
            unsigned char const c = p[i];
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++i;
                continue;
            }
            if (c < 0x80) {
                scarica();
                switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default:
                    escape_u(c);
                    break;
                }
                inizio = ++i;
                continue;
            }
            uint32_t cp = 0;
            int const lunghezza = sequenza(p + i, n - i, cp);
            // Only one byte is skipped after a failure, so decoding resumes at the next one: C3
            // followed by 'A' gives U+FFFD and then a normal 'A'.
            if (lunghezza == 0) {
                scarica();
                if (ascii_)
                    escape_u(0xFFFD);
                else
                    out_ += "\xEF\xBF\xBD";
                inizio = ++i;
                continue;
            }
            if (ascii_) {
                scarica();
                if (cp >= 0x10000) {
                    cp -= 0x10000;
                    escape_u(0xD800 + (cp >> 10));
                    escape_u(0xDC00 + (cp & 0x3FF));
                } else {
                    escape_u(cp);
                }
                i += static_cast<std::size_t>(lunghezza);
                inizio = i;
            } else {
                // With ascii off a valid sequence simply joins the pending run and is copied
                // unchanged at the next scarica().
                i += static_cast<std::size_t>(lunghezza);
            }
        }
        scarica();
        out_.push_back('"');
    }

    // Held by reference: the string must outlive the writer.
    std::string& out_;
    bool ascii_;
};

} // namespace

std::string in_testo(Json const& j, bool ascii)
{
    std::string out;
    out.reserve(4096);
    Scrittore(out, ascii).valore(j);
    return out;
}

namespace {

// A name of '/'-separated segments none of which can leave or re-enter a
// folder, name a drive or a stream, or end a C string early.
bool nome_relativo_semplice(std::string_view nome)
{
    // The explicit length 3 keeps the NUL in the set of refused characters; built from the literal
    // alone, the view would stop before it.
    if (nome.empty() || nome.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
        return false;
    // Splitting on '/' also catches absolute names, since "/a" starts with an empty segment, as
    // well as "a//b" and "a/".
    for (std::size_t inizio = 0;;) {
        auto const fine = nome.find('/', inizio);
        auto const segmento = nome.substr(inizio, fine == std::string_view::npos ? fine : fine - inizio);
        if (segmento.empty() || segmento == "." || segmento == "..")
            return false;
        if (fine == std::string_view::npos)
            return true;
        inizio = fine + 1;
    }
}

// Whether a link is left in a path after weakly_canonical resolved every
// live one: a dangling link, which opening the path would still follow.
bool link_sospeso(std::filesystem::path const& base, std::filesystem::path const& percorso)
{
    namespace fs = std::filesystem;
    fs::path p = base;
    auto it = percorso.begin();
    // Skips the components of base, which percorso must therefore begin with; dentro_cartella
    // checks this before calling.
    std::advance(it, std::distance(base.begin(), base.end()));
    for (std::error_code ec; it != percorso.end(); ++it) {
        // symlink_status examines the link itself, where status would follow it and report a
        // dangling link as a missing file.
        auto const stato = fs::symlink_status(p /= *it, ec);
        if (fs::is_symlink(stato))
            return true;
        // Nothing can exist below a missing component, so the rest of the path holds no links.
        if (!fs::exists(stato))
            return false;
    }
    return false;
}

} // namespace

std::optional<std::filesystem::path> dentro_cartella(std::filesystem::path const& cartella, std::string_view nome)
{
    namespace fs = std::filesystem;
    if (!nome_relativo_semplice(nome))
        return std::nullopt;
    std::error_code ec;
    auto const base = fs::canonical(cartella, ec);
    if (ec)
        return std::nullopt;
    // Going through u8string makes the path read the bytes as UTF-8 on every platform, rather than
    // in the system's narrow encoding.
    std::u8string const nome_u8(nome.begin(), nome.end());
    auto const percorso = fs::weakly_canonical(base / fs::path(nome_u8), ec);
    if (ec)
        return std::nullopt;
    // Compared by component, not by character, so "/dati/lavori2" does not pass as lying inside
    // "/dati/lavori". Reaching the end of percorso as well means the name resolved to the folder
    // itself, which is refused too.
    auto const [b, p] = std::mismatch(base.begin(), base.end(), percorso.begin(), percorso.end());
    if (b != base.end() || p == percorso.end() || link_sospeso(base, percorso))
        return std::nullopt;
    return percorso;
}

// The answer is a view into the caller's characters and must not outlive them. Text made only of
// white space gives an empty view.
std::string_view senza_spazi(std::string_view testo)
{
    auto const spazio
        = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!testo.empty() && spazio(testo.front()))
        testo.remove_prefix(1);
    while (!testo.empty() && spazio(testo.back()))
        testo.remove_suffix(1);
    return testo;
}

Risultato<std::string> leggi_file(std::filesystem::path const& percorso)
{
    Errore const illeggibile { 500, "impossibile leggere " + percorso.string() };
    std::error_code ec;
    // Checked before opening because on some systems a folder can be opened as a stream, and
    // opening a named pipe could block.
    if (!std::filesystem::is_regular_file(percorso, ec))
        return illeggibile;
    std::ifstream in(percorso, std::ios::binary);
    if (!in)
        return illeggibile;
    std::string dati;
    in.seekg(0, std::ios::end);
    auto const n = in.tellg();
    if (n < 0)
        return illeggibile;
    dati.resize(static_cast<std::size_t>(n));
    in.seekg(0);
    in.read(dati.data(), n);
    if (!in && !in.eof())
        return illeggibile;
    // If the file shrank after its size was taken, the read stops at end of file, which is
    // accepted above; this drops the zero bytes left over from the first resize.
    dati.resize(static_cast<std::size_t>(in.gcount()));
    return dati;
}

std::optional<Impronta> impronta_di(std::filesystem::path const& file)
{
    std::error_code ec;
    auto const byte = std::filesystem::file_size(file, ec);
    if (ec)
        return std::nullopt;
    auto const quando = std::filesystem::last_write_time(file, ec);
    if (ec)
        return std::nullopt;
    // The ticks count from the file clock's own epoch, so they serve for comparing two results of
    // this function, not as Unix time.
    return Impronta { byte, static_cast<long long>(quando.time_since_epoch().count()) };
}

// One table for the whole process, returned by mutable reference: scrivi_atomico looks its
// operations up here at each call, so an operation replaced in the table takes effect from the
// next write.
Disco& disco()
{
    static Disco d { piattaforma::scarica_file, piattaforma::sostituisci, piattaforma::scarica_cartella };
    return d;
}

Fatto scrivi_atomico(std::filesystem::path const& percorso, std::string_view contenuto)
{
    auto const& d = disco();
    auto tmp = percorso;
    tmp.replace_extension(".tmp");
    std::error_code ec;
    // Everything written this way lives in the data folder: private to the
    // account that runs the server (password hashes, sealed keys, jobs).
    std::FILE* f = piattaforma::apri_file_privato(tmp);
    if (!f)
        return Errore { 500, "impossibile scrivere " + tmp.string() };
    bool const scritto = std::fwrite(contenuto.data(), 1, contenuto.size(), f) == contenuto.size();
    bool const scaricato = scritto && d.scarica_file(f);
    // fclose stands first so that it runs even after a failed write. Its result counts because
    // closing can still report an error, and the file is closed before it is removed or renamed.
    if (std::fclose(f) != 0 || !scaricato) {
        std::filesystem::remove(tmp, ec);
        return Errore { 500, "scrittura incompleta di " + tmp.string() };
    }
    if (!d.sostituisci(tmp, percorso)) {
        std::filesystem::remove(tmp, ec);
        return Errore { 500, "impossibile sostituire " + percorso.string() };
    }
    // By now the new content is already in place, so an error here does not mean that the old file
    // survived.
    if (!d.scarica_cartella(percorso.parent_path()))
        return Errore { 500, "impossibile scaricare sul disco la cartella di " + percorso.string() };
    return std::monostate {};
}

namespace {

constexpr char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or to -1 outside the alphabet. '=' is also -1, so da_base64
// deals with it before the lookup.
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

static_assert(std::endian::native == std::endian::little, "the Base64 loop writes little-endian words");

constexpr uint64_t da_big_endian(uint64_t w)
{
#if defined(_MSC_VER)
    return _byteswap_uint64(w);
#else
    return __builtin_bswap64(w);
#endif
}

// Two output characters for every 12 input bits: a 4096-entry table of
// character pairs, each pair stored as the two bytes it writes.
struct TabellaCoppie {
    std::array<uint16_t, 4096> v;
    constexpr TabellaCoppie()
        : v {}
    {
        // The first character goes in the low byte, which a little-endian store writes first:
        // entry 1 holds 'A' low and 'B' high and comes out as "AB".
        for (int i = 0; i < 4096; ++i)
            v[i] = static_cast<uint16_t>(
                static_cast<unsigned char>(ALFABETO[i >> 6]) | (static_cast<unsigned char>(ALFABETO[i & 63]) << 8));
    }
};

constexpr TabellaCoppie COPPIE;

} // namespace

namespace {

// Encodes whole groups of three bytes (n a multiple of 3) into o.
void codifica_gruppi(unsigned char const* in, std::size_t n, char* o)
{
    std::size_t i = 0;
    // Six input bytes make eight characters; the 8-byte load reads two bytes
    // past them, so the loop stops eight bytes before the end.
    for (; i + 8 <= n; i += 6, o += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        // After the swap the first input byte holds the highest bits, so the 48 bits wanted are
        // the top ones and the two extra bytes fall in the low 16, which the shifts below never
        // select.
        w = da_big_endian(w);
        uint64_t const q = uint64_t(COPPIE.v[(w >> 52) & 0xfff]) | (uint64_t(COPPIE.v[(w >> 40) & 0xfff]) << 16)
            | (uint64_t(COPPIE.v[(w >> 28) & 0xfff]) << 32) | (uint64_t(COPPIE.v[(w >> 16) & 0xfff]) << 48);
        std::memcpy(o, &q, 8);
    }
    // Takes the last one or two groups, too near the end for the 8-byte load. With n = 12 the loop
    // above handles bytes 0 to 5 and this one the groups at 6 and 9.
    for (; i + 3 <= n; i += 3, o += 4) {
        uint32_t const v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        uint16_t const a = COPPIE.v[v >> 12], b = COPPIE.v[v & 0xfff];
        std::memcpy(o, &a, 2);
        std::memcpy(o + 2, &b, 2);
    }
}

} // namespace

void aggiungi_base64(std::string& out, std::string_view dati)
{
    // Encoded through a small buffer and appended, so a large output is
    // written once: the reserved pages are touched only by the append.
    out.reserve(out.size() + ((dati.size() + 2) / 3) * 4);
    // A multiple of 3, so no block ends inside a group and padding can only appear at the very
    // end; 12288 bytes in fill exactly 16384 characters.
    constexpr std::size_t BLOCCO = 3 * 4096;
    char buffer[BLOCCO / 3 * 4];
    auto const* in = reinterpret_cast<unsigned char const*>(dati.data());
    std::size_t const interi = dati.size() / 3 * 3;
    for (std::size_t i = 0; i < interi; i += BLOCCO) {
        std::size_t const n = std::min(BLOCCO, interi - i);
        codifica_gruppi(in + i, n, buffer);
        out.append(buffer, n / 3 * 4);
    }
    std::size_t const resto = dati.size() - interi;
    // One or two bytes are left, padded with zero bits. "M" (0x4D) gives the values 19 and 16,
    // hence "TQ=="; with two bytes the third character is real and only one '=' follows.
    if (resto > 0) {
        uint32_t v = uint32_t(in[interi]) << 16;
        if (resto > 1)
            v |= uint32_t(in[interi + 1]) << 8;
        char coda[4]
            = { ALFABETO[(v >> 18) & 63], ALFABETO[(v >> 12) & 63], resto > 1 ? ALFABETO[(v >> 6) & 63] : '=', '=' };
        out.append(coda, 4);
    }
}

std::string base64(std::string_view dati)
{
    std::string out;
    aggiungi_base64(out, dati);
    return out;
}

// Accepts only the standard alphabet: white space, line breaks, '-' and '_' give nullopt. Empty
// text gives an empty string.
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
        // Padding may only close the text, so any character after an '=' is refused.
        if (uguali > 0)
            return std::nullopt;
        int8_t const v = INVERSA[static_cast<unsigned char>(c)];
        if (v < 0)
            return std::nullopt;
        // Old bits are never cleared; they shift out at the top, and the mask below keeps one
        // byte. For "TW" the values 19 and 22 make 1238 with 12 bits pending; shifted right by 4
        // that is 77, 'M', and 4 bits wait for the next character.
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

// This is the wall clock, which can be set back or forward, so differences between two calls are
// not reliable durations.
double adesso()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string esadecimale_casuale(std::size_t n_byte)
{
    std::string grezzi(n_byte, '\0');
    if (!piattaforma::byte_casuali(grezzi.data(), n_byte))
        // Library edge: the system has no random bytes; nothing above can go on safely.
        throw Fallimento({ 500, "generatore casuale non disponibile" });
    return piattaforma::in_esadecimale(grezzi);
}

std::string uuid4_hex()
{
    std::string h = esadecimale_casuale(16);
    // Version nibble 4 and the RFC 4122 variant bits 10xx.
    h[12] = '4';
    static constexpr char VARIANTE[] = "89ab";
    // Keeps the low two bits of the random digit, so the four variants stay equally likely: 'e' is
    // 14, 14 & 3 is 2, giving 'a'. The arithmetic relies on the digits being lower-case.
    h[16] = VARIANTE[(h[16] <= '9' ? h[16] - '0' : h[16] - 'a' + 10) & 3];
    return h;
}

bool solo_esadecimale_minuscolo(std::string_view testo)
{
    // Needed because the loop alone would accept an empty text.
    if (testo.empty())
        return false;
    for (char c : testo)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace comune
