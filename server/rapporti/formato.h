// The texts of the reports: numbers in Italian notation (decimal comma,
// typographic minus U+2212), a dimension's nominal, tolerance and admitted
// interval, the outcome in words, and the note without the warnings meant
// only for whoever checks the reading. Pure functions of a dimension record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "comune/comune.h"
#include "server/misure/misure.h"

namespace rapporti {

using comune::Json;

// The value rounded to 6 significant digits (ties to even), in fixed
// notation for decimal exponents -4 to 5 and as 1.23457e+06 otherwise,
// without trailing zeros or a trailing point. 20 and 20.0 both give "20".
std::string notazione_generale(double v);

// The nominal in general notation, "Ø" in front for diameters; the drawing's
// text (or the empty text) when there is no nominal. Keeps the point.
std::string formatta_nominale(Json const& quota);

// One deviation with an explicit sign ("+0.1", "-0.05"), "0" for zero, the
// empty text for null.
std::string formatta_tolleranza(Json const& v);

// Number of decimals of the general notation of v; 0 for null. For values
// written with an exponent, the decimals that show the same digits in fixed
// notation (1.5e-05 gives 6).
int decimali(Json const& v);
int decimali(double v);

// v in fixed notation with exactly `dec` decimals, correctly rounded from its
// exact binary value with ties to even, with a decimal comma and "−".
// A negative value that rounds to zero keeps its sign (−0,00).
std::string numero_it(double v, int dec);

// The tolerance in one column: "±0,1", "+0,1 / −0,2", "0 / 0"; empty for
// dimensions without a nominal and without tolerances.
std::string tolleranza_report(Json const& quota);

// The interval the measured value must fall in ("19,9 / 20,1"), or the
// maximum ("≤ 3,2") for roughness and geometric tolerances; empty when there
// are no limits.
std::string intervallo_report(Json const& quota);

// "OK", "NON CONFORME" (with " (Pz 2, 5)" when there are several pieces),
// or the empty text for no outcome.
std::string testo_esito(std::optional<misure::Esito> esito, std::vector<int> const& pezzi_fuori, int n_pezzi);

// The note without everything from "VERIFICARE ±" (any case) on, without
// the word "ILLEGGIBILE", and trimmed of blanks, points, semicolons, commas
// and hyphens at both ends.
std::string nota_report(Json const& quota);

} // namespace rapporti
