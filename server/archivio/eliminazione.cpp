// Deleting a job into the trash folder, purging the trash, and the
// administrators' view of it: the list, restoring one job, emptying it.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "comune/comune.h"
#include "server/archivio/archivio.h"
#include "server/archivio/interno.h"
#include "server/disegni/disegni.h"
#include "server/lavori/lavori.h"

namespace archivio {

namespace {

namespace fs = std::filesystem;

// Renames `file` to `destinazione`, replacing it; across file systems a
// copy, then the original removed. False when neither could be done.
bool sposta(fs::path const& file, fs::path const& destinazione)
{
    std::error_code ec;
    fs::rename(file, destinazione, ec);
    if (!ec)
        return true;
    fs::copy_file(file, destinazione, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    fs::remove(file, ec);
    return true;
}

// Moves a file into the trash under `nome` (its own name when empty),
// replacing an older one, and stamps it now so that the purge counts the
// days from the deletion. False when the file exists but could not be moved.
bool sposta_nel_cestino(fs::path const& file, fs::path const& cestino, std::string const& nome = {})
{
    std::error_code ec;
    if (!fs::exists(file, ec))
        return true;
    auto const destinazione = cestino / (nome.empty() ? file.filename() : fs::path(nome));
    if (!sposta(file, destinazione))
        return false;
    fs::last_write_time(destinazione, fs::file_time_type::clock::now(), ec);
    return true;
}

// Moves a file back out of the trash; a missing file is no failure.
bool rimetti(fs::path const& file, fs::path const& destinazione)
{
    std::error_code ec;
    if (!fs::exists(file, ec))
        return true;
    fs::create_directories(destinazione.parent_path(), ec);
    return sposta(file, destinazione);
}

double secondi_da_epoca(fs::file_time_type t)
{
    auto const s = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration<double>(s.time_since_epoch()).count();
}

// One row of the trash list for instance/eliminati/<id>.json, or nothing
// when the file is not a deleted job's record.
std::optional<Json> voce_cestino(fs::directory_entry const& voce)
{
    auto const& p = voce.path();
    std::string const id = p.stem().string();
    if (p.extension() != ".json" || !lavori::id_valido(id))
        return std::nullopt;
    auto testo = comune::leggi_file(p);
    if (!testo)
        return std::nullopt;
    Json const record = Json::parse(*testo, nullptr, false);
    if (!record.is_object())
        return std::nullopt;
    std::error_code ec;
    double const quando = secondi_da_epoca(voce.last_write_time(ec));
    auto const quote = record.find("quote");
    auto const meta = record.find("meta");
    return Json { { "id", id }, { "nome", interno::campo(record, "nome") },
        { "cliente", meta != record.end() && meta->is_object() ? interno::campo(*meta, "cliente") : "" },
        { "n_quote", quote != record.end() && quote->is_array() ? quote->size() : 0 }, { "eliminato", quando },
        { "scade", quando + GIORNI_ELIMINATI * 86400.0 } };
}

void svuota_vecchi(fs::path const& cestino)
{
    auto const limite = fs::file_time_type::clock::now() - std::chrono::seconds(GIORNI_ELIMINATI * 86400LL);
    std::error_code ec;
    for (fs::directory_iterator it(cestino, ec), fine; !ec && it != fine; it.increment(ec)) {
        std::error_code e;
        auto const quando = it->last_write_time(e);
        if (!e && quando < limite)
            fs::remove_all(it->path(), e);
    }
}

} // namespace

http::Risposta api_elimina(http::Richiesta const& richiesta)
{
    auto const id = richiesta.parametro("lavoro_id");
    auto const instance = lavori::cartella_instance();
    auto const cestino = instance / "eliminati";
    std::error_code ec;
    fs::create_directories(cestino, ec);
    auto eliminato = lavori::elimina_lavoro(id, [&](Json const&) -> comune::Fatto {
        // The record goes first: when it cannot be moved nothing has changed.
        if (!sposta_nel_cestino(lavori::percorso_lavoro(id), cestino))
            return comune::Errore { 500, "impossibile spostare il lavoro nel cestino" };
        std::error_code e;
        sposta_nel_cestino(lavori::percorso_immagine(id), cestino);
        // The text layer has the record's file name in a folder of its own.
        sposta_nel_cestino(disegni::percorso_testo(id), cestino, id + ".testo.json");
        fs::remove(instance / "anteprime" / (id + ".jpg"), e);
        return std::monostate {};
    });
    if (!eliminato)
        return http::errore(eliminato.errore());
    svuota_vecchi(cestino);
    return http::json({ { "ok", true } });
}

http::Risposta api_cestino(http::Richiesta const&)
{
    Json righe = Json::array();
    std::error_code ec;
    for (fs::directory_iterator it(lavori::cartella_instance() / "eliminati", ec), fine; !ec && it != fine;
         it.increment(ec))
        if (auto riga = voce_cestino(*it))
            righe.push_back(std::move(*riga));
    std::sort(righe.begin(), righe.end(),
        [](Json const& a, Json const& b) { return a["eliminato"].get<double>() > b["eliminato"].get<double>(); });
    return http::json({ { "cestino", std::move(righe) }, { "giorni", GIORNI_ELIMINATI } });
}

http::Risposta api_ripristina(http::Richiesta const& richiesta)
{
    auto const id = richiesta.parametro("lavoro_id");
    auto const cestino = lavori::cartella_instance() / "eliminati";
    std::error_code ec;
    if (!lavori::id_valido(id) || !fs::exists(cestino / (id + ".json"), ec))
        return http::errore(404, "lavoro non trovato nel cestino");
    if (!fs::exists(cestino / (id + ".png"), ec))
        return http::errore(400, "nel cestino manca l'immagine del disegno: il lavoro non si può ripristinare");
    auto const fatto = lavori::ripristina_lavoro(id, [&]() -> comune::Fatto {
        // The image and the text layer first: the record, moved last, is what
        // makes the job exist again.
        if (!rimetti(cestino / (id + ".png"), lavori::percorso_immagine(id)))
            return comune::Errore { 500, "impossibile rimettere l'immagine del lavoro" };
        rimetti(cestino / (id + ".testo.json"), disegni::percorso_testo(id));
        if (!rimetti(cestino / (id + ".json"), lavori::percorso_lavoro(id)))
            return comune::Errore { 500, "impossibile rimettere il lavoro" };
        return std::monostate {};
    });
    if (fatto)
        return http::errore(*fatto);
    return http::json({ { "ok", true }, { "id", id } });
}

http::Risposta api_svuota_cestino(http::Richiesta const&)
{
    auto const cestino = lavori::cartella_instance() / "eliminati";
    int tolti = 0;
    std::error_code ec;
    for (fs::directory_iterator it(cestino, ec), fine; !ec && it != fine; it.increment(ec)) {
        std::error_code e;
        if (voce_cestino(*it))
            ++tolti;
        fs::remove_all(it->path(), e);
    }
    interno::segna_cambio_archivio();
    return http::json({ { "ok", true }, { "tolti", tolti } });
}

} // namespace archivio
