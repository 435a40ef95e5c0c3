// What the report page and the report workbook carry beyond their fixed
// contents, so that a customer can read them as a document: the report
// number and revision, a heading on every printed page, the drawing's
// identity beside its file name, the date of the last measurement as the
// inspection date, on request the general tolerance and limits of free
// dimensions, and the charts of dimensions with a NOK or a low Cpk.

#include "norme/norme.h"
#include "server/rapporti/formato.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/rapporti.h"
#include "server/tolleranze/tolleranze.h"

namespace rapporti::interno {

namespace {

Json meta_di(Json const& lavoro)
{
    auto const it = lavoro.find("meta");
    return it != lavoro.end() && it->is_object() ? *it : Json::object();
}

std::string unisci(std::vector<std::string> const& parti, std::string const& tra)
{
    std::string out;
    for (auto const& p : parti)
        if (!p.empty())
            out += (out.empty() ? "" : tra) + p;
    return out;
}

// The free dimensions' rows with the general tolerance and the limits they
// were judged against ("ISO 2768-m ±0,2").
void tolleranze_libere(Json& variabili, Json const& lavoro)
{
    std::string const norma(norme::nome_norma(testo_di(lavoro, "norma_generale")));
    Json const& quote = lavoro["quote"];
    for (auto& b : variabili["blocchi"]) {
        for (auto& riga : b["righe"]) {
            std::size_t const i = riga.value("n", 0) - 1;
            if (i >= quote.size() || !tolleranze::quota_libera(quote[i]))
                continue;
            std::string const tol = tolleranza_report(quote[i]);
            riga["tolleranza"] = unisci({ norma, tol }, " ");
            riga["intervallo"] = intervallo_report(quote[i]);
        }
    }
}

} // namespace

std::string testo_revisione(Json const& revisione)
{
    return revisione.is_number_integer() && revisione.get<long long>() > 0
        ? "Rev. " + std::to_string(revisione.get<long long>())
        : "";
}

void aggiunte_pagina(Json& v, Json const& lavoro, Json const& meta, bool in_bianco)
{
    Json const salvati = meta_di(lavoro);
    std::string const numero = in_bianco ? "" : testo_di(salvati, "numero_rapporto");
    // The certificate being issued passes its revision; a print shows the
    // last one issued.
    Json revisione = meta.is_object() && meta.contains("revisione_rapporto") ? meta["revisione_rapporto"] : Json();
    if (revisione.is_null()) {
        Json const emessi = lavoro.value("emissioni_certificato", Json(0));
        revisione
            = emessi.is_number_integer() && emessi.get<long long>() > 1 ? Json(emessi.get<long long>() - 1) : Json(0);
    }
    std::string const rev = in_bianco ? "" : testo_revisione(revisione);
    std::string const disegno
        = unisci({ testo_di(salvati, "numero_disegno"),
                     testo_di(salvati, "revisione").empty() ? "" : "rev. " + testo_di(salvati, "revisione") },
            " ");
    v["numero_rapporto"] = numero;
    v["revisione_rapporto"] = rev;
    v["identita"]
        = { { "numero_disegno", testo_di(salvati, "numero_disegno") }, { "revisione", testo_di(salvati, "revisione") },
              { "nome_parte", testo_di(salvati, "nome_parte") }, { "materiale", testo_di(salvati, "materiale") } };
    v["con_identita"] = !unisci({ testo_di(salvati, "numero_disegno"), testo_di(salvati, "nome_parte"),
                                    testo_di(salvati, "materiale"), testo_di(salvati, "revisione") },
        "")
                             .empty();
    std::string const cliente = testo_di(meta_di(Json { { "meta", meta } }), "cliente");
    v["testata_css"] = stringa_css(unisci({ "Disegno " + v.value("nome", std::string()), disegno, cliente,
                                              numero.empty() ? "" : "Rapporto " + unisci({ numero, rev }, " ") },
        " · "));
    v["data_ispezione"] = in_bianco ? "" : data_ispezione(lavoro);
    if (salvati.value("tolleranza_libere", false) == true)
        tolleranze_libere(v, lavoro);
    Json const grafici = in_bianco ? Json::array() : grafici_da_stampare(lavoro);
    v["grafici"] = grafici;
    v["con_grafici"] = !grafici.empty();
}

} // namespace rapporti::interno
