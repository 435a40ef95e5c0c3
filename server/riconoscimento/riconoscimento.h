// Recognising the lettering of a scanned drawing without a model: the ink
// analysis of server/palloni finds the lettering and the long strokes, the
// lettering is cut into regions of one line each, and every region is read
// by the optical character recogniser with the strokes removed, turned
// upright as its shape says and straightened by the skew the long strokes
// show. The words come out like those of a vector drawing's text layer, so
// that one parser reads both. This is the only folder that sees the
// recogniser's library.
#pragma once

#include <string>
#include <vector>

#include "comune/comune.h"
#include "server/immagine/immagine.h"
#include "server/palloni/palloni.h"

namespace riconoscimento {

using comune::Json;
using immagine::Immagine;

// A recognised word: its box in pixels of the image read (axis-parallel,
// around the word as it lies on the sheet), the angle of its writing in
// degrees counter-clockwise (0, 90, 180, 270) and the recogniser's
// confidence from 0 to 100.
struct ParolaRiconosciuta {
    std::string testo; // UTF-8
    double x = 0, y = 0, w = 0, h = 0;
    int angolo = 0;
    double fiducia = 0;
};

// Whether the recogniser and its English data can be loaded here.
bool disponibile();

// The words of a grey or RGB sheet image, from its ink analysis (which must
// be that of `img`), in no particular order; `fili` recognisers read at once
// (at least 1). Empty when the recogniser is not available. At most one
// recognition runs in the process at a time, so the memory of the
// recognisers is bounded by `fili` whatever the number of requests.
std::vector<ParolaRiconosciuta> riconosci(Immagine const& img, palloni::Analisi const& analisi, int fili = 4);

// The same for a whole job image (sheets stacked as `fogli`, a list of {y,
// w, h} or null) as the records a text layer is kept in: {"testo", "x_rel",
// "y_rel", "w_rel", "h_rel", "angolo", "foglio"}, positions as fractions of
// the job image.
Json parole_del_disegno(Immagine const& img, palloni::Analisi const& analisi, Json const& fogli, int fili = 4);

} // namespace riconoscimento
