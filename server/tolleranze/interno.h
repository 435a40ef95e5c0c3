// Internals shared by the files of server/tolleranze/.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "comune/comune.h"
#include "norme/norme.h"

namespace tolleranze::interno {

using comune::Json;

// The text of a string member, or empty.
std::string_view testo_di(Json const& quota, char const* chiave);

// The rows of the job's stored title-block table in their stored order;
// rows that are not three numbers are left out.
norme::Tabella tabella_del_lavoro(Json const& lavoro);

// The text without Unicode white space at both ends.
std::string_view senza_spazi(std::string_view testo);

// Whether the text writes deviations in numbers: "+" or "±" then a digit
// (white space allowed between), or a hyphen-minus not preceded by a letter,
// digit, underscore, point or comma, then 0, a point or comma and a digit.
bool scostamenti_scritti(std::string_view testo);

} // namespace tolleranze::interno
