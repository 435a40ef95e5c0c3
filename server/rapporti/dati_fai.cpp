// The details of a job that the first-article forms and the reports need
// beyond the four report details: identity of the drawing (from the title
// block or typed), the fields of forms 1 and 2, and the report options. They
// live in the job's `meta` under keys of their own, which the report
// details leave alone.

#include "piattaforma/piattaforma.h"
#include "server/lavori/lavori.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/rapporti.h"

namespace rapporti {

namespace {

using interno::testo_di;

// The free-text keys, each stored as text.
constexpr char const* CHIAVI_TESTO[] = {
    "numero_disegno",
    "revisione",
    "nome_parte",
    "materiale",
    "numero_parte",
    "numero_serie",
    "modifiche",
    "processo",
    "codice_fornitore",
    "ordine",
    "fai_assieme",
    "fai_tipo",
    "fai_base",
    "fai_motivo",
    "firma",
    "data_firma",
    "verificato",
    "data_verifica",
    "approvazione_cliente",
    "data_approvazione",
    "note_prodotto",
};
// The options, each stored as true or false.
constexpr char const* CHIAVI_SI_NO[] = { "tolleranza_libere" };
// The columns of a form 2 row.
constexpr char const* CHIAVI_PRODOTTO[]
    = { "categoria", "nome", "norma_tecnica", "codice", "fornitore", "approvazione", "certificato" };
// Rows past this count are dropped without an error: of 250 rows sent, the first 200 are stored.
constexpr std::size_t MAX_RIGHE_PRODOTTO = 200;
// Longer text is cut to this length, not refused.
constexpr std::size_t MAX_TESTO = 2000;

std::string testo_corto(Json const& o, char const* chiave)
{
    std::string t = testo_di(o, chiave);
    if (t.size() > MAX_TESTO)
        t.resize(MAX_TESTO);
    return t;
}

// Rebuilds each row from CHIAVI_PRODOTTO, so keys outside that table are not stored. Input that is
// not an array gives an empty array, which salva_dati_fai then stores over the previous rows.
Json righe_prodotto(Json const& righe)
{
    Json out = Json::array();
    if (!righe.is_array())
        return out;
    for (auto const& r : righe) {
        if (out.size() >= MAX_RIGHE_PRODOTTO)
            break;
        Json riga = Json::object();
        for (auto const* k : CHIAVI_PRODOTTO)
            riga[k] = testo_corto(r, k);
        out.push_back(std::move(riga));
    }
    return out;
}

} // namespace

// fai_prodotto and numero_rapporto are added by hand: the first holds rows, not a text, and the
// second is in neither table, so salva_dati_fai ignores it when a body sends it.
std::vector<std::string> chiavi_meta()
{
    std::vector<std::string> out(std::begin(CHIAVI_TESTO), std::end(CHIAVI_TESTO));
    out.insert(out.end(), std::begin(CHIAVI_SI_NO), std::end(CHIAVI_SI_NO));
    out.push_back("fai_prodotto");
    out.push_back("numero_rapporto");
    return out;
}

// Updates the keys present in the body and leaves the others as stored, so a caller can send just
// the fields it changes. A body that is not an object counts as an empty one.
comune::Risultato<Json> salva_dati_fai(std::string_view lavoro_id, Json const& corpo)
{
    Json const c = corpo.is_object() ? corpo : Json::object();
    return lavori::modifica_lavoro(lavoro_id, [&](Json& l) {
        Json& meta = l["meta"];
        // A missing or malformed meta becomes an empty object, because the writes by key below
        // would throw on a text or an array.
        if (!meta.is_object())
            meta = Json::object();
        for (auto const* k : CHIAVI_TESTO)
            if (c.contains(k))
                meta[k] = testo_corto(c, k);
        // Just the JSON value true counts as yes: the text "true" or the number 1 is stored as
        // false.
        for (auto const* k : CHIAVI_SI_NO)
            if (c.contains(k))
                meta[k] = c[k] == true;
        // The rows are replaced as a block, not merged with the stored ones.
        if (c.contains("fai_prodotto"))
            meta["fai_prodotto"] = righe_prodotto(c["fai_prodotto"]);
        return Json { { "ok", true }, { "meta", meta }, { "aggiornato", l["aggiornato"] } };
    });
}

// Changes up to three fields of one dimension, found by its qid; fields that are not sent keep
// their value.
http::Risposta api_caratteristica(http::Richiesta const& richiesta)
{
    Json const c = richiesta.corpo().is_object() ? richiesta.corpo() : Json::object();
    Json const qid = c.contains("qid") ? c["qid"] : Json(nullptr);
    // The class is checked before the record is opened, so a refused one leaves the other fields
    // sent with it unsaved too.
    if (c.contains("designatore")) {
        Json const d = c["designatore"];
        if (!(d.is_null() || d == "" || d == "chiave" || d == "critica"))
            return http::errore(400, "classe non valida: chiave, critica o nessuna");
    }
    auto r = lavori::modifica_lavoro(richiesta.parametro("lavoro_id"), [&](Json& l) -> comune::Risultato<Json> {
        auto quota = lavori::quota_per_id(l, qid);
        if (!quota)
            return quota.errore();
        Json& q = **quota;
        // null and "" both mean no class and are stored as "", so readers meet a single form.
        if (c.contains("designatore"))
            q["designatore"] = c["designatore"].is_string() ? c["designatore"] : Json("");
        for (auto const* k : { "attrezzatura", "numero_nc" })
            if (c.contains(k))
                q[k] = testo_corto(c, k);
        return Json { { "ok", true }, { "quota", q }, { "aggiornato", l["aggiornato"] } };
    });
    return r ? http::json(*r) : http::errore(r.errore());
}

// Formats the time that ultima_misura finds; without one the result is an empty text.
std::string data_ispezione(Json const& lavoro)
{
    auto const t = interno::ultima_misura(lavoro);
    return t ? piattaforma::data_locale(*t, "%d/%m/%Y") : std::string();
}

http::Risposta api_dati_fai(http::Richiesta const& richiesta)
{
    auto r = salva_dati_fai(richiesta.parametro("lavoro_id"), richiesta.corpo());
    return r ? http::json(*r) : http::errore(r.errore());
}

} // namespace rapporti
