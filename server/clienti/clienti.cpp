#include "server/clienti/clienti.h"

#include <algorithm>
#include <mutex>

#include "server/lavori/lavori.h"

namespace clienti {

namespace {

std::mutex _clienti_lock;

bool spazio(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string testo_di(Json const& valore)
{
    if (valore.is_null())
        return {};
    return valore.is_string() ? valore.get<std::string>() : valore.dump();
}

void scrivi_clienti(Json elenco)
{
    std::stable_sort(elenco.begin(), elenco.end(), [](Json const& a, Json const& b) {
        return chiave_nome(testo_di(a.value("nome", Json()))) < chiave_nome(testo_di(b.value("nome", Json())));
    });
    Json file = { { "clienti", std::move(elenco) } };
    if (auto scritto = comune::scrivi_atomico(percorso_clienti(), file.dump(1)); !scritto)
        throw comune::Fallimento({ 500, "salvataggio dei clienti non riuscito: " + scritto.errore().messaggio });
}

} // namespace

std::filesystem::path percorso_clienti()
{
    return lavori::cartella_instance() / "clienti.json";
}

std::string nome_pulito(std::string_view nome)
{
    std::string out;
    bool blank = false;
    for (unsigned char c : nome) {
        if (spazio(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += static_cast<char>(c);
    }
    return out;
}

std::string chiave_nome(std::string_view nome)
{
    std::string out = nome_pulito(nome);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool stesso_cliente(std::string_view a, std::string_view b)
{
    return chiave_nome(a) == chiave_nome(b);
}

Json carica_clienti()
{
    auto testo = comune::leggi_file(percorso_clienti());
    if (!testo)
        return Json::array();
    Json file = Json::parse(*testo, nullptr, false);
    if (!file.is_object() || !file.contains("clienti") || !file["clienti"].is_array())
        return Json::array();
    return file["clienti"];
}

std::optional<Json> trova_cliente(std::string_view nome)
{
    std::string const chiave = chiave_nome(nome);
    for (auto const& c : carica_clienti())
        if (c.is_object() && chiave_nome(testo_di(c.value("nome", Json()))) == chiave)
            return c;
    return std::nullopt;
}

Json salva_cliente(Json const& dati)
{
    std::lock_guard blocco(_clienti_lock);
    Json elenco = carica_clienti();
    std::string const id = dati.contains("id") ? testo_di(dati["id"]) : std::string();
    auto it = std::find_if(elenco.begin(), elenco.end(), [&](Json const& c) {
        return !id.empty() && c.is_object() && c.value("id", Json()) == id;
    });
    if (it == elenco.end()) {
        elenco.push_back(Json { { "id", comune::uuid4_hex().substr(0, 10) }, { "creato", comune::adesso() } });
        it = elenco.end() - 1;
    }
    for (auto campo : CAMPI_CLIENTE) {
        std::string const chiave(campo);
        if (dati.contains(chiave))
            (*it)[chiave] = std::string(comune::senza_spazi(testo_di(dati[chiave])));
    }
    Json const salvato = *it;
    scrivi_clienti(std::move(elenco));
    return salvato;
}

comune::Risultato<Json> aggiorna_meta(std::string_view lavoro_id, Json const& meta)
{
    static constexpr char const* CAMPI_META[] = { "cliente", "commessa", "codice", "versione" };
    Json nuovo = Json::object();
    for (auto const* campo : CAMPI_META)
        nuovo[campo] = meta.is_object() ? testo_di(meta.value(campo, Json())) : std::string();
    // First the job, under the store's lock; the register's lock only after it is released.
    auto salvato = lavori::modifica_lavoro(lavoro_id, [&](Json& lavoro) {
        lavoro["meta"] = nuovo;
        return lavoro;
    });
    if (!salvato)
        return salvato;
    bool const salva = meta.is_object() && meta.value("salva_cliente", Json()) == true;
    std::string const nome(comune::senza_spazi(nuovo["cliente"].get<std::string>()));
    if (salva && !nome.empty() && !trova_cliente(nome))
        salva_cliente(Json { { "nome", nome } });
    return salvato;
}

} // namespace clienti
