// The register file: reading it, changing it under its lock, setting a
// damaged file aside; and the report details that may add a customer.
#include "server/clienti/clienti.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "server/clienti/interno.h"
#include "server/lavori/lavori.h"

namespace clienti {

namespace {

using interno::testo_di;

std::string percorso_testo()
{
    return percorso_clienti().string();
}

// Why a parsed file is not a register, or nothing when it is one.
std::optional<std::string> difetto(Json const& file)
{
    if (file.is_discarded())
        return "non è JSON valido";
    if (!file.is_object())
        return "non è un oggetto JSON";
    auto const it = file.find("clienti");
    if (it == file.end())
        return std::nullopt;
    if (!it->is_array())
        return "\"clienti\" non è un elenco";
    if (!std::all_of(it->begin(), it->end(), [](Json const& c) { return c.is_object(); }))
        return "\"clienti\" contiene voci che non sono clienti";
    return std::nullopt;
}

// The one place where the job store and the register meet, in the order
// every caller must keep: the store's lock is taken and released first, and
// only then is the register's lock taken, so that no thread ever waits for
// the register while it holds the store.
template <typename NelLavoro, typename NelRegistro>
comune::Risultato<Json> prima_il_lavoro_poi_il_registro(
    std::string_view lavoro_id, NelLavoro&& nel_lavoro, NelRegistro&& nel_registro)
{
    // modifica_lavoro holds the store's lock for its call only.
    auto salvato = lavori::modifica_lavoro(lavoro_id, nel_lavoro);
    if (!salvato)
        return salvato;
    std::lock_guard g(interno::blocco_clienti());
    nel_registro();
    return salvato;
}

// With the register's lock held: adds a customer of that name unless one
// matches (checked under the same lock, so two reports naming the same new
// customer at once add it once).
void aggiungi_se_manca(std::string const& nome)
{
    auto elenco = interno::registro_da_cambiare();
    if (!elenco)
        throw comune::Fallimento(elenco.errore());
    std::string const chiave = chiave_nome(nome);
    for (auto const& c : *elenco)
        if (chiave_nome(testo_di(c.value("nome", Json()))) == chiave)
            return;
    interno::salva_in(*elenco, Json { { "nome", nome } });
    interno::scrivi_registro(std::move(*elenco));
}

} // namespace

namespace interno {

std::string testo_di(Json const& valore)
{
    if (valore.is_string())
        return valore.get<std::string>();
    if (valore.is_null())
        return {};
    return comune::in_testo(valore);
}

std::mutex& blocco_clienti()
{
    static std::mutex m;
    return m;
}

Registro leggi_registro()
{
    Registro r;
    std::error_code ec;
    if (!std::filesystem::exists(percorso_clienti(), ec))
        return r;
    auto testo = comune::leggi_file(percorso_clienti());
    if (!testo) {
        r.stato = StatoRegistro::illeggibile;
        return r;
    }
    Json file = Json::parse(*testo, nullptr, false);
    if (auto motivo = difetto(file)) {
        r.stato = StatoRegistro::danneggiato;
        r.motivo = *motivo;
        return r;
    }
    r.stato = StatoRegistro::letto;
    if (auto it = file.find("clienti"); it != file.end())
        r.elenco = std::move(*it);
    return r;
}

comune::Errore errore_di_lettura(Registro const& registro)
{
    if (registro.stato == StatoRegistro::illeggibile)
        return { 500, "impossibile leggere il file dei clienti " + percorso_testo() };
    return { 500,
        "il file dei clienti " + percorso_testo() + " è danneggiato (" + registro.motivo
            + "): il prossimo salvataggio di un cliente lo metterà da parte" };
}

comune::Risultato<Json> registro_da_cambiare()
{
    auto registro = leggi_registro();
    if (registro.stato == StatoRegistro::assente || registro.stato == StatoRegistro::letto)
        return std::move(registro.elenco);
    if (registro.stato == StatoRegistro::illeggibile)
        return errore_di_lettura(registro);
    auto accanto = comune::metti_da_parte(percorso_clienti());
    if (!accanto)
        return comune::Errore { 500,
            "il file dei clienti " + percorso_testo()
                + " è danneggiato e non si è potuto metterlo da parte: " + accanto.errore().messaggio };
    return comune::Errore { 500,
        "il file dei clienti era danneggiato (" + registro.motivo + ") ed è stato messo da parte in "
            + accanto->string() + ": ripeti l'operazione per iniziare un nuovo elenco dei clienti" };
}

void scrivi_registro(Json elenco)
{
    // The lower-case names are worked out once, not at every comparison.
    std::vector<std::pair<std::string, Json>> voci;
    voci.reserve(elenco.size());
    for (auto& c : elenco)
        voci.emplace_back(minuscole(testo_di(c.value("nome", Json()))), std::move(c));
    std::stable_sort(voci.begin(), voci.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    Json ordinato = Json::array();
    for (auto& v : voci)
        ordinato.push_back(std::move(v.second));
    Json const file = { { "clienti", std::move(ordinato) } };
    auto const testo = file.dump(1, ' ', false, Json::error_handler_t::replace);
    if (auto scritto = comune::scrivi_atomico(percorso_clienti(), testo); !scritto)
        throw comune::Fallimento({ 500, "salvataggio dei clienti non riuscito: " + scritto.errore().messaggio });
}

Json salva_in(Json& elenco, Json const& dati)
{
    std::string const id = dati.contains("id") ? testo_di(dati["id"]) : std::string();
    auto it = std::find_if(
        elenco.begin(), elenco.end(), [&](Json const& c) { return !id.empty() && c.value("id", Json()) == id; });
    if (it == elenco.end()) {
        elenco.push_back(Json { { "id", comune::uuid4_hex().substr(0, 10) }, { "creato", comune::adesso() } });
        it = elenco.end() - 1;
    }
    for (auto campo : CAMPI_CLIENTE) {
        std::string const chiave(campo);
        if (dati.contains(chiave))
            (*it)[chiave] = std::string(comune::senza_spazi(testo_di(dati[chiave])));
    }
    return *it;
}

void elimina_cliente(std::string_view cliente_id)
{
    std::lock_guard g(blocco_clienti());
    auto elenco = registro_da_cambiare();
    if (!elenco)
        throw comune::Fallimento(elenco.errore());
    Json resto = Json::array();
    for (auto& c : *elenco)
        if (c.value("id", Json()) != cliente_id)
            resto.push_back(std::move(c));
    scrivi_registro(std::move(resto));
}

} // namespace interno

std::filesystem::path percorso_clienti()
{
    return lavori::cartella_instance() / "clienti.json";
}

Json carica_clienti()
{
    auto registro = interno::leggi_registro();
    if (registro.stato == interno::StatoRegistro::danneggiato || registro.stato == interno::StatoRegistro::illeggibile)
        throw comune::Fallimento(interno::errore_di_lettura(registro));
    return std::move(registro.elenco);
}

std::optional<Json> trova_cliente(std::string_view nome)
{
    std::string const chiave = chiave_nome(nome);
    for (auto const& c : carica_clienti())
        if (chiave_nome(testo_di(c.value("nome", Json()))) == chiave)
            return c;
    return std::nullopt;
}

Json salva_cliente(Json const& dati)
{
    std::lock_guard g(interno::blocco_clienti());
    auto elenco = interno::registro_da_cambiare();
    if (!elenco)
        throw comune::Fallimento(elenco.errore());
    Json salvato = interno::salva_in(*elenco, dati);
    interno::scrivi_registro(std::move(*elenco));
    return salvato;
}

namespace {

std::vector<std::string>& chiavi_conservate()
{
    static std::vector<std::string> chiavi;
    return chiavi;
}

} // namespace

void conserva_in_meta(std::vector<std::string> chiavi)
{
    for (auto& k : chiavi)
        if (std::find(chiavi_conservate().begin(), chiavi_conservate().end(), k) == chiavi_conservate().end())
            chiavi_conservate().push_back(std::move(k));
}

comune::Risultato<Json> aggiorna_meta(std::string_view lavoro_id, Json const& meta)
{
    static constexpr char const* CAMPI_META[] = { "cliente", "commessa", "codice", "versione" };
    Json nuovo = Json::object();
    for (auto const* campo : CAMPI_META)
        nuovo[campo] = meta.is_object() ? testo_di(meta.value(campo, Json())) : std::string();
    bool const salva = meta.is_object() && meta.value("salva_cliente", Json()) == true;
    std::string const nome(comune::senza_spazi(nuovo["cliente"].get<std::string>()));
    return prima_il_lavoro_poi_il_registro(
        lavoro_id,
        [&](Json& lavoro) {
            // The four details are replaced, any other key goes, but for
            // those that other parts registered as theirs.
            Json meta = nuovo;
            auto const vecchio = lavoro.find("meta");
            if (vecchio != lavoro.end() && vecchio->is_object())
                for (auto const& k : chiavi_conservate())
                    if (auto const v = vecchio->find(k); v != vecchio->end())
                        meta[k] = *v;
            lavoro["meta"] = std::move(meta);
            return lavoro;
        },
        [&] {
            if (salva && !nome.empty())
                aggiungi_se_manca(nome);
        });
}

} // namespace clienti
