// The provider endpoints: which provider is in use and whether it has a
// key, and saving a provider with its key.
#include "server/impostazioni/impostazioni.h"

#include "server/avvio/avvio.h"
#include "server/catalogo/catalogo.h"

namespace impostazioni {

namespace {

// The string test must come first, because get_ref throws on a JSON value of another type. With
// it, a number or null is simply an unknown provider.
bool provider_valido(comune::Json const& provider)
{
    return provider.is_string() && catalogo::modello_di(provider.get_ref<std::string const&>()).has_value();
}

// A value that is not text becomes empty text, so the caller refuses it just like a blank key.
std::string rifilato(comune::Json const& v)
{
    if (!v.is_string())
        return {};
    return std::string(comune::senza_spazi(v.get_ref<std::string const&>()));
}

http::Risposta rifiuto(std::string messaggio)
{
    return http::json({ { "ok", false }, { "error", std::move(messaggio) } }, 400);
}

} // namespace

// The key itself stays on the server: the page learns only whether one is set, and an empty key
// counts as none.
http::Risposta api_config(http::Richiesta const&)
{
    auto const provider = avvio::get_active_provider();
    auto const chiave = avvio::get_key(provider);
    auto const config = avvio::load_config();
    return http::json({
        { "provider", provider },
        { "has_key", chiave && !chiave->empty() },
        { "configurato", avvio::vero_config(config, avvio::chiave::CONFIGURATO) },
    });
}

http::Risposta api_salva_config(http::Richiesta const& richiesta)
{
    auto const& corpo = richiesta.corpo();
    // The default applies only when the member is absent. An explicit null is kept as null and
    // refused by provider_valido.
    auto const provider = corpo.value("provider", comune::Json("anthropic"));
    if (!provider_valido(provider))
        return rifiuto("provider sconosciuto");
    auto const chiave = rifilato(corpo.value("api_key", comune::Json()));
    if (chiave.empty())
        return rifiuto("chiave vuota");
    auto salvato = avvio::modifica_config([&](comune::Json& config) {
        // Indexing adds a null entry when there is none, and the test below turns that, or any
        // other non-object, into an object. Keys held for other providers stay.
        auto& chiavi = config[avvio::chiave::CHIAVI_API];
        if (!chiavi.is_object())
            chiavi = comune::Json::object();
        chiavi[provider.get<std::string>()] = chiave;
        config[avvio::chiave::PROVIDER] = provider;
        return std::monostate {};
    });
    if (!salvato)
        return http::errore(salvato.errore());
    return http::json({ { "ok", true } });
}

} // namespace impostazioni
