// The customer endpoints.
#include <string>
#include <vector>

#include "server/clienti/clienti.h"
#include "server/clienti/interno.h"
#include "server/lavori/lavori.h"

namespace clienti {

namespace {

using interno::testo_di;

std::string messaggio_doppione(Json const& esistente)
{
    return "esiste già un cliente \"" + testo_di(esistente.value("nome", Json())) + "\"";
}

// Sets the customer of every job whose report details name `vecchio` (by
// the register's rule) to `nuovo`; answers how many jobs changed. Runs
// outside the register's lock: the jobs are found first, then changed one
// at a time.
int rinomina_nei_lavori(std::string const& vecchio, std::string const& nuovo)
{
    std::string const chiave = chiave_nome(vecchio);
    std::vector<std::string> ids;
    lavori::per_ogni_lavoro([&](Json const& l) {
        auto const meta = l.find("meta");
        if (meta != l.end() && meta->is_object() && chiave_nome(testo_di(meta->value("cliente", Json()))) == chiave)
            ids.push_back(testo_di(l.value("id", Json())));
    });
    int cambiati = 0;
    for (auto const& id : ids) {
        auto fatto = lavori::modifica_lavoro(id, [&](Json& l) -> Json {
            l["meta"]["cliente"] = nuovo;
            return true;
        });
        if (fatto)
            ++cambiati;
    }
    return cambiati;
}

} // namespace

http::Risposta api_clienti(http::Richiesta const&)
{
    auto elenco = carica_clienti();
    if (!elenco)
        return http::errore(elenco.errore());
    return http::json({ { "clienti", std::move(*elenco) } });
}

http::Risposta api_salva_cliente(http::Richiesta const& richiesta)
{
    Json dati = richiesta.corpo();
    std::string const nome = nome_pulito(testo_di(dati.value("nome", Json())));
    if (nome.empty())
        return http::errore(400, "la ragione sociale è obbligatoria");
    // A register that cannot be read gets no duplicate test: salva_cliente
    // answers its 500 (and sets a damaged file aside).
    auto elenco = carica_clienti();
    if (elenco) {
        std::string const chiave = chiave_nome(nome);
        std::string const id = dati.contains("id") ? testo_di(dati["id"]) : std::string();
        for (auto const& c : *elenco) {
            if (chiave_nome(testo_di(c.value("nome", Json()))) != chiave)
                continue;
            if (testo_di(c.value("id", Json())) != id)
                return http::errore(400, messaggio_doppione(c));
            break;
        }
    }
    // A rename may carry the jobs with it: their report details name the
    // customer as the old name spelled it.
    std::string vecchio;
    bool const rinomina = dati.value("rinomina_lavori", Json()) == true;
    dati.erase("rinomina_lavori");
    if (rinomina && dati.contains("id") && elenco)
        for (auto const& c : *elenco)
            if (testo_di(c.value("id", Json())) == testo_di(dati["id"]))
                vecchio = testo_di(c.value("nome", Json()));
    dati["nome"] = nome;
    auto salvato = salva_cliente(dati);
    if (!salvato)
        return http::errore(salvato.errore());
    Json risposta = { { "ok", true }, { "cliente", std::move(*salvato) } };
    if (!vecchio.empty() && vecchio != nome) {
        risposta["lavori_rinominati"] = rinomina_nei_lavori(vecchio, nome);
        risposta["nome_precedente"] = vecchio;
    }
    return http::json(risposta);
}

http::Risposta api_elimina_cliente(http::Richiesta const& richiesta)
{
    if (auto fatto = interno::elimina_cliente(richiesta.parametro("cliente_id")); !fatto)
        return http::errore(fatto.errore());
    return http::json({ { "ok", true } });
}

} // namespace clienti
