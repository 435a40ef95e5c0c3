// Which job is being read and by whom: one reading per job at a time, and
// its endpoint.
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "server/lavori/lavori.h"
#include "server/lettura/lettura.h"

namespace lettura {

namespace {

using Orologio = std::chrono::steady_clock;

struct Corsa {
    Orologio::time_point inizio;
    std::string utente;
};

// The readings running now, by job id. Memory only: a reading in progress
// is not a fact of the job, and a restart ends every reading anyway.
std::mutex& blocco_corse()
{
    static std::mutex m;
    return m;
}

std::map<std::string, Corsa>& corse()
{
    static std::map<std::string, Corsa> c;
    return c;
}

} // namespace

Prenotazione::Prenotazione(Prenotazione&& altra) noexcept
    : id_(std::exchange(altra.id_, std::string()))
{
}

Prenotazione::~Prenotazione()
{
    if (id_.empty())
        return;
    std::lock_guard g(blocco_corse());
    corse().erase(id_);
}

std::optional<Prenotazione> prenota_lettura(std::string const& lavoro_id, std::string utente)
{
    std::lock_guard g(blocco_corse());
    auto [it, nuova] = corse().try_emplace(lavoro_id, Corsa { Orologio::now(), std::move(utente) });
    if (!nuova)
        return std::nullopt;
    return Prenotazione(lavoro_id);
}

Json lettura_in_corso(std::string const& lavoro_id)
{
    std::lock_guard g(blocco_corse());
    auto it = corse().find(lavoro_id);
    if (it == corse().end())
        return { { "in_corso", false } };
    auto const trascorsi = std::chrono::duration<double>(Orologio::now() - it->second.inizio).count();
    return { { "in_corso", true }, { "secondi", trascorsi }, { "utente", it->second.utente } };
}

http::Risposta api_lettura_in_corso(http::Richiesta const& richiesta)
{
    auto const id = richiesta.parametro("lavoro_id");
    if (auto esiste = lavori::con_lavoro(id, [](Json const&) { return true; }); !esiste)
        return http::errore(esiste.errore());
    return http::json(lettura_in_corso(id));
}

} // namespace lettura
