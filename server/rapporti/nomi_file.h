// File and folder names made from what users type (customer names, report
// details, the company name): safe on every file system the shop may use,
// Windows included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rapporti {

// White space runs become one blank and the ends are trimmed; < > : " / \ | ? *
// and control characters become "_"; the text is cut to its first
// `lunghezza` characters (code points); blanks and points at either end are
// then removed. The result never names a parent or the current folder.
std::string nome_valido(std::string_view testo, std::size_t lunghezza);

} // namespace rapporti
