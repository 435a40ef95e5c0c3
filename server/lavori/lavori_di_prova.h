// For the unit tests of the job store's callers: a fresh data folder under
// the system's temporary folder, with lavori/ and uploads/, set as the
// store's folder, and removed with the object.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "comune/comune.h"
#include "server/lavori/lavori.h"

namespace lavori::prova {

class CartellaDiProva {
public:
    explicit CartellaDiProva(std::string const& prefisso = "prova")
        : percorso_(std::filesystem::temp_directory_path() / (prefisso + "-" + comune::esadecimale_casuale(6)))
    {
        std::filesystem::create_directories(percorso_ / "lavori");
        std::filesystem::create_directories(percorso_ / "uploads");
        imposta_cartella(percorso_);
    }
    ~CartellaDiProva()
    {
        std::error_code ec;
        std::filesystem::remove_all(percorso_, ec);
    }
    CartellaDiProva(CartellaDiProva const&) = delete;
    CartellaDiProva& operator=(CartellaDiProva const&) = delete;

    std::filesystem::path const& percorso() const { return percorso_; }

    // Writes lavori/<nome> as given.
    void scrivi(std::string const& nome, std::string const& testo) const
    {
        std::ofstream(percorso_ / "lavori" / nome) << testo;
    }
    // lavori/<id>.json as it is on disk.
    comune::Json su_disco(std::string const& id) const
    {
        std::ifstream in(percorso_ / "lavori" / (id + ".json"));
        return comune::Json::parse(in);
    }

private:
    std::filesystem::path percorso_;
};

} // namespace lavori::prova
