// The switches, the update service of the process and its endpoints.
#include <cstdlib>
#include <memory>

#include "server/assistenza/assistenza.h"
#include "server/assistenza/interno.h"
#include "server/avvio/avvio.h"

namespace assistenza {

namespace {

struct Servizi {
    bool attivi = false; // both switches: one variable
    // Updates also need a key to check manifests with; without one they stay
    // off and `spente` says why.
    bool aggiornamenti_attivi = false;
    std::string spente;
    std::function<void()> chiudi_programma;
    std::unique_ptr<aggiornamenti::Aggiornamenti> aggiornamenti;
};

Servizi& servizi()
{
    static Servizi s;
    return s;
}

bool inizia_con(std::string const& percorso, std::string_view prefisso)
{
    return percorso.starts_with(prefisso);
}

} // namespace

namespace interno {

bool assistenza_attiva()
{
    return servizi().attivi;
}

aggiornamenti::Aggiornamenti& servizio_aggiornamenti()
{
    if (!servizi().aggiornamenti)
        prepara({});
    return *servizi().aggiornamenti;
}

} // namespace interno

void prepara(std::function<void()> chiudi_programma)
{
    auto& s = servizi();
    char const* variabile = std::getenv("MORVELLA_AGGIORNAMENTI");
    s.attivi = variabile && *variabile;
    s.chiudi_programma = std::move(chiudi_programma);
    auto const url = s.attivi ? std::string(variabile) : std::string(aggiornamenti::url_predefinito());
    auto chiave = aggiornamenti::chiave_del_processo(avvio::installato());
    s.aggiornamenti_attivi = s.attivi && chiave;
    s.spente = chiave ? std::string() : chiave.errore().messaggio;
    s.aggiornamenti = std::make_unique<aggiornamenti::Aggiornamenti>(avvio::versione(),
        avvio::cartella_dati() / "aggiornamenti", url, s.aggiornamenti_attivi, chiave ? *chiave : std::string());
}

void avvia_aggiornamenti()
{
    interno::servizio_aggiornamenti().avvia();
}

std::optional<http::Risposta> servizi_spenti(http::Richiesta const& richiesta)
{
    if (servizi().attivi && !servizi().aggiornamenti_attivi && inizia_con(richiesta.percorso(), "/api/aggiornamento"))
        return http::errore(404, servizi().spente);
    if (servizi().attivi)
        return std::nullopt;
    if (inizia_con(richiesta.percorso(), "/api/assistenza"))
        return http::errore(404, "assistenza non ancora attiva");
    if (inizia_con(richiesta.percorso(), "/api/aggiornamento"))
        return http::errore(404, "aggiornamenti non ancora attivi");
    return std::nullopt;
}

bool da_questo_pc(http::Richiesta const& richiesta)
{
    auto const& a = richiesta.indirizzo_client();
    return a == "127.0.0.1" || a == "::1";
}

http::Risposta api_aggiornamento(http::Richiesta const& richiesta)
{
    auto& servizio = interno::servizio_aggiornamenti();
    auto stato = richiesta.query("controlla") == "1" ? servizio.controlla() : servizio.stato();
    bool const locale = da_questo_pc(richiesta);
    stato["da_questo_pc"] = locale;
    stato["installabile"] = locale && avvio::installato();
    return http::json(stato);
}

http::Risposta api_installa_aggiornamento(http::Richiesta const& richiesta)
{
    if (!da_questo_pc(richiesta))
        return http::errore(403, "l'aggiornamento si installa dal PC principale, dove è installato Pentrafil");
    if (!avvio::installato())
        return http::errore(400, "aggiornamento automatico disponibile solo nel programma installato");
    if (!interno::servizio_aggiornamenti().installa(servizi().chiudi_programma))
        return http::errore(400, "nessun aggiornamento da installare (o installazione già in corso)");
    return http::json({ { "ok", true } });
}

} // namespace assistenza
