// Support and the update service on the server side: the service switch
// that keeps support and updates off until MORVELLA_AGGIORNAMENTI is set,
// the test of a request coming from the server PC itself, the support
// package (request, diagnostics, settings without keys, the log's tail and
// optionally a job, in one ZIP under assistenza/ of the data folder), the
// update endpoints over the one Aggiornamenti of the process, and the
// open-source notices.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comune/comune.h"
#include "server/http/http.h"

namespace assistenza {

using comune::Json;

inline constexpr std::size_t MAX_LOG = 3145728;     // bytes of the log's end in a package
inline constexpr std::size_t PACCHETTI_TENUTI = 10; // packages kept in ASSISTENZA_DIR
inline constexpr char const* CHIAVE_TOLTA = "[chiave tolta]";

// Start-up: fixes both switches from the environment and creates the update
// service on aggiornamenti/ of the data folder; `chiudi_programma` is the
// desktop window's close (empty without the window).
void prepara(std::function<void()> chiudi_programma);
// Starts the update service's periodic checks (nothing while it is off).
void avvia_aggiornamenti();

// The request hook that answers 404 for switched-off services; nothing
// for every other request.
std::optional<http::Risposta> servizi_spenti(http::Richiesta const& richiesta);
// Whether the client address is exactly 127.0.0.1 or ::1.
bool da_questo_pc(http::Richiesta const& richiesta);

// The text with every API key of the configuration (longer than 8
// characters) and every key-shaped run replaced by CHIAVE_TOLTA.
std::string senza_chiavi(std::string_view testo);
// The diagnostic object of a support package.
Json diagnostica();
// Writes a support package and answers its path; the file-system error's
// text on failure. `lavoro` is the attached job or nothing.
comune::Risultato<std::filesystem::path, std::string> crea_pacchetto(
    std::string const& descrizione, std::string const& contatto, std::shared_ptr<Json const> const& lavoro);
// The stored package that the last component of `nome` names, or nothing.
std::optional<std::filesystem::path> pacchetto_valido(std::string_view nome);
// ASSISTENZA_DIR: assistenza/ beside instance/.
std::filesystem::path cartella_assistenza();

http::Risposta api_assistenza(http::Richiesta const& richiesta);
http::Risposta api_scarica_pacchetto(http::Richiesta const& richiesta);
http::Risposta api_mostra(http::Richiesta const& richiesta);
http::Risposta api_mail(http::Richiesta const& richiesta);
http::Risposta api_licenze(http::Richiesta const& richiesta);
http::Risposta api_aggiornamento(http::Richiesta const& richiesta);
http::Risposta api_installa_aggiornamento(http::Richiesta const& richiesta);

} // namespace assistenza
