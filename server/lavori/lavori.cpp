#include "server/lavori/lavori.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace lavori {

namespace fs = std::filesystem;

namespace {

fs::path& instance()
{
    static fs::path p;
    return p;
}

// _lavori and the ids of deleted jobs, guarded by blocco().
std::map<std::string, std::shared_ptr<Json>, std::less<>>& archivio()
{
    static std::map<std::string, std::shared_ptr<Json>, std::less<>> m;
    return m;
}

std::set<std::string, std::less<>>& eliminati()
{
    static std::set<std::string, std::less<>> s;
    return s;
}

// Guarded by blocco().
std::vector<Osservatore>& osservatori()
{
    static std::vector<Osservatore> v;
    return v;
}

std::vector<ChiaviAggiuntive>& chiavi_payload()
{
    static std::vector<ChiaviAggiuntive> v;
    return v;
}

bool vuoto_o_nullo(Json const& v)
{
    return v.is_null() || (v.is_string() && v.get_ref<std::string const&>().empty());
}

} // namespace

void imposta_cartella(fs::path const& p) { instance() = p; }
fs::path const& cartella_instance() { return instance(); }

std::recursive_mutex& blocco()
{
    static std::recursive_mutex m;
    return m;
}

fs::path percorso_lavoro(std::string_view lavoro_id)
{
    return instance() / "lavori" / (std::string(lavoro_id) + ".json");
}

fs::path percorso_immagine(std::string_view lavoro_id)
{
    return instance() / "uploads" / (std::string(lavoro_id) + ".png");
}

bool id_valido(std::string_view lavoro_id)
{
    return comune::solo_esadecimale_minuscolo(lavoro_id);
}

void aggiorna_formato(Json& lavoro)
{
    if (!lavoro.contains("n_pezzi"))
        lavoro["n_pezzi"] = 1;
    auto it = lavoro.find("quote");
    if (it == lavoro.end() || !it->is_array())
        return;
    for (auto& q : *it) {
        if (!q.is_object())
            continue;
        bool const vecchia = q.contains("rilevato") || q.contains("esito_manuale");
        if (!q.contains("misure") && vecchia) {
            Json rilevato = q.value("rilevato", Json());
            Json entrata = Json::object();
            entrata["rilevato"] = vuoto_o_nullo(rilevato) ? Json("") : rilevato;
            entrata["esito_manuale"] = q.value("esito_manuale", Json());
            q["misure"] = Json { { "1", entrata } };
        }
        q.erase("rilevato");
        q.erase("esito_manuale");
    }
}

std::shared_ptr<Json> carica_lavoro(std::string_view lavoro_id)
{
    if (!id_valido(lavoro_id))
        return nullptr;
    std::lock_guard g(blocco());
    auto& m = archivio();
    if (auto it = m.find(lavoro_id); it != m.end())
        return it->second;
    if (eliminati().contains(lavoro_id))
        return nullptr;
    auto const percorso = percorso_lavoro(lavoro_id);
    std::error_code ec;
    if (!fs::exists(percorso, ec))
        return nullptr;
    auto testo = comune::leggi_file(percorso);
    if (!testo)
        throw comune::Fallimento({ 500, "impossibile leggere il lavoro " + std::string(lavoro_id) });
    Json record = Json::parse(*testo, nullptr, false);
    if (record.is_discarded() || !record.is_object())
        throw comune::Fallimento({ 500, "il file del lavoro " + std::string(lavoro_id) + " è danneggiato" });
    aggiorna_formato(record);
    auto condiviso = std::make_shared<Json>(std::move(record));
    m.emplace(std::string(lavoro_id), condiviso);
    return condiviso;
}

void salva_lavoro(Json& lavoro)
{
    std::lock_guard g(blocco());
    auto const id = lavoro.value("id", std::string());
    if (!id_valido(id))
        throw comune::Fallimento({ 500, "lavoro senza id valido" });
    // A deleted job stays deleted: a change that loaded it earlier must not
    // bring its file back.
    if (eliminati().contains(id))
        return;
    // Browsers compare `aggiornato` exactly: it must grow at every save, even
    // when the clock steps back or two saves fall on the same tick.
    double ora = comune::adesso();
    if (auto it = lavoro.find("aggiornato"); it != lavoro.end() && it->is_number() && ora <= it->get<double>())
        ora = std::nextafter(it->get<double>(), std::numeric_limits<double>::infinity());
    lavoro["aggiornato"] = ora;
    auto& m = archivio();
    auto it = m.find(id);
    if (it == m.end())
        m.emplace(id, std::make_shared<Json>(lavoro));
    else if (it->second.get() != &lavoro)
        *it->second = lavoro;
    for (auto f : osservatori())
        f(id, &lavoro);
    if (auto errore = comune::scrivi_atomico(percorso_lavoro(id), comune::in_testo(lavoro)))
        throw comune::Fallimento({ 500, *errore });
}

std::shared_ptr<Json> nuovo_lavoro(std::string const& nome, int width, int height, Json const& quote,
    std::string const& lavoro_id, Json const& fogli, std::optional<std::string> creato_da)
{
    double const ora = comune::adesso();
    auto record = std::make_shared<Json>(Json::object());
    Json& l = *record;
    l["id"] = lavoro_id;
    l["nome"] = nome;
    l["creato"] = ora;
    l["aggiornato"] = ora;
    l["width"] = width;
    l["height"] = height;
    l["n_pezzi"] = 1;
    Json lista = senza_misure(quote.is_array() ? quote : Json::array());
    l["quote"] = std::move(assegna_id(lista));
    l["meta"] = Json::object();
    l["stato"] = "in_corso";
    if (fogli.is_array() && !fogli.empty())
        l["fogli"] = fogli;
    if (creato_da)
        l["creato_da"] = *creato_da;
    std::lock_guard g(blocco());
    archivio()[lavoro_id] = record;
    salva_lavoro(l);
    return record;
}

void rimuovi_dal_archivio(std::string_view lavoro_id)
{
    std::lock_guard g(blocco());
    if (auto it = archivio().find(lavoro_id); it != archivio().end())
        archivio().erase(it);
    eliminati().emplace(lavoro_id);
    for (auto f : osservatori())
        f(lavoro_id, nullptr);
}

void registra_osservatore(Osservatore f)
{
    std::lock_guard g(blocco());
    osservatori().push_back(f);
}

int foglio_di(Json const& fogli, double y)
{
    if (!fogli.is_array() || fogli.empty())
        return 0;
    int migliore = 0;
    double distanza_minima = 0;
    for (std::size_t i = 0; i < fogli.size(); ++i) {
        double const alto = fogli[i].value("y", 0.0);
        double const basso = alto + fogli[i].value("h", 0.0);
        double const d = std::max({ alto - y, 0.0, y - basso });
        if (i == 0 || d < distanza_minima) {
            migliore = static_cast<int>(i);
            distanza_minima = d;
        }
    }
    return migliore;
}

std::optional<int> numero_foglio(Json const& lavoro, Json const& quota)
{
    auto fogli = lavoro.find("fogli");
    if (fogli == lavoro.end() || !fogli->is_array() || fogli->empty())
        return std::nullopt;
    auto y = quota.find("y_rel");
    if (y == quota.end() || !y->is_number())
        return std::nullopt;
    return foglio_di(*fogli, y->get<double>() * lavoro.value("height", 0.0)) + 1;
}

void registra_chiavi_payload(ChiaviAggiuntive f)
{
    chiavi_payload().push_back(f);
}

namespace {

Json lista_o_nulla(Json const& lavoro, char const* chiave)
{
    auto it = lavoro.find(chiave);
    if (it == lavoro.end() || !it->is_array() || it->empty())
        return nullptr;
    return *it;
}

// Every key of the payload but the image, copied under the store's lock.
Json payload_senza_immagine(Json const& lavoro)
{
    std::lock_guard g(blocco());
    Json p = Json::object();
    p["id"] = lavoro.value("id", std::string());
    p["nome"] = lavoro.value("nome", std::string());
    p["width"] = lavoro.value("width", 0);
    p["height"] = lavoro.value("height", 0);
    p["image"] = "";
    p["quote"] = lavoro.value("quote", Json::array());
    auto meta = lavoro.find("meta");
    p["meta"] = meta != lavoro.end() && meta->is_object() ? *meta : Json::object();
    p["aggiornato"] = lavoro.value("aggiornato", Json());
    p["n_pezzi"] = lavoro.value("n_pezzi", 1);
    p["stato"] = lavoro.value("stato", std::string("in_corso"));
    p["fogli"] = lista_o_nulla(lavoro, "fogli");
    p["pagine_pdf"] = lista_o_nulla(lavoro, "pagine_pdf");
    for (auto f : chiavi_payload())
        f(lavoro, p);
    return p;
}

// The image file's bytes: the caller's, or read from disk (a missing file
// is an internal error).
std::string leggi_immagine(Json const& lavoro)
{
    auto const id = lavoro.value("id", std::string());
    auto dati = comune::leggi_file(percorso_immagine(id));
    if (!dati)
        throw comune::Fallimento({ 500, "immagine del lavoro mancante" });
    return std::move(*dati);
}

} // namespace

Json dati_lavoro(Json const& lavoro, std::optional<std::string_view> png)
{
    Json p = payload_senza_immagine(lavoro);
    p["image"] = png ? comune::base64(*png) : comune::base64(leggi_immagine(lavoro));
    return p;
}

std::string dati_lavoro_testo(Json const& lavoro, std::optional<std::string_view> png)
{
    Json const p = payload_senza_immagine(lavoro);
    std::optional<std::string> letta;
    if (!png)
        letta = leggi_immagine(lavoro);
    std::string_view const byte = png ? *png : std::string_view(*letta);
    // The image is the empty text right after the first key "image": Base64
    // needs no JSON escaping, so it is encoded straight into the reply.
    std::string const testo = comune::in_testo(p);
    static constexpr std::string_view SEGNAPOSTO = "\"image\":\"\"";
    auto const dopo_virgolette = testo.find(SEGNAPOSTO) + SEGNAPOSTO.size() - 1;
    std::string out;
    out.reserve(testo.size() + (byte.size() + 2) / 3 * 4);
    out.append(testo, 0, dopo_virgolette);
    comune::aggiungi_base64(out, byte);
    out.append(testo, dopo_virgolette);
    return out;
}

Json& assegna_id(Json& quote)
{
    if (!quote.is_array())
        return quote;
    for (auto& q : quote) {
        if (!q.is_object())
            continue;
        auto it = q.find("id");
        if (it == q.end() || vuoto_o_nullo(*it))
            q["id"] = comune::uuid4_hex().substr(0, 10);
    }
    return quote;
}

Json senza_misure(Json const& quote)
{
    Json out = Json::array();
    if (!quote.is_array())
        return out;
    for (auto const& q : quote) {
        Json copia = q;
        if (copia.is_object()) {
            copia.erase("misure");
            copia.erase("rilevato");
            copia.erase("esito_manuale");
        }
        out.push_back(std::move(copia));
    }
    return out;
}

} // namespace lavori
