// Helpers shared by the files of server/palloni; no other folder includes this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <cairo.h>

#include "server/palloni/palloni.h"

namespace palloni::interno {

// Round to the nearest whole number, halves to even.
double arrotonda_pari(double v);

// Least length of a long stroke (6 mm) and half-side of the lettering
// search window (22 mm), in pixels.
inline constexpr int TRATTO_LUNGO = int(6 * MM);
inline constexpr int MEZZA_FINESTRA = int(22 * MM);

// A numeric field of a record; nothing when absent, null or not a number.
std::optional<double> numero(Json const& q, char const* chiave);

// Whether the job has sheet entries (a non-empty list).
bool ha_fogli(Json const& fogli);

// The sheet box holding pixel row y: the whole image without sheets.
Riquadro limiti_foglio(Json const& fogli, double y, int larghezza, int altezza);

// The job image as RGB; a 500 error when the bytes are not a valid PNG.
comune::Risultato<Immagine> decodifica(std::string_view png);

// The mask of a 1-channel image: a bit set for every pixel that is not 0.
Maschera in_maschera(Immagine const& img);

// Set pixels of the mask in [x0, x1) × [y0, y1), which lies inside it; 0
// for an empty rectangle.
std::uint64_t conta(Maschera const& m, long x0, long y0, long x1, long y1);

// Pixels [x0, x0 + n) of row y of the mask as bytes, 255 where set, else 0.
void copia_riga(Maschera const& m, int y, int x0, int n, std::uint8_t* uscita);

// The mask as a 1-channel image, 255 where set, else 0.
Immagine in_immagine(Maschera const& m);

// The ink of a grey or RGB image as a mask (the pixels `inchiostro` sets).
Maschera maschera_inchiostro(Immagine const& img);

// The analysis of rows [y0, y1) of a job image of `larghezza` × `altezza`
// from `fascia`, its rows from y_fascia on, which hold at least TRATTO_LUNGO
// + 1 more rows on each side of [y0, y1) where the image has them: those
// rows come out exactly as analizza_disegno gives them, every other row empty.
Analisi analizza_righe(Immagine const& fascia, int y_fascia, int y0, int y1, int altezza);

// The lettering of an ink mask: solo_scritte on masks.
Maschera scritte_di(Maschera const& inchiostro);

// trova_testi_vicini on the lettering mask.
std::vector<TestoVicino> trova_testi_vicini(Maschera const& scritte, double ax, double ay, int quanti);

// The first file named `nome` (compared without regard to case) found by a
// depth-first walk of each folder in turn; nothing when there is none.
std::optional<std::filesystem::path> cerca_in_cartelle(std::string_view nome,
    std::vector<std::filesystem::path> const& cartelle);

// The font face of the numbers: the first of `nomi` that loads (the bare
// name, then `cartelle`), else the built-in face. Faces are never released.
cairo_font_face_t* carica_faccia(std::vector<std::string> const& nomi,
    std::vector<std::filesystem::path> const& cartelle);

// disegna_palloni with the given font face.
void disegna_con_font(Immagine& img, Json const& quote, double scala, Json const& fogli, Json const& esiti,
    cairo_font_face_t* faccia);

} // namespace palloni::interno
