// The non-conformities: every NOK measurement of the open jobs.
#include <algorithm>
#include <memory>
#include <string>

#include "server/archivio/archivio.h"
#include "server/archivio/interno.h"
#include "server/lavori/lavori.h"
#include "server/misure/misure.h"
#include "server/rapporti/formato.h"
#include "server/tolleranze/tolleranze.h"

namespace archivio {

namespace {

using interno::campo;
using interno::concluso;
using interno::numero_di;

std::string tolleranza_nc(Json const& q)
{
    if (tolleranze::quota_libera(q))
        return "quota libera";
    std::string out;
    for (auto const* chiave : { "tol_sup", "tol_inf" }) {
        auto const testo = rapporti::formatta_tolleranza(q.value(chiave, Json()));
        if (testo.empty())
            continue;
        if (!out.empty())
            out += " / ";
        out += testo;
    }
    return out;
}

Json riga_nc(Json const& lavoro, Json const& q, int i, int pezzo, Json const& m)
{
    auto rilevato = campo(m, "rilevato");
    std::replace(rilevato.begin(), rilevato.end(), '.', ',');
    auto const meta = lavoro.value("meta", Json::object());
    auto da_meta = [&](char const* k) { return meta.is_object() ? campo(meta, k) : std::string(); };
    return Json {
        { "lavoro_id", lavoro.value("id", Json()) },
        { "lavoro", lavoro.value("nome", Json()) },
        { "aggiornato", lavoro.value("aggiornato", Json()) },
        { "cliente", da_meta("cliente") },
        { "commessa", da_meta("commessa") },
        { "n", i },
        { "idx", i - 1 },
        { "pezzo", pezzo },
        { "n_pezzi", misure::numero_pezzi(lavoro) },
        { "descrizione", campo(q, "descrizione") },
        { "tipo", campo(q, "tipo") },
        { "nominale", rapporti::formatta_nominale(q) },
        { "tolleranza", tolleranza_nc(q) },
        { "rilevato", rilevato },
        { "manuale", m.value("esito_manuale", Json()) == "NOK" },
    };
}

} // namespace

namespace interno {

Json righe_nc(Json const& lavoro)
{
    Json righe = Json::array();
    auto const it = lavoro.find("quote");
    if (it == lavoro.end() || !it->is_array())
        return righe;
    int const n_pezzi = misure::numero_pezzi(lavoro);
    int i = 0;
    for (auto const& q : *it) {
        ++i;
        if (!q.is_object())
            continue;
        for (int p = 1; p <= n_pezzi; ++p) {
            auto const m = misure::misura(q, p);
            if (misure::esito_misura(q, m) == misure::Esito::nok)
                righe.push_back(riga_nc(lavoro, q, i, p, m));
        }
    }
    return righe;
}

} // namespace interno

http::Risposta api_nc(http::Richiesta const&)
{
    // Newest change first; equal times keep the order of the job ids.
    auto voci = interno::voci();
    std::stable_sort(
        voci.begin(), voci.end(), [](auto const& a, auto const& b) { return a->aggiornato > b->aggiornato; });
    std::string testo = "{\"nc\":[";
    bool primo = true;
    for (auto const& v : voci) {
        if (v->nc_testo.empty())
            continue;
        if (!primo)
            testo += ',';
        testo += v->nc_testo;
        primo = false;
    }
    testo += "]}";
    return http::json_testo(std::move(testo));
}

} // namespace archivio
