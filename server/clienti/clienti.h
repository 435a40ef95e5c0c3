// The customer register: instance/clienti.json, one record per company for
// which parts are inspected, sorted by name. Customers are told apart by
// their name with white space collapsed and letter case ignored; the
// certificates, the archive and the dashboard compare names the same way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/comune/comune.h"

namespace clienti {

using comune::Json;

// instance/clienti.json of the data folder.
std::filesystem::path percorso_clienti();

// The fields a caller may set, in this order.
inline constexpr std::string_view CAMPI_CLIENTE[] = {
    "nome", "codice", "referente", "email", "telefono", "indirizzo", "note",
};

// The name with runs of white space collapsed to one blank and trimmed.
std::string nome_pulito(std::string_view nome);
// The form two names are compared in: nome_pulito, then lower case.
std::string chiave_nome(std::string_view nome);
bool stesso_cliente(std::string_view a, std::string_view b);

// The stored array of customer records (sorted by name); empty when the
// file is missing.
Json carica_clienti();
// The first registered customer whose name matches, or nothing.
std::optional<Json> trova_cliente(std::string_view nome);
// Creates or updates one customer (by `id`) and answers the stored record.
Json salva_cliente(Json const& dati);

// Stores the report details of an export or a print in the job: `meta`
// becomes exactly cliente, commessa, codice and versione, each the request's
// value as text (absent, null or empty giving the empty text), and the job is
// saved. Then, with the store lock released, a customer named in the details
// is added to the register when the request's `salva_cliente` is true and no
// customer of that name exists. The store lock is never held while the
// register's lock is taken. Answers a copy of the saved record, or the
// store's error (404 for an unknown job).
comune::Risultato<Json> aggiorna_meta(std::string_view lavoro_id, Json const& meta);

} // namespace clienti
