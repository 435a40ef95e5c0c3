// One JSON file kept as a register: the configuration, the customers, the
// library's manifest, the users. Every store of this shape is an instance of
// Registro, so the rules of reading, changing and a damaged file hold once.
//
// A register is reached only through con (reads) and modifica (changes).
// Reads take no lock: the file is replaced whole and atomically, so a read
// sees the old file or the new one. Changes of one register hold its
// private lock for exactly the call of the function they are given, which
// works on the register's value and nothing else (no other store's lock,
// no call back into the register). A change is on disk when modifica
// answers.
//
// A file is found absent (the empty register), read, damaged (it is not
// JSON or not the register's shape) or unreadable. A damaged file is never
// written over: depending on the register it is set aside first
// (metti_da_parte) or left for someone to mend.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "comune/comune.h"

namespace comune {

// How the file was found.
enum class StatoFile { assente, letto, danneggiato, illeggibile };

// What a register does with a damaged file.
enum class SeDanneggiato {
    // Reads answer the error; the first change sets the file aside and
    // answers the error saying where, the next one starts anew.
    ferma,
    // Reads see the empty register; a change sets the file aside and works
    // on the empty register at once. An unreadable file reads as absent.
    riparti,
    // Left as it is: every read and every change answers the error until
    // someone mends the file.
    blocca,
};

// The failures a register words in its own terms.
enum class Guaio {
    illeggibile,        // the file exists but cannot be read
    danneggiato,        // dettaglio: why it is not a register
    non_messo_da_parte, // dettaglio: why the rename failed
    messo_da_parte,     // dettaglio: why it was damaged; file: where it went
    non_scritto,        // dettaglio: the atomic write's message
    non_eliminato,      // the file of an emptied register could not be removed
};

// What tells one register from another.
struct Forma {
    // Where the file lies, asked at every call (the data folder is set at
    // start-up, and tests move it).
    std::function<std::filesystem::path()> percorso;
    // The value of an absent file.
    Json (*vuoto)();
    // Why a parsed file is not a register (a discarded parse included), or
    // nothing when it is one.
    std::optional<std::string> (*difetto)(Json const& file);
    // The value callers see, from a file that passed `difetto`.
    Json (*valore)(Json file);
    // The file's text for a value; nothing removes the file.
    std::optional<std::string> (*in_file)(Json const& valore);
    // The Italian error of a failure; `file` is the register's file, or the
    // new place of a damaged file that was set aside.
    Errore (*errore)(Guaio guaio, std::filesystem::path const& file, std::string const& dettaglio);
    SeDanneggiato se_danneggiato = SeDanneggiato::ferma;
    // Keep the last text parsed and its value, so that parsing is skipped
    // while the bytes stay the same: for a small file read at every request
    // (the users'), not for a large one read now and then (the library's).
    bool ricorda_ultimo = false;
};

// Marks the calling thread, for its lifetime, as running the function of a
// store's change or read (a register's, or the job store's). A register
// change asked meanwhile answers a 500 instead of taking a second lock, so
// the order "the job store first, then the register, never both" is what
// the functions allow rather than a rule to remember.
class DentroUnCambio {
public:
    DentroUnCambio();
    ~DentroUnCambio();
    DentroUnCambio(DentroUnCambio const&) = delete;
    DentroUnCambio& operator=(DentroUnCambio const&) = delete;
    static bool attivo();
};

namespace dettaglio_registro {

// A borrowed callable run on the value; it answers whether its change is kept.
class Azione {
public:
    template <typename F>
    explicit Azione(F& f)
        : dati_(&f)
        , chiama_([](void* d, Json& v) -> bool { return (*static_cast<F*>(d))(v); })
    {
    }
    bool operator()(Json& v) const { return chiama_(dati_, v); }

private:
    void* dati_;
    bool (*chiama_)(void*, Json&);
};

// T for a function answering T or Risultato<T>.
template <typename R> struct Valore {
    using tipo = R;
};
template <typename T> struct Valore<Risultato<T>> {
    using tipo = T;
};
template <typename F, typename A> using ValoreDi = typename Valore<std::invoke_result_t<F&, A>>::tipo;

} // namespace dettaglio_registro

class Registro {
public:
    explicit Registro(Forma forma);
    Registro(Registro const&) = delete;
    Registro& operator=(Registro const&) = delete;

    std::filesystem::path percorso() const { return forma_.percorso(); }

    // Runs fn(Json const& valore) on the register as the file holds it now
    // and answers its value (fn may answer a Risultato of its own), or the
    // register's error for a file that cannot be read as one.
    template <typename F> Risultato<dettaglio_registro::ValoreDi<F, Json const&>> con(F&& fn) const
    {
        using T = dettaglio_registro::ValoreDi<F, Json const&>;
        auto valore = leggi();
        if (!valore)
            return valore.errore();
        return Risultato<T>(fn(std::as_const(**valore)));
    }

    // Runs fn(Json& valore) under the register's lock on the value read
    // afresh, and writes the whole file when fn answers a value; answers
    // fn's value once the file holds the change. When fn answers an error
    // nothing is written. A write the disk refuses answers the register's
    // error and leaves the old file.
    template <typename F> Risultato<dettaglio_registro::ValoreDi<F, Json&>> modifica(F&& fn)
    {
        using T = dettaglio_registro::ValoreDi<F, Json&>;
        std::optional<Risultato<T>> esito;
        auto azione = [&](Json& v) {
            esito.emplace(fn(v));
            return esito->ok();
        };
        if (auto e = modifica_con(dettaglio_registro::Azione(azione)))
            return *e;
        return std::move(*esito);
    }

private:
    struct Lettura {
        StatoFile stato = StatoFile::assente;
        std::shared_ptr<Json const> valore;
        std::string motivo; // why a damaged file is not a register
    };
    Lettura leggi_file() const;
    Risultato<std::shared_ptr<Json const>> leggi() const;
    std::optional<Errore> modifica_con(dettaglio_registro::Azione azione);

    Forma forma_;
    std::mutex blocco_;
    // The last text parsed and its value, with Forma::ricorda_ultimo.
    mutable std::mutex memo_blocco_;
    mutable std::string memo_testo_;
    mutable std::shared_ptr<Json const> memo_;
};

} // namespace comune
