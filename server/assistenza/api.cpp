// The support endpoints and the open-source notices.
#include <cctype>

#include "piattaforma/piattaforma.h"
#include "server/assistenza/assistenza.h"
#include "server/assistenza/interno.h"
#include "server/avvio/avvio.h"
#include "server/lavori/lavori.h"

namespace assistenza {

namespace {

std::string testo_membro(Json const& corpo, char const* nome)
{
    auto it = corpo.find(nome);
    if (it == corpo.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::size_t caratteri(std::string_view t)
{
    std::size_t n = 0;
    for (char c : t)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string spazi_compattati(std::string_view t)
{
    std::string out;
    for (char c : t) {
        bool const spazio = std::isspace(static_cast<unsigned char>(c));
        if (spazio && (out.empty() || out.back() == ' '))
            continue;
        out += spazio ? ' ' : c;
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// A copy of the attached job taken under the store's lock, or nothing.
std::shared_ptr<Json const> lavoro_allegato(std::string const& id)
{
    if (id.empty() || !lavori::id_valido(id))
        return nullptr;
    auto l = lavori::copia_lavoro(id);
    return l ? std::make_shared<Json const>(std::move(*l)) : nullptr;
}

Json mail(std::string const& descrizione, std::string const& contatto, std::string const& file)
{
    auto const azienda = interno::nome_azienda();
    std::string testo = "Buongiorno,\n\nrichiedo assistenza per Pentrafil " + avvio::versione() + ".\n\n" + descrizione
        + "\n\nAllego il pacchetto di assistenza: " + file + "\n\n" + azienda + "\n" + contatto;
    return { { "a", interno::indirizzo_assistenza() },
        { "oggetto", "Assistenza Pentrafil - " + (azienda.empty() ? std::string("richiesta") : azienda) },
        { "testo", std::string(comune::senza_spazi(testo)) } };
}

// RFC 5987 form of a file name for Content-Disposition.
std::string nome_in_intestazione(std::string const& nome)
{
    static constexpr char C[] = "0123456789ABCDEF";
    std::string ascii, codificato;
    for (unsigned char c : nome) {
        ascii += c < 0x80 && c != '"' && c != '\\' && c >= 0x20 ? static_cast<char>(c) : '_';
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
            codificato += static_cast<char>(c);
        else
            codificato += std::string("%") + C[c >> 4] + C[c & 15];
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + codificato;
}

} // namespace

http::Risposta api_assistenza(http::Richiesta const& richiesta)
{
    auto const& corpo = richiesta.corpo();
    auto const descrizione = std::string(comune::senza_spazi(testo_membro(corpo, "descrizione")));
    if (caratteri(descrizione) < 5)
        return http::errore(400, "descrivi il problema in qualche parola");
    auto const contatto = spazi_compattati(testo_membro(corpo, "contatto"));
    auto const lavoro = lavoro_allegato(testo_membro(corpo, "lavoro_id"));
    auto pacchetto = crea_pacchetto(descrizione, contatto, lavoro);
    if (!pacchetto)
        return http::errore(500, "pacchetto non creato (" + pacchetto.errore() + ")");
    auto const file = pacchetto->filename().string();
    return http::json({ { "ok", true }, { "file", file }, { "cartella", cartella_assistenza().string() },
        { "da_questo_pc", da_questo_pc(richiesta) }, { "mail", mail(descrizione, contatto, file) } });
}

http::Risposta api_scarica_pacchetto(http::Richiesta const& richiesta)
{
    auto const percorso = pacchetto_valido(richiesta.parametro("nome"));
    if (!percorso)
        return http::errore(404, "pacchetto non trovato");
    auto contenuto = comune::leggi_file(*percorso);
    if (!contenuto)
        return http::errore(404, "pacchetto non trovato");
    http::Risposta r;
    r.corpo = std::move(*contenuto);
    r.tipo = "application/zip";
    r.intestazioni.emplace_back("Content-Disposition", nome_in_intestazione(percorso->filename().string()));
    return r;
}

http::Risposta api_mostra(http::Richiesta const& richiesta)
{
    auto const percorso = pacchetto_valido(testo_membro(richiesta.corpo(), "file"));
    if (!percorso || !da_questo_pc(richiesta))
        return http::errore(404, "pacchetto non trovato");
    piattaforma::mostra_nel_file_manager(*percorso);
    return http::json({ { "ok", true } });
}

http::Risposta api_mail(http::Richiesta const& richiesta)
{
    auto const url = testo_membro(richiesta.corpo(), "url");
    if (!da_questo_pc(richiesta) || !url.starts_with("mailto:"))
        return http::errore(400, "richiesta non valida");
    if (!piattaforma::apri_indirizzo(url))
        return http::errore(500,
            "nessun programma di posta su questo PC: scrivi a " + interno::indirizzo_assistenza()
                + " allegando il pacchetto");
    return http::json({ { "ok", true } });
}

http::Risposta api_licenze(http::Richiesta const&)
{
    auto testo = comune::leggi_file(avvio::cartella_risorse() / "LICENZE_TERZE_PARTI.txt");
    if (!testo)
        return http::errore(404, "file delle licenze non trovato");
    http::Risposta r;
    r.corpo = std::move(*testo);
    r.tipo = "text/plain; charset=utf-8";
    return r;
}

} // namespace assistenza
