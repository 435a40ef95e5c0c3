// Black-box test fixture: starts the real build/pentrafil-server on a free
// loopback port with a fresh data folder, waits until it answers, and stops
// it when the fixture is destroyed.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace prova {

using Json = nlohmann::ordered_json;

struct Opzioni {
    // Extra environment variables for the server (ANTHROPIC_BASE_URL, ...).
    std::map<std::string, std::string> ambiente;
    // An existing data folder to reuse; a fresh temporary one otherwise.
    std::optional<std::filesystem::path> cartella_dati;
};

// A reply: status, body, and the body parsed as JSON when it is JSON.
struct Esito {
    int stato = 0;
    std::string corpo;
    Json json;
    httplib::Headers intestazioni;
};

class ServerDiProva {
public:
    explicit ServerDiProva(Opzioni opzioni = {});
    ~ServerDiProva();

    int porta() const { return porta_; }
    std::filesystem::path const& cartella_dati() const { return dati_; }
    std::filesystem::path instance() const { return dati_ / "instance"; }
    // Everything the server printed so far (standard output and error).
    std::string uscita() const;
    // Stops the server (SIGTERM) and answers its exit status.
    int ferma();

    Esito get(std::string const& percorso) const;
    Esito post(std::string const& percorso, Json const& corpo = Json::object()) const;
    Esito post_testo(std::string const& percorso, std::string const& corpo, std::string const& tipo) const;
    Esito post_multipart(std::string const& percorso, httplib::MultipartFormDataItems const& parti) const;
    Esito del(std::string const& percorso) const;
    std::unique_ptr<httplib::Client> client() const;

private:
    Opzioni opzioni_;
    std::filesystem::path dati_;
    bool dati_temporanei_ = false;
    std::filesystem::path log_;
    int porta_ = 0;
    int pid_ = -1;
};

// A free TCP port on the loopback interface.
int porta_libera();
// A fresh empty temporary folder.
std::filesystem::path cartella_temporanea(std::string const& prefisso);
// The source tree and the build folder.
std::filesystem::path sorgenti();
std::filesystem::path build();
// The shared folder of real drawings (../shared/disegni beside the source tree).
std::filesystem::path disegni();
std::string leggi(std::filesystem::path const& p);

} // namespace prova
