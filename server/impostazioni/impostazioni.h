// The administrator's settings: the AI provider and its API key, company
// name and details, the logo, the shared drawing folder and the certificate
// folder, all kept in the configuration file (the logo in logo.png), and the
// installer offered for download to other PCs. API keys never leave the
// server: replies tell only whether one is stored.
#pragma once

#include "server/http/http.h"

namespace impostazioni {

// The installer that the installation leaves beside the executable.
inline constexpr char const* NOME_INSTALLATORE = "Pentrafil-Setup.exe";
// The largest logo kept, in pixels; a larger upload is scaled down to fit.
inline constexpr int LOGO_MAX_LARGHEZZA = 1200;
inline constexpr int LOGO_MAX_ALTEZZA = 400;

// GET /api/config: {"provider", "has_key", "configurato"}.
http::Risposta api_config(http::Richiesta const& richiesta);
// POST /api/config {"provider", "api_key"}: stores the provider and its key.
http::Risposta api_salva_config(http::Richiesta const& richiesta);

// GET /api/impostazioni: every setting, the keys only as booleans.
http::Risposta api_impostazioni(http::Richiesta const& richiesta);
// POST /api/impostazioni: the sections present in the body (azienda,
// provider, cartella_disegni, cartella_certificati, configurato), checked in
// that order on a copy and saved once; the first failing one answers 400
// with "error" and "campo", and nothing is saved.
http::Risposta api_salva_impostazioni(http::Richiesta const& richiesta);

// GET /api/installatore: the installer as a download named after this
// server's address; 404 in a development run or without the file.
http::Risposta api_installatore(http::Richiesta const& richiesta);

// GET /api/logo: logo.png, never cached by the browser; 404 "nessun logo".
http::Risposta api_logo(http::Richiesta const& richiesta);
// POST /api/logo, multipart field "logo": any raster the image loaders read,
// kept as an RGBA PNG that fits in 1200 × 400.
http::Risposta api_carica_logo(http::Richiesta const& richiesta);
// DELETE /api/logo.
http::Risposta api_elimina_logo(http::Richiesta const& richiesta);

} // namespace impostazioni
