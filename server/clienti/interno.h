// Shared by the files of this folder only: the register and the changes
// made inside it.
#pragma once

#include <string>
#include <string_view>

#include "comune/registro.h"
#include "comune/testo.h"
#include "server/clienti/clienti.h"

namespace clienti::interno {

// Unicode lower case of UTF-8 text (invalid bytes are replaced first).
std::string minuscole(std::string_view testo);

using comune::testo_di;

// The register of instance/clienti.json: its value is the array of
// customer records, written sorted by the lower-case name.
comune::Registro& registro();

// Inside registro().modifica: creates or updates the customer of `dati` in
// the array and answers its record.
Json salva_in(Json& elenco, Json const& dati);
// Drops every customer with the id and writes the rest (the file is written
// even when none matched).
comune::Fatto elimina_cliente(std::string_view cliente_id);

} // namespace clienti::interno
