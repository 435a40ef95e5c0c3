// Every stored job, and the filtered job list.
#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "server/archivio/archivio.h"
#include "server/archivio/interno.h"
#include "server/clienti/clienti.h"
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

// The blank-separated words of a search, in the form names are compared
// in (Unicode lower case).
std::vector<std::string> parole(std::string_view testo)
{
    std::vector<std::string> out;
    std::string const chiave = clienti::chiave_nome(testo);
    for (std::size_t inizio = 0; inizio < chiave.size();) {
        auto fine = std::min(chiave.find(' ', inizio), chiave.size());
        out.push_back(chiave.substr(inizio, fine - inizio));
        inizio = fine + 1;
    }
    return out;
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
    f.parole = parole(r.query("q").value_or(""));
    f.cliente = clienti::chiave_nome(r.query("cliente").value_or(""));
    if (auto dal = r.query("dal"))
        f.dal = mezzanotte(*dal, 0);
    if (auto al = r.query("al"))
        f.al_fine = mezzanotte(*al, 1);
    return f;
}

// Every word is in the entry's search text. Its white space is collapsed,
// which changes no match: a word holds none.
bool contiene_parole(interno::Voce const& v, std::vector<std::string> const& parole)
{
    return std::all_of(
        parole.begin(), parole.end(), [&](auto const& p) { return v.testo_ricerca.find(p) != std::string::npos; });
}

bool tenuto(interno::Voce const& v, Filtro const& f)
{
    if (f.stato != "tutti" && v.stato != f.stato)
        return false;
    if (!contiene_parole(v, f.parole))
        return false;
    double const t = v.tempo();
    if ((f.dal && t < *f.dal) || (f.al_fine && t >= *f.al_fine))
        return false;
    return f.cliente.empty() || v.chiave_cliente == f.cliente;
}

using Voci = std::vector<std::shared_ptr<interno::Voce const>>;

// Newest first by concluso_il or aggiornato (aggiornato when the job has no
// closing time, or 0); equal keys keep their order.
void ordina_decrescente(Voci& v, bool per_chiusura)
{
    std::vector<std::pair<double, std::shared_ptr<interno::Voce const>>> con_chiave;
    con_chiave.reserve(v.size());
    for (auto& voce : v) {
        double const t = per_chiusura ? voce->concluso_il : voce->aggiornato;
        con_chiave.emplace_back(t != 0 ? t : voce->aggiornato, std::move(voce));
    }
    std::stable_sort(
        con_chiave.begin(), con_chiave.end(), [](auto const& a, auto const& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::move(con_chiave[i].second);
}

} // namespace

http::Risposta api_lavori(http::Richiesta const& richiesta)
{
    auto const f = filtro_da(richiesta);
    Voci tenuti;
    for (auto& v : interno::voci())
        if (tenuto(*v, f))
            tenuti.push_back(std::move(v));
    ordina_decrescente(tenuti, f.stato == "concluso");
    auto const totale = tenuti.size();
    if (auto limite = limite_da(richiesta.query("limite")); limite && *limite < tenuti.size())
        tenuti.resize(*limite);
    // The summaries' texts are joined as they are: no JSON tree is built.
    std::string testo = "{\"lavori\":[";
    for (std::size_t i = 0; i < tenuti.size(); ++i) {
        if (i > 0)
            testo += ',';
        testo += tenuti[i]->riepilogo_testo;
    }
    testo += "],\"totale\":" + std::to_string(totale) + "}";
    return http::json_testo(std::move(testo));
}

} // namespace archivio
