// Text rules of the archive (Unicode lower case and white space, through
// GLib's Unicode tables) and reading values out of records.
#include <glib.h>

#include "server/archivio/interno.h"

namespace archivio::interno {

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

std::string minuscole(std::string_view testo)
{
    auto const valido = utf8_valido(testo);
    gchar* basso = g_utf8_strdown(valido.data(), static_cast<gssize>(valido.size()));
    std::string out(basso);
    g_free(basso);
    return out;
}

std::vector<std::string> parole(std::string_view testo)
{
    auto const valido = utf8_valido(testo);
    std::vector<std::string> out;
    std::string parola;
    for (char const* p = valido.c_str(); *p; p = g_utf8_next_char(p)) {
        char const* dopo = g_utf8_next_char(p);
        if (g_unichar_isspace(g_utf8_get_char(p))) {
            if (!parola.empty())
                out.push_back(std::move(parola));
            parola.clear();
        } else {
            parola.append(p, dopo);
        }
    }
    if (!parola.empty())
        out.push_back(std::move(parola));
    return out;
}

std::string spazi_singoli(std::string_view testo)
{
    std::string out;
    for (auto const& parola : parole(testo)) {
        if (!out.empty())
            out += ' ';
        out += parola;
    }
    return out;
}

std::string chiave_nome(std::string_view nome)
{
    return minuscole(spazi_singoli(nome));
}

std::string testo_di(Json const& valore)
{
    if (valore.is_string())
        return valore.get<std::string>();
    if (valore.is_null())
        return {};
    return comune::in_testo(valore);
}

std::string campo(Json const& record, char const* chiave)
{
    return testo_di(record.value(chiave, Json()));
}

bool concluso(Json const& record)
{
    return campo(record, "stato") == "concluso";
}

double numero_di(Json const& record, char const* chiave)
{
    auto const it = record.find(chiave);
    return it != record.end() && it->is_number() ? it->get<double>() : 0.0;
}

double tempo_del_lavoro(Json const& riepilogo)
{
    if (concluso(riepilogo)) {
        double const concluso = numero_di(riepilogo, "concluso_il");
        if (concluso != 0)
            return concluso;
    }
    return numero_di(riepilogo, "aggiornato");
}

} // namespace archivio::interno
