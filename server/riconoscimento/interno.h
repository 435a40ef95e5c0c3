// Internals of server/riconoscimento shared by its files and its unit test:
// the lettering components and their regions, the skew, the upright crops
// and the recogniser behind a small class.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "server/riconoscimento/riconoscimento.h"

namespace riconoscimento::interno {

// A set of 8-connected lettering pixels: its box (x1, y1 one past the last
// pixel) and its pixel count.
struct Componente {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int pixel = 0;
    int larghezza() const { return x1 - x0; }
    int altezza() const { return y1 - y0; }
};

// The 8-connected components of the set pixels of rows [y0, y1) of a mask,
// in the order of their first pixel (rows top to bottom, then left to right).
std::vector<Componente> componenti(palloni::Maschera const& m, int y0, int y1);

// Whether a component can be (part of) a character: neither a speck of
// noise nor a piece of drawing (hatching, arcs, long slanted lines).
bool come_carattere(Componente const& c);

// Whether a component of the mask is a straight stroke along its box's
// diagonal (a piece of hatching, a leader), not a character: nine tenths of
// its pixels within two pixels of one diagonal of a box neither tall nor flat.
bool tratto_diagonale(Componente const& c, palloni::Maschera const& m);

// Whether a long stroke (ink that is not lettering) lies within two pixels
// outside the component's box: a piece left over from a line, or a
// character written on one.
bool tocca_tratto(Componente const& c, palloni::Analisi const& a);

// A line of lettering to read: its box, the angle its writing may have (0
// for writing along x, read at 0° and, if poor, 180°; 90 for writing along
// y, read at 90° and 270°), the height of its characters across the writing
// and its components.
struct Regione {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int verso = 0;
    double altezza = 0;
    std::vector<std::size_t> componenti;
};

// The character components gathered into lines: each component goes to the
// line, along x or along y, with the most components that takes it.
std::vector<Regione> regioni(std::vector<Componente> const& c);

// The skew of the sheet in rows [y0, y1), in radians (positive when lines
// run down to the right), from how sharply its ink gathers on lines along
// and across, within ±2.5°; 0 when there is too little ink to tell.
double inclinazione(palloni::Analisi const& a, int y0, int y1);

// A region cut out upright: the grey image to read (the strokes removed,
// the characters scaled to a height the recogniser reads best) and the
// mapping of its pixel (u, v) to the sheet's point o + (u / scala + u0) · d
// + (v / scala + v0) · n, d being the writing direction, n the direction
// from the top to the bottom of the characters.
struct Ritaglio {
    Immagine grigio;
    double dx = 1, dy = 0, nx = 0, ny = 1;
    double u0 = 0, v0 = 0, scala = 1;
    // The sheet point of a crop point, and back.
    void sul_foglio(double u, double v, double& x, double& y) const;
    void nel_ritaglio(double x, double y, double& u, double& v) const;
};

// The region cut out for reading at `angolo` (0, 90, 180, 270, counter-
// clockwise) with the sheet's skew `inclinazione`.
Ritaglio ritaglia(Immagine const& img, palloni::Analisi const& a, std::vector<Componente> const& c, Regione const& r,
    int angolo, double inclinazione);

// A word as the recogniser gives it, in pixels of the image it read, with
// the boxes of its characters.
struct Casella {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct ParolaLetta {
    std::string testo;
    Casella riquadro;
    std::vector<std::string> simboli; // its characters (UTF-8), `testo` joined
    std::vector<Casella> caratteri;   // the box of each
    double fiducia = 0;
};

// One recogniser, for one thread at a time: the English data, the
// characters callouts and notes use, one line per image.
class Motore {
public:
    Motore();
    ~Motore();
    Motore(Motore const&) = delete;
    Motore& operator=(Motore const&) = delete;
    bool pronto() const;
    // The words of a grey image holding one line of writing, upright.
    std::vector<ParolaLetta> leggi(Immagine const& grigio);

private:
    struct Stato;
    std::unique_ptr<Stato> stato_;
};

// The words of a region read at one angle, on the sheet, with the decimal
// separators the recogniser dropped put back (a small blob at the
// baseline between two digits) and the diameter sign mended; their mean
// confidence weighted by length is `fiducia`.
struct Lettura {
    std::vector<ParolaRiconosciuta> parole;
    double fiducia = 0;
};
Lettura leggi_regione(Motore& motore, Immagine const& img, palloni::Analisi const& a, std::vector<Componente> const& c,
    Regione const& r, int angolo, double inclinazione);

// A word's text with the recogniser's usual misreadings of drawing glyphs
// mended: a diameter sign read as a round letter or sign before a number,
// round letters and upright strokes inside numbers, a fit's grade after a
// number read as letters.
std::string mendata(std::string const& testo, bool preceduto_da_numero, bool seguito_da_numero);

} // namespace riconoscimento::interno
