// Statistics of the measured values: per dimension over the pieces of one
// job, and per balloon number over the jobs of one drawing, so that a
// dimension drifting toward a limit is seen before it leaves it.

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "server/lavori/lavori.h"
#include "server/misure/misure.h"

namespace misure {

namespace {

Json numero_o_null(std::optional<double> v)
{
    return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

// Mean and sample standard deviation by two passes (the second on the
// deviations from the mean, which keeps the digits of values that differ
// only in their last decimals).
double media_di(std::vector<double> const& v)
{
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double dev_std_di(std::vector<double> const& v, double media)
{
    double somma = 0.0;
    for (double x : v)
        somma += (x - media) * (x - media);
    return std::sqrt(somma / static_cast<double>(v.size() - 1));
}

std::optional<double> numero_di(Json const& q, char const* chiave)
{
    auto const it = q.find(chiave);
    if (it == q.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

Json voce_quota(Json const& q, int n_pezzi)
{
    auto const valori = valori_numerici(q, n_pezzi);
    std::vector<double> numeri;
    numeri.reserve(valori.size());
    Json punti = Json::array();
    for (auto const& v : valori) {
        numeri.push_back(v.valore);
        punti.push_back({ { "pezzo", v.pezzo }, { "valore", v.valore }, { "nok", v.nok } });
    }
    Limiti const lim = limiti(q);
    Statistica const s = statistica(numeri, lim);
    bool const nok = esito_complessivo(q, n_pezzi).esito == Esito::nok;
    return {
        { "qid", q.value("id", Json("")) },
        { "n", s.n },
        { "media", numero_o_null(s.media) },
        { "minimo", numero_o_null(s.minimo) },
        { "massimo", numero_o_null(s.massimo) },
        { "escursione", numero_o_null(s.escursione) },
        { "dev_std", numero_o_null(s.dev_std) },
        { "cp", numero_o_null(s.cp) },
        { "cpk", numero_o_null(s.cpk) },
        { "nominale", numero_o_null(numero_di(q, "nominale")) },
        { "limite_inf", numero_o_null(lim.inf) },
        { "limite_sup", numero_o_null(lim.sup) },
        { "valori", std::move(punti) },
        { "nok", nok },
    };
}

double creato_di(Json const& l)
{
    auto const it = l.find("creato");
    return it != l.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string testo(Json const& o, char const* chiave)
{
    auto const it = o.find(chiave);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string dettaglio(Json const& l, char const* chiave)
{
    auto const it = l.find("meta");
    return it != l.end() && it->is_object() ? testo(*it, chiave) : std::string();
}

} // namespace

Statistica statistica(std::vector<double> const& valori, Limiti const& lim)
{
    Statistica s;
    s.n = static_cast<int>(valori.size());
    if (valori.empty())
        return s;
    auto const [lo, hi] = std::minmax_element(valori.begin(), valori.end());
    s.minimo = *lo;
    s.massimo = *hi;
    s.escursione = *hi - *lo;
    s.media = media_di(valori);
    if (s.n < 2)
        return s;
    // Equal values have no spread, whatever the rounding of their mean.
    double const sd = *s.escursione == 0.0 ? 0.0 : dev_std_di(valori, *s.media);
    s.dev_std = sd;
    if (s.n < MIN_PEZZI_CAPACITA || !(sd > 0.0))
        return s;
    if (lim.inf && lim.sup) {
        s.cp = (*lim.sup - *lim.inf) / (6.0 * sd);
        s.cpk = std::min(*lim.sup - *s.media, *s.media - *lim.inf) / (3.0 * sd);
    } else if (lim.sup) {
        s.cpk = (*lim.sup - *s.media) / (3.0 * sd);
    } else if (lim.inf) {
        s.cpk = (*s.media - *lim.inf) / (3.0 * sd);
    }
    return s;
}

std::vector<Valore> valori_numerici(Json const& quota, int n_pezzi)
{
    std::vector<Valore> valori;
    auto const it = quota.find("misure");
    if (it == quota.end() || !it->is_object())
        return valori;
    for (int p = 1; p <= n_pezzi; ++p) {
        auto const m = it->find(std::to_string(p));
        if (m == it->end() || !m->is_object())
            continue;
        auto const r = m->find("rilevato");
        if (r == m->end())
            continue;
        auto const v = numero_rilevato(*r);
        if (!v || !std::isfinite(*v))
            continue;
        valori.push_back({ p, *v, esito_misura(quota, *m) == Esito::nok });
    }
    return valori;
}

Json statistiche_lavoro(Json const& lavoro)
{
    int const n_pezzi = numero_pezzi(lavoro);
    Json quote = Json::array();
    auto const it = lavoro.find("quote");
    if (it != lavoro.end() && it->is_array())
        for (auto const& q : *it)
            if (q.is_object())
                quote.push_back(voce_quota(q, n_pezzi));
    return { { "quote", std::move(quote) } };
}

bool stesso_disegno(Json const& riferimento, Json const& altro)
{
    std::string const libreria = testo(riferimento, "disegno_libreria");
    if (!libreria.empty() && libreria == testo(altro, "disegno_libreria"))
        return true;
    if (testo(riferimento, "nome").empty() || testo(riferimento, "nome") != testo(altro, "nome"))
        return false;
    auto const byte_a = riferimento.find("byte_disegno");
    auto const byte_b = altro.find("byte_disegno");
    if (byte_a != riferimento.end() && byte_b != altro.end() && byte_a->is_number() && byte_b->is_number())
        return *byte_a == *byte_b;
    return riferimento.value("width", Json()) == altro.value("width", Json())
        && riferimento.value("height", Json()) == altro.value("height", Json());
}

Json andamento(std::vector<Json> const& lavori_dati)
{
    std::vector<Json const*> ordine;
    for (auto const& l : lavori_dati)
        ordine.push_back(&l);
    std::stable_sort(ordine.begin(), ordine.end(), [](Json const* a, Json const* b) {
        double const ca = creato_di(*a), cb = creato_di(*b);
        return ca != cb ? ca < cb : testo(*a, "id") < testo(*b, "id");
    });
    Json elenco = Json::array();
    // Balloon number to its characteristic; the description is the latest
    // job's, the points are every job's.
    std::map<int, Json> caratteristiche;
    for (Json const* l : ordine) {
        std::string const id = testo(*l, "id");
        int const n_pezzi = numero_pezzi(*l);
        elenco.push_back({ { "id", id }, { "nome", testo(*l, "nome") }, { "creato", creato_di(*l) },
            { "commessa", dettaglio(*l, "commessa") }, { "n_pezzi", n_pezzi } });
        auto const quote = l->find("quote");
        if (quote == l->end() || !quote->is_array())
            continue;
        int pallone = 0;
        for (auto const& q : *quote) {
            ++pallone;
            if (!q.is_object())
                continue;
            Json& c = caratteristiche[pallone];
            if (!c.contains("punti"))
                c["punti"] = Json::array();
            Limiti const lim = limiti(q);
            c["pallone"] = pallone;
            c["tipo"] = q.value("tipo", Json(""));
            c["nominale"] = numero_o_null(numero_di(q, "nominale"));
            c["limite_inf"] = numero_o_null(lim.inf);
            c["limite_sup"] = numero_o_null(lim.sup);
            for (auto const& v : valori_numerici(q, n_pezzi))
                c["punti"].push_back(
                    { { "lavoro", id }, { "pezzo", v.pezzo }, { "valore", v.valore }, { "nok", v.nok } });
        }
    }
    Json lista = Json::array();
    for (auto& [n, c] : caratteristiche)
        lista.push_back(std::move(c));
    return { { "lavori", std::move(elenco) }, { "caratteristiche", std::move(lista) } };
}

http::Risposta api_statistiche(http::Richiesta const& richiesta)
{
    auto r = lavori::con_lavoro(richiesta.parametro("lavoro_id"), [](Json const& l) { return statistiche_lavoro(l); });
    return r ? http::json(*r) : http::errore(r.errore());
}

http::Risposta api_andamento(http::Richiesta const& richiesta)
{
    std::string const disegno = richiesta.query("disegno").value_or("");
    if (!comune::solo_esadecimale_minuscolo(disegno))
        return http::errore(400, "disegno non valido");
    // The reference: the job of that id, else any job loaded from the
    // library entry of that id.
    std::optional<Json> riferimento;
    if (lavori::id_valido(disegno)) {
        auto copia = lavori::copia_lavoro(disegno);
        if (copia)
            riferimento = std::move(*copia);
    }
    if (!riferimento)
        riferimento = Json { { "disegno_libreria", disegno } };
    std::vector<Json> uguali;
    lavori::per_ogni_lavoro([&](Json const& l) {
        if (testo(l, "id") == disegno || stesso_disegno(*riferimento, l))
            uguali.push_back(l);
    });
    if (uguali.empty())
        return http::errore(404, "disegno non trovato");
    Json risposta = andamento(uguali);
    risposta["disegno"] = disegno;
    return http::json(risposta);
}

} // namespace misure
