// Shared inside server/assistenza/.
#pragma once

#include <string>
#include <string_view>

#include "aggiornamenti/aggiornamenti.h"

namespace assistenza::interno {

bool assistenza_attiva();
aggiornamenti::Aggiornamenti& servizio_aggiornamenti();
// The support e-mail address (a build setting; empty when not set).
std::string indirizzo_assistenza();
// The company name of the settings, "cliente"-free (may be empty).
std::string nome_azienda();
// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_riparato(std::string_view byte);
// The browser-side headless printer found for certificates, or nothing.
std::optional<std::string> percorso_edge();

} // namespace assistenza::interno
