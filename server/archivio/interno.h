// Shared by the files of this folder only: reading a job's values and
// times, and the summaries of every job. Names are compared by the customer
// register's rule (clienti::chiave_nome).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/comune/comune.h"

namespace archivio::interno {

using comune::Json;

// A record value as text: strings as they are, null and absent as "",
// anything else written as JSON.
std::string testo_di(Json const& valore);

// A record's value under `chiave` as text ("" when absent).
std::string campo(Json const& record, char const* chiave);

// Whether a job (or its summary) is closed.
bool concluso(Json const& record);

// A record's number under `chiave`, 0 when absent or not a number.
double numero_di(Json const& record, char const* chiave);

// The time by which a job's summary is placed in a period: for a closed job
// its concluso_il (its aggiornato when concluso_il is absent or 0), for any
// other job its aggiornato.
double tempo_del_lavoro(Json const& riepilogo);

// The summaries of every job of tutti_i_lavori, each copied while holding
// the store lock.
std::vector<Json> riepiloghi();

} // namespace archivio::interno
