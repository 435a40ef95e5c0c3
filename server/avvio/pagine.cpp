#include "server/avvio/pagine.h"

#include <kainjow/mustache.hpp>

#include "server/avvio/avvio.h"

namespace avvio {

namespace {

using kainjow::mustache::data;
using kainjow::mustache::mustache;

data in_dati(comune::Json const& j)
{
    if (j.is_object()) {
        data d;
        for (auto const& [k, v] : j.items())
            d.set(k, in_dati(v));
        return d;
    }
    if (j.is_array()) {
        data l = data::type::list;
        for (auto const& v : j)
            l.push_back(in_dati(v));
        return l;
    }
    if (j.is_string())
        return data(j.get<std::string>());
    if (j.is_boolean())
        return j.get<bool>() ? data(data::type::bool_true) : data(data::type::bool_false);
    if (j.is_null())
        return data(data::type::bool_false);
    return data(j.dump());
}

} // namespace

comune::Risultato<std::string> rendi_modello(std::string const& nome, comune::Json const& dati)
{
    auto testo = comune::leggi_file(cartella_risorse() / "templates" / nome);
    if (!testo)
        return testo.errore();
    mustache modello(*testo);
    data d = in_dati(dati.is_object() ? dati : comune::Json::object());
    // {{#asset_url}}app.js{{/asset_url}} gives the file's address with its version.
    d.set("asset_url", kainjow::mustache::lambda { [](std::string const& nome_file) { return asset_url(nome_file); } });
    auto out = modello.render(d);
    if (!modello.is_valid())
        return comune::Errore { 500, "modello " + nome + " non valido: " + modello.error_message() };
    return out;
}

http::Risposta api_pagina_iniziale(http::Richiesta const&)
{
    auto pagina = rendi_modello("index.html");
    if (!pagina)
        return http::errore(500, "pagina iniziale non disponibile");
    http::Risposta r;
    r.corpo = std::move(*pagina);
    r.tipo = "text/html; charset=utf-8";
    r.intestazioni.emplace_back("Cache-Control", "no-cache");
    return r;
}

http::Risposta api_versione_pagina(http::Richiesta const&)
{
    return http::json({ { "v", mtime_risorsa("static/app.js") } });
}

http::Risposta api_rete(http::Richiesta const&)
{
    auto ip = indirizzo_lan();
    if (!ip)
        return http::json({ { "url", nullptr } });
    return http::json({ { "url", "http://" + *ip + ":" + std::to_string(porta()) } });
}

} // namespace avvio
