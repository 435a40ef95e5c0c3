// The printable report: the variables of templates/stampa.html built from a
// copy of the job, the ballooned sheets embedded as Base64, and the page
// rendered with every text escaped.

#include <algorithm>

#include <kainjow/mustache.hpp>

#include "norme/norme.h"
#include "piattaforma/piattaforma.h"
#include "server/avvio/avvio.h"
#include "server/avvio/pagine.h"
#include "server/clienti/clienti.h"
#include "server/lavori/lavori.h"
#include "server/misure/misure.h"
#include "server/palloni/palloni.h"
#include "server/rapporti/formato.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/rapporti.h"
#include "server/tolleranze/tolleranze.h"

namespace rapporti {

namespace {

using interno::testo_di;
using kainjow::mustache::data;

// Works on its own copy, so the caller's text keeps its points: "10.5" comes back as "10,5".
std::string con_virgole(std::string testo)
{
    std::replace(testo.begin(), testo.end(), '.', ',');
    return testo;
}

// One cell of the table: the text to print and whether the piece is out of tolerance. A blank form
// returns before the measurement is read, so recorded values cannot reach it.
Json valore_pezzo(Json const& q, int pezzo, bool in_bianco)
{
    if (in_bianco)
        return Json { { "testo", "" }, { "nok", false } };
    Json const m = misure::misura(q, pezzo);
    std::string testo = con_virgole(std::string(comune::senza_spazi(testo_di(m, "rilevato"))));
    Json const manuale = m.value("esito_manuale", Json());
    // A manual verdict is printed only where no value was entered; a value, even together with a
    // verdict, is shown as the value. NOK is printed as "NO".
    if (testo.empty() && manuale == "OK")
        testo = "OK";
    else if (testo.empty() && manuale == "NOK")
        testo = "NO";
    // Judged from the stored measurement, not from the printed text, so the decimal comma put in
    // above has no influence on it.
    return Json { { "testo", testo }, { "nok", misure::esito_misura(q, m) == misure::Esito::nok } };
}

// Pieces 3 and 7 give "Pz 3, 7"; the prefix is written once, and an empty list gives an empty
// text.
std::string pezzi_fuori(std::vector<int> const& pezzi)
{
    std::string out;
    for (int p : pezzi)
        out += (out.empty() ? "Pz " : ", ") + std::to_string(p);
    return out;
}

// The part of a row that is the same in every table: the dimension and its
// outcome over all pieces.
Json riga_base(Json const& lavoro, Json const& q, int numero, int n_pezzi, bool in_bianco)
{
    bool const libera = tolleranze::quota_libera(q);
    auto const e = misure::esito_complessivo(q, n_pezzi);
    // Also guards the `*e.esito` below: a dimension without an outcome yet has nothing to
    // dereference and gets empty texts.
    bool const con_esito = !in_bianco && e.esito;
    auto const foglio = lavori::numero_foglio(lavoro, q);
    // A free dimension leaves tolerance, interval and origin empty. The list of pieces out is
    // written only for jobs of several pieces, and the sheet is null when the dimension has no
    // sheet number.
    return Json {
        { "n", numero },
        { "nominale", con_virgole(formatta_nominale(q)) },
        { "tolleranza", libera ? "" : tolleranza_report(q) },
        { "intervallo", libera ? "" : intervallo_report(q) },
        { "tipo", interno::minuscolo(testo_di(q, "tipo")) },
        { "origine", libera ? "" : testo_di(q, "tol_origine") },
        { "esito", con_esito ? testo_esito(e.esito, {}, 1) : "" },
        { "pezzi_fuori", con_esito && n_pezzi > 1 ? pezzi_fuori(e.pezzi_fuori) : "" },
        { "esito_codice", con_esito ? interno::minuscolo(std::string(misure::testo(*e.esito))) : "" },
        { "foglio", foglio ? Json(*foglio) : Json() },
    };
}

// Splits the pieces into tables of at most PEZZI_PER_TABELLA columns, each repeating all
// dimensions. The shared part of a row is worked out once, because its outcome covers all pieces
// and must read the same in every table.
Json blocchi(Json const& lavoro, Json const& quote, int n_pezzi, bool in_bianco)
{
    // Runs parallel to `quote`: entry i belongs to dimension i, and its printed number is i + 1.
    std::vector<Json> basi;
    int numero = 0;
    for (auto const& q : quote)
        basi.push_back(riga_base(lavoro, q, ++numero, n_pezzi, in_bianco));
    Json out = Json::array();
    // With 14 pieces the tables cover 1 to 6, 7 to 12 and 13 to 14; the minimum shortens the last
    // one.
    for (int primo = 1; primo <= n_pezzi; primo += PEZZI_PER_TABELLA) {
        int const ultimo = std::min(n_pezzi, primo + PEZZI_PER_TABELLA - 1);
        Json pezzi = Json::array();
        for (int p = primo; p <= ultimo; ++p)
            pezzi.push_back(p);
        Json righe = Json::array();
        for (std::size_t i = 0; i < basi.size(); ++i) {
            // A copy, since the following tables need the same base row without these values.
            Json riga = basi[i];
            riga["valori"] = Json::array();
            for (int p = primo; p <= ultimo; ++p)
                riga["valori"].push_back(valore_pezzo(quote[i], p, in_bianco));
            righe.push_back(std::move(riga));
        }
        out.push_back(Json { { "pezzi", std::move(pezzi) }, { "righe", std::move(righe) } });
    }
    return out;
}

// Who entered measurements, by decreasing count; ties in the order first met.
std::string controllato(Json const& quote)
{
    // A list rather than a map, to keep the order in which names are first met; the stable sort
    // below relies on it for ties.
    std::vector<std::pair<std::string, int>> conteggi;
    for (auto const& q : quote) {
        if (!q.contains("misure") || !q["misure"].is_object())
            continue;
        for (auto const& [pezzo, m] : q["misure"].items()) {
            std::string const da = testo_di(m, "da");
            Json const manuale = m.is_object() ? m.value("esito_manuale", Json()) : Json();
            // An entry counts when it holds a value or a manual OK or NOK. One whose value has
            // been emptied keeps its author but no longer counts for them.
            bool const con_dato
                = !comune::senza_spazi(testo_di(m, "rilevato")).empty() || manuale == "OK" || manuale == "NOK";
            if (da.empty() || !con_dato)
                continue;
            auto it = std::find_if(conteggi.begin(), conteggi.end(), [&](auto const& c) { return c.first == da; });
            if (it == conteggi.end())
                conteggi.emplace_back(da, 1);
            else
                ++it->second;
        }
    }
    // Counts of 2, 5 and 2 put the second name first and leave the first ahead of the third.
    std::stable_sort(
        conteggi.begin(), conteggi.end(), [](auto const& a, auto const& b) { return a.second > b.second; });
    std::string out;
    for (auto const& [nome, n] : conteggi)
        out += (out.empty() ? "" : ", ") + nome;
    return out;
}

// The verdict of the whole report: NON CONFORME when any dimension is, OK
// when every dimension is, else empty (measuring not finished).
Json riepilogo_esiti(Json const& quote, int n_pezzi)
{
    // A dimension still without outcome equals neither ok nor nok, so it raises no counter and
    // ends up in `n_da_misurare`.
    int ok = 0, nok = 0;
    for (auto const& q : quote) {
        auto const e = misure::esito_complessivo(q, n_pezzi).esito;
        ok += e == misure::Esito::ok;
        nok += e == misure::Esito::nok;
    }
    std::string esito;
    // One dimension out decides at once, even while others are unmeasured. The test for an empty
    // list matters because 0 good out of 0 would otherwise print CONFORME.
    if (nok > 0)
        esito = "NON CONFORME";
    else if (!quote.empty() && ok == int(quote.size()))
        esito = "CONFORME";
    // Five dimensions with three good and one out give NON CONFORME and one left to measure; three
    // good and none out give an empty verdict and two left.
    return Json { { "esito_generale", esito },
        { "esito_generale_codice",
            nok > 0             ? "nok"
                : esito.empty() ? ""
                                : "ok" },
        { "n_ok", ok }, { "n_nok", nok }, { "n_da_misurare", int(quote.size()) - ok - nok } };
}

// Passes on just these four details, so other keys of the request do not reach the page through
// `meta`. An empty version prints as "v1.0".
Json meta_stampa(Json const& meta)
{
    std::string versione = testo_di(meta, "versione");
    return Json {
        { "cliente", testo_di(meta, "cliente") },
        { "commessa", testo_di(meta, "commessa") },
        { "codice", testo_di(meta, "codice") },
        { "versione", versione.empty() ? "v1.0" : versione },
    };
}

// Fills the template in memory and answers the whole page or a 500. The template is read anew at
// each call, so an edited one takes effect at the next print.
comune::Risultato<std::string> rendi(Json const& variabili, std::vector<std::shared_ptr<std::string const>> immagini)
{
    auto modello_testo = comune::leggi_file(avvio::cartella_risorse() / "templates" / "stampa.html");
    if (!modello_testo)
        return comune::Errore { 500, "modello di stampa non trovato" };
    kainjow::mustache::mustache modello(*modello_testo);
    if (!modello.is_valid())
        return comune::Errore { 500, "modello di stampa non valido: " + modello.error_message() };
    // An empty text is false in sections, as in the browser's templates.
    data d = avvio::in_dati(variabili, avvio::TestoVuoto::falso);
    data lista = data::type::list;
    // Sheets are numbered from 1 in the order of the images.
    int foglio = 0;
    for (auto const& png : immagini) {
        data voce;
        voce.set("foglio", std::to_string(++foglio));
        // Copies the Base64 text into the template data; the shared string itself stays unchanged
        // for its other holders.
        voce.set("png", data(*png));
        lista.push_back(std::move(voce));
    }
    d.set("immagini", std::move(lista));
    std::string out = modello.render(d);
    // Rendering can set the template's error as well, so validity is checked again before the page
    // is handed out.
    if (!modello.is_valid())
        return comune::Errore { 500, "modello di stampa non valido: " + modello.error_message() };
    return out;
}

// The ballooned sheets of the copy, in Base64, kept warm beside the job's image.
comune::Risultato<std::vector<std::shared_ptr<std::string const>>> immagini_pallinate(
    std::string_view lavoro_id, Json const& copia, bool in_bianco)
{
    // Needs the key "quote" to exist, as reading a missing key of a constant object is undefined;
    // `pagina_report` makes sure of it.
    Json const& quote = copia["quote"];
    int const n_pezzi = misure::numero_pezzi(copia);
    // Stays null for a blank form, whose balloons carry no outcome; otherwise it has one entry per
    // dimension in list order.
    Json esiti = nullptr;
    if (!in_bianco) {
        esiti = Json::array();
        for (auto const& q : quote)
            esiti.push_back(misure::in_json(misure::esito_complessivo(q, n_pezzi).esito));
    }
    // A missing, malformed or empty sheet list becomes null, the form used for a job of one sheet.
    Json const fogli
        = copia.contains("fogli") && copia["fogli"].is_array() && !copia["fogli"].empty() ? copia["fogli"] : Json();
    return palloni::fogli_pallinati(lavoro_id, quote, palloni::SCALA_PALLONI_STAMPA, fogli, esiti);
}

// Truth as JavaScript has it: 0, the empty text and null are false, while any other text, "0"
// included, and even an empty list or object are true.
bool vero(Json const& v)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    if (v.is_string())
        return !v.get_ref<std::string const&>().empty();
    return v.is_object() || v.is_array();
}

} // namespace

namespace interno {

// Builds everything the template reads except the sheet images, which `rendi` adds. The printed
// details come from `meta`, not from the job's stored ones, and `lavoro` must contain "quote".
Json variabili_pagina(Json const& lavoro, Json const& meta, bool in_bianco)
{
    Json const& quote = lavoro["quote"];
    int const n_pezzi = misure::numero_pezzi(lavoro);
    Json v = {
        { "nome", senza_estensione(testo_di(lavoro, "nome")) },
        { "meta", meta_stampa(meta) },
        { "data", piattaforma::data_ora_locale() },
        { "blocchi", blocchi(lavoro, quote, n_pezzi, in_bianco) },
        { "n_pezzi", n_pezzi },
        { "n_quote", quote.size() },
        { "un_pezzo", n_pezzi == 1 },
        { "norma", std::string(norme::nome_norma(testo_di(lavoro, "norma_generale"))) },
        { "azienda", avvio::dati_azienda() },
        { "logo", avvio::logo_base64() },
        { "controllato", in_bianco ? "" : controllato(quote) },
        { "in_bianco", in_bianco },
        { "piu_fogli", lavoro.contains("fogli") && lavoro["fogli"].is_array() && lavoro["fogli"].size() > 1 },
    };
    // A blank form gets none of the summary keys, so the page has no verdict or counts to show.
    if (!in_bianco)
        v.update(riepilogo_esiti(quote, n_pezzi));
    // Comes last and so receives `v` with the keys above already set.
    aggiunte_pagina(v, lavoro, meta, in_bianco);
    return v;
}

} // namespace interno

comune::Risultato<std::string> pagina_report(std::string_view sess, Json const& meta, bool in_bianco)
{
    // Balloons that need it are placed and saved first; the page is built
    // from the copy of the record that answers, outside the store lock.
    auto lavoro = palloni::aggiorna_palloni(sess);
    if (!lavoro)
        return lavoro.errore();
    Json copia = std::move(*lavoro);
    // The functions below read "quote" without checking it. With an empty list the page still
    // comes out, with tables without rows and no verdict.
    if (!copia.contains("quote") || !copia["quote"].is_array())
        copia["quote"] = Json::array();
    // Drawn from the same copy as the tables, so balloons, colours and rows describe one state of
    // the job even if it is changed meanwhile.
    auto immagini = immagini_pallinate(sess, copia, in_bianco);
    if (!immagini)
        return immagini.errore();
    return rendi(interno::variabili_pagina(copia, meta, in_bianco), std::move(*immagini));
}

// Stores the details, then the number, then builds the page; the first failure ends the request
// with its error. A number already given stays with the job when the page fails, and the next
// print uses it again.
http::Risposta api_stampa(http::Richiesta const& richiesta)
{
    std::string const id = richiesta.parametro("session_id");
    Json const& corpo = richiesta.corpo();
    if (auto salvato = clienti::aggiorna_meta(id, corpo); !salvato)
        return http::errore(salvato.errore());
    // An absent key reads as null and therefore as a normal, filled-in report.
    bool const in_bianco = vero(corpo.value("in_bianco", Json()));
    // A report gets its number at its first print; a blank form has none.
    if (auto n = in_bianco ? comune::Risultato<std::string>(std::string()) : numero_rapporto(id); !n)
        return http::errore(n.errore());
    // Must follow the numbering, since the job is read again here and its copy then already holds
    // the number. The request body serves as the details to print.
    auto pagina = pagina_report(id, corpo, in_bianco);
    if (!pagina)
        return http::errore(pagina.errore());
    return interno::pagina_da_stampare(std::move(*pagina));
}

namespace interno {

http::Risposta pagina_da_stampare(std::string html)
{
    http::Risposta r;
    r.corpo = std::move(html);
    r.tipo = "text/html; charset=utf-8";
    // Keeps the browser from storing the page, so reopening it does not show old measurements from
    // the cache.
    r.intestazioni.emplace_back("Cache-Control", "no-store");
    return r;
}

} // namespace interno

} // namespace rapporti
