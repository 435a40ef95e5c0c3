// Shared by the files of this folder only: reading a job's values and
// times, and the summaries of every job. Names are compared by the customer
// register's rule (clienti::chiave_nome).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comune/comune.h"
#include "comune/testo.h"

namespace archivio::interno {

using comune::Json;

using comune::testo_di;

// A record's value under `chiave` as text ("" when absent).
std::string campo(Json const& record, char const* chiave);

// Whether a job (or its summary) is closed.
bool concluso(Json const& record);

// A record's number under `chiave`, 0 when absent or not a number.
double numero_di(Json const& record, char const* chiave);

// The NOK rows of /api/nc for one job, in balloon order then piece order,
// whatever its state. The caller holds the store lock or passes a copy.
Json righe_nc(Json const& lavoro);

// What the archive views read of one job, made whole from its summary
// (misure::riepilogo_lavoro) and its NC rows, and never changed afterwards:
// a save makes a new one. The summary is kept as the text the lists reply,
// with the few values the filters and the dashboard read beside it.
struct Voce {
    std::string id;
    std::string riepilogo_testo; // the summary as JSON text
    std::string stato;           // "in_corso" or "concluso"
    std::string cliente;         // as the job's report details spell it
    std::string chiave_cliente;  // clienti::chiave_nome of the customer
    std::string testo_ricerca;   // clienti::chiave_nome of nome, cliente, commessa, codice
    double aggiornato = 0, creato = 0, concluso_il = 0;
    long long n_misure = 0, n_rilevate = 0, n_nok = 0;
    std::string nc_testo; // the NC rows of an open job, as JSON text without brackets
    // Size and modification time of the record file it was read from; none
    // when it was made from a save.
    std::optional<std::pair<std::uintmax_t, long long>> impronta;

    bool concluso() const { return stato == "concluso"; }
    // The time that places the job in a period: for a closed job its
    // concluso_il (its aggiornato when that is 0), else its aggiornato.
    double tempo() const { return concluso() && concluso_il != 0 ? concluso_il : aggiornato; }
};

// The entry of a record (the store lock held, or a copy).
std::shared_ptr<Voce const> voce_di(Json const& lavoro);

// Every job's entry, in the order of the job ids. The index is built at the
// first call from the record files (and instance/riepiloghi.json, which
// keeps the entries of unchanged files between runs); from then on the
// store's observer keeps it current at every save and deletion.
std::vector<std::shared_ptr<Voce const>> voci();

// A short text that changes whenever the start screen's figures or lists
// may have: a job saved, created, deleted or restored, the trash emptied,
// the customer register written. Cheap: no job is read.
std::string versione_archivio();
// Moves versione_archivio for a change the store does not see.
void segna_cambio_archivio();

} // namespace archivio::interno
