// The warm jobs: one cache of the process that keeps, per job, what the
// consumers of its image need (the PNG bytes, the decoded image, its Base64,
// and products derived from them such as the ink analysis or the ballooned
// sheets of the print page), so that a job is decoded and analysed once and
// not at every request.
//
// Bound: the bytes of every value kept are counted; past the byte bound the
// least recently used job leaves first, and a job unused for the expiry
// time leaves too (both set by imposta_limiti). A value larger than the
// whole bound is answered to its caller and not kept.
//
// Validity: every lookup compares the image file's size and modification
// time with those the entry was filled from; a job whose image changed or
// went away (deleted, moved to the trash) loses its entry at that lookup.
// dimentica drops a job at once; the job store calls it when a job leaves.
//
// Lock: one leaf lock guards the table; it is never held while a value is
// computed, a file is read or another lock is taken. Concurrent requests
// for the same missing value wait for one computation of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "comune/comune.h"
#include "server/immagine/immagine.h"

namespace memoria {

// The byte bound and the expiry of the cache; the defaults fit a shop PC.
constexpr std::uint64_t BYTE_PREDEFINITI = 1ull << 30;
constexpr std::chrono::seconds SCADENZA_PREDEFINITA { 600 };
void imposta_limiti(std::uint64_t byte, std::chrono::seconds scadenza);

// The bytes of the job's image file, or the store's immagine_mancante.
comune::Risultato<std::shared_ptr<std::string const>> png(std::string_view lavoro_id);
// The job image decoded as RGB; immagine_non_leggibile when it does not decode.
comune::Risultato<std::shared_ptr<immagine::Immagine const>> immagine(std::string_view lavoro_id);
// The decoded image when it is kept and ready now, else null (nothing is
// computed or waited for).
std::shared_ptr<immagine::Immagine const> immagine_se_calda(std::string_view lavoro_id);
// The image file's bytes in standard Base64.
comune::Risultato<std::shared_ptr<std::string const>> base64(std::string_view lavoro_id);

// A value derived from the job image and kept beside it.
struct Calcolo {
    std::shared_ptr<void const> valore;
    std::size_t byte = 0;
};
using Calcola = std::function<comune::Risultato<Calcolo>()>;

namespace dettaglio {
comune::Risultato<std::shared_ptr<void const>> prodotto(
    std::string_view lavoro_id, std::string_view nome, std::uint64_t firma, Calcola const& calcola);
} // namespace dettaglio

// The product `nome` of the job: the kept value when it was computed with
// the same `firma`, else calcola() (a Risultato<T>) computed once and kept in
// place of the older one; `byte` tells its size. calcola's error is answered
// and nothing is kept. calcola may read this cache (png, immagine, other
// products), never the product it computes.
template <typename T, typename F>
comune::Risultato<std::shared_ptr<T const>> prodotto(
    std::string_view lavoro_id, std::string_view nome, std::uint64_t firma, F&& calcola, std::size_t (*byte)(T const&))
{
    auto r = dettaglio::prodotto(lavoro_id, nome, firma, [&]() -> comune::Risultato<Calcolo> {
        comune::Risultato<T> v = calcola();
        if (!v)
            return v.errore();
        auto p = std::make_shared<T const>(std::move(*v));
        std::size_t const n = byte(*p);
        return Calcolo { std::move(p), n };
    });
    if (!r)
        return r.errore();
    return std::static_pointer_cast<T const>(*r);
}

namespace dettaglio {
void metti(std::string_view lavoro_id, std::string_view nome, std::uint64_t firma, Calcolo valore);
} // namespace dettaglio

// Keeps `valore` as the product `nome` of the job with `firma`, in place of
// an older one (a value computed elsewhere, such as by a reading that
// decoded the image itself). Nothing is kept when the job has no image file.
template <typename T>
void metti(std::string_view lavoro_id, std::string_view nome, std::uint64_t firma, std::shared_ptr<T const> valore,
    std::size_t byte)
{
    dettaglio::metti(lavoro_id, nome, firma, Calcolo { std::move(valore), byte });
}
// The decoded job image as immagine() gives it.
void metti_immagine(std::string_view lavoro_id, std::shared_ptr<immagine::Immagine const> img);

// Fills the job's entry with what an upload has in hand: the bytes just
// written as its image file and the image they encode.
void riempi(std::string_view lavoro_id, std::string png, immagine::Immagine img);

// Drops the job's entry (its image changed, or the job left the store).
void dimentica(std::string_view lavoro_id);
// Drops every entry unused for longer than the expiry; answers how many left.
// Runs by itself on a timer thread while the cache holds anything.
std::size_t scadi();

// What the cache holds now (for the benchmarks and the tests).
struct Stato {
    std::size_t lavori = 0;
    std::uint64_t byte = 0;
    std::uint64_t limite = 0;
};
Stato stato();

// A 64-bit FNV-1a hash of bytes, for product signatures.
std::uint64_t impronta(std::string_view dati, std::uint64_t base = 14695981039346656037ull);

} // namespace memoria
