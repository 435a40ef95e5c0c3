// Drawing intake: a PDF or a raster image (PNG, JPEG, TIFF) becomes one
// stacked RGB sheet image at 200 dpi and a new job; a file of several pages
// first gets a choice reply with page previews. Drawings can also be opened
// from the shared drawing folder, whose list is read in the background and
// searched on the server, or by browsing the server's folders.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/comune.h"
#include "server/http/http.h"
#include "server/immagine/immagine.h"

namespace disegni {

using comune::Json;

inline constexpr int DPI = 200;
inline constexpr int MAX_FOGLI = 12;
inline constexpr int MAX_MINIATURE = 60;
inline constexpr int STACCO_FOGLI = 63; // 8 mm at DPI
inline constexpr std::array<uint8_t, 3> COLORE_STACCO = { 222, 225, 231 };
inline constexpr double MAX_PIXEL = 150'000'000;
inline constexpr int LATO_MAX_IMMAGINE = 9400;
inline constexpr int LATO_MINIATURA = 260;
inline constexpr int QUALITA_MINIATURA = 75;
inline constexpr std::array<std::string_view, 5> ESTENSIONI_IMMAGINE = { ".png", ".jpg", ".jpeg", ".tif", ".tiff" };
inline constexpr std::array<std::string_view, 6> ESTENSIONI_DISEGNO
    = { ".pdf", ".png", ".jpg", ".jpeg", ".tif", ".tiff" };
inline constexpr double ELENCO_VALIDITA = 30; // seconds a folder list stays fresh
inline constexpr std::size_t MAX_RISULTATI_CARTELLA = 150;
inline constexpr std::size_t MAX_FILE_SFOGLIA = 20000;

// Whether the name, in lower case, ends with a drawing ending (.pdf or an image ending).
bool e_disegno(std::string_view nome);
// Whether the name, in lower case, ends with an image ending.
bool e_immagine(std::string_view nome);

// The chosen page numbers sorted and without repeats, or nothing when none
// were sent (null or empty text). `valore` is a JSON text or an already
// parsed list; an invalid choice is a 400 with its message.
comune::Risultato<std::optional<std::vector<int>>> pagine_scelte(Json const& valore, int n_pagine);

// A stacked sheet image and where each sheet lies in it.
struct Unione {
    immagine::Immagine immagine;
    Json fogli; // list of {"y", "w", "h"}
};
// Stacks two or more sheets top to bottom, 63 pixels apart, on COLORE_STACCO;
// the sheets are consumed one by one so that they and the result are never
// all alive at once.
Unione unisci_fogli(std::vector<immagine::Immagine> immagini);

// Opens a drawing's content: a new job's payload, a choice reply, or a 400
// with the message of what is wrong. `pagine` is the choice as sent (null
// when absent). `creato_da` is the logged-in user's name, when there is one.
// A failure to store the job throws comune::Fallimento; nothing is left on
// disk by an error or a choice reply.
http::Risposta apri_disegno(std::string_view dati, std::string const& nome, Json const& pagine,
    std::optional<std::string> creato_da = std::nullopt);

// Stores the sheets as a new job and answers its payload. `byte_file`, the
// size of the file opened, is kept in the job (`byte_disegno`) so that
// opening the same drawing again can be noticed.
http::Risposta crea_lavoro(std::vector<immagine::Immagine> immagini, std::string const& nome,
    std::vector<int> const& scelte, std::optional<std::string> creato_da,
    std::optional<std::uintmax_t> byte_file = std::nullopt);

// instance/testi/<id>.json: the text layer of a vector drawing's job.
std::filesystem::path percorso_testo(std::string_view lavoro_id);
// The stored words of a job (see GET /api/lavori/<id>/testo), or an empty
// list for a scan, an unknown job or an unreadable file.
Json testo_del_lavoro(std::string_view lavoro_id);

// The configured drawing folder, or empty text.
std::string get_cartella_disegni();
// Starts a background read of the drawing folder when one is due (or
// `forza`), unless one is already running; never waits for it.
void aggiorna_elenco(bool forza = false);
// The starting points of browsing: list of {"nome", "percorso", "tipo"}.
Json posizioni_sfoglia();

// The library's folder, instance/libreria/: manifest.json and one <id>.png
// per entry.
std::filesystem::path cartella_libreria();

// Handlers of the routes.
http::Risposta api_upload(http::Richiesta const& r);
// GET /api/lavori/<lavoro_id>/testo: {"parole": the job's words}.
http::Risposta api_testo(http::Richiesta const& r);
http::Risposta api_cartella(http::Richiesta const& r);
http::Risposta api_cartella_imposta(http::Richiesta const& r);
http::Risposta api_cartella_apri(http::Richiesta const& r);
http::Risposta api_sfoglia(http::Richiesta const& r);
http::Risposta api_sfoglia_apri(http::Richiesta const& r);
// GET /api/libreria: one summary per entry, sorted by name without regard to case.
http::Risposta api_libreria(http::Richiesta const& r);
// POST /api/libreria/salva/<session_id> {"nome"}: keeps the job's drawing.
http::Risposta api_libreria_salva(http::Richiesta const& r);
// POST /api/libreria/carica/<disegno_id>: a new job from the entry.
http::Risposta api_libreria_carica(http::Richiesta const& r);
// DELETE /api/libreria/<disegno_id>: drops the entry and its image.
http::Risposta api_libreria_elimina(http::Richiesta const& r);

} // namespace disegni
