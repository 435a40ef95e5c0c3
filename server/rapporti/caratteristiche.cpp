// The characteristics export: one CSV row per dimension and piece, for a
// quality system or a spreadsheet. Italian spreadsheet programs read ";" as
// the separator and the decimal comma, and want the byte order mark to
// take the file as UTF-8.

#include <algorithm>

#include "piattaforma/piattaforma.h"
#include "server/lavori/lavori.h"
#include "server/misure/misure.h"
#include "server/rapporti/formato.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/rapporti.h"
#include "server/tolleranze/tolleranze.h"

namespace rapporti {

namespace {

using interno::testo_di;

constexpr char const* BOM = "\xEF\xBB\xBF";
constexpr char const* INTESTAZIONE_CSV = "pallone;zona;tipo;requisito;minimo;massimo;pezzo;valore;esito;utente;ora";

// A field quoted when it holds the separator, a quote or a line break.
std::string campo(std::string const& testo)
{
    if (testo.find_first_of(";\"\r\n") == std::string::npos)
        return testo;
    std::string out = "\"";
    for (char c : testo)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A number as a spreadsheet reads it back: decimal comma, ASCII minus.
std::string numero_csv(double v, int dec)
{
    std::string t = numero_it(v, dec);
    std::string const meno = "\u2212";
    for (auto p = t.find(meno); p != std::string::npos; p = t.find(meno))
        t.replace(p, meno.size(), "-");
    return t;
}

// The decimals of the limits, as the printed interval writes them.
int decimali_limiti(Json const& q)
{
    return std::max({ decimali(q.value("nominale", Json())), decimali(q.value("tol_inf", Json())),
        decimali(q.value("tol_sup", Json())) });
}

// The typed value with a decimal comma when it reads as a number, else empty.
std::string valore_csv(Json const& m)
{
    std::string t(comune::senza_spazi(testo_di(m, "rilevato")));
    if (!misure::numero_rilevato(Json(t)))
        return "";
    std::replace(t.begin(), t.end(), '.', ',');
    return t;
}

std::string ora_misura(Json const& lavoro, Json const& q, int pezzo)
{
    auto const ora = interno::ora_misura(lavoro, testo_di(q, "id"), pezzo);
    return ora ? piattaforma::data_locale(*ora, "%d/%m/%Y %H:%M") : "";
}

} // namespace

std::string requisito(Json const& q)
{
    std::string nominale = formatta_nominale(q);
    std::replace(nominale.begin(), nominale.end(), '.', ',');
    if (misure::senza_nominale(q))
        return nominale.empty() ? intervallo_report(q) : nominale;
    std::string const tolleranza = tolleranze::quota_libera(q) ? std::string() : tolleranza_report(q);
    return tolleranza.empty() ? nominale : nominale + " " + tolleranza;
}

std::string caratteristiche_csv(Json const& lavoro)
{
    std::string out = std::string(BOM) + INTESTAZIONE_CSV + "\r\n";
    int const n_pezzi = misure::numero_pezzi(lavoro);
    auto const quote = lavoro.find("quote");
    if (quote == lavoro.end() || !quote->is_array())
        return out;
    int pallone = 0;
    for (auto const& voce : *quote) {
        ++pallone;
        Json const q = voce.is_object() ? voce : Json::object();
        misure::Limiti const lim = misure::limiti(q);
        int const dec = decimali_limiti(q);
        std::string const fisso = std::to_string(pallone) + ";" + campo(testo_di(q, "zona_griglia")) + ";"
            + campo(interno::minuscolo(testo_di(q, "tipo"))) + ";" + campo(requisito(q)) + ";"
            + (lim.inf ? numero_csv(*lim.inf, dec) : "") + ";" + (lim.sup ? numero_csv(*lim.sup, dec) : "") + ";";
        for (int p = 1; p <= n_pezzi; ++p) {
            Json const m = misure::misura(q, p);
            auto const e = misure::esito_misura(q, m);
            out += fisso + std::to_string(p) + ";" + valore_csv(m) + ";"
                + (e ? std::string(misure::testo(*e)) : std::string()) + ";" + campo(testo_di(m, "da")) + ";"
                + ora_misura(lavoro, q, p) + "\r\n";
        }
    }
    return out;
}

http::Risposta api_caratteristiche(http::Richiesta const& richiesta)
{
    std::string nome = richiesta.parametro("nome_csv");
    constexpr std::string_view ESTENSIONE = ".csv";
    if (nome.size() <= ESTENSIONE.size() || !nome.ends_with(ESTENSIONE))
        return http::errore(404, "lavoro non trovato");
    nome.resize(nome.size() - ESTENSIONE.size());
    auto lavoro = lavori::copia_lavoro(nome);
    if (!lavoro)
        return http::errore(lavoro.errore());
    con_zone(*lavoro);
    http::Risposta r;
    r.corpo = caratteristiche_csv(*lavoro);
    r.tipo = "text/csv; charset=utf-8";
    r.intestazioni.emplace_back("Content-Disposition",
        interno::disposizione_allegato(interno::senza_estensione(testo_di(*lavoro, "nome")) + "_caratteristiche.csv"));
    return r;
}

} // namespace rapporti
