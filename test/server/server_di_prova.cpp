/*
 * Runs the real server as a child process and lets tests reach it as an outside client would. A
 * test may first write job records and images to a data folder, whose options then start a server
 * on it; the constructor returns only once that server answers and its log names the chosen port.
 * Requests go through a fresh HTTP client and come back as plain replies, a failed call becoming
 * status 0. The process id is the state that starting, stopping and killing share: it is -1 once
 * the child has been reaped.
 */
#include "test/server/server_di_prova.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/immagine/immagine.h"

namespace prova {

std::filesystem::path sorgenti()
{
    return PENTRAFIL_SORGENTI;
}
std::filesystem::path build()
{
    return PENTRAFIL_BUILD;
}
std::filesystem::path disegni()
{
    // The parent step needs a source path without a trailing slash: the parent of "/a/b/" is
    // "/a/b", not "/a".
    auto const cartella = sorgenti().parent_path() / "shared" / "disegni";
    std::error_code ec;
    if (!std::filesystem::is_directory(cartella, ec))
        throw std::runtime_error("the real drawings are missing: no folder " + cartella.string()
            + " (the tests read ../shared/disegni beside the source tree)");
    return cartella;
}

std::string leggi(std::filesystem::path const& p)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file; uscita()
    // gets that until the child has created its log.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Json lavoro_di_prova(std::string const& id, int n_pezzi, Json quote, Json const& altro)
{
    Json l = {
        { "id", id },
        { "nome", "flangia.pdf" },
        { "creato", 1741176000.0 },
        { "aggiornato", 1741176000.0 },
        { "width", 40 },
        { "height", 30 },
        { "n_pezzi", n_pezzi },
        { "quote", std::move(quote) },
        { "meta", Json::object() },
        { "stato", "in_corso" },
    };
    // Members are replaced whole, not merged: a "meta" in `altro` takes the place of the empty
    // one.
    l.update(altro);
    return l;
}

Json lavoro_su_immagine(std::string const& id, int w, int h, Json quote, Json fogli)
{
    Json l = lavoro_di_prova(id, 1, std::move(quote),
        { { "nome", "prova.pdf" }, { "creato", 1.5e9 }, { "aggiornato", 1.5e9 }, { "width", w }, { "height", h } });
    if (!fogli.is_null())
        l["fogli"] = std::move(fogli);
    return l;
}

std::string esegui(std::string const& comando)
{
    std::string out;
    FILE* p = ::popen(comando.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

int porta_libera()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose, and getsockname reads the choice back. Closing the socket
    // frees the port again, so another process can take it before the caller binds it.
    a.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    int const porta = ntohs(a.sin_port);
    ::close(s);
    return porta;
}

std::filesystem::path cartella_temporanea(std::string const& prefisso)
{
    // mkdtemp overwrites the six X in this buffer, so the same string then holds the folder's real
    // name.
    std::string modello = (std::filesystem::temp_directory_path() / (prefisso + "XXXXXX")).string();
    if (!::mkdtemp(modello.data()))
        throw std::runtime_error("mkdtemp");
    return modello;
}

std::string base64(std::string const& dati)
{
    static char const alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes become four characters of six bits each: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46, or "TWFu". Writing the test as i + 2 < size avoids the unsigned wrap that size - 2 would
    // have on short input.
    for (; i + 2 < dati.size(); i += 3) {
        // Without the casts a byte from 0x80 up could be sign-extended and spoil the bits of its
        // neighbours.
        unsigned v = static_cast<unsigned char>(dati[i]) << 16 | static_cast<unsigned char>(dati[i + 1]) << 8
            | static_cast<unsigned char>(dati[i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            out += alfabeto[(v >> k) & 63];
    }
    // One or two bytes are left over, padded with zero bits: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    if (i < dati.size()) {
        unsigned v = static_cast<unsigned char>(dati[i]) << 16;
        if (i + 1 < dati.size())
            v |= static_cast<unsigned char>(dati[i + 1]) << 8;
        out += alfabeto[(v >> 18) & 63];
        out += alfabeto[(v >> 12) & 63];
        out += i + 1 < dati.size() ? alfabeto[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

void scrivi(std::filesystem::path const& p, std::string const& contenuto)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << contenuto;
    // Flushing here brings out a failed open or a full disk while it can still be reported; the
    // stream's destructor would swallow it.
    if (!out.flush())
        throw std::runtime_error("scrittura non riuscita: " + p.string());
}

DatiDiProva::DatiDiProva(std::string const& prefisso)
    : dati_(cartella_temporanea(prefisso))
{
}

DatiDiProva::~DatiDiProva()
{
    std::error_code ec;
    std::filesystem::remove_all(dati_, ec);
}

Opzioni DatiDiProva::opzioni() const
{
    Opzioni o;
    // A server given a folder does not delete it, so several can run on it in turn.
    o.cartella_dati = dati_;
    return o;
}

std::filesystem::path DatiDiProva::percorso_lavoro(std::string const& id) const
{
    return instance() / "lavori" / (id + ".json");
}

std::filesystem::path DatiDiProva::percorso_immagine(std::string const& id) const
{
    return instance() / "uploads" / (id + ".png");
}

void DatiDiProva::scrivi_lavoro(std::string const& id, std::string const& testo, std::string const& png) const
{
    scrivi(percorso_immagine(id), png);
    scrivi(percorso_lavoro(id), testo);
}

void DatiDiProva::scrivi_lavoro(Json const& record) const
{
    // at() throws when the record lacks a size or an id, so such a record needs the overload that
    // takes raw text.
    immagine::Immagine const bianca(record.at("width").get<int>(), record.at("height").get<int>(), 3);
    scrivi_lavoro(record.at("id").get<std::string>(), record.dump(), immagine::codifica_png(bianca));
}

Json DatiDiProva::lavoro(std::string const& id) const
{
    // Throws when the file is missing or is not JSON, since an empty text does not parse either.
    return Json::parse(leggi(percorso_lavoro(id)));
}

ServerDiProva::ServerDiProva(Opzioni opzioni)
    : opzioni_(std::move(opzioni))
{
    if (opzioni_.cartella_dati) {
        dati_ = *opzioni_.cartella_dati;
    } else {
        dati_ = cartella_temporanea("pentrafil-prova-");
        dati_temporanei_ = true;
    }
    log_ = cartella_temporanea("pentrafil-log-") / "uscita.txt";
    auto const eseguibile = opzioni_.eseguibile.value_or(build() / "pentrafil-server");
    // Each attempt picks a new port, so losing one to another process costs only that attempt.
    for (int tentativo = 0; tentativo < 5; ++tentativo) {
        porta_ = porta_libera();
        pid_ = ::fork();
        // The environment is changed after the fork, so the test process keeps its own. If the
        // executable cannot be started, the child exits with 127 and the wait loop below notices.
        if (pid_ == 0) {
            // All attempts append to one log, so a failure message shows the output of each.
            int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("MORVELLA_DATI", dati_.c_str(), 1);
            ::setenv("MORVELLA_PORTA", std::to_string(porta_).c_str(), 1);
            // Applied last, so an entry here overrides the data folder or port set above.
            for (auto const& [k, v] : opzioni_.ambiente)
                ::setenv(k.c_str(), v.c_str(), 1);
            ::execl(eseguibile.c_str(), eseguibile.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        httplib::Client c("127.0.0.1", porta_);
        c.set_connection_timeout(0, 100000);
        auto const fine = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < fine) {
            int stato = 0;
            // The child has already ended and is now reaped; forgetting its id keeps a later stop
            // from signalling an unrelated process.
            if (::waitpid(pid_, &stato, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            // An answer counts only once this server has printed that it holds
            // the port: the port was free when picked, but another test's
            // server may have taken it since and answer in its place.
            if (auto r = c.Get("/api/versione-pagina"); r && tiene_la_porta())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Time ran out with the child still alive: it must be stopped before the next fork
        // overwrites its id.
        if (pid_ > 0)
            ferma();
    }
    throw std::runtime_error("il server di prova non risponde: " + uscita());
}

bool ServerDiProva::tiene_la_porta() const
{
    // The closing newline makes the port match whole: 4000 is not found in a line ending in 40001.
    return uscita().find("http://localhost:" + std::to_string(porta_) + "\n") != std::string::npos;
}

ServerDiProva::~ServerDiProva()
{
    // The server must be gone before its folders are removed, or it could still be writing into
    // them.
    ferma();
    std::error_code ec;
    if (dati_temporanei_)
        std::filesystem::remove_all(dati_, ec);
    std::filesystem::remove_all(log_.parent_path(), ec);
}

int ServerDiProva::ferma()
{
    // The guard matters beyond a repeated call: kill with -1 would signal every process the user
    // may signal.
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int stato = 0;
    // Polls for about five seconds before resorting to SIGKILL, which answers -1.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid_, &stato, WNOHANG) == pid_) {
            pid_ = -1;
            // An ordinary exit gives its own status; death by signal gives 128 plus its number, so
            // SIGTERM (15) reads as 143.
            return WIFEXITED(stato) ? WEXITSTATUS(stato) : 128 + WTERMSIG(stato);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &stato, 0);
    pid_ = -1;
    return -1;
}

void ServerDiProva::uccidi()
{
    // Returns only after the child is reaped, so its data can then be inspected or reused.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int stato = 0;
    ::waitpid(pid_, &stato, 0);
    pid_ = -1;
}

std::string ServerDiProva::uscita() const
{
    return leggi(log_);
}

std::unique_ptr<httplib::Client> ServerDiProva::client() const
{
    auto c = std::make_unique<httplib::Client>("127.0.0.1", porta_);
    // Ten minutes each way, so that a slow reply is not reported as status 0.
    c->set_read_timeout(600, 0);
    c->set_write_timeout(600, 0);
    return c;
}

Risposta esito_di(httplib::Result const& r)
{
    Risposta e;
    if (!r)
        return e;
    e.stato = r->status;
    e.corpo = r->body;
    e.intestazioni = r->headers;
    // With exceptions off, a body that is not JSON yields a discarded value and the reply's json
    // stays null.
    auto j = Json::parse(r->body, nullptr, false);
    if (!j.is_discarded())
        e.json = std::move(j);
    return e;
}

Risposta ServerDiProva::get(std::string const& percorso) const
{
    return esito_di(client()->Get(percorso.c_str()));
}

Risposta ServerDiProva::post(std::string const& percorso, Json const& corpo) const
{
    return post_testo(percorso, corpo.dump(), "application/json");
}

Risposta ServerDiProva::post_testo(std::string const& percorso, std::string const& corpo, std::string const& tipo) const
{
    return esito_di(client()->Post(percorso.c_str(), corpo, tipo.c_str()));
}

Risposta ServerDiProva::post_multipart(std::string const& percorso, httplib::MultipartFormDataItems const& parti) const
{
    return esito_di(client()->Post(percorso.c_str(), parti));
}

Risposta ServerDiProva::del(std::string const& percorso) const
{
    return esito_di(client()->Delete(percorso.c_str()));
}

std::optional<double> picco_memoria_mb(int pid)
{
    std::ifstream stato("/proc/" + std::to_string(pid) + "/status");
    // The figure is in kB: "VmHWM: 20480 kB" gives 20, as stod skips the leading blanks and stops
    // at the unit.
    for (std::string riga; std::getline(stato, riga);)
        if (riga.rfind("VmHWM:", 0) == 0)
            return std::stod(riga.substr(6)) / 1024;
    return std::nullopt;
}

} // namespace prova
