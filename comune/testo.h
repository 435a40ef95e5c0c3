// Small text and number primitives that several folders share. Each name
// says what it covers: ASCII (the 7-bit set), Latin (ASCII and the Latin-1
// letters), Unicode (every code point of UTF-8 text). The ASCII trim is
// comune::senza_spazi of comune.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "comune/comune.h"

namespace comune {

// The text without Unicode white space at both ends: the White_Space
// characters and the separators U+001C..U+001F. Bytes that are not valid
// UTF-8 are not white space and stay.
std::string_view senza_spazi_unicode(std::string_view testo);

// ASCII letters and the Latin-1 capitals À..Þ (but not ×) in lower case;
// every other byte as it is.
std::string minuscolo_latino(std::string_view testo);

// A record value as text: a text as it is, null (and so an absent member
// read with value(..., Json())) as the empty text, anything else written as
// JSON (1234 for the number 1234).
std::string testo_di(Json const& valore);

// A JSON number as a double; nothing for null, texts, booleans and the rest.
std::optional<double> numero_json(Json const& valore);
// The member `chiave` of a record when it is a JSON number; nothing when the
// record is not an object or the member is absent or not a number.
std::optional<double> numero_json(Json const& record, char const* chiave);

// What went wrong with a file or folder, in Italian words for the user
// ("non è una cartella", "non esiste", "accesso negato", ...): the system's
// own text is in the system's language, which the interface is not. A code
// without words of its own reads "errore di sistema <n>".
std::string motivo_di(std::error_code const& ec);

} // namespace comune
