// Company data of the configuration, the logo file, the user's documents
// folder.
#include "server/avvio/avvio.h"

#include <system_error>

#include "piattaforma/piattaforma.h"

namespace avvio {

namespace fs = std::filesystem;

namespace {

// Reads the company name and details from the configuration, falling back on the default record,
// and loads the logo as base64 text. Missing or non-string fields and an unreadable logo become
// empty strings, so callers get no error.
std::string testo_di(Json const& oggetto, char const* chiave)
{
    auto it = oggetto.find(chiave);
    return it != oggetto.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

Json dati_azienda()
{
    Json const config = load_config();
    Json azienda = predefinito_config(chiave::AZIENDA);
    // The stored object replaces the default whole, with no merging: if it holds only "nome",
    // "dettagli" comes out empty.
    if (auto it = config.find(chiave::AZIENDA); it != config.end() && it->is_object())
        azienda = *it;
    return Json { { "nome", testo_di(azienda, "nome") }, { "dettagli", testo_di(azienda, "dettagli") } };
}

fs::path percorso_logo()
{
    return cartella_instance() / "logo.png";
}

std::string logo_base64()
{
    auto dati = comune::leggi_file(percorso_logo());
    return dati ? comune::base64(*dati) : std::string();
}

fs::path cartella_documenti()
{
    fs::path const casa = piattaforma::cartella_utente();
    for (auto const& relativo : { "OneDrive/Documenti", "OneDrive/Documents", "Documents" }) {
        std::error_code ec;
        // With ec, a failed lookup counts as no folder instead of throwing.
        if (fs::is_directory(casa / relativo, ec))
            return casa / relativo;
    }
    return casa;
}

} // namespace avvio
