// Black-box test fixture: starts the real build/pentrafil-server on a free
// loopback port with a fresh data folder (or one prepared with jobs by
// DatiDiProva), waits until it answers, and stops it when the fixture is
// destroyed.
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
    // Another server executable (an installed copy); build/pentrafil-server otherwise.
    std::optional<std::filesystem::path> eseguibile = std::nullopt;
};

// A reply: status, body, and the body parsed as JSON when it is JSON.
struct Risposta {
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
    int pid() const { return pid_; }
    std::filesystem::path const& cartella_dati() const { return dati_; }
    std::filesystem::path instance() const { return dati_ / "instance"; }
    // Everything the server printed so far (standard output and error).
    std::string uscita() const;
    // Stops the server (SIGTERM) and answers its exit status.
    int ferma();
    // Kills the server at once (SIGKILL), as a crash or a power cut would
    // end the process.
    void uccidi();

    Risposta get(std::string const& percorso) const;
    Risposta post(std::string const& percorso, Json const& corpo = Json::object()) const;
    Risposta post_testo(std::string const& percorso, std::string const& corpo, std::string const& tipo) const;
    Risposta post_multipart(std::string const& percorso, httplib::MultipartFormDataItems const& parti) const;
    Risposta del(std::string const& percorso) const;
    std::unique_ptr<httplib::Client> client() const;

private:
    // Whether the server's output says it holds porta_ (its banner names it).
    bool tiene_la_porta() const;

    Opzioni opzioni_;
    std::filesystem::path dati_;
    bool dati_temporanei_ = false;
    std::filesystem::path log_;
    int porta_ = 0;
    int pid_ = -1;
};

// A data folder written before the server starts: job records and their
// images laid out as the store keeps them. The folder goes with the object,
// so it must outlive every server started on it.
class DatiDiProva {
public:
    explicit DatiDiProva(std::string const& prefisso = "pentrafil-dati-");
    ~DatiDiProva();
    DatiDiProva(DatiDiProva const&) = delete;
    DatiDiProva& operator=(DatiDiProva const&) = delete;

    std::filesystem::path instance() const { return dati_ / "instance"; }
    // Options that start a server on this folder.
    Opzioni opzioni() const;

    // Writes `record` as instance/lavori/<id>.json and, as its image, a white
    // RGB PNG of the record's "width" x "height".
    void scrivi_lavoro(Json const& record) const;
    // The record's text and the image's bytes exactly as given: damaged
    // records, stand-in images.
    void scrivi_lavoro(std::string const& id, std::string const& testo, std::string const& png) const;

    std::filesystem::path percorso_lavoro(std::string const& id) const;
    std::filesystem::path percorso_immagine(std::string const& id) const;
    // The record as it is on disk now.
    Json lavoro(std::string const& id) const;

private:
    std::filesystem::path dati_;
};

// A job record as the store keeps it: "flangia.pdf", created and last
// changed on 5 March 2025 at 12:00 UTC, a 40 x 30 image, `n_pezzi` pieces,
// `quote`, no report details, in progress. The members of `altro` replace
// these in place or follow them.
Json lavoro_di_prova(std::string const& id, int n_pezzi, Json quote, Json const& altro = Json::object());
// A one-piece job "prova.pdf" on an image of w x h pixels, with the sheets
// `fogli` when they are given.
Json lavoro_su_immagine(std::string const& id, int w, int h, Json quote, Json fogli = nullptr);

// The standard output of a command run through the shell; empty when it
// cannot be started.
std::string esegui(std::string const& comando);
// Writes `contenuto` to `p` as it is, creating its folders; throws, failing
// the test with the file named, when the disk refuses it.
void scrivi(std::filesystem::path const& p, std::string const& contenuto);

// The reply of a client call; status 0 when the call got none.
Risposta esito_di(httplib::Result const& r);

// A free TCP port on the loopback interface.
int porta_libera();
// A fresh empty temporary folder.
std::filesystem::path cartella_temporanea(std::string const& prefisso);
// The source tree and the build folder.
std::filesystem::path sorgenti();
std::filesystem::path build();
// The shared folder of real drawings (../shared/disegni beside the source
// tree); throws, failing the test with the folder named, when it is missing.
std::filesystem::path disegni();
std::string leggi(std::filesystem::path const& p);
// The peak resident memory (VmHWM) of process `pid` in MB, from /proc;
// nothing where the system does not tell it that way.
std::optional<double> picco_memoria_mb(int pid);
// Standard Base64 with padding, written here independently of the server's.
std::string base64(std::string const& dati);

} // namespace prova
