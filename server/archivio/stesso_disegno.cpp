// Whether a drawing about to be opened was opened before: jobs of the same
// name and file size.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "server/archivio/archivio.h"
#include "server/lavori/lavori.h"

namespace archivio {

namespace {

std::optional<long long> intero(std::optional<std::string> const& testo)
{
    if (!testo || testo->empty())
        return std::nullopt;
    long long v = 0;
    auto const [fine, ec] = std::from_chars(testo->data(), testo->data() + testo->size(), v);
    if (ec != std::errc() || fine != testo->data() + testo->size() || v < 0)
        return std::nullopt;
    return v;
}

// Whether the stored size matches: exactly in bytes, or in kB rounded the
// way the drawing-folder lists show it.
bool stessa_misura(Json const& lavoro, std::optional<long long> byte, std::optional<long long> kb)
{
    auto const it = lavoro.find("byte_disegno");
    if (it == lavoro.end() || !it->is_number_unsigned())
        return false;
    auto const salvati = it->get<std::uint64_t>();
    if (byte)
        return salvati == static_cast<std::uint64_t>(*byte);
    return kb && std::nearbyint(static_cast<double>(salvati) / 1024.0) == static_cast<double>(*kb);
}

} // namespace

http::Risposta api_stesso_disegno(http::Richiesta const& richiesta)
{
    auto const nome = richiesta.query("nome").value_or("");
    auto const byte = intero(richiesta.query("byte"));
    auto const kb = intero(richiesta.query("kb"));
    std::vector<Json> uguali;
    if (!nome.empty() && (byte || kb)) {
        lavori::per_ogni_lavoro([&](Json const& l) {
            if (l.value("stato", std::string("in_corso")) != "in_corso" || l.value("nome", std::string()) != nome
                || !stessa_misura(l, byte, kb))
                return;
            uguali.push_back({ { "id", l.value("id", std::string()) }, { "nome", nome },
                { "aggiornato", l.value("aggiornato", Json()) },
                { "n_quote", l.contains("quote") && l["quote"].is_array() ? l["quote"].size() : 0 } });
        });
    }
    std::sort(uguali.begin(), uguali.end(), [](Json const& a, Json const& b) {
        return a["aggiornato"].is_number() && b["aggiornato"].is_number()
            && a["aggiornato"].get<double>() > b["aggiornato"].get<double>();
    });
    return http::json({ { "lavori", Json(std::move(uguali)) } });
}

} // namespace archivio
