// The customer endpoints.
#include <string>

#include "server/clienti/clienti.h"
#include "server/clienti/interno.h"

namespace clienti {

namespace {

using interno::testo_di;

std::string messaggio_doppione(Json const& esistente)
{
    return "esiste già un cliente \"" + testo_di(esistente.value("nome", Json())) + "\"";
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
    dati["nome"] = nome;
    auto salvato = salva_cliente(dati);
    if (!salvato)
        return http::errore(salvato.errore());
    return http::json({ { "ok", true }, { "cliente", std::move(*salvato) } });
}

http::Risposta api_elimina_cliente(http::Richiesta const& richiesta)
{
    if (auto fatto = interno::elimina_cliente(richiesta.parametro("cliente_id")); !fatto)
        return http::errore(fatto.errore());
    return http::json({ { "ok", true } });
}

} // namespace clienti
