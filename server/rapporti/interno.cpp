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
    if (punto == std::string::npos || punto == 0)
        return nome;
    return nome.substr(0, punto);
}

std::string minuscolo(std::string testo)
{
    for (char& c : testo)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return testo;
}

CartellaTemporanea::CartellaTemporanea(std::string const& prefisso)
    : percorso_(piattaforma::crea_cartella_temporanea(prefisso))
{
}

CartellaTemporanea::~CartellaTemporanea()
{
    if (!percorso_)
        return;
    std::error_code ec;
    fs::remove_all(*percorso_, ec);
}

std::string percento(std::string_view testo, std::string_view anche)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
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
    for (unsigned char c : nome)
        ascii += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? char(c) : '_';
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percento(nome, "");
}

} // namespace rapporti::interno
