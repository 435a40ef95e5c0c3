// The update service: its state record, the checks, the download and the
// start of the installer.
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "aggiornamenti/aggiornamenti.h"
#include "aggiornamenti/interno.h"
#include "aggiornamenti_impostazioni.h"
#include "piattaforma/piattaforma.h"

namespace aggiornamenti {

namespace fs = std::filesystem;

namespace {

constexpr char const* NON_RAGGIUNGIBILE = "sito degli aggiornamenti non raggiungibile (internet?)";
constexpr char const* NON_LEGGIBILE = "file degli aggiornamenti non leggibile";
constexpr std::size_t MAX_MANIFESTO = std::size_t { 1 } << 20;
constexpr char const* SCARICAMENTO_FALLITO = "scaricamento non riuscito: controlla la connessione e riprova";
constexpr char const* NON_CORRISPONDE = "il file scaricato non corrisponde a quello pubblicato: non è stato installato";

// Without a size in the manifest or the reply, a download stops here: far
// above any installer, well below a full disk.
constexpr unsigned long long MASSIMO_SENZA_DIMENSIONE = 4ULL << 30;

// The comparison is strict: publishing the version already running offers nothing.
bool piu_nuova(std::string_view pubblicata, std::string_view attuale)
{
    return numero_versione(pubblicata) > numero_versione(attuale);
}

// The prefix is repeated in togli_vecchi_installatori, which finds old files by it; the two have
// to change together.
std::string nome_installatore(std::string const& versione, char const* estensione)
{
    return "Pentrafil-Setup-" + versione + estensione;
}

// Best effort: a folder that cannot be opened gives an empty loop, and a file that cannot be
// removed is left there. Names ending in ".part" do not match.
void togli_vecchi_installatori(fs::path const& cartella)
{
    std::error_code ec;
    for (auto const& voce : fs::directory_iterator(cartella, ec)) {
        auto const nome = voce.path().filename().string();
        if (nome.starts_with("Pentrafil-Setup-") && nome.ends_with(".exe"))
            fs::remove(voce.path(), ec);
    }
}

// The size the signed manifest announces, 0 when it has none.
unsigned long long dimensione_dichiarata(Json const& nuova)
{
    // Values below 1, zero and negatives included, count as no size, which also keeps the
    // conversion to an unsigned number from receiving a negative one.
    auto it = nuova.find("dimensione");
    if (it == nuova.end() || !it->is_number() || it->get<double>() < 1)
        return 0;
    return static_cast<unsigned long long>(it->get<double>());
}

std::vector<std::string> cartelle_di_sistema()
{
    std::vector<std::string> out;
    for (auto const* nome : { "PROGRAMFILES", "PROGRAMFILES(X86)", "PROGRAMW6432" })
        if (char const* v = std::getenv(nome))
            out.emplace_back(v);
    return out;
}

} // namespace

// The signed text begins with these bytes. They must equal the prefix that pentrafil-pubblica puts
// before the manifest when signing, newline included, or signatures stop matching.
std::string_view contesto_firma()
{
    return PENTRAFIL_CONTESTO_FIRMA "\n";
}

std::string_view chiave_pubblica()
{
    return PENTRAFIL_CHIAVE_PUBBLICA;
}

// Turns the hexadecimal key into its 32 raw bytes. A non-empty `variabile` takes the place of the
// built-in key, and an invalid one is an error rather than a return to the built-in key.
comune::Risultato<std::string> chiave_in_uso(bool installato, std::optional<std::string> const& variabile)
{
    bool const da_variabile = variabile && !variabile->empty();
    std::string hex = da_variabile ? *variabile : std::string(chiave_pubblica());
    if (hex.empty())
        return comune::Errore { 400,
            "aggiornamenti spenti: questa versione è stata compilata senza la chiave di firma degli aggiornamenti" };
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (hex.size() != 64 || !comune::solo_esadecimale_minuscolo(hex))
        return comune::Errore { 400,
            "aggiornamenti spenti: MORVELLA_CHIAVE_AGGIORNAMENTI non è una chiave (servono 64 "
            "cifre esadecimali)" };
    // Lowercased like `hex`, so that a difference in case alone cannot hide the test key. The
    // comparison matters for an installed program; elsewhere the test key is accepted.
    std::string di_prova(PENTRAFIL_CHIAVE_DI_PROVA);
    for (char& c : di_prova)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (installato && hex == di_prova)
        return comune::Errore { 400,
            "aggiornamenti spenti: la chiave di firma è quella di prova, che il programma "
            "installato non accetta" };
    std::string out;
    // Relies on the check above: with lowercase hexadecimal digits "3f" gives 3 * 16 + 15 = 63.
    // The even length of 64 leaves no digit over.
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(v(hex[i]) * 16 + v(hex[i + 1]));
    return out;
}

comune::Risultato<std::string> chiave_del_processo(bool installato)
{
    std::optional<std::string> variabile;
    if (char const* v = std::getenv("MORVELLA_CHIAVE_AGGIORNAMENTI"))
        variabile = v;
    return chiave_in_uso(installato, variabile);
}

std::string_view url_predefinito()
{
    return PENTRAFIL_URL_AGGIORNAMENTI;
}

// The keys exist from the start, most of them null, so a reader of stato() finds the same fields
// before the first check as after it.
Aggiornamenti::Aggiornamenti(std::string attuale, fs::path cartella, std::string url, bool attivo, std::string chiave)
    : attuale_(std::move(attuale))
    , cartella_(std::move(cartella))
    , url_(std::move(url))
    , attivo_(attivo)
    , chiave_(std::move(chiave))
    , stato_({ { "controllato", nullptr }, { "errore", nullptr }, { "nuova", nullptr }, { "fase", nullptr },
          { "percentuale", 0 }, { "errore_installazione", nullptr } })
{
}

// Answers a copy taken under the lock. The version and the active flag are added to the copy, not
// to the shared record.
Json Aggiornamenti::stato() const
{
    std::lock_guard g(blocco_);
    Json s = stato_;
    s["attuale"] = attuale_;
    s["attivo"] = attivo_;
    return s;
}

// The detached thread keeps using `this` and its loop has no end, so the object has to live as
// long as the process.
void Aggiornamenti::avvia()
{
    if (!attivo_)
        return;
    std::thread([this] {
        std::this_thread::sleep_for(std::chrono::seconds(PRIMO_CONTROLLO_S));
        for (;;) {
            controlla();
            std::this_thread::sleep_for(std::chrono::seconds(INTERVALLO_S));
        }
    }).detach();
}

Json Aggiornamenti::controlla()
{
    if (!attivo_)
        return stato();
    // The transfer runs without the lock, so stato() and installa() do not wait for the network;
    // the lock is taken further down to store the result.
    auto const risposta = interno::scarica_testo(url_, TIMEOUT_S, MAX_MANIFESTO);
    // Holds just the fields this check changes. The error branches leave out "nuova", so an update
    // found earlier stays on offer when a later check fails.
    Json::object_t esito;
    if (risposta && risposta->troppo_lunga && risposta->stato >= 200 && risposta->stato < 300) {
        // A manifest is a few hundred bytes: a longer reply is not one, and
        // is not kept in memory whatever its size.
        esito = { { "errore", NON_LEGGIBILE } };
    } else if (risposta && risposta->stato == 404) {
        // Taken as "nothing published", not as a failure: both the error and any earlier offer are
        // cleared.
        esito = { { "errore", nullptr }, { "nuova", nullptr } };
    } else if (!risposta || risposta->stato < 200 || risposta->stato >= 300) {
        esito = { { "errore", NON_RAGGIUNGIBILE } };
    } else if (auto letto = leggi_manifesto(risposta->corpo, risposta->url_finale, chiave_); !letto) {
        esito = { { "errore", letto.errore().messaggio } };
    } else {
        bool const nuova = piu_nuova((*letto)["versione"].get<std::string>(), attuale_);
        // When the published version is not newer, the null replaces an offer stored by an earlier
        // check.
        esito = { { "errore", nullptr }, { "nuova", nuova ? *letto : Json(nullptr) } };
    }
    {
        std::lock_guard g(blocco_);
        stato_["controllato"] = comune::adesso();
        for (auto& [chiave, valore] : esito)
            stato_[chiave] = valore;
    }
    return stato();
}

// "fase" is the gate: it is tested and set under one lock, so of two simultaneous calls one starts
// the thread and the other gets false. It also answers false when updates are off or none is on
// offer.
bool Aggiornamenti::installa(ChiudiProgramma chiudi_programma)
{
    std::lock_guard g(blocco_);
    if (!attivo_ || stato_["nuova"].is_null() || !stato_["fase"].is_null())
        return false;
    stato_["fase"] = "scaricamento";
    stato_["percentuale"] = 0;
    stato_["errore_installazione"] = nullptr;
    // The thread gets its own copy of the manifest, so a check that replaces "nuova" meanwhile
    // does not affect the download.
    std::thread(&Aggiornamenti::installazione, this, stato_["nuova"], std::move(chiudi_programma)).detach();
    return true;
}

void Aggiornamenti::percentuale(int valore)
{
    std::lock_guard g(blocco_);
    stato_["percentuale"] = valore;
}

// Runs on its own thread and takes the lock for short updates, not during the download. A failure
// sets "fase" back to null, which lets installa() be called again; after a successful start it
// stays "installazione" and further calls are refused.
void Aggiornamenti::installazione(Json nuova, ChiudiProgramma chiudi_programma)
{
    auto fallita = [this](std::string const& messaggio) {
        std::lock_guard g(blocco_);
        stato_["fase"] = nullptr;
        stato_["errore_installazione"] = messaggio;
    };
    auto installatore = scarica(nuova);
    if (!installatore)
        return fallita(installatore.errore().messaggio);
    {
        std::lock_guard g(blocco_);
        stato_["fase"] = "installazione";
        stato_["percentuale"] = 100;
    }
    auto const argomenti
        = interno::argomenti_installatore(piattaforma::cartella_eseguibile().string(), cartelle_di_sistema());
    // A value here is the error text, and an empty answer means that the installer was started.
    if (auto errore = piattaforma::avvia_installatore(*installatore, argomenti, cartella_))
        return fallita(*errore);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Calling an empty function object would throw, so a caller may pass none; the program then
    // keeps running.
    if (chiudi_programma)
        chiudi_programma();
}

// Downloads into a ".part" file and renames it to ".exe" once its digest matches, so an
// interrupted or wrong download does not get the final name.
comune::Risultato<fs::path> Aggiornamenti::scarica(Json const& nuova)
{
    std::error_code ec;
    fs::create_directories(cartella_, ec);
    if (ec)
        return comune::Errore { 500, ec.message() };
    auto const versione = nuova["versione"].get<std::string>();
    auto const atteso = nuova["sha256"].get<std::string>();
    auto const bersaglio = cartella_ / nome_installatore(versione, ".exe");
    // An installer left by an earlier attempt is hashed again and reused if it matches, without
    // any transfer. An unreadable file gives an empty digest, which is not equal to `atteso`, and
    // is downloaded again.
    if (fs::exists(bersaglio, ec) && interno::sha256_file(bersaglio) == atteso)
        return bersaglio;
    togli_vecchi_installatori(cartella_);

    auto const parziale = cartella_ / nome_installatore(versione, ".part");
    std::ofstream out(parziale, std::ios::binary | std::ios::trunc);
    if (!out)
        return comune::Errore { 500, "impossibile scrivere " + parziale.string() };
    interno::Sha256 digest;
    unsigned long long ricevuti = 0;
    bool troppo_grande = false, scrittura_fallita = false;
    auto const dichiarata = dimensione_dichiarata(nuova);
    auto blocco = [&](std::string_view pezzo, unsigned long long lunghezza) {
        ricevuti += pezzo.size();
        // The percentage prefers the length of the reply, while the limit below prefers the signed
        // size: with 50000000 bytes signed and 60000000 announced, progress is counted on 60000000
        // but the transfer stops past 50000000.
        auto const totale = lunghezza ? lunghezza : dichiarata;
        // More bytes than the signed size (or the announced length) can only
        // be the wrong file: the transfer stops before it fills the disk.
        auto const limite = dichiarata ? dichiarata : (lunghezza ? lunghezza : MASSIMO_SENZA_DIMENSIONE);
        // Tested before hashing and writing, so the piece that crosses the limit does not reach
        // the disk.
        if (ricevuti > limite) {
            troppo_grande = true;
            return false;
        }
        digest.aggiungi(pezzo);
        if (!out.write(pezzo.data(), static_cast<std::streamsize>(pezzo.size()))) {
            scrittura_fallita = true;
            return false;
        }
        // Held at 99 because the digest is still to be checked; installazione sets 100 afterwards.
        // Without a known size the percentage stays at 0.
        if (totale)
            percentuale(static_cast<int>(std::min<unsigned long long>(99, ricevuti * 100 / totale)));
        return true;
    };
    auto const stato = interno::scarica_a_blocchi(nuova["url"].get<std::string>(), TIMEOUT_S, blocco);
    // Closing writes out the buffered bytes, and a failure there shows in out.fail() below. The
    // file also has to be closed before it is renamed or removed, which Windows may refuse while
    // it is open.
    out.close();
    auto scarta = [&](std::string messaggio) -> comune::Risultato<fs::path> {
        fs::remove(parziale, ec);
        return comune::Errore { 500, std::move(messaggio) };
    };
    // The two flags come before the status: when `blocco` refuses a piece, `stato` is empty, and
    // testing it first would blame the connection for a wrong file or a full disk.
    if (troppo_grande)
        return scarta(NON_CORRISPONDE);
    if (scrittura_fallita || out.fail())
        return scarta("impossibile scrivere " + parziale.string());
    if (!stato || *stato < 200 || *stato >= 300)
        return scarta(SCARICAMENTO_FALLITO);
    if (digest.esadecimale() != atteso)
        return scarta(NON_CORRISPONDE);
    // Source and target are in the same folder, so the rename does not have to copy the data.
    fs::rename(parziale, bersaglio, ec);
    if (ec)
        return scarta(ec.message());
    return bersaglio;
}

} // namespace aggiornamenti
