// The start screen's figures and its rows per customer.
#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "piattaforma/piattaforma.h"
#include "server/archivio/archivio.h"
#include "server/archivio/interno.h"
#include "server/lavori/lavori.h"

namespace archivio {

namespace {

using interno::campo;
using interno::concluso;
using interno::numero_di;

// Local midnight of the first day of the current month.
double inizio_del_mese()
{
    std::tm tm = piattaforma::tempo_locale(std::time(nullptr));
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// Customer records of the register; 0 when there is none (or it is unreadable).
int numero_clienti()
{
    auto testo = comune::leggi_file(lavori::cartella_instance() / "clienti.json");
    if (!testo)
        return 0;
    auto const registro = Json::parse(*testo, nullptr, false);
    if (!registro.is_object() || !registro.contains("clienti") || !registro["clienti"].is_array())
        return 0;
    return static_cast<int>(registro["clienti"].size());
}

struct RigaCliente {
    std::string nome, chiave;
    int lavori = 0, in_corso = 0;
    long long nok = 0;
};

std::vector<RigaCliente> righe_clienti(std::vector<Json> const& riepiloghi)
{
    std::vector<RigaCliente> righe;
    std::map<std::string, std::size_t> indice;
    for (auto const& s : riepiloghi) {
        auto const nome = interno::spazi_singoli(campo(s, "cliente"));
        if (nome.empty())
            continue;
        auto const chiave = interno::minuscole(nome);
        auto [it, nuovo] = indice.try_emplace(chiave, righe.size());
        if (nuovo)
            righe.push_back({ nome, chiave });
        auto& riga = righe[it->second];
        ++riga.lavori;
        if (!concluso(s)) {
            ++riga.in_corso;
            riga.nok += static_cast<long long>(numero_di(s, "n_nok"));
        }
    }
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
    auto tutti = interno::riepiloghi();
    // The customer rows take the spelling of the oldest job.
    std::stable_sort(tutti.begin(), tutti.end(),
        [](Json const& a, Json const& b) { return numero_di(a, "creato") < numero_di(b, "creato"); });
    double const mese = inizio_del_mese();
    long long in_corso = 0, da_fare = 0, nok = 0, conclusi_mese = 0;
    for (auto const& s : tutti) {
        if (concluso(s)) {
            conclusi_mese += interno::tempo_del_lavoro(s) >= mese ? 1 : 0;
            continue;
        }
        ++in_corso;
        da_fare += static_cast<long long>(numero_di(s, "n_misure") - numero_di(s, "n_rilevate"));
        nok += static_cast<long long>(numero_di(s, "n_nok"));
    }
    Json clienti = Json::array();
    for (auto const& riga : righe_clienti(tutti))
        clienti.push_back(
            { { "nome", riga.nome }, { "lavori", riga.lavori }, { "in_corso", riga.in_corso }, { "nok", riga.nok } });
    return http::json({
        { "n_in_corso", in_corso },
        { "misure_da_fare", da_fare },
        { "nc_aperte", nok },
        { "conclusi_mese", conclusi_mese },
        { "n_clienti", numero_clienti() },
        { "clienti", clienti },
    });
}

} // namespace archivio
