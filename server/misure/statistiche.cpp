// Statistics of the measured values: per dimension over the pieces of one
// job, and per balloon number over the jobs of one drawing, so that a
// dimension drifting toward a limit is seen before it leaves it.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numeric>

#include "server/lavori/lavori.h"
#include "server/misure/misure.h"

namespace misure {

namespace {

Json numero_o_null(std::optional<double> v)
{
    // JSON has no infinity or NaN, so a result that overflowed is sent as null, just like one that
    // was not computed.
    return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

// Mean and sample standard deviation by two passes (the second on the
// deviations from the mean, which keeps the digits of values that differ
// only in their last decimals).
double media_di(std::vector<double> const& v)
{
    // Needs at least one value; statistica returns before this call when the list is empty.
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double dev_std_di(std::vector<double> const& v, double media)
{
    double somma = 0.0;
    for (double x : v)
        somma += (x - media) * (x - media);
    // Divides by n - 1, so at least two values are needed. For 19.9 and 20.1 the squares sum to
    // 0.02, and the result is about 0.141.
    return std::sqrt(somma / static_cast<double>(v.size() - 1));
}

std::optional<double> numero_di(Json const& q, char const* chiave)
{
    auto const it = q.find(chiave);
    if (it == q.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

// Every entry of pieces 1 to n_pezzi in piece order, judged once: the
// entries are read in one pass (a lookup per piece would scan the map each
// time).
struct VoceLetta {
    int pezzo;
    // Empty when the entry has no readable finite number, even if a manual outcome makes nok true.
    std::optional<double> valore;
    bool nok;
};

std::vector<VoceLetta> voci_lette(Json const& quota, int n_pezzi)
{
    std::vector<VoceLetta> voci;
    auto const it = quota.find("misure");
    if (it == quota.end() || !it->is_object())
        return voci;
    for (auto const& [chiave, m] : it->items()) {
        int p = 0;
        auto const [fine, err] = std::from_chars(chiave.data(), chiave.data() + chiave.size(), p);
        // The whole key must be the plain decimal form of a piece in range. The round trip through
        // to_string refuses "02", which misura would not find for piece 2 either, so both ways of
        // reading agree on which entries exist.
        if (err != std::errc() || fine != chiave.data() + chiave.size() || p < 1 || p > n_pezzi || !m.is_object()
            || std::to_string(p) != chiave)
            continue;
        auto const r = m.find("rilevato");
        std::optional<double> v = r == m.end() ? std::nullopt : numero_rilevato(*r);
        // A value such as "1e999" would turn the mean into infinity, so it is dropped as a number.
        // The outcome below is still judged from the full entry, so it can count as NOK.
        if (v && !std::isfinite(*v))
            v.reset();
        voci.push_back({ p, v, esito_misura(quota, m) == Esito::nok });
    }
    // The object's own key order need not be numeric, as "10" comes before "2" in text order, so
    // the pieces are sorted by number.
    std::sort(voci.begin(), voci.end(), [](auto const& a, auto const& b) { return a.pezzo < b.pezzo; });
    return voci;
}

Json voce_quota(Json const& q, int n_pezzi, bool con_valori)
{
    auto const voci = voci_lette(q, n_pezzi);
    std::vector<Valore> valori;
    bool nok = false;
    for (auto const& v : voci) {
        // Taken over all entries, not just those with a number: a manual NOK without a value marks
        // the dimension yet adds no point to the statistics.
        nok = nok || v.nok;
        if (v.valore)
            valori.push_back({ v.pezzo, *v.valore, v.nok });
    }
    std::vector<double> numeri;
    numeri.reserve(valori.size());
    Json punti = Json::array();
    for (auto const& v : valori) {
        numeri.push_back(v.valore);
        if (con_valori)
            punti.push_back({ { "pezzo", v.pezzo }, { "valore", v.valore }, { "nok", v.nok } });
    }
    Limiti const lim = limiti(q);
    Statistica const s = statistica(numeri, lim);
    Json voce = {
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
        { "nok", nok },
    };
    // The key exists only when the values were asked for; punti stays empty otherwise.
    if (con_valori)
        voce["valori"] = std::move(punti);
    return voce;
}

double creato_di(Json const& l)
{
    auto const it = l.find("creato");
    // A job without a numeric creation time counts as 0 and so sorts before those with a positive
    // one in andamento.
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
    // Must precede the dereferences below, as minmax_element on an empty range returns its end.
    // Each early return leaves the fields not yet reached empty, and voce_quota turns those into
    // null.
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
    // The indices divide by the deviation, so a zero spread gives none, and neither does a sample
    // smaller than MIN_PEZZI_CAPACITA.
    if (s.n < MIN_PEZZI_CAPACITA || !(sd > 0.0))
        return s;
    if (lim.inf && lim.sup) {
        // With limits 19.9 and 20.1, mean 20.05 and deviation 0.02, cp is 0.2 / 0.12, about 1.67.
        // cpk takes the nearer limit: 0.05 / 0.06, about 0.83.
        s.cp = (*lim.sup - *lim.inf) / (6.0 * sd);
        s.cpk = std::min(*lim.sup - *s.media, *s.media - *lim.inf) / (3.0 * sd);
    } else if (lim.sup) {
        // With a single limit there is no width to compare, so cp stays empty and cpk measures the
        // distance to that limit alone. It is negative when the mean lies beyond it.
        s.cpk = (*lim.sup - *s.media) / (3.0 * sd);
    } else if (lim.inf) {
        s.cpk = (*s.media - *lim.inf) / (3.0 * sd);
    }
    return s;
}

std::vector<Valore> valori_numerici(Json const& quota, int n_pezzi)
{
    std::vector<Valore> valori;
    for (auto const& v : voci_lette(quota, n_pezzi))
        if (v.valore)
            valori.push_back({ v.pezzo, *v.valore, v.nok });
    return valori;
}

Json statistiche_lavoro(Json const& lavoro, bool con_valori)
{
    // The count is read once for the job, so entries for pieces beyond it are left out of each
    // dimension's statistics.
    int const n_pezzi = numero_pezzi(lavoro);
    Json quote = Json::array();
    auto const it = lavoro.find("quote");
    if (it != lavoro.end() && it->is_array())
        for (auto const& q : *it)
            if (q.is_object())
                quote.push_back(voce_quota(q, n_pezzi, con_valori));
    return { { "quote", std::move(quote) } };
}

bool stesso_disegno(Json const& riferimento, Json const& altro)
{
    // A shared library entry settles the match before names are looked at, so renamed jobs still
    // belong together. Different or missing entries do not rule a match out; the name and size
    // tests then decide.
    std::string const libreria = testo(riferimento, "disegno_libreria");
    if (!libreria.empty() && libreria == testo(altro, "disegno_libreria"))
        return true;
    // An empty name matches nothing, not even another empty one, so unnamed jobs are not lumped
    // together.
    if (testo(riferimento, "nome").empty() || testo(riferimento, "nome") != testo(altro, "nome"))
        return false;
    auto const byte_a = riferimento.find("byte_disegno");
    auto const byte_b = altro.find("byte_disegno");
    // When both records carry a byte count it decides alone, and the page size is compared only if
    // one lacks it. There, a field absent from both sides compares equal as null.
    if (byte_a != riferimento.end() && byte_b != altro.end() && byte_a->is_number() && byte_b->is_number())
        return *byte_a == *byte_b;
    return riferimento.value("width", Json()) == altro.value("width", Json())
        && riferimento.value("height", Json()) == altro.value("height", Json());
}

Lotto lotto_di(Json const& lavoro)
{
    Lotto l;
    l.id = testo(lavoro, "id");
    l.nome = testo(lavoro, "nome");
    l.creato = creato_di(lavoro);
    l.commessa = dettaglio(lavoro, "commessa");
    l.n_pezzi = numero_pezzi(lavoro);
    auto const quote = lavoro.find("quote");
    if (quote == lavoro.end() || !quote->is_array())
        return l;
    for (auto const& q : *quote) {
        if (!q.is_object()) {
            // The empty entry keeps the later dimensions at their index, from which andamento
            // derives the balloon number. Skipping it would shift them all down by one.
            l.quote.push_back({});
            continue;
        }
        l.quote.push_back({ testo(q, "tipo"), numero_di(q, "nominale"), limiti(q), valori_numerici(q, l.n_pezzi) });
    }
    return l;
}

Json andamento(std::vector<Lotto> lotti)
{
    // Equal creation times fall back to the id, so the order does not depend on how the jobs were
    // gathered. The loop below relies on oldest first.
    std::stable_sort(lotti.begin(), lotti.end(),
        [](Lotto const& a, Lotto const& b) { return a.creato != b.creato ? a.creato < b.creato : a.id < b.id; });
    Json elenco = Json::array();
    // Balloon number to its characteristic; the description is the latest
    // job's, the points are every job's.
    std::vector<Json> caratteristiche;
    for (std::size_t k = 0; k < lotti.size(); ++k) {
        Lotto const& l = lotti[k];
        elenco.push_back({ { "id", l.id }, { "nome", l.nome }, { "creato", l.creato }, { "commessa", l.commessa },
            { "n_pezzi", l.n_pezzi } });
        for (std::size_t i = 0; i < l.quote.size(); ++i) {
            // Since i rises by one from zero, a single append is enough whenever a job has more
            // dimensions than those before it.
            if (caratteristiche.size() <= i)
                caratteristiche.push_back({ { "pallone", i + 1 },
                    { "punti",
                        { { "lotto", Json::array() }, { "pezzo", Json::array() }, { "valore", Json::array() },
                            { "nok", Json::array() } } } });
            // Valid until the next append, which may move the vector's elements, so it is taken
            // anew for each dimension.
            Json& c = caratteristiche[i];
            QuotaLotto const& q = l.quote[i];
            // Each job overwrites these four fields, so after the sort the last job that has this
            // position leaves its own.
            c["tipo"] = q.tipo;
            c["nominale"] = numero_o_null(q.nominale);
            c["limite_inf"] = numero_o_null(q.limiti.inf);
            c["limite_sup"] = numero_o_null(q.limiti.sup);
            Json& punti = c["punti"];
            for (auto const& v : q.valori) {
                // The four lists grow together, and the same index in each describes one point. k
                // is the job's position in the sorted "lavori" list, not its id.
                punti["lotto"].push_back(k);
                punti["pezzo"].push_back(v.pezzo);
                punti["valore"].push_back(v.valore);
                punti["nok"].push_back(v.nok);
            }
        }
    }
    return { { "lavori", std::move(elenco) }, { "caratteristiche", Json(std::move(caratteristiche)) } };
}

http::Risposta api_statistiche(http::Richiesta const& richiesta)
{
    bool const con_valori = richiesta.query("valori").value_or("") == "1";
    // The statistics are computed inside the callback and only their result comes out; a failed
    // lookup is passed on as its own error.
    auto r = lavori::con_lavoro(
        richiesta.parametro("lavoro_id"), [&](Json const& l) { return statistiche_lavoro(l, con_valori); });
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
    // An id of valid form may still have no job behind it. Then riferimento stays empty and the
    // same text is tried as a library entry.
    if (lavori::id_valido(disegno)) {
        auto copia = lavori::copia_lavoro(disegno);
        if (copia)
            riferimento = std::move(*copia);
    }
    if (!riferimento)
        riferimento = Json { { "disegno_libreria", disegno } };
    // Only what the trend shows is read out of each record under its lock.
    std::vector<Lotto> uguali;
    lavori::per_ogni_lavoro([&](Json const& l) {
        // The id test brings in the reference job itself even when it has neither name nor library
        // entry, a case in which stesso_disegno would refuse it.
        if (testo(l, "id") == disegno || stesso_disegno(*riferimento, l))
            uguali.push_back(lotto_di(l));
    });
    // Reached when the text names neither a job nor a library entry used by one, since an existing
    // job would at least match itself.
    if (uguali.empty())
        return http::errore(404, "disegno non trovato");
    Json risposta = andamento(std::move(uguali));
    risposta["disegno"] = disegno;
    return http::json(risposta);
}

} // namespace misure
