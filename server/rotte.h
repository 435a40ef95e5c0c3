// The route table of the whole server, in one place.
#pragma once

#include <span>

#include "server/http/http.h"

namespace rotte {

std::span<http::Rotta const> tutte();

} // namespace rotte
