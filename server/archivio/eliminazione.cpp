// Deleting a job into the trash folder, and purging the trash.
#include <chrono>
#include <filesystem>

#include "server/archivio/archivio.h"
#include "server/disegni/disegni.h"
#include "server/lavori/lavori.h"

namespace archivio {

namespace {

namespace fs = std::filesystem;

// Moves a file into the trash under `nome` (its own name when empty),
// replacing an older one, and stamps it now so that the purge counts the
// days from the deletion. False when the file exists but could not be moved.
bool sposta_nel_cestino(fs::path const& file, fs::path const& cestino, std::string const& nome = {})
{
    std::error_code ec;
    if (!fs::exists(file, ec))
        return true;
    auto const destinazione = cestino / (nome.empty() ? file.filename() : fs::path(nome));
    fs::rename(file, destinazione, ec);
    if (ec) {
        // Another file system: copy, then remove the original.
        fs::copy_file(file, destinazione, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return false;
        fs::remove(file, ec);
    }
    fs::last_write_time(destinazione, fs::file_time_type::clock::now(), ec);
    return true;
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

} // namespace archivio
