// Which dimension types have no nominal value.

#include <string_view>

#include "server/catalogo/catalogo.h"
#include "server/misure/misure.h"

namespace misure {

bool senza_nominale(Json const& quota)
{
    if (!quota.is_object())
        return false;
    auto const it = quota.find("tipo");
    if (it == quota.end() || !it->is_string())
        return false;
    return catalogo::senza_nominale(it->get_ref<std::string const&>());
}

} // namespace misure
