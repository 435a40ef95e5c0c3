// The start page, the page-version check and the LAN address endpoint.
#pragma once

#include <kainjow/mustache.hpp>

#include "comune/comune.h"
#include "server/http/http.h"

namespace avvio {

// GET /: index.html rendered with asset_url, never cached.
http::Risposta api_pagina_iniziale(http::Richiesta const& richiesta);
// GET /api/versione-pagina: {"v": mtime of static/app.js}.
http::Risposta api_versione_pagina(http::Richiesta const& richiesta);
// GET /api/rete: {"url": "http://<ip>:<porta>"} or null.
http::Risposta api_rete(http::Richiesta const& richiesta);

// How an empty text reads in a template's sections.
enum class TestoVuoto { testo, falso };
// A record as template data: objects and lists as they are, texts, true as
// true, numbers written as JSON; false, null and the rest as false.
kainjow::mustache::data in_dati(comune::Json const& j, TestoVuoto vuoto);

// Renders a template of templates/ with asset_url available; a 500 error
// when the template cannot be read or is not a valid template.
comune::Risultato<std::string> rendi_modello(
    std::string const& nome, comune::Json const& dati = comune::Json::object());

// The import map of the start page: every module of static/ under its
// "/static/<name>" address, mapped to its versioned address, so that a new
// program version is loaded whole and not half from the browser's cache.
std::string mappa_import();

} // namespace avvio
