// The configuration file instance/config.json as a register: its keys and
// their defaults, API keys sealed on every write, the provider in use.
#include <algorithm>

#include "piattaforma/piattaforma.h"
#include "server/avvio/avvio.h"

namespace avvio {

namespace fs = std::filesystem;

namespace {

// Keeps the whole configuration object in one shared register and gives typed readers over it. The
// free functions at the top are the hooks handed to that register: they judge a parsed file,
// supply the empty value and produce the text to write. Readers work on a copy from load_config
// and fall back on the defaults table when a key is missing or has the wrong type, while set_key
// changes the register through modifica_config.
Json oggetto_vuoto()
{
    return Json::object();
}

std::optional<std::string> difetto(Json const& file)
{
    if (file.is_discarded() || !file.is_object())
        return "non è un oggetto JSON";
    return std::nullopt;
}

// The register's value is the entire file, so keys that CHIAVI_CONFIG does not list survive a
// rewrite.
Json tutto(Json file)
{
    return file;
}

// API keys are never written in clear: plain values (an older file, or one
// just set) are sealed here. Pure ASCII.
std::optional<std::string> in_file(Json const& config)
{
    // Sealing works on a copy, as the register's own value is const here.
    Json copia = config;
    if (auto it = copia.find(chiave::CHIAVI_API); it != copia.end() && it->is_object()) {
        for (auto& [provider, valore] : it->items()) {
            // Empty strings stay as they are, and the sigillato test keeps a sealed key from being
            // sealed a second time at the next write.
            if (valore.is_string() && !valore.get_ref<std::string const&>().empty()
                && !piattaforma::sigillato(valore.get<std::string>()))
                valore = piattaforma::sigilla(valore.get<std::string>());
        }
    }
    return comune::in_testo(copia, true);
}

// Only a refused write reaches a caller: a damaged file reads as an empty
// configuration and is set aside by the next change.
comune::Errore errore(comune::Guaio, fs::path const&, std::string const& dettaglio)
{
    return { 500, dettaglio };
}

} // namespace

namespace dettaglio {

// The function-local static gives all callers the same register, built at the first call.
comune::Registro& registro_config()
{
    static comune::Registro r(comune::Forma {
        .percorso = [] { return cartella_instance() / "config.json"; },
        .vuoto = oggetto_vuoto,
        .difetto = difetto,
        .valore = tutto,
        .in_file = in_file,
        .errore = errore,
        .se_danneggiato = comune::SeDanneggiato::riparti,
    });
    return r;
}

} // namespace dettaglio

Json predefinito_config(std::string_view chiave)
{
    // An unknown key gives a null Json, not an exception.
    auto const it = std::ranges::find(CHIAVI_CONFIG, chiave, &ChiaveConfig::nome);
    if (it == std::end(CHIAVI_CONFIG))
        return nullptr;
    return Json::parse(it->predefinito);
}

// The key must have a string default in CHIAVI_CONFIG: for an unknown key the fallback is null,
// and get throws on it.
std::string testo_config(Json const& config, char const* chiave)
{
    auto it = config.find(chiave);
    return it != config.end() && it->is_string() ? it->get<std::string>()
                                                 : predefinito_config(chiave).get<std::string>();
}

bool vero_config(Json const& config, char const* chiave)
{
    auto it = config.find(chiave);
    return it != config.end() && it->is_boolean() ? it->get<bool>() : predefinito_config(chiave).get<bool>();
}

Json load_config()
{
    return *dettaglio::registro_config().con([](Json const& c) { return c; });
}

namespace {

std::uint64_t intero_positivo(char const* chiave)
{
    auto const c = load_config();
    auto it = c.find(chiave);
    // The negated comparisons also turn away NaN. 0.5 or 1e12 gives the default, 2.7 is cut to 2.
    if (it == c.end() || !it->is_number() || !(it->get<double>() >= 1) || !(it->get<double>() < 1e12))
        return predefinito_config(chiave).get<std::uint64_t>();
    return static_cast<std::uint64_t>(it->get<double>());
}

} // namespace

std::uint64_t byte_memoria_immagini()
{
    // Megabytes to bytes. The bound of 1e12 in intero_positivo keeps the shift within 64 bits:
    // 1e12 times 2^20 is about 1.05e18.
    return intero_positivo(chiave::MEMORIA_IMMAGINI_MB) << 20;
}

std::uint64_t secondi_memoria_immagini()
{
    return intero_positivo(chiave::MEMORIA_IMMAGINI_SECONDI);
}

std::string get_active_provider()
{
    auto const c = load_config();
    auto it = c.find(chiave::PROVIDER);
    if (it == c.end())
        return predefinito_config(chiave::PROVIDER).get<std::string>();
    if (it->is_string() && (*it == "anthropic" || *it == "google"))
        return it->get<std::string>();
    // A missing key takes the table's default above, but a present value that is neither of the
    // two ids ends here.
    return "google";
}

std::optional<std::string> get_key(std::string const& provider)
{
    auto const c = load_config();
    auto keys = c.find(chiave::CHIAVI_API);
    if (keys == c.end() || !keys->is_object())
        return std::nullopt;
    auto v = keys->find(provider);
    if (v == keys->end() || !v->is_string())
        return std::nullopt;
    auto const& testo = v->get_ref<std::string const&>();
    if (!piattaforma::sigillato(testo))
        return testo; // a plain value of an older file
    return piattaforma::apri_sigillo(testo);
}

comune::Fatto set_key(std::string const& provider, std::string const& valore)
{
    return modifica_config([&](Json& c) {
        // Indexing creates a missing entry as null, which the next test turns into an object.
        auto& chiavi = c[chiave::CHIAVI_API];
        if (!chiavi.is_object())
            chiavi = Json::object();
        // An empty value removes the key. Any other is put in as plain text, and in_file seals it
        // on the way to disk.
        if (valore.empty())
            chiavi.erase(provider);
        else
            chiavi[provider] = valore;
        return std::monostate {};
    });
}

} // namespace avvio
