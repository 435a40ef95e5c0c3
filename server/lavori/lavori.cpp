// The job store: the in-memory records behind one lock, their group-commit
// writes, lookups and the new job.
#include "server/lavori/lavori.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "comune/registro.h"

namespace lavori {

namespace fs = std::filesystem;

namespace {

fs::path& instance()
{
    static fs::path p;
    return p;
}

// One job in memory: its record and the state of its writes. Changes are
// numbered as they are applied; `scritte` is the last one the file holds,
// `fallite` the last one a refused write lost.
struct Voce {
    Json record;
    std::uint64_t applicate = 0;
    std::uint64_t scritte = 0;
    std::uint64_t fallite = 0;
    comune::Errore errore;
    bool in_scrittura = false;
};

// The store's state. Everything here is guarded by `blocco`; `scritto` is
// signalled at the end of every write.
struct Archivio {
    std::mutex blocco;
    std::condition_variable scritto;
    std::map<std::string, std::shared_ptr<Voce>, std::less<>> voci;
    std::set<std::string, std::less<>> eliminati;
};

Archivio& archivio()
{
    static Archivio a;
    return a;
}

using Blocco = std::unique_lock<std::mutex>;

// Guarded by the store's lock.
std::vector<Osservatore>& osservatori()
{
    static std::vector<Osservatore> v;
    return v;
}

void avvisa(std::string_view id, Json const* record)
{
    for (auto f : osservatori())
        f(id, record);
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

// The job's entry, read from its file the first time. Runs under the lock.
comune::Risultato<std::shared_ptr<Voce>> voce(Archivio& a, std::string_view lavoro_id)
{
    if (!id_valido(lavoro_id))
        return lavoro_non_trovato();
    if (auto it = a.voci.find(lavoro_id); it != a.voci.end())
        return it->second;
    if (a.eliminati.contains(lavoro_id))
        return lavoro_non_trovato();
    auto const percorso = percorso_lavoro(lavoro_id);
    std::error_code ec;
    if (!fs::exists(percorso, ec))
        return lavoro_non_trovato();
    auto testo = comune::leggi_file(percorso);
    if (!testo)
        return comune::Errore { 500, "impossibile leggere il lavoro " + std::string(lavoro_id) };
    Json record = Json::parse(*testo, nullptr, false);
    if (record.is_discarded() || !record.is_object())
        return comune::Errore { 500, "il file del lavoro " + std::string(lavoro_id) + " è danneggiato" };
    aggiorna_formato(record);
    auto v = std::make_shared<Voce>();
    v->record = std::move(record);
    a.voci.emplace(std::string(lavoro_id), v);
    return v;
}

// The store's lock taken and the job's entry found under it.
struct Presa {
    Blocco blocco;
    std::shared_ptr<Voce> voce;
};
comune::Risultato<Presa> prendi(Archivio& a, std::string_view lavoro_id)
{
    Blocco g(a.blocco);
    auto v = voce(a, lavoro_id);
    if (!v)
        return v.errore();
    return Presa { std::move(g), std::move(*v) };
}

// One write of the whole record, holding every change applied so far. The
// text is made under the lock, the file written outside it. A refused
// write drops the entry, so that the next lookup reads the file again.
void scrivi(Archivio& a, Blocco& g, std::string const& id, std::shared_ptr<Voce> const& v)
{
    v->in_scrittura = true;
    std::uint64_t const fino = v->applicate;
    std::string const testo = comune::in_testo(v->record);
    g.unlock();
    auto esito = comune::scrivi_atomico(percorso_lavoro(id), testo);
    g.lock();
    v->in_scrittura = false;
    if (esito) {
        v->scritte = fino;
    } else {
        v->fallite = v->applicate;
        v->errore = esito.errore();
        if (auto it = a.voci.find(id); it != a.voci.end() && it->second == v) {
            a.voci.erase(it);
            avvisa(id, nullptr);
        }
    }
    a.scritto.notify_all();
}

// Waits until change `n` of the entry is on disk, writing it when no write
// is running; its error when the write that held it was refused.
std::optional<comune::Errore> attendi_scrittura(
    Archivio& a, Blocco& g, std::string const& id, std::shared_ptr<Voce> const& v, std::uint64_t n)
{
    while (true) {
        if (v->scritte >= n)
            return std::nullopt;
        if (v->fallite >= n)
            return v->errore;
        if (v->in_scrittura)
            a.scritto.wait(g);
        else
            scrivi(a, g, id, v);
    }
}

// Browsers compare `aggiornato` exactly: it must grow at every save, even
// when the clock steps back or two saves fall on the same tick.
void timbra(Json& lavoro)
{
    double ora = comune::adesso();
    if (auto it = lavoro.find("aggiornato"); it != lavoro.end() && it->is_number() && ora <= it->get<double>())
        ora = std::nextafter(it->get<double>(), std::numeric_limits<double>::infinity());
    lavoro["aggiornato"] = ora;
}

// Puts `aggiornato` back as it was before timbra.
void ripristina(Json& lavoro, std::optional<Json> const& prima)
{
    if (prima)
        lavoro["aggiornato"] = *prima;
    else
        lavoro.erase("aggiornato");
}

} // namespace

void imposta_cartella(fs::path const& p)
{
    instance() = p;
}
fs::path const& cartella_instance()
{
    return instance();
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

comune::Errore lavoro_non_trovato()
{
    return { 404, "lavoro non trovato" };
}

comune::Errore troppe_quote()
{
    return { 400,
        "troppe quote: un lavoro ne tiene al massimo " + std::to_string(MAX_QUOTE)
            + ". Dividi il disegno in più lavori o togli le quote che non servono." };
}

comune::Errore quota_non_trovata()
{
    return { 404, "quota non trovata (forse eliminata da un altro dispositivo)" };
}

comune::Errore immagine_mancante()
{
    return { 500, "immagine del lavoro mancante" };
}

comune::Errore immagine_non_leggibile()
{
    return { 500, "immagine del lavoro non leggibile" };
}

namespace {

// The members every reader takes with a type, and that type: one of another
// type (a damaged or hand-edited file) is dropped, so that readers see it
// as missing and take their default instead of failing on the record.
enum class Tipo { testo, intero };
struct Membro {
    char const* nome;
    Tipo tipo;
};
constexpr Membro MEMBRI_TIPIZZATI[] = {
    { "id", Tipo::testo },
    { "nome", Tipo::testo },
    { "stato", Tipo::testo },
    { "width", Tipo::intero },
    { "height", Tipo::intero },
    { "n_pezzi", Tipo::intero },
};

bool del_tipo(Json const& v, Tipo t)
{
    if (t == Tipo::testo)
        return v.is_string();
    return v.is_number() && std::abs(v.get<double>()) <= std::numeric_limits<int>::max();
}

} // namespace

void aggiorna_formato(Json& lavoro)
{
    for (auto const& m : MEMBRI_TIPIZZATI)
        if (auto it = lavoro.find(m.nome); it != lavoro.end() && !del_tipo(*it, m.tipo))
            lavoro.erase(it);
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

namespace dettaglio {

std::optional<comune::Errore> leggi(std::string_view lavoro_id, Azione azione)
{
    auto presa = prendi(archivio(), lavoro_id);
    if (!presa)
        return presa.errore();
    comune::DentroUnCambio dentro;
    azione(presa->voce->record);
    return std::nullopt;
}

std::optional<comune::Errore> modifica(std::string_view lavoro_id, Azione azione)
{
    auto& a = archivio();
    auto presa = prendi(a, lavoro_id);
    if (!presa)
        return presa.errore();
    auto const v = presa->voce;
    Json& record = v->record;
    std::optional<Json> prima;
    if (auto it = record.find("aggiornato"); it != record.end())
        prima = *it;
    timbra(record);
    bool tenuta = false;
    try {
        comune::DentroUnCambio dentro;
        tenuta = azione(record);
    } catch (...) {
        ripristina(record, prima);
        throw;
    }
    if (!tenuta) {
        ripristina(record, prima);
        return std::nullopt;
    }
    avvisa(lavoro_id, &record);
    return attendi_scrittura(a, presa->blocco, std::string(lavoro_id), v, ++v->applicate);
}

std::optional<comune::Errore> elimina(std::string_view lavoro_id, Azione azione)
{
    auto& a = archivio();
    auto presa = prendi(a, lavoro_id);
    if (!presa)
        return presa.errore();
    auto const v = presa->voce;
    std::string const id(lavoro_id);
    // No new change reaches it; the ones already applied are written first,
    // so that no write brings the file back after fn has moved it.
    a.voci.erase(id);
    a.eliminati.insert(id);
    auto const scrittura = attendi_scrittura(a, presa->blocco, id, v, v->applicate);
    bool tenuta = false;
    if (!scrittura) {
        comune::DentroUnCambio dentro;
        tenuta = azione(v->record);
    }
    if (!tenuta) {
        a.eliminati.erase(id);
        if (!scrittura)
            a.voci.emplace(id, v);
    } else {
        avvisa(id, nullptr);
    }
    return scrittura;
}

std::vector<std::string> id_salvati()
{
    std::vector<std::string> id;
    std::error_code ec;
    for (fs::directory_iterator it(instance() / "lavori", ec), fine; !ec && it != fine; it.increment(ec))
        if (it->path().extension() == ".json" && id_valido(it->path().stem().string()))
            id.push_back(it->path().stem().string());
    std::sort(id.begin(), id.end());
    return id;
}

} // namespace dettaglio

std::optional<comune::Errore> ripristina_lavoro(std::string_view lavoro_id, std::function<comune::Fatto()> const& fn)
{
    auto& a = archivio();
    Blocco g(a.blocco);
    if (!id_valido(lavoro_id))
        return lavoro_non_trovato();
    std::error_code ec;
    if (a.voci.contains(lavoro_id) || fs::exists(percorso_lavoro(lavoro_id), ec))
        return comune::Errore { 400, "esiste già un lavoro con questo codice" };
    if (auto fatto = fn(); !fatto)
        return fatto.errore();
    a.eliminati.erase(std::string(lavoro_id));
    auto v = voce(a, lavoro_id);
    if (!v)
        return v.errore();
    avvisa(lavoro_id, &(*v)->record);
    return std::nullopt;
}

comune::Risultato<Json> copia_lavoro(std::string_view lavoro_id)
{
    return con_lavoro(lavoro_id, [](Json const& l) { return l; });
}

comune::Risultato<Json*> quota_per_id(Json& lavoro, Json const& qid)
{
    auto const quote = lavoro.find("quote");
    if (qid.is_null() || quote == lavoro.end() || !quote->is_array())
        return quota_non_trovata();
    for (auto& q : *quote)
        if (q.is_object() && q.contains("id") && q["id"] == qid)
            return &q;
    return quota_non_trovata();
}

comune::Risultato<std::string> leggi_immagine(std::string_view lavoro_id)
{
    auto dati = comune::leggi_file(percorso_immagine(lavoro_id));
    if (!dati)
        return immagine_mancante();
    return std::move(*dati);
}

comune::Risultato<Json> nuovo_lavoro(std::string const& nome, int width, int height, Json const& quote,
    std::string const& lavoro_id, Json const& fogli, std::optional<std::string> creato_da, Json const& altri_campi)
{
    if (!id_valido(lavoro_id))
        return comune::Errore { 500, "lavoro senza id valido" };
    auto v = std::make_shared<Voce>();
    Json& l = v->record;
    l = Json::object();
    l["id"] = lavoro_id;
    l["nome"] = nome;
    l["creato"] = comune::adesso();
    l["aggiornato"] = l["creato"];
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
    if (altri_campi.is_object())
        for (auto const& [chiave, valore] : altri_campi.items())
            l[chiave] = valore;
    auto& a = archivio();
    Blocco g(a.blocco);
    Json copia = l;
    a.voci[lavoro_id] = v;
    avvisa(lavoro_id, &l);
    if (auto e = attendi_scrittura(a, g, lavoro_id, v, ++v->applicate))
        return *e;
    return copia;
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

void registra_osservatore(Osservatore f)
{
    std::lock_guard g(archivio().blocco);
    osservatori().push_back(f);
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

// Every key of the payload but the image.
Json payload_senza_immagine(Json const& lavoro)
{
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
    // when and by whom a closed job was closed, for its notice
    p["concluso_il"] = lavoro.value("concluso_il", Json());
    p["concluso_da"] = lavoro.value("concluso_da", Json());
    p["fogli"] = lista_o_nulla(lavoro, "fogli");
    p["pagine_pdf"] = lista_o_nulla(lavoro, "pagine_pdf");
    for (auto f : chiavi_payload())
        f(lavoro, p);
    return p;
}

} // namespace

Json dati_lavoro(Json const& lavoro, std::string_view png)
{
    Json p = payload_senza_immagine(lavoro);
    p["image"] = comune::base64(png);
    return p;
}

std::pair<std::string, std::string> dati_lavoro_intorno(Json const& lavoro)
{
    Json const p = payload_senza_immagine(lavoro);
    // The image is the empty text right after the first key "image": Base64
    // needs no JSON escaping, so it goes between the two halves as it is.
    std::string testo = comune::in_testo(p);
    static constexpr std::string_view SEGNAPOSTO = "\"image\":\"\"";
    auto const dopo_virgolette = testo.find(SEGNAPOSTO) + SEGNAPOSTO.size() - 1;
    std::string dopo = testo.substr(dopo_virgolette);
    testo.resize(dopo_virgolette);
    return { std::move(testo), std::move(dopo) };
}

std::string dati_lavoro_testo(Json const& lavoro, std::string_view byte)
{
    auto const [prima, dopo] = dati_lavoro_intorno(lavoro);
    std::string out;
    out.reserve(prima.size() + dopo.size() + (byte.size() + 2) / 3 * 4);
    out += prima;
    comune::aggiungi_base64(out, byte);
    out += dopo;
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
