// Shared by the files of this folder only: the text rules by which the
// archive compares names and searches, reading a job's values and times,
// and the summaries of every job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/comune/comune.h"

namespace archivio::interno {

using comune::Json;

// Unicode lower case of UTF-8 text (invalid bytes are replaced first).
std::string minuscole(std::string_view testo);

// Runs of white space (Unicode white space included) made single blanks,
// and none at either end.
std::string spazi_singoli(std::string_view testo);

// The blank-separated words of a text.
std::vector<std::string> parole(std::string_view testo);

// A customer name as the archive groups and filters it: white space made
// single blanks, trimmed, lower case.
std::string chiave_nome(std::string_view nome);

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

// The summaries of every stored job (lavori::per_ogni_lavoro).
std::vector<Json> riepiloghi();

} // namespace archivio::interno
