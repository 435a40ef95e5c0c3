// Start-up of the server: where data and resources live, the process-wide
// values, the configuration file, the LAN address and the console banner.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "comune/comune.h"
#include "comune/registro.h"

namespace avvio {

using comune::Json;

// The inputs of the data-folder rule, so that the rule is testable.
struct Ambiente {
    std::optional<std::string> morvella_dati;  // the variable MORVELLA_DATI
    bool installato = false;                   // the installed build
    std::filesystem::path cartella_eseguibile; // folder of the executable
    std::filesystem::path cartella_risorse;    // BASE_DIR
};

// The data folder by the four rules; a pointer file that exists but cannot
// be read is an error.
comune::Risultato<std::filesystem::path> cartella_dati(Ambiente const& amb);
// The environment of this process.
Ambiente ambiente_del_processo();

// Process-wide values, fixed once by inizializza().
std::filesystem::path const& cartella_risorse(); // BASE_DIR
std::filesystem::path const& cartella_dati();    // DATA_DIR
std::filesystem::path cartella_instance();       // DATA_DIR/instance
int porta();                                     // PORTA
std::string const& versione();                   // VERSIONE
bool installato();

// Start-up steps that prepare the process: folders, PORTA, VERSIONE. On
// failure an error whose message is the one-line reason.
comune::Fatto inizializza();

// MORVELLA_PORTA as a whole number; 5000 when unset; nothing when not a number.
std::optional<int> leggi_porta(std::optional<std::string> const& valore);
std::string leggi_versione(std::filesystem::path const& risorse);

// The configuration file instance/config.json: one JSON object whose keys
// are CHIAVI_CONFIG. A file that is not an object reads as an empty
// configuration; the next change sets it aside and starts from an empty
// one, so that it is never written over. API keys are sealed on every write.

// The names of the configuration's keys: whatever reads or writes the file
// names a key through these, and CHIAVI_CONFIG pairs each with its default.
namespace chiave {
inline constexpr char PROVIDER[] = "provider";
inline constexpr char CHIAVI_API[] = "keys";
inline constexpr char CONFIGURATO[] = "configurato";
inline constexpr char AZIENDA[] = "azienda";
inline constexpr char CARTELLA_DISEGNI[] = "cartella_disegni";
inline constexpr char CARTELLA_CERTIFICATI[] = "cartella_certificati";
inline constexpr char MEMORIA_IMMAGINI_MB[] = "memoria_immagini_mb";
inline constexpr char MEMORIA_IMMAGINI_SECONDI[] = "memoria_immagini_secondi";
} // namespace chiave

// A configuration key and the value a missing one stands for (JSON text).
struct ChiaveConfig {
    std::string_view nome;
    std::string_view predefinito;
};
inline constexpr ChiaveConfig CHIAVI_CONFIG[] = {
    { chiave::PROVIDER, R"("anthropic")" },                 // the AI provider in use
    { chiave::CHIAVI_API, "{}" },                           // provider -> sealed API key
    { chiave::CONFIGURATO, "false" },                       // the first run is done
    { chiave::AZIENDA, R"({"nome": "", "dettagli": ""})" }, // company data for reports
    { chiave::CARTELLA_DISEGNI, R"("")" },                  // the shared drawings folder
    { chiave::CARTELLA_CERTIFICATI, R"("")" },              // where certificates are filed
    { chiave::MEMORIA_IMMAGINI_MB, "1024" },                // bound of the job images kept in memory
    { chiave::MEMORIA_IMMAGINI_SECONDI, "600" },            // how long an unused job image is kept
};
// The default of a key of CHIAVI_CONFIG; null for any other name.
Json predefinito_config(std::string_view chiave);
// A text key of `config` (a value of load_config): its member when that is
// a text, the key's default otherwise.
std::string testo_config(Json const& config, char const* chiave);
// A yes/no key of `config`: its member when that is true or false, the
// key's default otherwise.
bool vero_config(Json const& config, char const* chiave);

namespace dettaglio {
comune::Registro& registro_config();
} // namespace dettaglio

// The configuration as the file holds it now; {} when absent or damaged.
Json load_config();
// Runs fn(Json& config) on the configuration under its lock and writes it
// when fn answers a value (fn may answer a comune::Risultato; an error
// writes nothing). Answers fn's value once the file holds the change, or
// the 500 of a write the disk refused. The one way to change the file.
template <typename F> auto modifica_config(F&& fn)
{
    return dettaglio::registro_config().modifica(std::forward<F>(fn));
}
std::string get_active_provider();
std::optional<std::string> get_key(std::string const& provider);
// Stores a provider's key (sealed); an empty key removes it.
comune::Fatto set_key(std::string const& provider, std::string const& chiave);
// The bound in bytes and the expiry in seconds of the job images kept in
// memory: "memoria_immagini_mb" and "memoria_immagini_secondi" of the
// configuration, the default for a value that is not a positive number.
std::uint64_t byte_memoria_immagini();
std::uint64_t secondi_memoria_immagini();

// Company data for reports and support: {"nome", "dettagli"} from the
// configuration's `azienda` member, each the empty text when absent.
Json dati_azienda();
// instance/logo.png, and its bytes in standard Base64 (empty without a logo).
std::filesystem::path percorso_logo();
std::string logo_base64();
// The user's documents folder: home/OneDrive/Documenti, home/OneDrive/Documents,
// home/Documents, the first that is a folder; else home itself.
std::filesystem::path cartella_documenti();

// "/static/<filename>?v=<mtime>", 0 when the file cannot be examined.
std::string asset_url(std::string const& filename);
// Modification time of a resource file in whole seconds, or 0.
long long mtime_risorsa(std::filesystem::path const& relativo);

std::optional<std::string> indirizzo_lan();
std::string testo_banner(
    std::string const& versione, int porta, std::optional<std::string> const& ip, std::string const& data);
void stampa_indirizzi();

} // namespace avvio
