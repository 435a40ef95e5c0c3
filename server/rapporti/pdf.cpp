// Printing a page to PDF with a headless browser run as an outside
// program: a throw-away folder with the page and a browser profile, the
// browser's own print-to-PDF, at most two minutes, and diagnostics on the
// server's output when no PDF comes out.

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "piattaforma/piattaforma.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/rapporti.h"

namespace rapporti {

namespace fs = std::filesystem;

namespace {

constexpr auto LIMITE = std::chrono::seconds(120);
constexpr std::size_t RIGHE_DIAGNOSTICA = 15;

// msedge.exe below the Windows program folders named by these variables.
constexpr char const* VARIABILI_PROGRAMMI[] = { "PROGRAMFILES(X86)", "PROGRAMFILES", "LOCALAPPDATA" };
// Browsers of the same family that take the same command line, looked up
// on PATH after Edge.
constexpr char const* ALTRI_BROWSER[] = { "chromium", "microsoft-edge" };

std::optional<fs::path> edge_nei_programmi()
{
    for (auto const* variabile : VARIABILI_PROGRAMMI) {
        char const* base = std::getenv(variabile);
        if (!base || !*base)
            continue;
        fs::path const candidato = fs::path(base) / "Microsoft" / "Edge" / "Application" / "msedge.exe";
        std::error_code ec;
        if (fs::is_regular_file(candidato, ec))
            return candidato;
    }
    return std::nullopt;
}

bool scrivi_file(fs::path const& percorso, std::string const& contenuto)
{
    std::ofstream out(percorso, std::ios::binary);
    out.write(contenuto.data(), std::streamsize(contenuto.size()));
    out.close();
    return bool(out);
}

std::vector<std::string> argomenti(fs::path const& edge, fs::path const& cartella)
{
    std::vector<std::string> a = {
        edge.string(),
        "--headless",
        "--disable-gpu",
        "--no-first-run",
        "--no-default-browser-check",
        "--no-pdf-header-footer",
        "--user-data-dir=" + (cartella / "profilo").string(),
        "--print-to-pdf=" + (cartella / "report.pdf").string(),
    };
    // The browser refuses to start as root unless its sandbox is switched off.
    if (piattaforma::eseguito_come_amministratore())
        a.emplace_back("--no-sandbox");
    a.push_back(uri_file(cartella / "report.html"));
    return a;
}

void stampa_diagnostica(piattaforma::EsitoProcesso const& esito)
{
    std::string testo = "Edge non ha creato il PDF:\n" + std::to_string(esito.codice) + "\n";
    for (auto const& riga : interno::ultime_righe(esito.uscita, RIGHE_DIAGNOSTICA))
        testo += riga + "\n";
    // One write, so that lines of conversions running at once do not mix.
    std::cout << testo << std::flush;
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t sequenza_utf8(std::string_view s)
{
    auto const c = static_cast<unsigned char>(s[0]);
    std::size_t const n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > s.size())
        return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return 0;
    return n;
}

std::string utf8_riparato(std::string_view s)
{
    std::string out;
    while (!s.empty()) {
        std::size_t const n = sequenza_utf8(s);
        out += n ? s.substr(0, n) : std::string_view("\uFFFD");
        s.remove_prefix(n ? n : 1);
    }
    return out;
}

} // namespace

namespace interno {

std::vector<std::string> ultime_righe(std::string const& uscita, std::size_t quante)
{
    std::vector<std::string> righe;
    std::string_view resto(uscita);
    while (!resto.empty()) {
        auto const fine = resto.find('\n');
        std::string_view riga = resto.substr(0, fine);
        resto = fine == std::string_view::npos ? std::string_view() : resto.substr(fine + 1);
        if (!riga.empty() && riga.back() == '\r')
            riga.remove_suffix(1);
        if (!comune::senza_spazi(riga).empty())
            righe.push_back(utf8_riparato(riga));
    }
    if (righe.size() > quante)
        righe.erase(righe.begin(), righe.end() - std::ptrdiff_t(quante));
    return righe;
}

comune::Risultato<std::string> html_in_pdf(std::string const& html, std::chrono::milliseconds limite)
{
    auto const edge = trova_edge();
    if (!edge)
        return comune::Errore { 500, "Microsoft Edge non trovato (serve a creare il PDF)" };
    CartellaTemporanea cartella("pentrafil_pdf_");
    if (!cartella.percorso())
        return comune::Errore { 500, "cartella temporanea non disponibile" };
    fs::path const dir = *cartella.percorso();
    if (!scrivi_file(dir / "report.html", html))
        return comune::Errore { 500, "pagina non scritta nella cartella temporanea" };
    auto const esito = piattaforma::esegui(argomenti(*edge, dir), limite, { "__COMPAT_LAYER" });
    if (esito.scaduto)
        return comune::Errore { 500,
            "Edge non ha finito entro " + std::to_string(limite.count() / 1000) + " secondi ed è stato chiuso" };
    auto pdf = comune::leggi_file(dir / "report.pdf");
    if (!pdf || pdf->empty()) {
        stampa_diagnostica(esito);
        return comune::Errore { 500, "Edge non ha creato il PDF (codice " + std::to_string(esito.codice) + ")" };
    }
    return std::move(*pdf);
}

} // namespace interno

std::optional<fs::path> trova_edge()
{
    if (auto p = piattaforma::trova_programma("msedge"))
        return p;
    if (auto p = edge_nei_programmi())
        return p;
    for (auto const* nome : ALTRI_BROWSER)
        if (auto p = piattaforma::trova_programma(nome))
            return p;
    return std::nullopt;
}

std::string uri_file(fs::path const& percorso)
{
    std::string p = percorso.generic_string();
    if (!p.starts_with('/'))
        p.insert(p.begin(), '/'); // C:/... becomes /C:/...
    return "file://" + interno::percento(p, "/:");
}

comune::Risultato<std::string> html_in_pdf(std::string const& html)
{
    return interno::html_in_pdf(html, LIMITE);
}

} // namespace rapporti
