// The warm jobs' table: one entry per job, each a set of named products
// computed once (a shared future that concurrent callers wait on), the
// bytes of each counted into the entry and into the whole.
#include "server/memoria/memoria.h"

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "piattaforma/piattaforma.h"
#include "server/lavori/lavori.h"

namespace memoria {

namespace {

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;
using Futuro = std::shared_future<comune::Risultato<Calcolo>>;

// What an entry was filled from: the image file's size and modification time.
struct Identita {
    // Two files of equal size and time count as the same; a change in either makes the whole entry
    // stale, with all its products.
    std::uintmax_t dimensione = 0;
    fs::file_time_type modificato {};
    bool operator==(Identita const&) const = default;
};

struct Prodotto {
    // The caller's mark for the inputs of the computation: a stored product is reused only while
    // this matches. The image products of this file use 0, as they depend on the file alone.
    std::uint64_t firma = 0;
    std::uint64_t numero = 0; // which computation it is, one number per computation
    Futuro futuro;
    std::size_t byte = 0; // counted once the value is ready
};

// Held by shared pointer, because a thread still computing for the entry may outlive its place in
// the table.
struct Voce {
    Identita identita;
    std::map<std::string, Prodotto, std::less<>> prodotti;
    // Sum of the bytes of its ready products.
    std::uint64_t byte = 0;
    // Last access; both eviction and expiry go by it.
    Orologio::time_point uso;
    bool presente = true; // still in the table
};
using PuntoVoce = std::shared_ptr<Voce>;

// All fields are read and written under blocco, while computing values and freeing them happen
// outside it.
struct Tabella {
    std::mutex blocco;
    std::condition_variable sveglia;
    std::map<std::string, PuntoVoce, std::less<>> voci;
    // Sum of the bytes of the entries still in voci; each change to an entry's count must be
    // mirrored here while the entry is present.
    std::uint64_t byte = 0;
    std::uint64_t limite = BYTE_PREDEFINITI;
    std::chrono::seconds scadenza = SCADENZA_PREDEFINITA;
    bool timer_avviato = false;
    std::uint64_t calcoli = 0;
};

// Never destroyed: the timer thread may outlive the other statics.
Tabella& tabella()
{
    static Tabella* const t = new Tabella;
    return *t;
}

std::optional<Identita> identita_di(std::string_view lavoro_id)
{
    // The identifier is checked before a path is built from it. An invalid one and a missing image
    // give the same empty answer.
    if (!lavori::id_valido(lavoro_id))
        return std::nullopt;
    std::error_code ec;
    fs::directory_entry const voce(lavori::percorso_immagine(lavoro_id), ec);
    if (ec || !voce.is_regular_file(ec))
        return std::nullopt;
    Identita i { voce.file_size(ec), voce.last_write_time(ec) };
    if (ec)
        return std::nullopt;
    return i;
}

// Takes the entry out of the table (under the lock); its values are freed
// when their last user lets them go.
void togli(Tabella& t, std::map<std::string, PuntoVoce, std::less<>>::iterator it, std::vector<PuntoVoce>& usciti)
{
    // Clearing the flag tells computations still running for this entry not to add their bytes to
    // the table's total, from which the entry has just been removed.
    it->second->presente = false;
    t.byte -= it->second->byte;
    // The pointer moves to the caller's list so that erasing cannot free a large value while the
    // lock is held.
    usciti.push_back(std::move(it->second));
    t.voci.erase(it);
}

// The least recently used entries leave while the table is over its bound.
void rientra(Tabella& t, std::vector<PuntoVoce>& usciti)
{
    // With a limit of 100 and entries of 60 (older) and 50, the total of 110 sends the 60 away and
    // stops at 50. An entry larger than the limit leaves too, even if it is the only one.
    while (t.byte > t.limite && !t.voci.empty()) {
        auto vecchia = t.voci.begin();
        for (auto it = t.voci.begin(); it != t.voci.end(); ++it)
            if (it->second->uso < vecchia->second->uso)
                vecchia = it;
        togli(t, vecchia, usciti);
    }
}

// Values dropped from the table are freed here, outside the lock, and the
// freed memory goes back to the system.
void rilascia(std::vector<PuntoVoce>& usciti)
{
    if (usciti.empty())
        return;
    usciti.clear();
    piattaforma::restituisci_memoria();
}

void avvia_timer(Tabella& t)
{
    // Runs under the lock, so a single thread is started, at the first entry.
    if (t.timer_avviato)
        return;
    t.timer_avviato = true;
    std::thread([&t] {
        for (;;) {
            {
                std::unique_lock g(t.blocco);
                // A quarter of the expiry, kept between 1 and 30 seconds: 20 seconds gives a step
                // of 5, ten minutes gives 30. An early wake-up only brings the next sweep forward.
                auto const passo = std::clamp(t.scadenza / 4, std::chrono::seconds(1), std::chrono::seconds(30));
                t.sveglia.wait_for(g, passo);
            }
            // scadi takes the lock itself, so the guard above must be gone by now.
            scadi();
        }
    }).detach();
}

// The entry of the job for the file as it is now, created when missing or
// stale (under the lock).
PuntoVoce voce_attuale(Tabella& t, std::string_view lavoro_id, Identita const& id, std::vector<PuntoVoce>& usciti)
{
    auto it = t.voci.find(lavoro_id);
    if (it != t.voci.end() && it->second->identita != id) {
        // A changed file drops every product at once, since all of them came from the old image.
        togli(t, it, usciti);
        it = t.voci.end();
    }
    if (it == t.voci.end()) {
        auto nuova = std::make_shared<Voce>();
        nuova->identita = id;
        it = t.voci.emplace(std::string(lavoro_id), std::move(nuova)).first;
        avvia_timer(t);
    }
    it->second->uso = Orologio::now();
    return it->second;
}

// Counts a value that became ready into its entry, or drops the product's
// place when it failed (under the lock).
void registra(Tabella& t, Voce& v, std::string_view nome, std::uint64_t numero, comune::Risultato<Calcolo> const& r)
{
    // The number, not the name, identifies the computation: if a request with another signature
    // replaced the product meanwhile, the late result must not be counted against the new one.
    auto it = v.prodotti.find(nome);
    if (it == v.prodotti.end() || it->second.numero != numero)
        return; // replaced or dropped meanwhile
    if (!r) {
        // Failures are not kept, so the next request computes again.
        v.prodotti.erase(it);
        return;
    }
    it->second.byte = r->byte;
    v.byte += r->byte;
    // An entry dropped during the computation keeps its own count but no longer weighs on the
    // table.
    if (v.presente)
        t.byte += r->byte;
}

// Installs a new product in place of the older one and answers its
// computation's number (under the lock).
std::uint64_t sostituisci(Tabella& t, Voce& v, std::string_view nome, std::uint64_t firma, Futuro futuro)
{
    auto it = v.prodotti.find(nome);
    if (it == v.prodotti.end())
        it = v.prodotti.emplace(std::string(nome), Prodotto {}).first;
    // The older product's bytes leave both totals; they are 0 if it was still being computed.
    v.byte -= it->second.byte;
    if (v.presente)
        t.byte -= it->second.byte;
    it->second = Prodotto { firma, ++t.calcoli, std::move(futuro), 0 };
    return it->second.numero;
}

template <typename T> Calcolo calcolo_di(T valore, std::size_t byte)
{
    return Calcolo { std::make_shared<T const>(std::move(valore)), byte };
}

// Wraps a value already at hand as a finished future, so stored and computed products are read the
// same way.
Futuro pronto(Calcolo c)
{
    std::promise<comune::Risultato<Calcolo>> p;
    p.set_value(std::move(c));
    return p.get_future().share();
}

} // namespace

void imposta_limiti(std::uint64_t byte, std::chrono::seconds scadenza)
{
    auto& t = tabella();
    std::vector<PuntoVoce> usciti;
    {
        std::lock_guard g(t.blocco);
        t.limite = byte;
        t.scadenza = std::max(scadenza, std::chrono::seconds(1));
        // A lower limit takes effect at once rather than at the next insertion.
        rientra(t, usciti);
    }
    // Wakes the timer so that it works out its step again from the new expiry.
    t.sveglia.notify_all();
    rilascia(usciti);
}

// The first caller for a name and signature installs a future and computes; those that come
// meanwhile wait on that future. The computation may ask for other products, but not for its own,
// or it would wait on itself.
comune::Risultato<std::shared_ptr<void const>> dettaglio::prodotto(
    std::string_view lavoro_id, std::string_view nome, std::uint64_t firma, Calcola const& calcola)
{
    auto const id = identita_di(lavoro_id);
    if (!id) {
        // With the image gone, whatever was kept for the job is dropped as well.
        dimentica(lavoro_id);
        return lavori::immagine_mancante();
    }
    auto& t = tabella();
    std::vector<PuntoVoce> usciti;
    PuntoVoce voce;
    Futuro futuro;
    std::optional<std::promise<comune::Risultato<Calcolo>>> mio;
    std::uint64_t numero = 0;
    {
        std::lock_guard g(t.blocco);
        voce = voce_attuale(t, lavoro_id, *id, usciti);
        auto it = voce->prodotti.find(nome);
        // A match may still be in progress; the wait happens at the end, outside the lock.
        if (it != voce->prodotti.end() && it->second.firma == firma) {
            futuro = it->second.futuro;
        } else {
            mio.emplace();
            futuro = mio->get_future().share();
            numero = sostituisci(t, *voce, nome, firma, futuro);
        }
    }
    rilascia(usciti);
    if (mio) {
        std::optional<comune::Risultato<Calcolo>> r;
        try {
            // Run without the lock, so other jobs go on and the computation can call back into
            // this table.
            r.emplace(calcola());
        } catch (...) {
            {
                std::lock_guard g(t.blocco);
                // The error only makes registra remove the product; waiting callers receive the
                // exception itself from the future.
                registra(t, *voce, nome, numero, comune::Errore { 500, "" });
            }
            mio->set_exception(std::current_exception());
            throw;
        }
        {
            std::lock_guard g(t.blocco);
            // Registered before the promise is fulfilled, so a future found ready in the table
            // never holds a failure. The eviction that follows may drop this very entry, yet voce
            // and futuro keep the value alive for the callers.
            registra(t, *voce, nome, numero, *r);
            rientra(t, usciti);
        }
        mio->set_value(*r);
        rilascia(usciti);
    }
    auto const& r = futuro.get();
    if (!r)
        return r.errore();
    // The caller shares ownership, so later eviction does not invalidate what it holds.
    return r->valore;
}

comune::Risultato<std::shared_ptr<std::string const>> png(std::string_view lavoro_id)
{
    auto calcola = [&]() -> comune::Risultato<std::string> { return lavori::leggi_immagine(lavoro_id); };
    return prodotto<std::string>(lavoro_id, "png", 0, calcola, [](std::string const& s) { return s.size(); });
}

comune::Risultato<std::shared_ptr<immagine::Immagine const>> immagine(std::string_view lavoro_id)
{
    auto calcola = [&]() -> comune::Risultato<immagine::Immagine> {
        // Going through png() reuses the stored bytes, or leaves them in the table for the next
        // product.
        auto dati = png(lavoro_id);
        if (!dati)
            return dati.errore();
        auto img = immagine::decodifica_png(**dati);
        if (!img)
            return lavori::immagine_non_leggibile();
        return std::move(*img);
    };
    return prodotto<immagine::Immagine>(
        lavoro_id, "immagine", 0, calcola, [](immagine::Immagine const& i) { return i.pixel.size(); });
}

std::shared_ptr<immagine::Immagine const> immagine_se_calda(std::string_view lavoro_id)
{
    auto const id = identita_di(lavoro_id);
    if (!id)
        return nullptr;
    auto& t = tabella();
    std::lock_guard g(t.blocco);
    auto it = t.voci.find(lavoro_id);
    if (it == t.voci.end() || it->second->identita != *id)
        return nullptr;
    auto p = it->second->prodotti.find("immagine");
    // A zero wait only asks whether the value is ready: this function neither computes nor blocks
    // on a computation in progress.
    if (p == it->second->prodotti.end()
        || p->second.futuro.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return nullptr;
    auto const& r = p->second.futuro.get();
    if (!r)
        return nullptr;
    // A hit counts as a use and postpones expiry.
    it->second->uso = Orologio::now();
    return std::static_pointer_cast<immagine::Immagine const>(r->valore);
}

comune::Risultato<std::shared_ptr<std::string const>> base64(std::string_view lavoro_id)
{
    auto calcola = [&]() -> comune::Risultato<std::string> {
        auto dati = png(lavoro_id);
        if (!dati)
            return dati.errore();
        return comune::base64(**dati);
    };
    return prodotto<std::string>(lavoro_id, "base64", 0, calcola, [](std::string const& s) { return s.size(); });
}

void riempi(std::string_view lavoro_id, std::string png, immagine::Immagine img)
{
    auto const id = identita_di(lavoro_id);
    if (!id)
        return;
    auto& t = tabella();
    std::vector<PuntoVoce> usciti;
    // The decoded image is RGB, as immagine() gives it; another is not kept.
    bool const rgb = img.canali == 3;
    // Sizes are taken before the values are moved away.
    std::size_t const byte_png = png.size(), byte_img = img.pixel.size();
    Futuro const f_png = pronto(calcolo_di(std::move(png), byte_png));
    Futuro const f_img = pronto(calcolo_di(std::move(img), byte_img));
    {
        std::lock_guard g(t.blocco);
        // The old entry goes even when the file's identity is unchanged, so products derived from
        // the earlier contents cannot survive beside the new ones.
        if (auto it = t.voci.find(lavoro_id); it != t.voci.end())
            togli(t, it, usciti);
        auto voce = voce_attuale(t, lavoro_id, *id, usciti);
        voce->prodotti["png"] = Prodotto { 0, ++t.calcoli, f_png, byte_png };
        // The entry is fresh, so its count is set outright and added to the table's total once,
        // below.
        voce->byte = byte_png;
        if (rgb) {
            voce->prodotti["immagine"] = Prodotto { 0, ++t.calcoli, f_img, byte_img };
            voce->byte += byte_img;
        }
        t.byte += voce->byte;
        rientra(t, usciti);
    }
    rilascia(usciti);
}

void dettaglio::metti(std::string_view lavoro_id, std::string_view nome, std::uint64_t firma, Calcolo valore)
{
    auto const id = identita_di(lavoro_id);
    if (!id)
        return;
    auto& t = tabella();
    std::vector<PuntoVoce> usciti;
    Futuro const f = pronto(std::move(valore));
    {
        std::lock_guard g(t.blocco);
        auto voce = voce_attuale(t, lavoro_id, *id, usciti);
        std::uint64_t const numero = sostituisci(t, *voce, nome, firma, f);
        // The future is already complete, so the bytes are counted under the same lock that
        // installed the product.
        registra(t, *voce, nome, numero, f.get());
        rientra(t, usciti);
    }
    rilascia(usciti);
}

void metti_immagine(std::string_view lavoro_id, std::shared_ptr<immagine::Immagine const> img)
{
    if (!img || img->canali != 3)
        return;
    // Read before the pointer is moved into the call.
    std::size_t const byte = img->pixel.size();
    metti<immagine::Immagine>(lavoro_id, "immagine", 0, std::move(img), byte);
}

void dimentica(std::string_view lavoro_id)
{
    auto& t = tabella();
    std::vector<PuntoVoce> usciti;
    {
        std::lock_guard g(t.blocco);
        if (auto it = t.voci.find(lavoro_id); it != t.voci.end())
            togli(t, it, usciti);
    }
    rilascia(usciti);
}

std::size_t scadi()
{
    auto& t = tabella();
    std::vector<PuntoVoce> usciti;
    {
        std::lock_guard g(t.blocco);
        auto const limite = Orologio::now() - t.scadenza;
        for (auto it = t.voci.begin(); it != t.voci.end();) {
            // The successor is taken first because togli erases the current element.
            auto prossimo = std::next(it);
            if (it->second->uso < limite)
                togli(t, it, usciti);
            it = prossimo;
        }
    }
    std::size_t const n = usciti.size();
    rilascia(usciti);
    return n;
}

Stato stato()
{
    auto& t = tabella();
    std::lock_guard g(t.blocco);
    return { t.voci.size(), t.byte, t.limite };
}

std::uint64_t impronta(std::string_view dati, std::uint64_t base)
{
    std::uint64_t h = base;
    for (unsigned char c : dati) {
        // Each byte is mixed in before the multiplication, so order matters, and overflow wraps as
        // unsigned arithmetic does. Passing one result as the base of the next call chains pieces:
        // "a" then "b" gives the same as "ab". Empty data returns the base unchanged.
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace memoria
