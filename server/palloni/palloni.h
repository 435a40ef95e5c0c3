// Balloons: which pixels of a drawing carry ink and which of that ink is
// lettering, the automatic placement of the numbered balloons and their
// leaders clear of lines and lettering, hand moves of one balloon, and the
// ballooned image of the printed report. Records hold positions as fractions
// of the job image; everything here works in pixels of the whole stacked image.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/comune.h"
#include "server/immagine/immagine.h"
#include "server/lavori/lavori.h"

namespace palloni {

using comune::Json;
using immagine::Immagine;

// Version of the placement rules stored in each record's `palloni_v`.
constexpr int VERSIONE_PALLONI = 4;
// Pixels per millimetre at the job image's nominal resolution; every length
// in millimetres is converted with MM whatever the scan's real resolution.
using lavori::DPI;
constexpr double MM = DPI / 25.4;
// Balloon radius as a fraction of the longest sheet side, and its least value.
constexpr double BALLOON_RAGGIO_REL = 0.0081;
constexpr int BALLOON_RAGGIO_MIN = 15;
// Balloon scale of the printed report.
constexpr double SCALA_PALLONI_STAMPA = 1.25;

struct Punto {
    double x = 0;
    double y = 0;
};

// A box in pixels; for pixel sets x0 <= x < x1 and y0 <= y < y1.
struct Riquadro {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
};

// Balloon radius rb in pixels for a job image of w × h pixels with the job's
// sheets (null or a list of {y, w, h}): from the longest side of the largest sheet.
int raggio_pallone(int w, int h, Json const& fogli);

// 255 where the grey value is below 170, else 0; takes a grey or an RGB image.
Immagine inchiostro(Immagine const& img);
// Whether the dimension record needs a new balloon: never for a hand-placed
// one that keeps its centre; else when it has no anchor or was placed under
// other rules.
bool da_riposizionare(Json const& q);

// Where a placement spends its time, in seconds (for the benchmarks).
struct TempiPosa {
    double inchiostro = 0;
    double scritte = 0;
    double ricerche = 0;
    double candidati = 0;
};

// A 1-bit image: pixel x of row y is bit x % 64 of word x / 64 of the row's
// `parole_per_riga` words. An eighth of the bytes of an 8-bit image, and
// exact counts of any rectangle by a popcount per word.
struct Maschera {
    int larghezza = 0;
    int altezza = 0;
    std::size_t parole_per_riga = 0;
    std::vector<std::uint64_t> parole;
};

// The first x in [x, fine) whose bit in the row's words `riga` is `uno`
// (set) or not; `fine` when none. Inline: it runs in the inner loops.
inline int cerca_bit(std::uint64_t const* riga, int x, int fine, bool uno)
{
    constexpr int BIT = 64;
    while (x < fine) {
        std::uint64_t const parola = (uno ? riga[x / BIT] : ~riga[x / BIT]) >> (x % BIT);
        if (parola)
            return std::min(fine, x + std::countr_zero(parola));
        x = (x / BIT + 1) * BIT;
    }
    return fine;
}

// What placement reads of the drawing itself: its size, the ink and the
// lettering as bit masks. It depends on the image alone, so it can be
// computed once (and on another thread) and used for any list of records.
struct Analisi {
    int larghezza = 0;
    int altezza = 0;
    Maschera inchiostro;
    Maschera scritte;
    // The rows [prima_riga, fine_righe) the masks hold as the whole image's
    // analysis would; the other rows are empty.
    int prima_riga = 0;
    int fine_righe = 0;
};

// The analysis of a grey or RGB job image. It keeps a quarter of a byte per
// pixel and needs an eighth more while it runs.
Analisi analizza_disegno(Immagine const& img, TempiPosa* tempi = nullptr);

// A new list with a copy of every record of `quote`, in the same order, in
// which every positioned record that needs it has its balloon, anchor and
// `palloni_v`, and its `x_rel`, `y_rel` moved onto the lettering found for it.
// The input is not changed. The same image and list always give the same result.
Json posiziona_palloni(Immagine const& img, Json const& quote, Json const& fogli = nullptr, TempiPosa* tempi = nullptr);
// The same from the image's analysis; gives exactly what the image would.
Json posiziona_palloni(
    Analisi const& analisi, Json const& quote, Json const& fogli = nullptr, TempiPosa* tempi = nullptr);
// The same from the job image's PNG bytes, decoding and analysing only the
// rows placement reads (the result is the same); an error (500) when those
// rows do not decode.
comune::Risultato<Json> posiziona_palloni(std::string_view png, Json const& quote, Json const& fogli = nullptr);

// A placement made while its records arrive in parts (the sheets of a
// reading, one model answer at a time): prepara() does ahead, for the
// records given, the lettering searches (which depend on the analysis and
// the record's point alone) and the masks' part of the candidates around the
// text box each record would get among those records; posiziona() then
// gives exactly what posiziona_palloni(analisi, quote, fogli) gives for the
// whole list, taking from what was prepared every search of the same point
// and every candidate list of the same box and doing the rest as usual. So
// no result depends on which parts were prepared, in which order, or where
// the parts meet. Both may be called from several threads.
class PosaPreparata {
public:
    PosaPreparata(std::shared_ptr<Analisi const> analisi, Json fogli);
    ~PosaPreparata();
    PosaPreparata(PosaPreparata const&) = delete;
    PosaPreparata& operator=(PosaPreparata const&) = delete;

    void prepara(Json const& quote);
    Json posiziona(Json const& quote, TempiPosa* tempi = nullptr) const;

    struct Dati;

private:
    std::unique_ptr<Dati> dati_;
};

// The analysis of the job image's PNG bytes as far as placing `quote`
// reads it: only those rows are decoded and analysed (all of them for a
// null `quote`). An error (500) when those rows do not decode.
comune::Risultato<Analisi> analizza_per(std::string_view png, Json const& quote, Json const& fogli);
// Whether the analysis holds every row that placing `quote` reads.
bool copre(Analisi const& analisi, Json const& quote, Json const& fogli);

// The analysis of a stored job's image, computed once and kept warm beside
// the job's image (server/memoria); the image's error when it is missing or
// does not decode.
comune::Risultato<std::shared_ptr<Analisi const>> analisi_del_lavoro(std::string_view lavoro_id);
// Keeps an analysis of the job's image computed elsewhere, as analisi_del_lavoro would give it.
void metti_analisi(std::string_view lavoro_id, std::shared_ptr<Analisi const> analisi);

// Re-places and saves the balloons of a stored job when any of them needs
// it (the image decoded outside the store lock, the placement under it);
// reads and saves nothing otherwise. Answers a copy of the record, or the
// store's error (the job image's 500 when it is missing or unreadable). The
// balloon endpoint is declared in server/palloni/api.h.
comune::Risultato<Json> aggiorna_palloni(std::string_view lavoro_id);

// Draws leaders, dots, balloons and numbers of an already placed list into
// the job image, balloons at `scala` times their size; `esiti` is null or a
// list aligned with `quote` holding "OK", "NOK" or null for each record.
void disegna_palloni(
    Immagine& img, Json const& quote, double scala = 1.0, Json const& fogli = nullptr, Json const& esiti = nullptr);

// The ballooned drawing as PNG files: one for the whole image without
// sheets, else one per sheet in sheet order. Places what needs placing first
// (nothing is stored). An error (500) when the image does not decode.
comune::Risultato<std::vector<std::string>> genera_immagine_pallinata(std::string_view png, Json const& quote,
    double scala = 1.0, Json const& fogli = nullptr, Json const& esiti = nullptr);

// The same drawing of a stored job, as the Base64 of each sheet's PNG file,
// from its warm image: each sheet is drawn and encoded once per change of
// what is drawn on it and kept beside the job's image; the sheets that must
// be drawn are drawn at once, each on a thread of its own.
comune::Risultato<std::vector<std::shared_ptr<std::string const>>> fogli_pallinati(std::string_view lavoro_id,
    Json const& quote, double scala = 1.0, Json const& fogli = nullptr, Json const& esiti = nullptr);

} // namespace palloni
