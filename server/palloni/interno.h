// Helpers shared by the files of server/palloni and their unit tests; no
// other folder includes this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cairo.h>

#include "server/palloni/palloni.h"

namespace palloni::interno {

// A lettering group near a searched point: its seed's squared distance in
// pixels and the tight box of its lettering in image pixels.
struct TestoVicino {
    double distanza2 = 0;
    Riquadro riquadro;
};

// Radius of the dot at the leader's start and the line width, in pixels.
struct MisurePallone {
    int ra = 0;
    int spessore = 0;
};
MisurePallone misure_pallone(int rb);

// How far from a callout's centre a leader stops along the unit direction
// (ux, uy): the edge of an ellipse 1.3·rb wide and 0.6·rb tall. Not defined
// for a zero direction.
double distanza_dal_testo(double ux, double uy, double rb);

// The 8-bit grey image of a grey or RGB image, by the integer luma
// (299·R + 587·G + 114·B + 500) / 1000.
Immagine grigio(Immagine const& img);

// The ink image without its long horizontal and vertical strokes (runs of at
// least 47 ink pixels, widened by one pixel on every side): 255 or 0.
Immagine solo_scritte(Immagine const& inchiostro);

// Up to `quanti` lettering groups near (ax, ay), pixels of `scritte`, in the
// order found; empty when the search window near an image corner is too
// small or holds no acceptable group. `rb` plays no part in the search.
std::vector<TestoVicino> trova_testi_vicini(Immagine const& scritte, double ax, double ay, int rb, int quanti = 3);

// Distance from the centre of a box of half-sizes mezza_l × mezza_a to its
// edge along the unit direction (ux, uy).
double uscita_dal_riquadro(double ux, double uy, double mezza_l, double mezza_a);

// Whether one of nine evenly spaced points of the segment lies in the box
// (edges included).
bool segmento_tocca_riquadro(double x0, double y0, double x1, double y1, Riquadro const& r);

// The start of the leader, in pixels, for the record q whose balloon centre
// is (bx, by): just outside the callout's lettering towards the balloon, or
// the lettering's centre when the balloon covers it.
Punto ancora_verso(Immagine const& img, Json const& q, double bx, double by, Json const& fogli);
comune::Risultato<Punto> ancora_verso(std::string_view png, Json const& q, double bx, double by, Json const& fogli);

// Round to the nearest whole number, halves to even.
double arrotonda_pari(double v);

// Truncation toward zero, kept far from the int range's ends (±1e9).
long tronca(double v);

// Half-width and half-height of the lettering box assumed around a callout
// whose lettering is not found.
inline constexpr double MEZZA_L_TESTO = 4 * MM;
inline constexpr double MEZZA_A_TESTO = 1.8 * MM;
// That box centred on (cx, cy).
Riquadro riquadro_predefinito(double cx, double cy);

// Least length of a long stroke (6 mm) and half-side of the lettering
// search window (22 mm), in pixels.
inline constexpr int TRATTO_LUNGO = int(6 * MM);
inline constexpr int MEZZA_FINESTRA = int(22 * MM);

// Whether some positioned record of the list needs a balloon.
bool serve_posizionare(Json const& quote);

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
std::optional<std::filesystem::path> cerca_in_cartelle(
    std::string_view nome, std::vector<std::filesystem::path> const& cartelle);

// The font face of the numbers: the first of `nomi` that loads (the bare
// name, then `cartelle`), else the built-in face. Faces are never released.
cairo_font_face_t* carica_faccia(
    std::vector<std::string> const& nomi, std::vector<std::filesystem::path> const& cartelle);

// disegna_palloni with the given font face.
void disegna_con_font(
    Immagine& img, Json const& quote, double scala, Json const& fogli, Json const& esiti, cairo_font_face_t* faccia);

} // namespace palloni::interno
