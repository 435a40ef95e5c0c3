// The text layer of a vector drawing kept beside its job: the words of the
// chosen pages, mapped onto the stacked job image in relative coordinates,
// in instance/testi/<id>.json. Scans have none.
#include <cmath>
#include <filesystem>
#include <semaphore>
#include <system_error>

#include "server/disegni/interno.h"
#include "server/lavori/lavori.h"

namespace disegni {

namespace {

double arrotonda(double v)
{
    // Six decimals are 0.2 px on an A0 sheet at 200 dpi: plenty for matching, half the file.
    return std::round(v * 1e6) / 1e6;
}

// Parses of stored text layers running at once: each holds the whole
// tree of a file of up to MAX_PAROLE_LAVORO words.
std::counting_semaphore<> lettori_testo(2);

// Whether the stored file is the reply's own shape, {"parole": [...]}, as
// scrivi_testo writes it.
bool gia_risposta(std::string_view testo)
{
    return testo.starts_with("{\"parole\":[") && testo.ends_with("]}");
}

} // namespace

std::filesystem::path percorso_testo(std::string_view lavoro_id)
{
    return lavori::cartella_instance() / "testi" / (std::string(lavoro_id) + ".json");
}

Json testo_del_lavoro(std::string_view lavoro_id)
{
    if (!lavori::id_valido(lavoro_id))
        return Json::array();
    auto testo = comune::leggi_file(percorso_testo(lavoro_id));
    if (!testo)
        return Json::array();
    lettori_testo.acquire();
    Json dati = Json::parse(*testo, nullptr, false);
    lettori_testo.release();
    if (!dati.is_object() || !dati.contains("parole") || !dati["parole"].is_array())
        return Json::array();
    Json& parole = dati["parole"];
    // A file written before the bound may hold more.
    if (parole.size() > interno::MAX_PAROLE_LAVORO)
        parole.erase(parole.begin() + std::ptrdiff_t(interno::MAX_PAROLE_LAVORO), parole.end());
    return std::move(parole);
}

http::Risposta api_testo(http::Richiesta const& r)
{
    auto const id = r.parametro("lavoro_id");
    auto fogli = lavori::con_lavoro(id, [](Json const& l) { return l.value("fogli", Json()); });
    if (!fogli)
        return http::errore(fogli.errore());
    // A text layer's stored file is the reply but for its source: served as
    // its bytes, not parsed again.
    if (auto file = comune::leggi_file(percorso_testo(id)); file && gia_risposta(*file) && *file != "{\"parole\":[]}") {
        file->pop_back();
        *file += ",\"fonte\":\"";
        *file += FONTE_TESTO_PDF;
        *file += "\"}";
        return http::json_testo(std::move(*file));
    }
    auto testo = interno::testo_o_riconosciuto(id, *fogli);
    if (!testo)
        return http::errore(testo.errore());
    Json risposta = { { "parole", testo->parole } };
    if (!testo->parole.empty())
        risposta["fonte"] = testo->fonte;
    return http::json(risposta);
}

namespace interno {

Json parole_su_immagine(std::vector<ParoleFoglio> const& fogli, Json const& posizioni, int larghezza, int altezza)
{
    Json out = Json::array();
    if (larghezza <= 0 || altezza <= 0)
        return out;
    double const W = larghezza, H = altezza;
    for (std::size_t k = 0; k < fogli.size(); ++k) {
        double const y0 = posizioni.is_array() && k < posizioni.size() ? posizioni[k].value("y", 0.0) : 0.0;
        double const s = fogli[k].scala;
        for (auto const& p : fogli[k].parole) {
            if (out.size() == MAX_PAROLE_LAVORO)
                return out;
            out.push_back({
                { "testo", p.testo },
                { "x_rel", arrotonda(p.x_pt * s / W) },
                { "y_rel", arrotonda((y0 + p.y_pt * s) / H) },
                { "w_rel", arrotonda(p.larghezza_pt * s / W) },
                { "h_rel", arrotonda(p.altezza_pt * s / H) },
                { "angolo", p.angolo },
                { "foglio", static_cast<int>(k) + 1 },
            });
        }
    }
    return out;
}

comune::Fatto scrivi_testo(std::string const& lavoro_id, Json const& parole)
{
    auto const percorso = percorso_testo(lavoro_id);
    std::error_code ec;
    std::filesystem::create_directories(percorso.parent_path(), ec);
    if (auto scritto = comune::scrivi_atomico(percorso, comune::in_testo(Json { { "parole", parole } })); !scritto)
        return comune::Errore { 500, "impossibile salvare il testo del disegno: " + scritto.errore().messaggio };
    return std::monostate {};
}

} // namespace interno

} // namespace disegni
