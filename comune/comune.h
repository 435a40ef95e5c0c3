// Small pieces every part of the server shares: the JSON record type, errors
// as values, the atomic file write and Base64. Nothing here knows about jobs,
// HTTP or images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace comune {

// Records keep their key order and every key they arrive with.
using Json = nlohmann::ordered_json;

// An error found while serving a request: the HTTP status and the Italian
// message that reaches the reply unchanged.
struct Errore {
    int stato = 500;
    std::string messaggio;
};

// A value or the error that prevented it. `E` is the error's type: an
// Errore for what ends in a reply, another record where a caller needs more
// than a status and a message.
template <typename T, typename E = Errore> class Risultato {
public:
    Risultato(T valore)
        : dato_(std::move(valore))
    {
    }
    Risultato(E errore)
        : dato_(std::move(errore))
    {
    }

    bool ok() const { return dato_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& valore() { return std::get<0>(dato_); }
    T const& valore() const { return std::get<0>(dato_); }
    T& operator*() { return valore(); }
    T const& operator*() const { return valore(); }
    T* operator->() { return &valore(); }
    T const* operator->() const { return &valore(); }
    E const& errore() const { return std::get<1>(dato_); }
    // The value, or `altro` when there is an error (as StatusOr's value_or).
    T value_or(T altro) const { return ok() ? valore() : std::move(altro); }
    // Whether it holds a value equal to `v` (for tests and plain checks).
    friend bool operator==(Risultato const& r, T const& v) { return r.ok() && r.valore() == v; }

private:
    std::variant<T, E> dato_;
};

// The result of a call that answers nothing but whether it succeeded.
using Fatto = Risultato<std::monostate>;

// Thrown only for failures deep below a handler that no caller can mend (a
// record file that cannot be parsed, a disk that refuses a write); the HTTP
// dispatcher turns it into the error reply with its status.
class Fallimento : public std::runtime_error {
public:
    explicit Fallimento(Errore e)
        : std::runtime_error(e.messaggio)
        , errore_(std::move(e))
    {
    }
    Errore const& errore() const { return errore_; }

private:
    Errore errore_;
};

// Parses a request body: anything that is not a JSON object reads as {}.
Json oggetto_da_testo(std::string_view testo);

// The record written on one line, UTF-8 kept as it is (ascii=false) or every
// non-ASCII character as a \u escape (ascii=true). Invalid UTF-8 in a text is
// replaced rather than failing the write. Numbers with a fraction come out in
// the shortest form that reads back as the same double.
std::string in_testo(Json const& j, bool ascii = false);

// Whole file into memory; a 500 error naming the file when it is not a
// regular file or cannot be read. Callers with a message of their own for a
// missing file give theirs instead.
Risultato<std::string> leggi_file(std::filesystem::path const& percorso);

// Writes `<name>.tmp` beside the target and flushes it to the device, renames
// it over the target, then flushes the folder, so that once this answers a
// power cut leaves the new content and never an empty or old file. On a
// failure before the rename the temporary file is removed and the old file
// stays; every failure answers the 500 error with its text. The file is
// private to this user (mode 0600).
Fatto scrivi_atomico(std::filesystem::path const& percorso, std::string_view contenuto);

// Where a name that came from outside (a request, a record) lies inside
// `cartella`, with every symbolic link of both resolved: nothing when the
// name is not a plain relative name (empty; absolute; holding a colon, as a
// drive letter does, a backslash or a NUL; an empty, "." or ".." segment)
// or when the resolved path is not strictly inside the resolved folder, or
// the folder does not exist. `nome` may hold several segments separated by
// '/'; what does not exist of it yet is appended as written, so the answer
// also serves a file about to be created (a dangling link on the way is
// refused, since opening would follow it). Callers check the kind of file
// they expect (a regular file, a folder) on the answer.
std::optional<std::filesystem::path> dentro_cartella(std::filesystem::path const& cartella, std::string_view nome);

// Renames a file that cannot be read as what it should be to
// `<name>.danneggiato-<seconds since the epoch>` beside it (a number is added
// when that name is taken), so that a new file can be written in its place
// without losing the old one. Answers the new path, or a 500 saying why not.
Risultato<std::filesystem::path> metti_da_parte(std::filesystem::path const& percorso);

// The text without the ASCII white space around it (blank, tab, line
// breaks, form feed, vertical tab).
std::string_view senza_spazi(std::string_view testo);

// Standard Base64 with padding.
std::string base64(std::string_view dati);
// The same, appended to `out`.
void aggiungi_base64(std::string& out, std::string_view dati);
std::optional<std::string> da_base64(std::string_view testo);

// A file's size in bytes and modification time (in the file clock's ticks),
// to notice that it changed; nothing when it cannot be examined.
using Impronta = std::pair<std::uintmax_t, long long>;
std::optional<Impronta> impronta_di(std::filesystem::path const& file);

// Seconds since the Unix epoch, with fraction.
double adesso();

// Random bytes from the system's secure generator, as lower-case hex.
std::string esadecimale_casuale(std::size_t n_byte);

// A random version-4 UUID in lower-case hex without hyphens (32 digits).
std::string uuid4_hex();

// Whether `testo` is not empty and made only of 0-9 and a-f.
bool solo_esadecimale_minuscolo(std::string_view testo);

} // namespace comune
