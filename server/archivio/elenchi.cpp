// Every stored job, and the filtered job list.
#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "server/archivio/archivio.h"
#include "server/archivio/interno.h"
#include "server/lavori/lavori.h"
#include "server/misure/misure.h"

namespace archivio {

namespace {

namespace fs = std::filesystem;
using interno::campo;
using interno::numero_di;
using interno::testo_di;

// Reads `min` to `max` decimal digits at the start of `resto` and moves past them.
bool cifre(std::string_view& resto, std::size_t min, std::size_t max, int& v)
{
    std::size_t n = 0;
    while (n < resto.size() && n < max && resto[n] >= '0' && resto[n] <= '9')
        ++n;
    if (n < min)
        return false;
    std::from_chars(resto.data(), resto.data() + n, v);
    resto.remove_prefix(n);
    return true;
}

bool trattino(std::string_view& resto)
{
    if (resto.empty() || resto.front() != '-')
        return false;
    resto.remove_prefix(1);
    return true;
}

// Local midnight at the start of the day written year-month-day, plus
// `giorni_dopo` days; nothing when the text is not such a date.
std::optional<double> mezzanotte(std::string_view testo, int giorni_dopo)
{
    int anno = 0, mese = 0, giorno = 0;
    std::string_view resto = testo;
    if (!cifre(resto, 4, 4, anno) || !trattino(resto) || !cifre(resto, 1, 2, mese) || !trattino(resto)
        || !cifre(resto, 1, 2, giorno) || !resto.empty())
        return std::nullopt;
    std::tm tm {};
    tm.tm_year = anno - 1900;
    tm.tm_mon = mese - 1;
    tm.tm_mday = giorno;
    tm.tm_isdst = -1;
    std::tm prova = tm;
    // mktime moves 30 February on to March: such a day does not exist.
    if (std::mktime(&prova) == -1 || prova.tm_mon != tm.tm_mon || prova.tm_mday != tm.tm_mday)
        return std::nullopt;
    tm.tm_mday += giorni_dopo;
    return static_cast<double>(std::mktime(&tm));
}

// A whole number that is not negative; nothing otherwise.
std::optional<std::size_t> limite_da(std::optional<std::string> const& testo)
{
    if (!testo)
        return std::nullopt;
    std::string_view s = *testo;
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::size_t v = 0;
    auto const [p, err] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || err != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

struct Filtro {
    std::string stato = "in_corso";
    std::vector<std::string> parole;
    std::string cliente; // empty: any customer
    std::optional<double> dal, al_fine;
};

Filtro filtro_da(http::Richiesta const& r)
{
    Filtro f;
    if (auto stato = r.query("stato"); stato && !stato->empty())
        f.stato = *stato;
    f.parole = interno::parole(interno::minuscole(r.query("q").value_or("")));
    f.cliente = interno::chiave_nome(r.query("cliente").value_or(""));
    if (auto dal = r.query("dal"))
        f.dal = mezzanotte(*dal, 0);
    if (auto al = r.query("al"))
        f.al_fine = mezzanotte(*al, 1);
    return f;
}

bool contiene_parole(Json const& s, std::vector<std::string> const& parole)
{
    if (parole.empty())
        return true;
    auto const testo = interno::minuscole(
        campo(s, "nome") + " " + campo(s, "cliente") + " " + campo(s, "commessa") + " " + campo(s, "codice"));
    return std::all_of(parole.begin(), parole.end(), [&](auto const& p) { return testo.find(p) != std::string::npos; });
}

bool tenuto(Json const& s, Filtro const& f)
{
    if (f.stato != "tutti" && campo(s, "stato") != f.stato)
        return false;
    if (!contiene_parole(s, f.parole))
        return false;
    double const t = interno::tempo_del_lavoro(s);
    if ((f.dal && t < *f.dal) || (f.al_fine && t >= *f.al_fine))
        return false;
    return f.cliente.empty() || interno::chiave_nome(campo(s, "cliente")) == f.cliente;
}

// Newest first by `chiave` (aggiornato when the summary has no such time,
// or 0); equal keys keep their order.
void ordina_decrescente(std::vector<Json>& v, char const* chiave)
{
    auto valore = [chiave](Json const& s) {
        double const t = numero_di(s, chiave);
        return t != 0 ? t : numero_di(s, "aggiornato");
    };
    std::stable_sort(v.begin(), v.end(), [&](Json const& a, Json const& b) { return valore(a) > valore(b); });
}

} // namespace

http::Risposta api_lavori(http::Richiesta const& richiesta)
{
    auto const f = filtro_da(richiesta);
    std::vector<Json> tenuti;
    for (auto& s : interno::riepiloghi())
        if (tenuto(s, f))
            tenuti.push_back(std::move(s));
    ordina_decrescente(tenuti, f.stato == "concluso" ? "concluso_il" : "aggiornato");
    auto const totale = tenuti.size();
    if (auto limite = limite_da(richiesta.query("limite")); limite && *limite < tenuti.size())
        tenuti.resize(*limite);
    Json r = Json::object();
    r["lavori"] = Json(std::move(tenuti));
    r["totale"] = totale;
    return http::json(r);
}

namespace interno {

std::vector<Json> riepiloghi()
{
    std::vector<Json> out;
    lavori::per_ogni_lavoro([&](Json const& lavoro) { out.push_back(misure::riepilogo_lavoro(lavoro)); });
    return out;
}

} // namespace interno

} // namespace archivio
