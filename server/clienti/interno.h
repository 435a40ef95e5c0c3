// Shared by the files of this folder only: the register file as read, the
// register's lock, and the changes made while holding it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "server/clienti/clienti.h"

namespace clienti::interno {

// Unicode lower case of UTF-8 text (invalid bytes are replaced first).
std::string minuscole(std::string_view testo);

// A record value as text: strings as they are, null and absent as "",
// anything else written as JSON.
std::string testo_di(Json const& valore);

// The register file as it was found.
enum class StatoRegistro { assente, letto, danneggiato, illeggibile };
struct Registro {
    StatoRegistro stato = StatoRegistro::assente;
    Json elenco = Json::array();
    std::string motivo; // why a damaged file is not a register
};
// Reads the file without the lock (the atomic replace shows a whole file).
Registro leggi_registro();
// The 500 of a register that could not be read.
comune::Errore errore_di_lettura(Registro const& registro);

// The register's lock: plain, never taken while the store lock is held.
std::mutex& blocco_clienti();

// With blocco_clienti() held: the array to change, or the 500 that ends the
// change. A damaged file is first renamed aside and the error says where.
comune::Risultato<Json> registro_da_cambiare();
// With blocco_clienti() held: sorts by the lower-case name and writes the
// file atomically. Throws comune::Fallimento (500) when the write fails.
void scrivi_registro(Json elenco);

// With blocco_clienti() held, on an array read by registro_da_cambiare:
// creates or updates the customer of `dati` and answers its record.
Json salva_in(Json& elenco, Json const& dati);
// Drops every customer with the id and writes the rest (the file is written
// even when none matched).
void elimina_cliente(std::string_view cliente_id);

} // namespace clienti::interno
