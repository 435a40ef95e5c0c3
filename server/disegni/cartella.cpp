// The shared drawing folder: its list of drawings read in the background
// (one read at a time, fresh for ELENCO_VALIDITA seconds), searched on the
// server, and opening a drawing from it.
#include <algorithm>
#include <mutex>
#include <thread>

#include "comune/testo.h"
#include "server/accesso/accesso.h"
#include "server/avvio/avvio.h"
#include "server/disegni/interno.h"

namespace disegni {

namespace {

namespace fs = std::filesystem;

// Each field is read and written with _elenco_lock() held, by the request handlers and the read
// thread alike. `file` and `errore` describe the folder named in `cartella`, so a change of folder
// resets them together.
struct Elenco {
    std::optional<std::string> cartella; // null before the first read
    Json file = Json::array();
    // Time the last read ended, a failed one included; 0.0 means none has ended for this folder,
    // which api_cartella reports as not `pronto`.
    double letto = 0.0;
    Json errore = nullptr;
    bool in_lettura = false;
};

// The list and its lock live until the process ends and are never destroyed,
// so a read thread still running at exit never touches freed memory.
Elenco& _elenco()
{
    static auto* e = new Elenco;
    return *e;
}

std::mutex& _elenco_lock()
{
    static auto* m = new std::mutex;
    return *m;
}

struct Lettura {
    Json file = Json::array();
    Json errore = nullptr;
};

Json voce_file(fs::directory_entry const& voce, std::error_code& ec)
{
    auto const data = voce.last_write_time(ec);
    if (ec)
        return nullptr;
    auto const byte = voce.file_size(ec);
    if (ec)
        return nullptr;
    return { { "nome", voce.path().filename().string() }, { "data", interno::secondi_da_epoca(data) },
        { "kb", interno::kib(byte) } };
}

// One entry of the folder: a drawing's file entry, null for anything else;
// an entry that cannot be examined sets `ec` (a dangling link is simply not a file).
Json esamina(fs::directory_entry const& voce, std::error_code& ec)
{
    auto const stato = voce.status(ec);
    // A link to a vanished target reports not_found and may set `ec` too; left set, it would make
    // leggi_cartella give up the whole folder.
    if (ec && stato.type() == fs::file_type::not_found)
        ec.clear();
    auto const nome = voce.path().filename().string();
    if (ec || !fs::is_regular_file(stato) || !e_disegno(nome))
        return nullptr;
    // A link that leads out of the folder could not be opened from it.
    std::error_code link;
    if (voce.is_symlink(link) && !comune::dentro_cartella(voce.path().parent_path(), nome))
        return nullptr;
    return voce_file(voce, ec);
}

Lettura leggi_cartella(std::string const& cartella)
{
    Lettura out;
    std::error_code ec;
    // Takes `ec` by reference, so it words the error current at the call. Entries gathered so far
    // are dropped: a list is complete or empty with an error.
    auto fallita = [&] {
        return Lettura { Json::array(), "impossibile leggere la cartella (" + comune::motivo_di(ec) + ")" };
    };
    fs::directory_iterator it(fs::path(cartella), ec);
    if (ec)
        return fallita();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        Json voce = esamina(*it, ec);
        if (ec)
            return fallita();
        if (!voce.is_null())
            out.file.push_back(std::move(voce));
    }
    // A failed increment turns the iterator into the end one and leaves the loop normally, so only
    // `ec` tells a failure from the real end.
    if (ec)
        return fallita();
    // Newest first, which also decides what api_cartella keeps when it cuts the matches to
    // MAX_RISULTATI_CARTELLA.
    std::stable_sort(out.file.begin(), out.file.end(),
        [](Json const& a, Json const& b) { return a["data"].get<double>() > b["data"].get<double>(); });
    return out;
}

void lettura_in_sottofondo(std::string cartella)
{
    // The folder is read before taking the lock, so requests are still answered while a slow disk
    // or share is being listed.
    Lettura l = leggi_cartella(cartella);
    std::lock_guard g(_elenco_lock());
    Elenco& e = _elenco();
    // The configured folder may have changed during the read; a result for the former one is
    // discarded, but `in_lettura` is cleared either way so the next call can start a read.
    if (e.cartella == cartella) {
        e.file = std::move(l.file);
        e.errore = std::move(l.errore);
        e.letto = comune::adesso();
    }
    e.in_lettura = false;
}

// Starts a read when due; answers whether one was started.
bool prenota_lettura(std::string const& cartella, bool forza)
{
    // Checking and booking under one lock keeps two simultaneous requests from both starting a
    // read. After true, the caller must start the thread or clear `in_lettura` itself.
    std::lock_guard g(_elenco_lock());
    Elenco& e = _elenco();
    // An empty optional differs from any string, so the very first call enters here too.
    if (e.cartella != cartella) {
        e.cartella = cartella;
        e.file = Json::array();
        e.letto = 0.0;
        e.errore = nullptr;
    }
    bool const dovuta = comune::adesso() - e.letto > ELENCO_VALIDITA;
    // `forza` overrides the age of the list, not a running read, even one of the former folder.
    if (e.in_lettura || (!dovuta && !forza))
        return false;
    e.in_lettura = true;
    return true;
}

Json risposta_vuota()
{
    return { { "cartella", "" }, { "nessuna", true }, { "errore", nullptr }, { "in_lettura", false },
        { "pronto", true }, { "totale", 0 }, { "trovati", 0 }, { "file", Json::array() } };
}

std::string testo_campo(Json const& corpo, char const* chiave)
{
    auto it = corpo.find(chiave);
    return it != corpo.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ha_cartella(std::string_view nome)
{
    return nome.find('/') != std::string_view::npos || nome.find('\\') != std::string_view::npos;
}

} // namespace

std::string get_cartella_disegni()
{
    return avvio::testo_config(avvio::load_config(), avvio::chiave::CARTELLA_DISEGNI);
}

void aggiorna_elenco(bool forza)
{
    std::string const cartella = get_cartella_disegni();
    if (cartella.empty() || !prenota_lettura(cartella, forza))
        return;
    try {
        std::thread(lettura_in_sottofondo, cartella).detach();
    } catch (std::system_error const&) {
        // No thread was created to clear the booking; left set, it would block each later read.
        std::lock_guard g(_elenco_lock());
        _elenco().in_lettura = false;
    }
}

http::Risposta api_cartella(http::Richiesta const& r)
{
    if (get_cartella_disegni().empty())
        return http::json(risposta_vuota());
    aggiorna_elenco(r.query("aggiorna") == "1");
    std::string const q = interno::minuscole(comune::senza_spazi(r.query("q").value_or("")));
    Json file, errore;
    std::string cartella;
    bool in_lettura = false, pronto = false;
    {
        // Copies the list under the lock and filters the copy outside it, so a long search does
        // not hold up the read thread or other requests.
        std::lock_guard g(_elenco_lock());
        Elenco const& e = _elenco();
        file = e.file;
        cartella = e.cartella.value_or("");
        errore = e.errore;
        in_lettura = e.in_lettura;
        pronto = e.letto > 0;
    }
    Json trovati = Json::array();
    std::size_t n_trovati = 0;
    for (auto& voce : file) {
        if (!q.empty() && interno::minuscole(voce["nome"].get_ref<std::string const&>()).find(q) == std::string::npos)
            continue;
        // Matches past the limit are still counted, so `trovati` can exceed the length of the
        // returned list. Moving an entry out leaves a null in its place, so file.size() still
        // gives the right total below.
        if (++n_trovati <= MAX_RISULTATI_CARTELLA)
            trovati.push_back(std::move(voce));
    }
    return http::json({ { "cartella", cartella }, { "errore", errore }, { "in_lettura", in_lettura },
        { "pronto", pronto }, { "totale", file.size() }, { "trovati", n_trovati }, { "file", std::move(trovati) } });
}

http::Risposta api_cartella_imposta(http::Richiesta const& r)
{
    std::string const percorso = interno::senza_virgolette(testo_campo(r.corpo(), "percorso"));
    if (percorso.empty())
        return http::errore(400, "inserisci il percorso della cartella");
    std::error_code ec;
    if (!fs::is_directory(fs::path(percorso), ec))
        return http::errore(400, "cartella non trovata o non accessibile da questo PC: " + percorso);
    auto salvato = avvio::modifica_config([&](Json& config) {
        config[avvio::chiave::CARTELLA_DISEGNI] = percorso;
        return std::monostate {};
    });
    if (!salvato)
        return http::errore(salvato.errore());
    // Forced because choosing the same folder again would otherwise keep a list that is still
    // fresh.
    aggiorna_elenco(true);
    return http::json({ { "ok", true } });
}

http::Risposta api_cartella_apri(http::Richiesta const& r)
{
    std::string const nome = testo_campo(r.corpo(), "nome");
    if (nome.empty() || ha_cartella(nome) || !e_disegno(nome))
        return http::errore(400, "nome file non valido");
    std::string const cartella = get_cartella_disegni();
    if (cartella.empty())
        return http::errore(400, "nessuna cartella dei disegni impostata");
    // The name is resolved against the configured folder, not looked up in the list, so a drawing
    // added since the last read can be opened.
    auto const percorso = comune::dentro_cartella(cartella, nome);
    if (!percorso)
        return http::errore(400, "nome file non valido");
    auto dati = interno::leggi_tutto(*percorso);
    if (!dati)
        return http::errore(400, "impossibile aprire " + nome + ": " + dati.errore().messaggio);
    return apri_disegno(*dati, nome, r.corpo().value("pagine", Json(nullptr)), accesso::nome_utente(r));
}

} // namespace disegni
