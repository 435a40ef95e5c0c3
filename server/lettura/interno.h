// Internals shared by the files of server/lettura and their unit tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/lettura/lettura.h"

namespace lettura::interno {

using Intestazioni = std::vector<std::pair<std::string, std::string>>;

// POSTs a JSON body over HTTPS (certificates verified) or plain HTTP and
// answers the reply body when the status is 200. Failures: "Error code: N -
// <body>" for another status, "Request timed out." when `timeout_s` passes,
// "Connection error: ..." when no reply arrives. `segreto` is cut out of
// every failure text. Follows no redirect and retries nothing.
Risultato<std::string> invia_json(std::string const& url, Intestazioni const& intestazioni, std::string const& corpo,
    long timeout_ms, std::string const& segreto);

// The text of an environment variable, or `predefinito` when unset or empty,
// without trailing slashes.
std::string indirizzo_base(char const* variabile, std::string_view predefinito);

// A model reply without its Markdown fence: trimmed, then "```json" or "```"
// removed from the start and "```" from the end (each at most once), trimmed again.
std::string senza_recinto(std::string_view testo);

// ASCII letters and the Latin-1 capitals in lower case; other bytes kept.
std::string minuscolo(std::string_view testo);

// The text without white space (Unicode) at both ends.
std::string_view rifila(std::string_view testo);

} // namespace lettura::interno

namespace immagine {
class PngProgressivo;
}

namespace lettura::interno {

// leggi_disegno with the job image being decoded by `decodifica` (from
// `png`), so that a caller that needs the pixels too decodes only once: each
// sheet is cut as soon as its rows are there, and with sheets a failed
// decoding fails the reading with "immagine del lavoro non leggibile".
Risultato<Lettura> leggi_disegno(std::string const& provider, std::string_view png,
    immagine::PngProgressivo& decodifica, Json const& fogli, std::vector<std::string> const& tipi);

// The edited list merged with the stored one: measurements and balloon
// fields of known ids come from `salvate`; without `puo_cancellare` (a
// logged-in user who is not an administrator) stored dimensions left out
// are put back at their former place.
Json unisci_quote(Json const& salvate, Json const& arrivate, bool puo_cancellare);

// A model's position value as a number: a number, or a text that reads
// whole as a finite decimal number; nothing otherwise.
std::optional<double> numero(Json const& v);

} // namespace lettura::interno
