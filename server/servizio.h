// The whole server start-up as one call, shared by the server executable
// and the desktop window (which runs it on a background thread).
#pragma once

#include <functional>

namespace servizio {

struct Avvio {
    // The desktop window's close, handed to the update service; empty
    // when the server runs alone.
    std::function<void()> chiudi_programma;
    // Stop on SIGINT and SIGTERM (the server alone; the window ends the
    // process itself).
    bool ferma_ai_segnali = true;
};

// Runs the start-up, then serves until stopped. Answers the exit status:
// 1 when the start-up fails (its reason printed), 0 after a stop.
int esegui(Avvio const& avvio);

} // namespace servizio
