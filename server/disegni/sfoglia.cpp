// Browsing the server's folders from a few starting points, one folder at a
// time, and opening a drawing found that way.
#include <algorithm>

#include "comune/testo.h"
#include "piattaforma/piattaforma.h"
#include "server/accesso/accesso.h"
#include "server/avvio/avvio.h"
#include "server/disegni/interno.h"

namespace disegni {

namespace {

namespace fs = std::filesystem;

// The user's folders by the names the interface shows: each candidate under
// the home folder in order, the first that exists wins; `casa_se_nessuna`
// falls back to the home folder itself.
struct CartellaUtente {
    std::string_view nome;
    std::array<std::string_view, 3> candidati;
    bool casa_se_nessuna;
};
constexpr CartellaUtente CARTELLE_UTENTE[] = {
    { "Desktop", { "OneDrive/Desktop", "Desktop", "" }, false },
    { "Documenti", { "OneDrive/Documenti", "OneDrive/Documents", "Documents" }, true },
    { "Download", { "OneDrive/Downloads", "Downloads", "" }, false },
};

// Kept in lower case, since nascosta() lowers the name before looking here; the prefixes below are
// compared as written.
constexpr std::string_view NOMI_NASCOSTI[] = { "system volume information" };
constexpr std::string_view PREFISSI_NASCOSTI[] = { "$", "~$" };

// A missing field and one that is not text both come back empty.
std::string testo_campo(Json const& corpo, char const* chiave)
{
    auto it = corpo.find(chiave);
    return it != corpo.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<fs::path> cartella_utente(CartellaUtente const& c, fs::path const& casa)
{
    std::error_code ec;
    // An empty candidate has to be skipped: joined to the home folder it names the home folder
    // itself, which would then win as an existing folder. An error while examining a candidate
    // counts as not found.
    for (auto candidato : c.candidati)
        if (!candidato.empty() && fs::is_directory(casa / fs::path(candidato).make_preferred(), ec))
            return casa / fs::path(candidato).make_preferred();
    if (c.casa_se_nessuna)
        return casa;
    return std::nullopt;
}

bool e_separatore(char c)
{
    return c == '/' || c == '\\';
}

// A network path \\server\share\...: its parts after removing the leading
// and trailing back-slashes.
std::vector<std::string> parti_rete(std::string_view p)
{
    std::vector<std::string> parti;
    // An empty list is how the callers recognise a path that is not a network one.
    if (!p.starts_with("\\\\"))
        return parti;
    while (!p.empty() && p.front() == '\\')
        p.remove_prefix(1);
    while (!p.empty() && p.back() == '\\')
        p.remove_suffix(1);
    for (std::size_t inizio = 0; inizio <= p.size();) {
        std::size_t fine = std::min(p.find('\\', inizio), p.size());
        parti.emplace_back(p.substr(inizio, fine - inizio));
        inizio = fine + 1;
    }
    return parti;
}

std::string etichetta_predefinita(std::string const& cartella)
{
    std::string_view p = cartella;
    while (!p.empty() && e_separatore(p.back()))
        p.remove_suffix(1);
    std::size_t const barra = p.find_last_of("/\\");
    std::string_view ultimo = barra == std::string_view::npos ? p : p.substr(barra + 1);
    // Only a path made of separators alone, such as /, leaves nothing to show as its last part; it
    // is then shown whole.
    return std::string(ultimo.empty() ? std::string_view(cartella) : ultimo) + " (predefinita)";
}

// The starting points in the order they are added, each path once. Paths are compared as
// lower-case text, so the first one added keeps its name and type, while the same folder written
// with a trailing separator counts as another.
class Posizioni {
public:
    void aggiungi(std::string nome, std::string percorso, char const* tipo)
    {
        if (percorso.empty())
            return;
        std::string const chiave = interno::minuscole(percorso);
        if (std::find(chiavi_.begin(), chiavi_.end(), chiave) != chiavi_.end())
            return;
        chiavi_.push_back(chiave);
        elenco_.push_back({ { "nome", std::move(nome) }, { "percorso", std::move(percorso) }, { "tipo", tipo } });
    }
    Json elenco() && { return std::move(elenco_); }

private:
    std::vector<std::string> chiavi_;
    Json elenco_ = Json::array();
};

// Unified separators with "." and ".." resolved. A network path keeps its
// back-slashes; any other path is made absolute, without a trailing separator.
std::string normalizza(std::string const& percorso)
{
    if (percorso.starts_with("\\\\") || percorso.starts_with("//")) {
        std::string p = percorso;
        std::replace(p.begin(), p.end(), '/', '\\');
        std::vector<std::string> tenute;
        for (auto& parte : parti_rete(p)) {
            if (parte.empty() || parte == ".")
                continue;
            // Going up stops at the server name: \\srv\dis\..\..\altro becomes \\srv\altro.
            if (parte == ".." && tenute.size() > 1)
                tenute.pop_back();
            else if (parte != "..")
                tenute.push_back(parte);
        }
        std::string out = "\\\\";
        for (std::size_t i = 0; i < tenute.size(); ++i)
            out += (i ? "\\" : "") + tenute[i];
        return out;
    }
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(percorso).make_preferred(), ec).lexically_normal();
    // A trailing separator leaves an empty last name, and the parent is then the same folder
    // without it. The root keeps its separator.
    if (!p.has_filename() && p != p.root_path())
        p = p.parent_path();
    return p.string();
}

// Expects the output of normalizza(): with a trailing back-slash the cut would return the same
// folder. Empty means that only the list of starting points lies above, as for \\srv\dis or a
// root; \\srv\dis\2024 gives \\srv\dis.
std::string genitore(std::string const& normalizzato)
{
    auto const parti = parti_rete(normalizzato);
    if (!parti.empty()) {
        if (parti.size() <= 2)
            return "";
        return normalizzato.substr(0, normalizzato.find_last_of('\\'));
    }
    fs::path const p(normalizzato);
    return p.parent_path() == p ? "" : p.parent_path().string();
}

bool nascosta(std::string const& nome)
{
    for (auto prefisso : PREFISSI_NASCOSTI)
        if (nome.starts_with(prefisso))
            return true;
    std::string const m = interno::minuscole(nome);
    return std::find(std::begin(NOMI_NASCOSTI), std::end(NOMI_NASCOSTI), m) != std::end(NOMI_NASCOSTI);
}

struct Contenuto {
    Json cartelle = Json::array();
    Json file = Json::array();
};

// One entry into `c`; an entry that cannot be examined is skipped.
void esamina(fs::directory_entry const& voce, Contenuto& c)
{
    std::string const nome = voce.path().filename().string();
    if (nascosta(nome))
        return;
    // Errors stay local to this entry and drop it alone, so one unreadable file does not end the
    // listing in elenca().
    std::error_code ec;
    auto const stato = voce.status(ec);
    if (ec)
        return;
    bool const cartella = fs::is_directory(stato);
    if (!cartella && !(fs::is_regular_file(stato) && e_disegno(nome)))
        return;
    auto const data = voce.last_write_time(ec);
    if (ec)
        return;
    if (cartella) {
        c.cartelle.push_back({ { "nome", nome }, { "data", interno::secondi_da_epoca(data) } });
        return;
    }
    auto const byte = voce.file_size(ec);
    if (!ec)
        c.file.push_back(
            { { "nome", nome }, { "data", interno::secondi_da_epoca(data) }, { "kb", interno::kib(byte) } });
}

comune::Risultato<Contenuto> elenca(std::string const& percorso)
{
    std::error_code ec;
    fs::directory_iterator it(fs::path(percorso), ec);
    Contenuto c;
    // The calls that take an error code report a failure there instead of throwing. A failure part
    // way also ends the loop, and the entries read so far are given up for the error.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        esamina(*it, c);
    if (ec)
        return comune::Errore { 200, "impossibile aprire la cartella (" + comune::motivo_di(ec) + ")" };
    std::stable_sort(c.cartelle.begin(), c.cartelle.end(), [](Json const& a, Json const& b) {
        return interno::minuscole(a["nome"].get_ref<std::string const&>())
            < interno::minuscole(b["nome"].get_ref<std::string const&>());
    });
    // Newest first, which api_sfoglia() relies on: when it cuts the list, the most recent drawings
    // are the ones that stay.
    std::stable_sort(c.file.begin(), c.file.end(),
        [](Json const& a, Json const& b) { return a["data"].get<double>() > b["data"].get<double>(); });
    return c;
}

} // namespace

// The order matters, since Posizioni drops later repeats: the configured folder comes first, then
// network shares, user folders and drives. With the drawings in \\srv\dis itself, the share is
// already listed and keeps its (predefinita) label.
Json posizioni_sfoglia()
{
    Json const config = avvio::load_config();
    std::string const disegni = avvio::testo_config(config, avvio::chiave::CARTELLA_DISEGNI);
    Posizioni p;
    if (!disegni.empty())
        p.aggiungi(etichetta_predefinita(disegni), disegni, "attuale");
    for (auto const& rete : { disegni, avvio::testo_config(config, avvio::chiave::CARTELLA_CERTIFICATI) }) {
        auto const parti = parti_rete(rete);
        // Needs both a server and a share: \\srv\dis\2024 adds \\srv\dis under the name "dis su
        // srv". A local path has no parts and adds nothing.
        if (parti.size() >= 2)
            p.aggiungi(parti[1] + " su " + parti[0], "\\\\" + parti[0] + "\\" + parti[1], "rete");
    }
    fs::path const casa = piattaforma::cartella_utente();
    for (auto const& c : CARTELLE_UTENTE)
        if (auto percorso = cartella_utente(c, casa))
            p.aggiungi(std::string(c.nome), percorso->string(), "utente");
    auto const unita = piattaforma::unita();
    for (auto const& u : unita) {
        // Only the label loses the separator; the path keeps it, because on Windows C: alone means
        // the current folder of that drive.
        std::string radice = u.string();
        while (!radice.empty() && e_separatore(radice.back()))
            radice.pop_back();
        p.aggiungi("Unità " + radice, u.string(), "unita");
    }
    if (unita.empty())
        p.aggiungi("Radice", "/", "unita");
    return std::move(p).elenco();
}

http::Risposta api_sfoglia(http::Richiesta const& r)
{
    std::string const richiesto = interno::senza_virgolette(r.query("percorso").value_or(""));
    if (richiesto.empty())
        return http::json({ { "percorso", "" }, { "su", nullptr }, { "posizioni", posizioni_sfoglia() },
            { "cartelle", Json::array() }, { "pdf", Json::array() } });
    std::string const percorso = normalizza(richiesto);
    // An empty su leads the next request back to the starting points.
    std::string const su = genitore(percorso);
    auto c = elenca(percorso);
    // The failure travels as a field of the answer, with percorso and su still filled in, so the
    // way back up stays available.
    if (!c)
        return http::json({ { "percorso", percorso }, { "su", su }, { "errore", c.errore().messaggio },
            { "cartelle", Json::array() }, { "pdf", Json::array() } });
    // Counted before the cut, so totale_pdf larger than the list shows that files were left out.
    // The pdf key holds each kind of drawing e_disegno() accepts, not just PDFs.
    std::size_t const totale = c->file.size();
    if (totale > MAX_FILE_SFOGLIA)
        c->file.erase(c->file.begin() + static_cast<std::ptrdiff_t>(MAX_FILE_SFOGLIA), c->file.end());
    return http::json({ { "percorso", percorso }, { "su", su }, { "cartelle", std::move(c->cartelle) },
        { "pdf", std::move(c->file) }, { "totale_pdf", totale } });
}

http::Risposta api_sfoglia_apri(http::Richiesta const& r)
{
    std::string const percorso(comune::senza_spazi(testo_campo(r.corpo(), "percorso")));
    std::error_code ec;
    // An empty path ends here too, as it names no regular file.
    if (!e_disegno(percorso) || !fs::is_regular_file(fs::path(percorso), ec))
        return http::errore(400, "disegno non trovato (si aprono PDF, PNG, JPG e TIFF)");
    auto dati = interno::leggi_tutto(percorso);
    if (!dati)
        return http::errore(400, "impossibile aprire il file: " + dati.errore().messaggio);
    std::string const nome = fs::path(percorso).filename().string();
    // value() would throw on a body that is not an object, but such a body gave an empty path and
    // was refused above. Without pagine, null is passed on.
    return apri_disegno(*dati, nome, r.corpo().value("pagine", Json(nullptr)), accesso::nome_utente(r));
}

} // namespace disegni
