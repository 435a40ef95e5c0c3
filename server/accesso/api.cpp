// The endpoints of logging in and out, one's own password and the
// administrators' user management. Every change goes through the store.
#include "server/accesso/accesso.h"
#include "server/accesso/interno.h"
#include "utenti/utenti.h"

namespace accesso {

using comune::Json;

namespace {

utenti::Utenti& store()
{
    auto* u = utenti::UTENTI();
    if (!u)
        // Start-up edge: the store is opened before serving; reaching here is a bug.
        throw comune::Fallimento({ 500, "archivio degli utenti non aperto" });
    return *u;
}

// A member of the body, nothing when absent or null.
std::optional<Json> membro(Json const& corpo, char const* nome)
{
    auto it = corpo.find(nome);
    if (it == corpo.end() || it->is_null())
        return std::nullopt;
    return *it;
}

std::string testo(Json const& corpo, char const* nome)
{
    auto it = corpo.find(nome);
    return it != corpo.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json ruoli()
{
    Json out = Json::object();
    for (auto const& r : utenti::RUOLI)
        out[std::string(r.codice)] = r.nome;
    return out;
}

bool e_utente_corrente(http::Richiesta const& r, std::string const& uid)
{
    auto const u = utente_corrente(r);
    return u && u->value("id", "") == uid;
}

// The reply {"ok": true, ...prima, "utenti": the list, ...dopo}, or the
// store's error when its file cannot be read.
http::Risposta con_elenco(Json const& prima = Json::object(), Json const& dopo = Json::object())
{
    auto elenco = store().elenco();
    if (!elenco)
        return http::errore(elenco.errore());
    Json risposta = { { "ok", true } };
    risposta.update(prima);
    risposta["utenti"] = std::move(*elenco);
    risposta.update(dopo);
    return http::json(risposta);
}

} // namespace

http::Risposta api_accesso(http::Richiesta const& r)
{
    bool const attivi = utenti_attivi();
    auto const letto = utente_della_richiesta(r);
    if (!letto)
        return http::errore(letto.errore());
    auto const& utente = *letto;
    Json nomi = Json::array();
    if (attivi && !utente) {
        auto elenco = store().elenco();
        if (!elenco)
            return http::errore(elenco.errore());
        for (auto const& u : *elenco)
            if (u["attivo"].get<bool>())
                nomi.push_back({ { "id", u["id"] }, { "nome", u["nome"] } });
    }
    return http::json({
        { "attivi", attivi },
        { "utente", utente ? utenti::Utenti::pubblico(*utente) : Json(nullptr) },
        { "nomi", nomi },
    });
}

http::Risposta api_entra(http::Richiesta const& r)
{
    auto const& corpo = r.corpo();
    auto utente = store().verifica(testo(corpo, "id"), corpo.value("password", Json()), r.indirizzo_client());
    // A refused login is a 401; a store that cannot be read keeps its 500.
    if (!utente)
        return utente.errore().stato == 400 ? http::errore(401, utente.errore().messaggio)
                                            : http::errore(utente.errore());
    interno::accedi(r, *utente);
    return http::json({ { "ok", true }, { "utente", utenti::Utenti::pubblico(*utente) } });
}

http::Risposta api_esci(http::Richiesta const& r)
{
    if (auto uscito = interno::esci(r); !uscito)
        return http::errore(uscito.errore());
    return http::json({ { "ok", true } });
}

http::Risposta api_password(http::Richiesta const& r)
{
    auto const letto = utente_della_richiesta(r);
    if (!letto)
        return http::errore(letto.errore());
    auto const& utente = *letto;
    if (!utente)
        return risposta_accesso("accesso richiesto", 401);
    auto const& corpo = r.corpo();
    auto const uid = utente->value("id", "");
    // A wrong password is the store's 400, an unreadable file its 500.
    auto verificato = store().verifica(uid, corpo.value("attuale", Json()), r.indirizzo_client());
    if (!verificato)
        return http::errore(verificato.errore());
    auto const nuova = membro(corpo, "nuova");
    if (!nuova)
        return http::json({ { "ok", true } });
    auto cambiato = store().modifica(uid, { .password = *nuova });
    if (!cambiato)
        return http::errore(cambiato.errore());
    // This browser stays logged in; every other session of the user ends.
    interno::accedi(r, *cambiato);
    return http::json({ { "ok", true } });
}

http::Risposta api_utenti(http::Richiesta const&)
{
    auto elenco = store().elenco();
    if (!elenco)
        return http::errore(elenco.errore());
    return http::json({
        { "utenti", std::move(*elenco) },
        { "ruoli", ruoli() },
        { "min_password", utenti::MIN_PASSWORD },
    });
}

http::Risposta api_crea_utente(http::Richiesta const& r)
{
    auto const& corpo = r.corpo();
    bool const primo = !store().attivi();
    Json const ruolo = primo ? Json("admin") : corpo.value("ruolo", Json());
    auto utente = store().crea(corpo.value("nome", Json()), ruolo, corpo.value("password", Json()));
    if (!utente)
        return http::errore(utente.errore());
    // Whoever switches login on is not locked out by it.
    if (primo)
        interno::accedi(r, *utente);
    return con_elenco({ { "utente", utenti::Utenti::pubblico(*utente) } });
}

http::Risposta api_modifica_utente(http::Richiesta const& r)
{
    auto const uid = r.parametro("uid");
    auto const& corpo = r.corpo();
    utenti::Modifiche m {
        .nome = membro(corpo, "nome"), .ruolo = membro(corpo, "ruolo"), .attivo = membro(corpo, "attivo")
    };
    // Only a password typed in changes it; an empty field leaves it.
    if (auto p = membro(corpo, "password");
        p && (p->is_number() || (p->is_string() && !p->get_ref<std::string const&>().empty())))
        m.password = p;
    bool const se_stesso = e_utente_corrente(r, uid);
    auto cambiato = store().modifica(uid, m);
    if (!cambiato)
        return http::errore(cambiato.errore());
    if (se_stesso)
        interno::accedi(r, *cambiato);
    return con_elenco();
}

http::Risposta api_elimina_utente(http::Richiesta const& r)
{
    auto const uid = r.parametro("uid");
    bool const se_stesso = e_utente_corrente(r, uid);
    if (auto errore = store().elimina(uid))
        return http::errore(*errore);
    if (se_stesso)
        if (auto uscito = interno::esci(r); !uscito)
            return http::errore(uscito.errore());
    return con_elenco(Json::object(), { { "attivi", store().attivi() } });
}

} // namespace accesso
