// The customer register: instance/clienti.json, one record per company for
// which parts are inspected, sorted by name, and its endpoints. Customers are
// told apart by their name with white space collapsed and letter case
// ignored (Unicode), and the certificates, the archive filter and the
// dashboard compare names by the same rule, chiave_nome. A register file that
// cannot be read answers a 500 naming it; the first change after that sets
// the damaged file aside (the 500 says where) and the next one starts anew.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/comune.h"
#include "server/http/http.h"

namespace clienti {

using comune::Json;

// instance/clienti.json of the data folder.
std::filesystem::path percorso_clienti();

// The fields a caller may set, in this order.
inline constexpr std::string_view CAMPI_CLIENTE[] = {
    "nome",
    "codice",
    "referente",
    "email",
    "telefono",
    "indirizzo",
    "note",
};

// The name with runs of white space (Unicode white space included) made one
// blank and none at either end. Invalid UTF-8 is replaced, never kept.
std::string nome_pulito(std::string_view nome);
// The form two customer names are compared in: nome_pulito, then Unicode
// lower case. The one rule of every place that compares customer names.
std::string chiave_nome(std::string_view nome);
bool stesso_cliente(std::string_view a, std::string_view b);

// The stored array of customer records (sorted by name); empty when the
// file is missing. A file that cannot be read or is not a register answers
// a 500 naming it.
comune::Risultato<Json> carica_clienti();
// The first registered customer whose name matches, or nothing. Errors as
// carica_clienti.
comune::Risultato<std::optional<Json>> trova_cliente(std::string_view nome);
// Creates or updates one customer (by `id`) and answers the stored record;
// a 500 when the register cannot be written, or when it was damaged (it is
// then set aside and nothing is changed).
comune::Risultato<Json> salva_cliente(Json const& dati);

// Stores the report details of an export or a print in the job: `meta`
// becomes exactly cliente, commessa, codice and versione, each the request's
// value as text (absent, null or empty giving the empty text), and the job is
// saved. Then, with the store lock released, a customer named in the details
// is added to the register when the request's `salva_cliente` is true and no
// customer of that name exists. The store lock is never held while the
// register's lock is taken. Answers a copy of the saved record, or the
// store's error (404 for an unknown job).
// The keys registered with conserva_in_meta, stored in `meta` by other
// parts (the forms' fields, the report number), are kept as they were.
comune::Risultato<Json> aggiorna_meta(std::string_view lavoro_id, Json const& meta);

// Registers keys of `meta` that aggiorna_meta keeps; called at start-up,
// before requests are served.
void conserva_in_meta(std::vector<std::string> chiavi);

// GET /api/clienti: {"clienti": the stored array}.
http::Risposta api_clienti(http::Richiesta const& richiesta);
// POST /api/clienti: creates or changes one customer; refuses an empty name
// and a name another customer already has.
http::Risposta api_salva_cliente(http::Richiesta const& richiesta);
// DELETE /api/clienti/<cliente_id>: drops every customer with that id.
http::Risposta api_elimina_cliente(http::Richiesta const& richiesta);

} // namespace clienti
