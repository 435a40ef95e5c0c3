// The HTML pages from templates/: JSON turned into template data, the
// import map of the front end's modules, the page endpoints.
#include "server/avvio/pagine.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <kainjow/mustache.hpp>

#include "server/avvio/avvio.h"

namespace avvio {

namespace {

using kainjow::mustache::data;
using kainjow::mustache::mustache;

// A module name that may go into the page as it is: lower-case letters,
// digits, '_', '-', '/' between folders, ending in ".js".
bool nome_modulo(std::string const& nome)
{
    // The length test comes first, so front() has a character to read; it also drops a bare ".js".
    // "a.js" is the shortest name that passes.
    if (nome.size() < 4 || !nome.ends_with(".js") || nome.front() == '/')
        return false;
    return std::all_of(nome.begin(), nome.end(), [](char c) {
        // Dots are allowed anywhere, so "lib/x.min.js" passes, while "App.js" fails on its
        // capital.
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '/' || c == '.';
    });
}

// The ES modules of static/ (subfolders included), sorted, read once: the
// set of modules changes only with a new program version.
std::vector<std::string> const& moduli()
{
    static std::vector<std::string> const elenco = [] {
        std::vector<std::string> out;
        auto const radice = cartella_risorse() / "static";
        std::error_code ec;
        // The error_code forms keep a missing static/ from throwing: the list is then empty. An
        // error while advancing ends the walk with the names found so far.
        for (std::filesystem::recursive_directory_iterator it(radice, ec), fine; !ec && it != fine; it.increment(ec)) {
            if (!it->is_regular_file(ec))
                continue;
            // generic_string puts '/' between folders on every platform, as the page addresses and
            // nome_modulo need.
            auto nome = it->path().lexically_relative(radice).generic_string();
            if (nome_modulo(nome))
                out.push_back(std::move(nome));
        }
        // Directory order is unspecified; sorting makes the list repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }();
    return elenco;
}

} // namespace

std::string mappa_import()
{
    comune::Json mappa = comune::Json::object();
    // The reference points inside mappa, so mappa must get no other assignment while the loop
    // fills it.
    auto& imports = mappa["imports"] = comune::Json::object();
    for (auto const& m : moduli())
        imports["/static/" + m] = asset_url(m);
    return mappa.dump(2);
}

// Converts recursively, passing the same choice for empty texts down to every nested value.
data in_dati(comune::Json const& j, TestoVuoto vuoto)
{
    if (j.is_object()) {
        data d;
        for (auto const& [k, v] : j.items())
            d.set(k, in_dati(v, vuoto));
        return d;
    }
    if (j.is_array()) {
        data l = data::type::list;
        for (auto const& v : j)
            l.push_back(in_dati(v, vuoto));
        return l;
    }
    // Under TestoVuoto::falso an empty text fails this test and the ones below, and so reaches the
    // final false.
    if (j.is_string() && !(vuoto == TestoVuoto::falso && j.get_ref<std::string const&>().empty()))
        return data(j.get<std::string>());
    if (j.is_boolean() && j.get<bool>())
        return data(data::type::bool_true);
    // Template data has no number type, so the JSON spelling goes in as text.
    if (j.is_number())
        return data(comune::in_testo(j));
    return data(data::type::bool_false);
}

comune::Risultato<std::string> rendi_modello(std::string const& nome, comune::Json const& dati)
{
    auto testo = comune::leggi_file(cartella_risorse() / "templates" / nome);
    if (!testo)
        return testo.errore();
    mustache modello(*testo);
    // Anything but an object is replaced by an empty one, since asset_url can only be set on an
    // object.
    data d = in_dati(dati.is_object() ? dati : comune::Json::object(), TestoVuoto::testo);
    // {{#asset_url}}app.js{{/asset_url}} gives the file's address with its version.
    d.set("asset_url", kainjow::mustache::lambda { [](std::string const& nome_file) { return asset_url(nome_file); } });
    auto out = modello.render(d);
    // One check after rendering is enough: a parse error from the constructor stays in modello,
    // and render gives no exception for it.
    if (!modello.is_valid())
        return comune::Errore { 500, "modello " + nome + " non valido: " + modello.error_message() };
    return out;
}

http::Risposta api_pagina_iniziale(http::Richiesta const&)
{
    auto pagina = rendi_modello("index.html", { { "mappa_import", mappa_import() } });
    // The cause held in pagina is dropped here; the browser gets only the fixed message.
    if (!pagina)
        return http::errore(500, "pagina iniziale non disponibile");
    http::Risposta r;
    r.corpo = std::move(*pagina);
    r.tipo = "text/html; charset=utf-8";
    // With no-cache a browser must revalidate its stored page before reusing it, so it does not
    // keep an old import map with old versioned addresses.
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
    // The "url" key is present in both answers, so a client tests its value and not its presence.
    if (!ip)
        return http::json({ { "url", nullptr } });
    return http::json({ { "url", "http://" + *ip + ":" + std::to_string(porta()) } });
}

} // namespace avvio
