// Private pieces of the user store shared by its files and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comune/comune.h"

namespace utenti::interno {

// A request value as text: a text as it is, nothing (null) as the empty
// text, anything else as its JSON form (1234 for the number 1234).
std::string come_testo(comune::Json const& valore);
// Unicode code points in a UTF-8 text.
std::size_t n_caratteri(std::string_view testo);
// A name cleaned (_nome_pulito): runs of Unicode white space become one
// blank, none at the ends, then cut to MAX_NOME code points.
std::string nome_pulito(comune::Json const& valore);
// The Unicode lower-case form, for comparing and sorting names.
std::string minuscole(std::string_view testo);

// Bytes from the system's cryptographically strong generator.
void byte_casuali(char* dove, std::size_t n);
// 16 characters drawn uniformly from A-Z, a-z, 0-9.
std::string sale();
// The scrypt key of RFC 7914 in lower-case hex; empty when the parameters
// are refused (not a power of two, beyond the memory limit).
std::string chiave_scrypt(
    std::string_view password, std::string_view sale, std::uint64_t n, std::uint32_t r, std::uint32_t p);

} // namespace utenti::interno
