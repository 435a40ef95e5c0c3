// Trims, lower-cases and JSON number readers named by what they cover.
#include "comune/testo.h"

#include <cstddef>

namespace comune {

namespace {

// Decodes one UTF-8 character at `i`; the code point, or 0xFFFD for a bad byte.
char32_t carattere(std::string_view t, std::size_t i, std::size_t& lunghezza)
{
    auto const b = static_cast<unsigned char>(t[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte or anything from 0xF8 up falls through to 1.
    lunghezza = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 1;
    // A sequence cut off by the end of the text counts as one bad byte. The length is never 0, so
    // a caller's scan keeps moving.
    if (lunghezza == 1 || i + lunghezza > t.size())
        return lunghezza = 1, b < 0x80 ? b : 0xFFFD;
    // The mask keeps the lead byte's payload bits: for C2 A0 it is 0x1F, leaving 2, and the loop
    // makes (2 << 6) | 0x20 = 0xA0.
    char32_t c = b & (0x7F >> lunghezza);
    for (std::size_t k = 1; k < lunghezza; ++k)
        c = (c << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
    return c;
}

bool spazio(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string_view senza_spazi_unicode(std::string_view testo)
{
    std::size_t inizio = 0;
    while (inizio < testo.size()) {
        std::size_t n = 0;
        // 0xFFFD is not in spazio, so a bad byte ends the trim.
        if (!spazio(carattere(testo, inizio, n)))
            break;
        inizio += n;
    }
    std::size_t fine = testo.size();
    while (fine > inizio) {
        std::size_t p = fine - 1;
        // Step back over continuation bytes (10xxxxxx) to a possible lead byte, never into the
        // part already trimmed in front.
        while (p > inizio && (static_cast<unsigned char>(testo[p]) & 0xC0) == 0x80)
            --p;
        std::size_t n = 0;
        // The character must end exactly at `fine`. In "a", space, 0x80 the step back lands on the
        // space, but 1 + 1 is not 3, so the stray byte and the space stay.
        if (!spazio(carattere(testo, p, n)) || p + n != fine)
            break;
        fine = p;
    }
    // A view into the caller's buffer, which must outlive it; all-white text gives an empty view.
    return testo.substr(inizio, fine - inizio);
}

std::string minuscolo_latino(std::string_view testo)
{
    std::string r(testo);
    for (std::size_t i = 0; i < r.size(); ++i) {
        // Plain char may be signed, and then 0xC3 would never compare equal.
        auto& c = reinterpret_cast<unsigned char&>(r[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + 32);
        // Latin-1 capitals À..Þ (but not ×) are C3 80..C3 9E; their small forms C3 A0..C3 BE.
        else if (c == 0xC3 && i + 1 < r.size()) {
            auto& d = reinterpret_cast<unsigned char&>(r[i + 1]);
            if (d >= 0x80 && d <= 0x9E && d != 0x97)
                d = static_cast<unsigned char>(d + 0x20);
            // The pair is consumed together, so its second byte is not examined as a lead byte.
            ++i;
        }
    }
    return r;
}

std::string testo_di(Json const& valore)
{
    if (valore.is_string())
        return valore.get<std::string>();
    if (valore.is_null())
        return {};
    return in_testo(valore);
}

std::optional<double> numero_json(Json const& valore)
{
    // get<double>() throws on a text or null, so the type is tested first.
    if (!valore.is_number())
        return std::nullopt;
    return valore.get<double>();
}

std::optional<double> numero_json(Json const& record, char const* chiave)
{
    if (!record.is_object())
        return std::nullopt;
    auto const it = record.find(chiave);
    if (it == record.end())
        return std::nullopt;
    // A member that is present but null gets this far and is turned down by the other overload.
    return numero_json(*it);
}

std::string motivo_di(std::error_code const& ec)
{
    struct Voce {
        std::errc codice;
        char const* testo;
    };
    static constexpr Voce MOTIVI[] = {
        { std::errc::no_such_file_or_directory, "non esiste" },
        { std::errc::not_a_directory, "non è una cartella" },
        { std::errc::is_a_directory, "è una cartella, non un file" },
        { std::errc::permission_denied, "accesso negato" },
        { std::errc::operation_not_permitted, "operazione non permessa" },
        { std::errc::file_exists, "esiste già" },
        { std::errc::read_only_file_system, "il disco è di sola lettura" },
        { std::errc::no_space_on_device, "il disco è pieno" },
        { std::errc::filename_too_long, "il nome è troppo lungo" },
        { std::errc::device_or_resource_busy, "è in uso da un altro programma" },
        { std::errc::too_many_files_open, "troppi file aperti" },
        { std::errc::io_error, "errore di lettura o scrittura del disco" },
        { std::errc::invalid_argument, "nome non valido" },
        { std::errc::directory_not_empty, "la cartella non è vuota" },
        { std::errc::cross_device_link, "è su un altro disco" },
    };
    for (auto const& m : MOTIVI)
        if (ec == m.codice)
            return m.testo;
    // The number is the raw value in the code's own category.
    return "errore di sistema " + std::to_string(ec.value());
}

} // namespace comune
