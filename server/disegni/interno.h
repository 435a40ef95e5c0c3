// Shared by the files of this folder only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/disegni/disegni.h"
#include "server/disegni/pdf.h"

namespace disegni::interno {

inline constexpr std::string_view ERRORE_TROPPO_GRANDI = "i fogli scelti sono troppo grandi per aprirli insieme: scegline meno";

// The two kinds of content behind apri_disegno.
http::Risposta apri_pdf(std::string_view dati, std::string const& nome, Json const& pagine,
    std::optional<std::string> const& creato_da);
http::Risposta apri_immagine(std::string_view dati, std::string const& nome, Json const& pagine,
    std::optional<std::string> const& creato_da);

// The reply that asks the user which pages to open (nothing is stored).
http::Risposta risposta_scelta(std::string const& nome, int n_pagine, Json fogli);
// A page preview entry: {"n", "miniatura", "orizzontale"}.
Json miniatura(int n, immagine::Immagine const& img, bool orizzontale);

// Whole number rounded to nearest, halves to even.
int arrotonda_pari(double v);

// Text helpers of the folder lists.
// Trimmed of blanks, then of every double quote at both ends (a path copied
// from the file manager often carries them).
std::string senza_virgolette(std::string_view s);
// Lower case of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters
// in UTF-8 text; other bytes unchanged.
std::string minuscole(std::string_view s);

// Modification time in seconds since the Unix epoch, with fraction.
double secondi_da_epoca(std::filesystem::file_time_type t);
// Size in KiB rounded to nearest, halves to even.
long long kib(std::uintmax_t byte);

// The whole file, or the operating system's text for why it cannot be read.
comune::Risultato<std::string> leggi_tutto(std::filesystem::path const& percorso);

// The text layer of one chosen page, with the scale (pixels per point) it
// was rendered at.
struct ParoleFoglio {
    std::vector<pdf::Parola> parole;
    double scala = 1;
};
// The words of the sheets placed on the stacked job image: a list of
// {"testo", "x_rel", "y_rel", "w_rel", "h_rel", "angolo", "foglio"} with the
// box's top-left corner and size as fractions of the image and the sheet
// number from 1. `posizioni` is the job's `fogli` (null for one sheet).
Json parole_su_immagine(std::vector<ParoleFoglio> const& fogli, Json const& posizioni, int larghezza, int altezza);
// crea_lavoro with the sheets' text layers (one entry per sheet, or none).
http::Risposta crea_lavoro(std::vector<immagine::Immagine> immagini, std::string const& nome,
    std::vector<int> const& scelte, std::optional<std::string> creato_da, std::vector<ParoleFoglio> testo);
// Writes instance/testi/<id>.json atomically; a disk that refuses throws
// comune::Fallimento (500).
void scrivi_testo(std::string const& lavoro_id, Json const& parole);

} // namespace disegni::interno
