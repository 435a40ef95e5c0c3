// The data folder by its rules, the process-wide values fixed at start-up,
// resources and the console banner.
#include "server/avvio/avvio.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "piattaforma/piattaforma.h"

namespace avvio {

namespace fs = std::filesystem;

namespace {

// Beside the executable of an installed build the install step writes this
// marker; a build run from its build tree has none and takes its resources
// from the source tree.
constexpr char const* MARCATORE_INSTALLATO = "pentrafil_installato";
constexpr char const* FILE_PUNTATORE = "pentrafil_dati.txt";
constexpr char const* PREFISSO_PROGRAMMA = "programma_";

struct Processo {
    fs::path risorse;
    fs::path dati;
    int porta = 5000;
    std::string versione = "sviluppo";
    bool installato = false;
};

Processo& processo()
{
    static Processo p;
    return p;
}

} // namespace

comune::Risultato<fs::path> cartella_dati(Ambiente const& amb)
{
    if (amb.morvella_dati && !amb.morvella_dati->empty())
        return fs::path(*amb.morvella_dati);
    if (!amb.installato)
        return amb.cartella_risorse;
    auto const puntatore = amb.cartella_eseguibile / FILE_PUNTATORE;
    std::error_code ec;
    if (fs::exists(puntatore, ec)) {
        auto contenuto = comune::leggi_file(puntatore);
        if (!contenuto)
            return comune::Errore { 500, "impossibile leggere " + puntatore.string() };
        if (contenuto->starts_with("\xEF\xBB\xBF"))
            contenuto->erase(0, 3);
        auto const percorso = std::string(comune::senza_spazi(*contenuto));
        if (!percorso.empty())
            return fs::path(percorso);
    }
    auto const nome = amb.cartella_eseguibile.filename().string();
    if (nome.starts_with(PREFISSO_PROGRAMMA))
        return amb.cartella_eseguibile.parent_path();
    return amb.cartella_eseguibile;
}

Ambiente ambiente_del_processo()
{
    Ambiente amb;
    if (char const* v = std::getenv("MORVELLA_DATI"))
        amb.morvella_dati = v;
    amb.cartella_eseguibile = piattaforma::cartella_eseguibile();
    std::error_code ec;
    amb.installato = fs::exists(amb.cartella_eseguibile / MARCATORE_INSTALLATO, ec);
#ifdef PENTRAFIL_SORGENTI
    amb.cartella_risorse = amb.installato ? amb.cartella_eseguibile : fs::path(PENTRAFIL_SORGENTI);
#else
    amb.cartella_risorse = amb.cartella_eseguibile;
#endif
    return amb;
}

fs::path const& cartella_risorse()
{
    return processo().risorse;
}
fs::path const& cartella_dati()
{
    return processo().dati;
}
fs::path cartella_instance()
{
    return processo().dati / "instance";
}
int porta()
{
    return processo().porta;
}
std::string const& versione()
{
    return processo().versione;
}
bool installato()
{
    return processo().installato;
}

std::optional<int> leggi_porta(std::optional<std::string> const& valore)
{
    if (!valore)
        return 5000;
    auto const testo = comune::senza_spazi(*valore);
    int n = 0;
    auto [fine, err] = std::from_chars(testo.data(), testo.data() + testo.size(), n);
    if (testo.empty() || err != std::errc() || fine != testo.data() + testo.size())
        return std::nullopt;
    return n;
}

std::string leggi_versione(fs::path const& risorse)
{
    auto testo = comune::leggi_file(risorse / "versione.txt");
    if (!testo)
        return "sviluppo";
    return std::string(comune::senza_spazi(*testo));
}

comune::Fatto inizializza()
{
    auto const amb = ambiente_del_processo();
    auto& p = processo();
    p.installato = amb.installato;
    p.risorse = amb.cartella_risorse;
    auto dati = cartella_dati(amb);
    if (!dati)
        return dati.errore();
    p.dati = *dati;
    auto const instance = cartella_instance();
    // instance/ holds password hashes, sealed keys and the customers' jobs:
    // reachable by the account that runs the server only (an older folder
    // made readable by everyone is narrowed here).
    for (auto const* sotto : { "", "uploads", "libreria", "lavori", "anteprime" }) {
        if (!piattaforma::crea_cartella_privata(instance / sotto))
            return comune::Errore { 500, "impossibile creare la cartella dei dati " + (instance / sotto).string() };
    }
    std::optional<std::string> variabile;
    if (char const* v = std::getenv("MORVELLA_PORTA"))
        variabile = v;
    auto const numero = leggi_porta(variabile);
    if (!numero || *numero < 1 || *numero > 65535)
        return comune::Errore { 500, "MORVELLA_PORTA non valida: " + variabile.value_or("") };
    p.porta = *numero;
    p.versione = leggi_versione(p.risorse);
    return std::monostate {};
}

// --- resources, banner ---

long long mtime_risorsa(fs::path const& relativo)
{
    std::error_code ec;
    auto const t = fs::last_write_time(cartella_risorse() / relativo, ec);
    if (ec)
        return 0;
    auto const sistema = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(sistema.time_since_epoch()).count();
}

std::string asset_url(std::string const& filename)
{
    return "/static/" + filename + "?v=" + std::to_string(mtime_risorsa(fs::path("static") / filename));
}

std::optional<std::string> indirizzo_lan()
{
    return piattaforma::indirizzo_lan();
}

std::string testo_banner(
    std::string const& versione, int porta, std::optional<std::string> const& ip, std::string const& data)
{
    auto const p = std::to_string(porta);
    std::string s;
    s += "\n";
    s += "=== Pentrafil " + versione + " - server avviato il " + data + " ===\n";
    s += "Su QUESTO PC apri:      http://localhost:" + p + "\n";
    s += "Dagli ALTRI PC apri:    http://" + ip.value_or("<indirizzo-ip-di-questo-pc>") + ":" + p + "\n";
    s += "Per chiudere il server: chiudi questa finestra oppure premi CTRL+C\n";
    s += "\n";
    return s;
}

void stampa_indirizzi()
{
    std::cout << testo_banner(versione(), porta(), indirizzo_lan(), piattaforma::data_ora_locale()) << std::flush;
}

} // namespace avvio
