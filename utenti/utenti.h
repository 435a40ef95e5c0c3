// The user store: the accounts of the two roles in instance/utenti.json,
// their salted scrypt password hashes, the failed-login table, and the key
// that signs login cookies (instance/segreto_accessi.bin). While the store
// holds no user, login is off. The users' file is a comune::Registro: every
// operation reads it again, every change writes it whole under the
// register's lock, and a file that cannot be read is never written over
// (every operation fails until it is mended).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "comune/comune.h"
#include "comune/registro.h"

namespace utenti {

using comune::Json;

struct Ruolo {
    std::string_view codice; // stored in the record
    std::string_view nome;   // shown to people
};

// The roles (RUOLI), in this order.
inline constexpr Ruolo RUOLI[] = {
    { "admin", "Amministratore" },
    { "operatore", "Operatore" },
};
inline constexpr std::size_t MIN_PASSWORD = 4; // least characters of a password
inline constexpr int MAX_TENTATIVI = 5;        // wrong passwords in a row that block login
inline constexpr double ATTESA_BLOCCO = 60;    // seconds of the block, from the last wrong one
inline constexpr std::size_t MAX_NOME = 40;    // code points of a name

// The changes of `modifica`: an absent member leaves its field as it is.
// Values are taken as the request sent them (a password sent as a number is
// its text).
struct Modifiche {
    std::optional<Json> nome = std::nullopt;
    std::optional<Json> ruolo = std::nullopt;
    std::optional<Json> password = std::nullopt;
    std::optional<Json> attivo = std::nullopt;
};

// Seconds since the Unix epoch; tests pass a clock of their own.
using Orologio = std::function<double()>;

class Utenti {
public:
    // The store on utenti.json and segreto_accessi.bin of `instance`.
    explicit Utenti(std::filesystem::path const& instance, Orologio ora = comune::adesso);
    Utenti(Utenti const&) = delete;
    Utenti& operator=(Utenti const&) = delete;

    std::filesystem::path const& file() const { return file_; }
    std::filesystem::path const& file_segreto() const { return file_segreto_; }

    // The 32 bytes of the cookie-signing key, creating its file (mode 0600)
    // the first time; a 500 when the file cannot be read as a key.
    comune::Risultato<std::string> segreto();
    // Whether the store holds at least one user, active or not: login is on.
    // A file that exists but cannot be read counts as users present.
    bool attivi() const;
    // The public views of all users, sorted by name; the register's 500
    // when the file cannot be read.
    comune::Risultato<Json> elenco() const;
    // The first record with this id, or nothing; the register's 500 when the
    // file cannot be read.
    comune::Risultato<std::optional<Json>> trova(std::string const& uid) const;

    // The new record; 400 with the Italian message on a validation failure.
    comune::Risultato<Json> crea(Json const& nome, Json const& ruolo, Json const& password);
    // The changed record; 404 "utente non trovato" for an unknown id, 400
    // with the message on a validation failure (the file then stays as it was).
    comune::Risultato<Json> modifica(std::string const& uid, Modifiche const& modifiche);
    // Nothing on success (the last user removes the file: login off); 404 or
    // 400 as for modifica.
    std::optional<comune::Errore> elimina(std::string const& uid);
    // The user's record when the password is right; 400 with "utente non
    // trovato o disattivato", the blocking message or "password sbagliata";
    // the register's 500 when the file cannot be read.
    // Wrong passwords are counted per user and per client address `da`, so
    // that one device cannot lock a user out of every other; the server PC's
    // own loopback address is never blocked.
    comune::Risultato<Json> verifica(std::string const& uid, Json const& password, std::string const& da = {});

    // The public view of a record (pubblico): id, nome, ruolo, ruolo_nome,
    // attivo. Never the hash or the token.
    static Json pubblico(Json const& utente);
    // The record's access token (firma), or the empty text.
    static std::string firma(Json const& utente);

private:
    std::filesystem::path file_;
    std::filesystem::path file_segreto_;
    Orologio ora_;
    comune::Registro registro_;
    // Held for the failed-login table and the creation of the key file only,
    // never while the register is changed.
    std::mutex _lock;
    // (user id, client address) -> (wrong passwords in a row, time of the last one)
    std::map<std::pair<std::string, std::string>, std::pair<int, double>> _errori;
};

// Opens the server's one store (UTENTI) on `instance`; called once at
// start-up, before serving.
void apri(std::filesystem::path const& instance);
// The server's one store; nothing until apri() ran.
Utenti* UTENTI();

// The hash string of a password: "scrypt:32768:8:1$<salt>$<128 hex digits>".
std::string hash_password(std::string_view password);
// Whether the password matches a stored hash string, with the N, r, p of
// its method field; a string that is not three fields never matches.
bool password_giusta(std::string const& hash, std::string_view password);

} // namespace utenti
