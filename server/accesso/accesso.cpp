#include "server/accesso/accesso.h"

namespace accesso {

std::optional<comune::Json> utente_corrente(http::Richiesta const&)
{
    return std::nullopt;
}

std::optional<std::string> nome_utente(http::Richiesta const& richiesta)
{
    auto u = utente_corrente(richiesta);
    if (!u)
        return std::nullopt;
    return u->value("nome", std::string());
}

bool utenti_attivi()
{
    return false;
}

} // namespace accesso
