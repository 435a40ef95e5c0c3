// The register file: its shape, reading it, changing it under its lock;
// and the report details that may add a customer.
#include "server/clienti/clienti.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "comune/registro.h"
#include "server/clienti/interno.h"
#include "server/lavori/lavori.h"

namespace clienti {

namespace {

namespace fs = std::filesystem;

using interno::testo_di;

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

Json vuoto()
{
    return Json::array();
}

Json elenco_del_file(Json file)
{
    auto it = file.find("clienti");
    return it == file.end() ? Json::array() : std::move(*it);
}

// Sorted by the lower-case name, one record per line.
std::optional<std::string> in_file(Json const& elenco)
{
    // The lower-case names are worked out once, not at every comparison.
    std::vector<std::pair<std::string, Json const*>> voci;
    voci.reserve(elenco.size());
    for (auto const& c : elenco)
        voci.emplace_back(interno::minuscole(testo_di(c.value("nome", Json()))), &c);
    std::stable_sort(voci.begin(), voci.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    Json ordinato = Json::array();
    for (auto const& v : voci)
        ordinato.push_back(*v.second);
    Json const file = { { "clienti", std::move(ordinato) } };
    return file.dump(1, ' ', false, Json::error_handler_t::replace);
}

comune::Errore errore(comune::Guaio guaio, fs::path const& file, std::string const& dettaglio)
{
    using comune::Guaio;
    switch (guaio) {
    case Guaio::illeggibile:
        return { 500, "impossibile leggere il file dei clienti " + file.string() };
    case Guaio::danneggiato:
        return { 500,
            "il file dei clienti " + file.string() + " è danneggiato (" + dettaglio
                + "): il prossimo salvataggio di un cliente lo metterà da parte" };
    case Guaio::non_messo_da_parte:
        return { 500,
            "il file dei clienti " + file.string()
                + " è danneggiato e non si è potuto metterlo da parte: " + dettaglio };
    case Guaio::messo_da_parte:
        return { 500,
            "il file dei clienti era danneggiato (" + dettaglio + ") ed è stato messo da parte in " + file.string()
                + ": ripeti l'operazione per iniziare un nuovo elenco dei clienti" };
    case Guaio::non_scritto:
    case Guaio::non_eliminato:
        break;
    }
    return { 500, "salvataggio dei clienti non riuscito: " + dettaglio };
}

// The one place where the job store and the register meet, in the order
// every caller must keep: the store's change is made and its lock released
// first, and only then is the register changed, so that no thread ever
// waits for the register while it holds the store.
template <typename NelLavoro, typename NelRegistro>
comune::Risultato<Json> prima_il_lavoro_poi_il_registro(
    std::string_view lavoro_id, NelLavoro&& nel_lavoro, NelRegistro&& nel_registro)
{
    auto salvato = lavori::modifica_lavoro(lavoro_id, nel_lavoro);
    if (!salvato)
        return salvato;
    if (auto fatto = nel_registro(); !fatto)
        return fatto.errore();
    return salvato;
}

// Adds a customer of that name unless one matches. The check is made again
// under the register's lock, so two reports naming the same new customer at
// once add it once (the later one writes the register unchanged).
comune::Fatto aggiungi_se_manca(std::string const& nome)
{
    std::string const chiave = chiave_nome(nome);
    auto const c_e = [&](Json const& elenco) {
        return std::any_of(elenco.begin(), elenco.end(),
            [&](Json const& c) { return chiave_nome(testo_di(c.value("nome", Json()))) == chiave; });
    };
    auto gia = interno::registro().con(c_e);
    if (gia && *gia)
        return std::monostate {};
    return interno::registro().modifica([&](Json& elenco) {
        if (!c_e(elenco))
            interno::salva_in(elenco, Json { { "nome", nome } });
        return std::monostate {};
    });
}

} // namespace

namespace interno {

comune::Registro& registro()
{
    static comune::Registro r(comune::Forma {
        .percorso = percorso_clienti,
        .vuoto = vuoto,
        .difetto = difetto,
        .valore = elenco_del_file,
        .in_file = in_file,
        .errore = errore,
        .se_danneggiato = comune::SeDanneggiato::ferma,
    });
    return r;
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

comune::Fatto elimina_cliente(std::string_view cliente_id)
{
    return registro().modifica([&](Json& elenco) {
        Json resto = Json::array();
        for (auto& c : elenco)
            if (c.value("id", Json()) != cliente_id)
                resto.push_back(std::move(c));
        elenco = std::move(resto);
        return std::monostate {};
    });
}

} // namespace interno

fs::path percorso_clienti()
{
    return lavori::cartella_instance() / "clienti.json";
}

comune::Risultato<Json> carica_clienti()
{
    return interno::registro().con([](Json const& elenco) { return elenco; });
}

comune::Risultato<std::optional<Json>> trova_cliente(std::string_view nome)
{
    std::string const chiave = chiave_nome(nome);
    return interno::registro().con([&](Json const& elenco) -> std::optional<Json> {
        for (auto const& c : elenco)
            if (chiave_nome(testo_di(c.value("nome", Json()))) == chiave)
                return c;
        return std::nullopt;
    });
}

comune::Risultato<Json> salva_cliente(Json const& dati)
{
    return interno::registro().modifica([&](Json& elenco) { return interno::salva_in(elenco, dati); });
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
        [&]() -> comune::Fatto {
            if (!salva || nome.empty())
                return std::monostate {};
            return aggiungi_se_manca(nome);
        });
}

} // namespace clienti
