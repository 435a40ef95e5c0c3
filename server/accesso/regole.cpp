// The access a request needs: the route table's column, then the rules for
// paths outside it.
#include "server/accesso/accesso.h"

#include <algorithm>

namespace accesso {

namespace {

bool regola_vale(Regola const& r, std::string_view metodo, std::string_view percorso)
{
    if (r.metodo != "*" && r.metodo != metodo)
        return false;
    // A prefix entry matches as plain text, with no stop at a slash: "/api/ab" would also cover
    // "/api/abc".
    return r.confronto == Confronto::intero ? percorso == r.percorso : percorso.starts_with(r.percorso);
}

} // namespace

bool senza_accesso(std::string_view percorso)
{
    return std::ranges::any_of(API_SENZA_ACCESSO, [&](std::string_view p) { return percorso.starts_with(p); });
}

http::Accesso accesso_per_regole(std::string_view metodo, std::string_view percorso)
{
    // Tested before SOLO_ADMIN, so an exempt prefix wins over an admin rule that matches the same
    // path.
    if (!percorso.starts_with("/api/") || senza_accesso(percorso))
        return http::Accesso::libero;
    for (auto const& r : SOLO_ADMIN)
        if (regola_vale(r, metodo, percorso))
            return http::Accesso::admin;
    return http::Accesso::login;
}

http::Accesso accesso_richiesto(std::span<http::Rotta const> rotte, std::string_view metodo, std::string_view percorso)
{
    auto const per_regole = accesso_per_regole(metodo, percorso);
    auto const* rotta = http::trova_rotta(rotte, metodo, percorso);
    // Without a route the path rules still decide, so an unknown "/api/" path that is not exempt
    // needs at least a login.
    if (!rotta)
        return per_regole;
    // The comparison uses the enumerators' values, so reordering http::Accesso changes which
    // requirement wins.
    return std::max(rotta->accesso, per_regole);
}

} // namespace accesso
