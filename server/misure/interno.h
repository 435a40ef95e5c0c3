// Helpers shared by the files of this folder only.
#pragma once

#include <string>
#include <string_view>

#include "comune/comune.h"

namespace misure::interno {

// A request value as text: a text as it is, null as the empty text, any
// other value as its JSON form.
std::string testo_valore(comune::Json const& valore);
// The text without surrounding white space.
std::string rifilato(std::string_view t);

} // namespace misure::interno
