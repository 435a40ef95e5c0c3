// The register: reading its file with the four outcomes, the change under
// its lock, setting a damaged file aside, the atomic write.
#include "comune/registro.h"

#include <cstdio>
#include <system_error>

namespace comune {

namespace {

namespace fs = std::filesystem;

// The whole file, or nothing when it cannot be opened or read. The users'
// register is read at every request, so this is one open and a few reads.
std::optional<std::string> leggi_tutto(fs::path const& percorso)
{
    std::FILE* f = std::fopen(percorso.string().c_str(), "rb");
    if (!f)
        return std::nullopt;
    std::string dati;
    char buf[16384];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        dati.append(buf, n);
    // fread answers 0 both at the end and on an error; the stream has to be asked before it is
    // closed.
    bool const ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        return std::nullopt;
    return dati;
}

// A count and not a flag, so that when marks nest, the end of the inner one does not clear the
// outer.
thread_local int cambi_in_corso = 0;

} // namespace

DentroUnCambio::DentroUnCambio()
{
    ++cambi_in_corso;
}

DentroUnCambio::~DentroUnCambio()
{
    --cambi_in_corso;
}

bool DentroUnCambio::attivo()
{
    return cambi_in_corso > 0;
}

Registro::Registro(Forma forma)
    : forma_(std::move(forma))
{
}

// Reads the bytes, then parses and checks them unless they equal the remembered text. Failures
// come back as a state, which leggi and modifica_con judge by the register's rule.
Registro::Lettura Registro::leggi_file() const
{
    auto const percorso = forma_.percorso();
    auto testo = leggi_tutto(percorso);
    if (!testo) {
        std::error_code ec;
        bool const c_e = fs::exists(percorso, ec);
        // Absent means that exists said no without an error. If the question itself failed the
        // file counts as unreadable, so that it is not taken for an empty register.
        return { !c_e && !ec ? StatoFile::assente : StatoFile::illeggibile, nullptr, {} };
    }
    if (forma_.ricorda_ultimo) {
        std::lock_guard g(memo_blocco_);
        if (memo_ && memo_testo_ == *testo)
            return { StatoFile::letto, memo_, {} };
    }
    // Without exceptions a failed parse gives a discarded value, which difetto has to recognise.
    Json file = Json::parse(*testo, nullptr, false);
    if (auto motivo = forma_.difetto(file))
        return { StatoFile::danneggiato, nullptr, std::move(*motivo) };
    auto valore = std::make_shared<Json const>(forma_.valore(std::move(file)));
    if (!forma_.ricorda_ultimo)
        return { StatoFile::letto, std::move(valore), {} };
    // Parsing is done outside this lock, so two readers may parse the same text. Text and value
    // are stored together, so they always match.
    std::lock_guard g(memo_blocco_);
    memo_testo_ = std::move(*testo);
    memo_ = valore;
    return { StatoFile::letto, std::move(valore), {} };
}

Risultato<std::shared_ptr<Json const>> Registro::leggi() const
{
    auto l = leggi_file();
    bool const riparte = forma_.se_danneggiato == SeDanneggiato::riparti;
    switch (l.stato) {
    case StatoFile::letto:
        return std::move(l.valore);
    case StatoFile::assente:
        break;
    case StatoFile::illeggibile:
        if (!riparte)
            return forma_.errore(Guaio::illeggibile, percorso(), {});
        break;
    case StatoFile::danneggiato:
        if (!riparte)
            return forma_.errore(Guaio::danneggiato, percorso(), l.motivo);
        break;
    }
    return std::make_shared<Json const>(forma_.vuoto());
}

std::optional<Errore> Registro::modifica_con(dettaglio_registro::Azione azione)
{
    // Comes before the lock: a change of this same register from inside its own function would
    // otherwise wait on a mutex its thread already holds.
    if (DentroUnCambio::attivo())
        return Errore { 500, "errore interno: " + percorso().filename().string() + " cambiato dentro un altro cambio" };
    std::lock_guard g(blocco_);
    auto const file = percorso();
    auto l = leggi_file();
    bool const riparte = forma_.se_danneggiato == SeDanneggiato::riparti;
    // A copy, because the value read may be the remembered one, shared with readers.
    Json valore = l.stato == StatoFile::letto ? *l.valore : forma_.vuoto();
    if (l.stato == StatoFile::illeggibile && !riparte)
        return forma_.errore(Guaio::illeggibile, file, {});
    if (l.stato == StatoFile::danneggiato) {
        if (forma_.se_danneggiato == SeDanneggiato::blocca)
            return forma_.errore(Guaio::danneggiato, file, l.motivo);
        // The damaged file is moved away before anything can be written in its place.
        auto accanto = metti_da_parte(file);
        if (!accanto)
            return forma_.errore(Guaio::non_messo_da_parte, file, accanto.errore().messaggio);
        // Under ferma the call ends here without running the function; the next change finds no
        // file and starts from the empty register.
        if (!riparte)
            return forma_.errore(Guaio::messo_da_parte, *accanto, l.motivo);
    }
    bool tenuto = false;
    {
        // The mark covers the function alone, not the reading and writing around it.
        DentroUnCambio dentro;
        tenuto = azione(valore);
    }
    if (!tenuto)
        return std::nullopt;
    auto const testo = forma_.in_file(valore);
    std::error_code ec;
    if (!testo) {
        // Removing a file that is not there sets no error, so emptying an absent register
        // succeeds.
        fs::remove(file, ec);
        if (ec)
            return forma_.errore(Guaio::non_eliminato, file, ec.message());
        return std::nullopt;
    }
    // A failure here is not looked at: it shows up in the write that follows.
    fs::create_directories(file.parent_path(), ec);
    if (auto scritto = scrivi_atomico(file, *testo); !scritto)
        return forma_.errore(Guaio::non_scritto, file, scritto.errore().messaggio);
    return std::nullopt;
}

} // namespace comune
