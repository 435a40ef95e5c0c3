// The rule by which customer names are compared: Unicode white space made
// single blanks and Unicode lower case, through GLib's Unicode tables.
#include <glib.h>

#include "server/clienti/clienti.h"
#include "server/clienti/interno.h"

namespace clienti {

namespace {

// GLib wants valid UTF-8; text from requests may not be.
std::string utf8_valido(std::string_view testo)
{
    if (g_utf8_validate(testo.data(), static_cast<gssize>(testo.size()), nullptr))
        return std::string(testo);
    gchar* valido = g_utf8_make_valid(testo.data(), static_cast<gssize>(testo.size()));
    std::string out(valido);
    g_free(valido);
    return out;
}

} // namespace

namespace interno {

std::string minuscole(std::string_view testo)
{
    auto const valido = utf8_valido(testo);
    gchar* basso = g_utf8_strdown(valido.data(), static_cast<gssize>(valido.size()));
    std::string out(basso);
    g_free(basso);
    return out;
}

} // namespace interno

std::string nome_pulito(std::string_view nome)
{
    auto const valido = utf8_valido(nome);
    std::string out;
    bool blank = false;
    char const* const fine = valido.data() + valido.size();
    for (char const* p = valido.data(); p < fine; p = g_utf8_next_char(p)) {
        char const* dopo = g_utf8_next_char(p);
        if (dopo > fine)
            dopo = fine;
        if (g_unichar_isspace(g_utf8_get_char(p))) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out.append(p, dopo);
    }
    return out;
}

std::string chiave_nome(std::string_view nome)
{
    return interno::minuscole(nome_pulito(nome));
}

bool stesso_cliente(std::string_view a, std::string_view b)
{
    return chiave_nome(a) == chiave_nome(b);
}

} // namespace clienti
