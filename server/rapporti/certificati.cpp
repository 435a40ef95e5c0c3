// PDF certificates filed per customer: the folder and file names, the
// numbering that keeps certificates of different jobs apart while a reprint
// replaces its own file, and the write through a temporary file moved in
// place in one step.

#include <fstream>
#include <mutex>

#include "comune/testo.h"
#include "piattaforma/piattaforma.h"
#include "server/avvio/avvio.h"
#include "server/clienti/clienti.h"
#include "server/lavori/lavori.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/nomi_file.h"
#include "server/rapporti/rapporti.h"

namespace rapporti {

namespace fs = std::filesystem;

namespace {

using interno::testo_di;

constexpr std::size_t LUNGHEZZA_CARTELLA = 80;
constexpr std::size_t LUNGHEZZA_NOME = 150;

Json meta_di(Json const& lavoro)
{
    auto it = lavoro.find("meta");
    return it != lavoro.end() && it->is_object() ? *it : Json::object();
}

// Whether a name made by nome_valido can only name an entry directly inside
// its folder (never the folder itself, its parent, or a path).
bool nome_semplice(std::string const& nome)
{
    fs::path const p(nome);
    return !nome.empty() && nome != "." && nome != ".." && p.filename() == p && !p.has_root_path()
        && nome.find_first_of("/\\") == std::string::npos;
}

std::string errore_di(std::error_code const& ec)
{
    return comune::motivo_di(ec);
}

struct Salvataggio {
    fs::path cartella;
    std::string nome;
};

// Writes the PDF as `nome`.tmp and moves it over `nome`; the temporary file
// never stays behind.
std::optional<comune::Errore> scrivi_certificato(Salvataggio const& s, std::string const& pdf)
{
    fs::path const destinazione = s.cartella / s.nome;
    fs::path const temporaneo = s.cartella / (s.nome + ".tmp");
    std::error_code ec;
    {
        std::ofstream out(temporaneo, std::ios::binary | std::ios::trunc);
        out.write(pdf.data(), std::streamsize(pdf.size()));
        out.close();
        if (!out)
            ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec)
        fs::rename(temporaneo, destinazione, ec);
    if (!ec)
        return std::nullopt;
    std::error_code ignora;
    fs::remove(temporaneo, ignora);
    if (piattaforma::accesso_negato(ec))
        return comune::Errore { 409, "il file " + s.nome + " è aperto in un altro programma: chiudilo e ristampa" };
    return comune::Errore { 500, "salvataggio in " + s.cartella.string() + " non riuscito (" + errore_di(ec) + ")" };
}

// Serialises choosing a certificate's name, writing the file and storing
// the names in the job, so that two certificates saved at once never get the
// same name. The store's lock is taken inside it (to read and store the
// names), never the other way round; the file itself is written outside the
// store's lock, which holds no file work.
std::mutex _certificati_lock;

} // namespace

namespace interno {

comune::Risultato<fs::path> cartella_del_certificato(fs::path const& base, Json const& copia)
{
    fs::path cartella = base;
    auto const cliente = cartella_cliente(copia);
    if (!cliente)
        return cliente.errore();
    if (!cliente->empty() && nome_semplice(*cliente))
        cartella /= *cliente;
    std::error_code ec;
    fs::create_directories(cartella, ec);
    if (ec || !fs::is_directory(cartella, ec))
        return comune::Errore { 500,
            "cartella " + cartella.string() + " non raggiungibile ("
                + errore_di(ec ? ec : std::make_error_code(std::errc::not_a_directory)) + ")" };
    return cartella;
}

comune::Risultato<std::string> archivia(std::string const& lavoro_id, std::string const& base, fs::path const& cartella,
    std::string const& pdf, ChiaviCertificato const& chiavi)
{
    std::lock_guard g(_certificati_lock);
    // What the job stored of its last certificate of this kind, under the
    // names nome_libero reads.
    auto nomi = lavori::con_lavoro(lavoro_id, [&](Json const& l) {
        return Json { { "certificato_base", l.value(chiavi.base, Json()) },
            { "certificato", l.value(chiavi.nome, Json()) },
            { "certificato_cartella", l.value(chiavi.cartella, Json()) },
            { "certificato_impronta", l.value(chiavi.impronta, Json()) } };
    });
    if (!nomi)
        return nomi.errore();
    Salvataggio const s { cartella, interno::nome_libero(cartella, base, *nomi) };
    if (auto errore = scrivi_certificato(s, pdf))
        return *errore;
    auto const impronta = interno::impronta_file(cartella / s.nome);
    auto salvato = lavori::modifica_lavoro(lavoro_id, [&](Json& l) {
        l[chiavi.base] = base;
        l[chiavi.nome] = s.nome;
        l[chiavi.cartella] = cartella.string();
        l[chiavi.impronta] = impronta;
        return true;
    });
    if (!salvato)
        return salvato.errore();
    return s.nome;
}

std::string impronta_file(fs::path const& file)
{
    std::error_code ec;
    auto const dimensione = fs::file_size(file, ec);
    if (ec)
        return {};
    auto const scritto = fs::last_write_time(file, ec);
    if (ec)
        return {};
    return std::to_string(dimensione) + ":" + std::to_string(scritto.time_since_epoch().count());
}

std::string nome_libero(fs::path const& cartella, std::string const& base, Json const& precedente)
{
    auto const testo = [&](char const* chiave) { return testo_di(precedente, chiave); };
    // The stored name is this job's own file only where it was written and
    // while the file there is the one written: once the folder changed, or
    // the file was moved away and another job took the name, a reprint
    // would overwrite a certificate that another job's record names.
    bool const stessa_base = clienti::chiave_nome(testo("certificato_base")) == clienti::chiave_nome(base);
    std::string const certificato = testo("certificato");
    if (stessa_base && nome_semplice(certificato) && !testo("certificato_cartella").empty()
        && fs::path(testo("certificato_cartella")) == cartella && !testo("certificato_impronta").empty()
        && impronta_file(cartella / certificato) == testo("certificato_impronta"))
        return certificato;
    std::error_code ec;
    if (!fs::exists(cartella / base, ec))
        return base;
    std::string const radice = base.substr(0, base.size() - 4); // without ".pdf"
    for (int n = 2;; ++n) {
        std::string const nome = radice + " (" + std::to_string(n) + ").pdf";
        if (!fs::exists(cartella / nome, ec))
            return nome;
    }
}

} // namespace interno

std::optional<fs::path> cartella_certificati()
{
    Json const config = avvio::load_config();
    std::string const cartella = testo_di(config, avvio::chiave::CARTELLA_CERTIFICATI);
    if (comune::senza_spazi(cartella).empty())
        return std::nullopt;
    return fs::path(cartella);
}

comune::Risultato<std::string> cartella_cliente(Json const& lavoro)
{
    std::string const cliente(comune::senza_spazi(testo_di(meta_di(lavoro), "cliente")));
    if (cliente.empty())
        return std::string();
    auto const registrato = clienti::trova_cliente(cliente);
    if (!registrato)
        return registrato.errore();
    std::string const nome = *registrato ? testo_di(**registrato, "nome") : cliente;
    return nome_valido(nome, LUNGHEZZA_CARTELLA);
}

comune::Risultato<std::string> nome_certificato(Json const& lavoro)
{
    Json const meta = meta_di(lavoro);
    std::vector<std::string> parti { interno::senza_estensione(testo_di(lavoro, "nome")) };
    auto cliente = cartella_cliente(lavoro);
    if (!cliente)
        return cliente.errore();
    if (!cliente->empty())
        parti.push_back(std::move(*cliente));
    std::string const commessa = testo_di(meta, "commessa");
    if (!commessa.empty()) {
        parti.push_back("Comm " + commessa);
    } else {
        auto const creato = lavoro.find("creato");
        double const t = creato != lavoro.end() && creato->is_number() ? creato->get<double>() : comune::adesso();
        parti.push_back(piattaforma::data_locale(t, "%d-%m-%Y"));
    }
    std::string unito;
    for (auto const& p : parti)
        unito += (unito.empty() ? "" : " - ") + p;
    std::string nome = nome_valido(unito, LUNGHEZZA_NOME);
    return (nome.empty() ? "Report" : nome) + ".pdf";
}

http::Risposta api_certificato(http::Richiesta const& richiesta)
{
    std::string const id = richiesta.parametro("lavoro_id");
    // The details printed are the ones the names are made of, whatever is
    // stored meanwhile.
    auto dettagli = lavori::con_lavoro(id, [](Json const& l) {
        return Json { { "nome", l.value("nome", Json()) }, { "creato", l.value("creato", Json()) },
            { "meta", meta_di(l) } };
    });
    if (!dettagli)
        return http::errore(dettagli.errore());
    auto const base = cartella_certificati();
    if (!base)
        return http::errore(400, "cartella dei certificati non impostata (Impostazioni → Cartelle)");
    // The report's number (given at its first print or certificate) and the
    // revision of this issue: 0 the first time, then one more each time.
    if (auto n = numero_rapporto(id); !n)
        return http::errore(n.errore());
    auto emessi = lavori::con_lavoro(id, [](Json const& l) { return l.value("emissioni_certificato", Json(0)); });
    long long const revisione = emessi && emessi->is_number_integer() ? emessi->get<long long>() : 0;
    Json meta_pagina = (*dettagli)["meta"];
    meta_pagina["revisione_rapporto"] = revisione;
    auto pagina = pagina_report(id, meta_pagina, false);
    auto pdf = pagina ? html_in_pdf(*pagina) : comune::Risultato<std::string>(pagina.errore());
    if (!pdf)
        return http::errore(500, "PDF non creato: " + pdf.errore().messaggio);
    auto cartella = interno::cartella_del_certificato(*base, *dettagli);
    if (!cartella)
        return http::errore(cartella.errore());
    auto const nome_base = nome_certificato(*dettagli);
    if (!nome_base)
        return http::errore(nome_base.errore());
    auto nome = interno::archivia(id, *nome_base, *cartella, *pdf,
        { "certificato_base", "certificato", "certificato_cartella", "certificato_impronta" });
    if (!nome)
        return http::errore(nome.errore());
    (void)lavori::modifica_lavoro(id, [&](Json& l) {
        l["emissioni_certificato"] = revisione + 1;
        return true;
    });
    return http::json(Json { { "ok", true }, { "file", *nome }, { "cartella", cartella->string() } });
}

} // namespace rapporti
