// The endpoints of the standards: the list offered to the user, the preview
// of one tolerance, and the choice of a job's standard.
#include "comune/testo.h"
#include "norme/norme.h"
#include "server/lavori/lavori.h"
#include "server/tolleranze/interno.h"
#include "server/tolleranze/tolleranze.h"

namespace tolleranze {

namespace {

// Keeps the two levels of ELENCO_NORME: an array of groups, each with its name and an array of
// code and name pairs.
Json elenco_norme()
{
    Json gruppi = Json::array();
    for (auto const& g : norme::ELENCO_NORME) {
        Json voci = Json::array();
        for (auto const& v : g.norme)
            voci.push_back({ { "codice", v.codice }, { "nome", v.nome } });
        gruppi.push_back({ { "gruppo", g.gruppo }, { "norme", std::move(voci) } });
    }
    return gruppi;
}

// Each row becomes a bare array of three values in fixed order: from, to, tolerance. The same form
// is stored in the job and sent as the example table, so changing the order affects both.
Json in_json(std::span<norme::RigaTabella const> tabella)
{
    Json righe = Json::array();
    for (auto const& r : tabella)
        righe.push_back(Json::array({ r.da_mm, r.a_mm, r.tol_mm }));
    return righe;
}

// The title-block table of the job named by `lavoro_id`; an unknown,
// missing or unreadable job has none.
norme::Tabella tabella_di(std::string const& lavoro_id)
{
    auto tabella = lavori::con_lavoro(lavoro_id, interno::tabella_del_lavoro);
    return tabella ? std::move(*tabella) : norme::Tabella {};
}

// No tolerance becomes JSON null, not an error; otherwise both deviations go out with the text
// that names their source.
Json tol(std::optional<norme::Tolleranza> t, std::string_view origine)
{
    if (!t)
        return nullptr;
    return { { "tol_inf", t->tol_inf }, { "tol_sup", t->tol_sup }, { "origine", origine } };
}

// Picks one source in order of precedence: a fit code wins over the standard, then comes the job's
// own title-block table, then the general standard. With nominale=20, accoppiamento=H7 and any
// norma, the origin is "ISO 286 H7" and norma is not looked at. A nominal that can't be read as a
// number gives null before any source is tried.
Json anteprima(http::Richiesta const& richiesta)
{
    auto const nominale = norme::numero_decimale(richiesta.query("nominale").value_or(""));
    if (!nominale)
        return nullptr;
    std::string const tipo = richiesta.query("tipo").value_or("");
    std::string const norma = richiesta.query("norma").value_or("");
    std::string const sigla(interno::senza_spazi(richiesta.query("accoppiamento").value_or("")));
    if (!sigla.empty())
        return tol(norme::tolleranza_iso286(*nominale, sigla), "ISO 286 " + sigla);
    // Only this branch needs the job, so the "lavoro" parameter is ignored for the other sources.
    if (norma == norme::CARTIGLIO) {
        auto const tabella = tabella_di(richiesta.query("lavoro").value_or(""));
        return tol(norme::tolleranza_tabella(tabella, tipo, *nominale), norme::NOME_CARTIGLIO);
    }
    return tol(norme::tolleranza_generale(norma, tipo, *nominale), norme::nome_norma(norma));
}

bool norma_valida(std::string_view norma)
{
    // Empty means no standard. The title-block code is tested on its own; other codes are known
    // when nome_norma has a name for them.
    return norma.empty() || norma == norme::CARTIGLIO || !norme::nome_norma(norma).empty();
}

// The standard a request asks for: the empty text for none, or the error.
comune::Risultato<std::string> norma_chiesta(Json const& corpo)
{
    auto const it = corpo.find("norma");
    if (it == corpo.end() || it->is_null())
        return std::string();
    // A value that is not a string is dumped only to show it in the message: 7 gives "norma
    // sconosciuta: 7". The type is tested again below, so dumped text can't pass as a code.
    std::string const norma = it->is_string() ? it->get<std::string>() : it->dump();
    if (!it->is_string() || !norma_valida(norma))
        return comune::Errore { 400, "norma sconosciuta: " + norma };
    return norma;
}

// Sets the job's standard and table as the request asks; nothing changes
// when it answers an error. Runs under the store lock.
std::optional<comune::Errore> imposta_norma(Json& lavoro, std::string const& norma, Json const& corpo)
{
    // Both error returns come before the first write to the job, which is what keeps it unchanged
    // on failure. Without a table in the request, the title-block choice needs a non-empty one
    // already stored.
    bool const con_tabella = corpo.contains("tabella");
    if (norma == norme::CARTIGLIO) {
        if (con_tabella) {
            auto const tabella = norme::pulisci_tabella(corpo["tabella"]);
            if (!tabella)
                return comune::Errore { 400, "la tabella è vuota o scritta male" };
            lavoro["tabella_generale"] = in_json(*tabella);
        } else {
            auto const it = lavoro.find("tabella_generale");
            if (it == lavoro.end() || !it->is_array() || it->empty())
                return comune::Errore { 400, "nessuna tabella del cartiglio: scrivila prima" };
        }
    }
    // Must run before norma_generale is overwritten, since it compares the old value with the new.
    // Sending the same standard again without a table leaves norma_letta as it was.
    if (norma != interno::testo_di(lavoro, "norma_generale") || con_tabella)
        lavoro["norma_letta"] = false;
    lavoro["norma_generale"] = norma;
    // Receives only the job, so the standard and the table have to be stored in it by now.
    applica_norme(lavoro);
    return std::nullopt;
}

} // namespace

http::Risposta api_norme(http::Richiesta const&)
{
    return http::json({
        { "gruppi", elenco_norme() },
        { "cartiglio", norme::CARTIGLIO },
        { "nome_cartiglio", norme::NOME_CARTIGLIO },
        { "tabella_esempio", in_json(norme::TABELLA_ESEMPIO) },
    });
}

// A request that yields no tolerance still gets an ordinary answer, with "tol" set to null.
http::Risposta api_tolleranza(http::Richiesta const& richiesta)
{
    return http::json({ { "tol", anteprima(richiesta) } });
}

http::Risposta api_norma(http::Richiesta const& richiesta)
{
    // Parsed before the job is opened, but its error is returned from inside the callback, ahead
    // of any change to the job.
    auto const norma = norma_chiesta(richiesta.corpo());
    auto risposta
        = lavori::modifica_lavoro(richiesta.parametro("lavoro_id"), [&](Json& lavoro) -> comune::Risultato<Json> {
              if (!norma)
                  return norma.errore();
              if (auto errore = imposta_norma(lavoro, *norma, richiesta.corpo()))
                  return *errore;
              // The reply is built inside the callback, after the standard is applied, so it
              // describes the job just changed. A job without "quote" answers an empty array, one
              // without "aggiornato" answers null.
              Json r = { { "ok", true } };
              dati_norma(lavoro, r);
              r["quote"] = lavoro.value("quote", Json::array());
              r["aggiornato"] = lavoro.value("aggiornato", Json());
              return r;
          });
    return risposta ? http::json(*risposta) : http::errore(risposta.errore());
}

} // namespace tolleranze
