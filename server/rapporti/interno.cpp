// Small helpers shared by the workbook, the print page and the certificates.

#include "server/rapporti/interno.h"

#include <system_error>

#include "piattaforma/piattaforma.h"

namespace rapporti::interno {

namespace fs = std::filesystem;

std::string testo_di(Json const& oggetto, std::string_view chiave)
{
    if (!oggetto.is_object())
        return {};
    auto it = oggetto.find(chiave);
    if (it == oggetto.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : comune::in_testo(*it);
}

std::string senza_estensione(std::string const& nome)
{
    auto const punto = nome.rfind('.');
    // A point in first place starts the name and not an extension, so ".pdf" stays whole;
    // "a.b.pdf" gives "a.b".
    if (punto == std::string::npos || punto == 0)
        return nome;
    return nome.substr(0, punto);
}

std::string minuscolo(std::string testo)
{
    // Compares ranges instead of calling tolower, so the locale has no say and UTF-8 bytes stay as
    // they are.
    for (char& c : testo)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return testo;
}

std::optional<double> ora_misura(Json const& lavoro, std::string const& qid, int pezzo)
{
    auto const ore = lavoro.find("ore_misure");
    if (ore == lavoro.end() || !ore->is_object())
        return std::nullopt;
    auto const della_quota = ore->find(qid);
    if (della_quota == ore->end() || !della_quota->is_object())
        return std::nullopt;
    // JSON object keys are texts, so piece 3 is looked up as "3".
    auto const t = della_quota->find(std::to_string(pezzo));
    return t != della_quota->end() && t->is_number() ? std::optional(t->get<double>()) : std::nullopt;
}

std::optional<double> ultima_misura(Json const& lavoro)
{
    std::optional<double> ultima;
    auto const ore = lavoro.find("ore_misure");
    if (ore == lavoro.end() || !ore->is_object())
        return ultima;
    // Goes through every dimension and piece for the greatest time, since the order of the keys
    // says nothing about the order of measuring.
    for (auto const& [qid, pezzi] : ore->items()) {
        if (!pezzi.is_object())
            continue;
        for (auto const& [pezzo, t] : pezzi.items())
            if (t.is_number() && (!ultima || t.get<double>() > *ultima))
                ultima = t.get<double>();
    }
    return ultima;
}

CartellaTemporanea::CartellaTemporanea(std::string const& prefisso)
    : percorso_(piattaforma::crea_cartella_temporanea(prefisso))
{
}

CartellaTemporanea::~CartellaTemporanea()
{
    if (!percorso_)
        return;
    // The error_code form reports file errors in `ec` instead of throwing, which in a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(*percorso_, ec);
}

std::string percento(std::string_view testo, std::string_view anche)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too: "è"
    // becomes "%C3%A8".
    for (unsigned char c : testo) {
        bool const libero = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~' || anche.find(char(c)) != std::string_view::npos;
        if (libero) {
            out += char(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string disposizione_allegato(std::string const& nome)
{
    std::string ascii;
    // Works byte by byte, so "è" leaves two underscores. Quotes and backslashes would break the
    // quoted name, and control characters such as line ends would break the header.
    for (unsigned char c : nome)
        ascii += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? char(c) : '_';
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percento(nome, "");
}

} // namespace rapporti::interno
