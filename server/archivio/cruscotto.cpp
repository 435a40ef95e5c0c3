// The start screen's figures and its rows per customer.
#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "piattaforma/piattaforma.h"
#include "server/archivio/archivio.h"
#include "server/archivio/interno.h"
#include "server/clienti/clienti.h"
#include "server/lavori/lavori.h"

namespace archivio {

namespace {

// Local midnight of the first day of the current month.
double inizio_del_mese()
{
    std::tm tm = piattaforma::tempo_locale(std::time(nullptr));
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // Lets mktime work out daylight saving for the 1st itself: on 30 April the flag may differ
    // from that of 1 April, and keeping today's would shift midnight by an hour.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

struct RigaCliente {
    std::string nome, chiave;
    int lavori = 0, in_corso = 0;
    long long nok = 0;
};

using Voci = std::vector<std::shared_ptr<interno::Voce const>>;

// Groups the entries by customer key in one pass, with indice mapping each key to its row's
// position in righe. A row keeps the spelling of the first entry met, so the caller's order
// decides it.
std::vector<RigaCliente> righe_clienti(Voci const& voci)
{
    std::vector<RigaCliente> righe;
    std::map<std::string, std::size_t, std::less<>> indice;
    for (auto const& v : voci) {
        // A job without a customer gets no row, though api_dashboard still counts it in the
        // totals.
        if (v->chiave_cliente.empty())
            continue;
        // righe.size() is the position the new row is about to take, so this comes before the
        // push_back.
        auto [it, nuovo] = indice.try_emplace(v->chiave_cliente, righe.size());
        if (nuovo)
            righe.push_back({ clienti::nome_pulito(v->cliente), v->chiave_cliente });
        // Looked up only now, because push_back may move the rows in memory.
        auto& riga = righe[it->second];
        ++riga.lavori;
        if (!v->concluso()) {
            ++riga.in_corso;
            riga.nok += v->n_nok;
        }
    }
    // Most open jobs first, then most jobs, then key: 2 open of 3 comes before 1 open of 9.
    std::stable_sort(righe.begin(), righe.end(), [](RigaCliente const& a, RigaCliente const& b) {
        if (a.in_corso != b.in_corso)
            return a.in_corso > b.in_corso;
        if (a.lavori != b.lavori)
            return a.lavori > b.lavori;
        return a.chiave < b.chiave;
    });
    return righe;
}

} // namespace

http::Risposta api_dashboard(http::Richiesta const&)
{
    auto tutti = interno::voci();
    // The customer rows take the spelling of the oldest job.
    std::stable_sort(tutti.begin(), tutti.end(), [](auto const& a, auto const& b) { return a->creato < b->creato; });
    double const mese = inizio_del_mese();
    long long in_corso = 0, da_fare = 0, nok = 0, conclusi_mese = 0;
    for (auto const& v : tutti) {
        if (v->concluso()) {
            conclusi_mese += v->tempo() >= mese ? 1 : 0;
            continue;
        }
        ++in_corso;
        // With 10 measurements of which 7 are taken, the job adds 3.
        da_fare += v->n_misure - v->n_rilevate;
        nok += v->n_nok;
    }
    auto const registrati = clienti::carica_clienti();
    if (!registrati)
        return http::errore(registrati.errore());
    // These rows come from the jobs, while n_clienti counts the customer register, so the two can
    // differ.
    Json clienti = Json::array();
    for (auto const& riga : righe_clienti(tutti))
        clienti.push_back(
            { { "nome", riga.nome }, { "lavori", riga.lavori }, { "in_corso", riga.in_corso }, { "nok", riga.nok } });
    return http::json({
        { "n_in_corso", in_corso },
        { "misure_da_fare", da_fare },
        { "nc_aperte", nok },
        { "conclusi_mese", conclusi_mese },
        { "n_clienti", registrati->size() },
        { "clienti", clienti },
    });
}

http::Risposta api_cambio_archivio(http::Richiesta const& richiesta)
{
    auto const versione = interno::versione_archivio();
    // The mark is compared as plain text for equality, not order. Without "dopo" the empty text
    // never matches, since a mark contains dots, and the caller receives the current one.
    if (richiesta.query("dopo").value_or("") == versione)
        return http::json({ { "cambiato", false } });
    return http::json({ { "cambiato", true }, { "versione", versione } });
}

} // namespace archivio
