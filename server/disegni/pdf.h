// The PDF engine behind one small interface: open a document from memory,
// count its pages, measure them in points and render one page at a scale to
// 8-bit RGB on white with vector and text antialiasing. Poppler does the
// work; nothing else in the server sees it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comune/comune.h"
#include "server/immagine/immagine.h"

namespace disegni::pdf {

// The most words kept of one page's text layer: a real sheet holds a few
// thousand, and a file made to hold hundreds of thousands must not take the
// server's memory.
inline constexpr std::size_t MAX_PAROLE_FOGLIO = 10000;

// The highest object number a document may use: the library sizes its
// table of objects by the highest number the file names (its trailer's
// /Size, or an "N 0 obj" found when it rebuilds a damaged table) and copies
// that table while reading a page's text, so a 2 KB file naming object
// 10,000,000 took seconds and a gigabyte. A real drawing uses a few hundred.
inline constexpr long long MAX_OGGETTI = 1'000'000;

struct Dimensione {
    double larghezza_pt = 0;
    double altezza_pt = 0; // as displayed: a page turned by 90° has its sides exchanged
};

// A word of a page's text layer: its box in points of the page as displayed
// (origin top left, the same space the page is rendered in) and the angle
// of its writing direction in degrees counter-clockwise (0, 90, 180, 270).
struct Parola {
    std::string testo; // UTF-8
    double x_pt = 0, y_pt = 0, larghezza_pt = 0, altezza_pt = 0;
    int angolo = 0;
};

class Documento {
public:
    // Opens the document over `dati`, which must outlive it. Fails with the
    // library's error text, or without calling it when the file names an
    // object past MAX_OGGETTI.
    static comune::Risultato<Documento> apri(std::string_view dati);

    Documento(Documento&&) noexcept;
    Documento& operator=(Documento&&) noexcept;
    ~Documento();

    int pagine() const;
    // Size of page `indice` (from 0); nothing when the page cannot be read.
    std::optional<Dimensione> dimensione(int indice) const;
    // Page `indice` rendered at `scala` pixels per point; fails with the
    // library's error text.
    comune::Risultato<immagine::Immagine> disegna(int indice, double scala) const;
    // The width and height in pixels of what disegna gives for the page at
    // `scala`, without rendering it; nothing when the page cannot be read.
    std::optional<std::pair<int, int>> pixel(int indice, double scala) const;
    // Rows [y, y + righe) of the page at `scala`, as disegna would give
    // them, rendered into rows [y_su, y_su + righe) of `su` from column 0
    // (RGB, at least as wide as the page; nothing else of `su` is touched,
    // so threads may fill different rows of one image at once). Fails with
    // the library's error text.
    comune::Fatto disegna_righe(int indice, double scala, int y, int righe, immagine::Immagine& su, int y_su) const;
    // The words of page `indice`'s text layer, in reading order, the first
    // MAX_PAROLE_FOGLIO of them; empty for a page without text (a scanned
    // sheet) or one that cannot be read. The glyphs of CAD symbol fonts (GD&T
    // fonts, Symbol), whose codes map to no Unicode text, come as the signs
    // they draw (Ø, ⌴, ⌵, ↧, ◎, ⌖, ...).
    std::vector<Parola> parole(int indice) const;

private:
    struct Stato;
    explicit Documento(std::unique_ptr<Stato> s);
    std::unique_ptr<Stato> stato_;
};

} // namespace disegni::pdf
