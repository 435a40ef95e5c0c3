// Measurements of a job: the value typed for each (dimension, piece) pair,
// the rules that judge it OK or NOK, the outcome of a dimension over all
// pieces, the job summary, and the two endpoints that save one measurement
// and set the number of pieces. The browser applies the same rules while the
// user types, so they must stay exactly as written here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/comune.h"
#include "server/http/http.h"

namespace misure {

using comune::Json;

constexpr int MAX_PEZZI = 200;

enum class Esito { ok, nok };

// "OK" or "NOK".
std::string_view testo(Esito e);
// "OK", "NOK" or null.
Json in_json(std::optional<Esito> e);

// A typed value (text, number or null) as a number. Text is trimmed, every
// comma becomes a point, and it must then be exactly an optional sign,
// digits with at most one decimal point and an optional exponent. Nothing
// for null, the empty text, or anything else (units, thousands separators,
// two numbers, letters).
std::optional<double> numero_rilevato(Json const& valore);

// Whether a dimension type has no nominal (roughness and geometric
// tolerances): its only limit is the maximum in tol_sup.
bool senza_nominale(Json const& quota);

// The limits a measured value is judged against, by the same rules as
// esito_misura (a missing deviation counts as 0 beside a present one):
// both for dimensions with a nominal and a tolerance, only the maximum for
// roughness and geometric tolerances with one, none otherwise.
struct Limiti {
    std::optional<double> inf;
    std::optional<double> sup;
};
Limiti limiti(Json const& quota);

// The measurement object of a dimension for a piece (a number or its
// decimal text); an empty object when there is none.
Json misura(Json const& quota, Json const& pezzo);
Json misura(Json const& quota, int pezzo);

// The outcome of one measurement object of a dimension; nothing when it
// cannot be judged (no value, or no limits to judge it by).
std::optional<Esito> esito_misura(Json const& quota, Json const& misura);

// Whether a piece of a dimension counts as measured: it has an outcome or
// its value reads as a number.
bool misurata(Json const& quota, int pezzo);

// The outcome of a dimension over pieces 1 to n_pezzi: NOK with the NOK
// pieces in increasing order, OK when every piece is OK, else nothing.
struct EsitoQuota {
    std::optional<Esito> esito;
    std::vector<int> pezzi_fuori;
};
EsitoQuota esito_complessivo(Json const& quota, int n_pezzi);

// The job's n_pezzi, 1 when absent or not a whole number.
int numero_pezzi(Json const& lavoro);

// The job summary for the archive lists: id, nome, aggiornato, creato,
// stato, concluso_il, cliente, commessa, codice, n_quote, n_pezzi, n_misure,
// n_rilevate, n_nok. The caller holds the store lock or passes a copy.
Json riepilogo_lavoro(Json const& lavoro);

// Process statistics of one dimension over its numeric values (manual
// outcomes without a number are left out): count, mean, extremes, range,
// sample standard deviation (n - 1; none below two values), and from
// MIN_PEZZI_CAPACITA values on the capability indices against the limits:
// Cp only with both limits, Cpk with one or two; none without limits or
// when every value is the same (the spread is zero).
constexpr int MIN_PEZZI_CAPACITA = 5;
struct Statistica {
    int n = 0;
    std::optional<double> media, minimo, massimo, escursione, dev_std, cp, cpk;
};
Statistica statistica(std::vector<double> const& valori, Limiti const& lim);

// The numeric values of pieces 1 to n_pezzi, in piece order, with their
// piece numbers; values that do not read as finite numbers are left out.
struct Valore {
    int pezzo;
    double valore;
    bool nok;
};
std::vector<Valore> valori_numerici(Json const& quota, int n_pezzi);

// {"quote": [...]}: for every dimension of the job in list order its qid,
// the figures of `statistica` and, for the charts, its nominal, limits and
// whether any piece is NOK; with `con_valori` also "valori", the numeric
// values per piece [{pezzo, valore, nok}]. The caller holds the store lock
// or passes a copy.
Json statistiche_lavoro(Json const& lavoro, bool con_valori = false);

// The jobs of the same drawing as `riferimento` among `lavori`: those
// loaded from the same library entry, or with the same name and the same
// drawing size (file bytes when both know it, else image size).
bool stesso_disegno(Json const& riferimento, Json const& altro);

// What the trend takes of one job: its identity and, per dimension in
// balloon order, its type, nominal, limits and numeric values.
struct QuotaLotto {
    std::string tipo;
    std::optional<double> nominale;
    Limiti limiti;
    std::vector<Valore> valori;
};
struct Lotto {
    std::string id, nome, commessa;
    double creato = 0;
    int n_pezzi = 1;
    std::vector<QuotaLotto> quote;
};
Lotto lotto_di(Json const& lavoro);

// {"lavori": [{id, nome, creato, commessa, n_pezzi}] in time order (creation
// time, then id), "caratteristiche": [{"pallone", "tipo", "nominale",
// "limite_inf", "limite_sup", "punti": {"lotto" (places in "lavori"),
// "pezzo", "valore", "nok"}: four lists, one entry per value each}]}: per
// balloon number the values of every job; the description is the latest
// job's.
Json andamento(std::vector<Lotto> lotti);

// GET /api/lavori/<lavoro_id>/statistiche[?valori=1].
http::Risposta api_statistiche(http::Richiesta const& richiesta);
// GET /api/andamento?disegno=<job id or library entry id>.
http::Risposta api_andamento(http::Richiesta const& richiesta);

// POST /api/rilevato/<lavoro_id>: saves one value and/or manual outcome.
http::Risposta api_rilevato(http::Richiesta const& richiesta);
// POST /api/lavori/<lavoro_id>/pezzi: sets the number of pieces.
http::Risposta api_pezzi(http::Richiesta const& richiesta);

} // namespace misure
