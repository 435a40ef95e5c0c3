// Internals shared by the files of server/rapporti (and their tests); no
// other folder includes this header.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/comune.h"

namespace rapporti::interno {

using comune::Json;

// A text of a request or record: a text as it is, null or absent as the
// empty text, anything else in its JSON form.
std::string testo_di(Json const& oggetto, std::string_view chiave);

// The name without its last extension ("flangia.pdf" gives "flangia").
std::string senza_estensione(std::string const& nome);

// The type name in lower case (ASCII letters only change).
std::string minuscolo(std::string testo);

// A private temporary folder removed, with everything in it, when the
// object goes; removal errors (files still held by another process) are
// ignored.
class CartellaTemporanea {
public:
    explicit CartellaTemporanea(std::string const& prefisso);
    ~CartellaTemporanea();
    CartellaTemporanea(CartellaTemporanea const&) = delete;
    CartellaTemporanea& operator=(CartellaTemporanea const&) = delete;

    // Nothing when the folder could not be created.
    std::optional<std::filesystem::path> const& percorso() const { return percorso_; }

private:
    std::optional<std::filesystem::path> percorso_;
};

// The template variables of stampa.html for a copy of the job (its `quote`
// a list), all but the ballooned sheets (`immagini`, added at rendering).
Json variabili_pagina(Json const& lavoro, Json const& meta, bool in_bianco);

// The chosen name for a certificate in `cartella`. `precedente` holds what
// the job stored of its last certificate (`certificato_base`, `certificato`,
// `certificato_cartella`, `certificato_impronta`): its name is used again
// when the base is the same (letter case ignored), the folder is the one it
// was written to, and the file there is still the one written (impronta_file
// unchanged). Otherwise the base or "base (2).pdf", "base (3).pdf", ... the
// first that does not exist.
std::string nome_libero(std::filesystem::path const& cartella, std::string const& base, Json const& precedente);
// What tells a written file from any other put in its place later: its size
// and modification time as text; empty when it does not exist.
std::string impronta_file(std::filesystem::path const& file);

// A Content-Disposition value for a download named `nome`: an ASCII
// fallback name and the UTF-8 name percent-encoded (RFC 6266).
std::string disposizione_allegato(std::string const& nome);

// `testo` with every byte outside A-Z a-z 0-9 - . _ ~ and the characters of
// `anche` percent-encoded.
std::string percento(std::string_view testo, std::string_view anche);

// html_in_pdf with another time limit (the tests' short one).
comune::Risultato<std::string> html_in_pdf(std::string const& html, std::chrono::milliseconds limite);

// The last `quante` non-blank lines of a program's output, invalid UTF-8
// replaced.
std::vector<std::string> ultime_righe(std::string const& uscita, std::size_t quante);

} // namespace rapporti::interno
