// Shared by the files of this folder only: the intake's limits and steps,
// the page choice, the library's register, the reservations and the text
// helpers of the folder lists.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comune/registro.h"
#include "server/disegni/disegni.h"
#include "server/disegni/pdf.h"
#include "server/immagine/immagine.h"
#include "server/lavori/lavori.h"

namespace disegni {

// Folder-private names of the intake, kept in the folder's namespace.

// Drawings are opened at the job image's resolution.
using lavori::DPI;

// How large drawings are opened: sheets are rendered (PDF) and scaled
// (images) to `dpi`, and a decoded image frame may hold at most
// `max_pixel_fotogramma` pixels. The server keeps the defaults; the fuzz
// harness lowers both, so that each input goes through the same steps in
// milliseconds. A PDF's page sizes are still checked at DPI.
struct Apertura {
    double dpi = DPI;
    double max_pixel_fotogramma = 250'000'000; // a 20000 × 12500 scan, about 750 MB in RGB
};
Apertura& apertura();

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
// Nothing is left on disk by an error or a choice reply.
http::Risposta apri_disegno(std::string_view dati, std::string const& nome, Json const& pagine,
    std::optional<std::string> creato_da = std::nullopt);

// Stores the sheets as a new job and answers its payload. `byte_file`, the
// size of the file opened, is kept in the job (`byte_disegno`) so that
// opening the same drawing again can be noticed.
http::Risposta crea_lavoro(std::vector<immagine::Immagine> immagini, std::string const& nome,
    std::vector<int> const& scelte, std::optional<std::string> creato_da,
    std::optional<std::uintmax_t> byte_file = std::nullopt);

// The configured drawing folder, or empty text.
std::string get_cartella_disegni();
// The starting points of browsing: list of {"nome", "percorso", "tipo"}.
Json posizioni_sfoglia();

// The library's folder, instance/libreria/: manifest.json and one <id>.png
// per entry.
std::filesystem::path cartella_libreria();

} // namespace disegni

namespace disegni::interno {

inline constexpr std::string_view ERRORE_TROPPO_GRANDI
    = "i fogli scelti sono troppo grandi per aprirli insieme: scegline meno";

// The two kinds of content behind apri_disegno.
http::Risposta apri_pdf(
    std::string_view dati, std::string const& nome, Json const& pagine, std::optional<std::string> const& creato_da);
http::Risposta apri_immagine(
    std::string_view dati, std::string const& nome, Json const& pagine, std::optional<std::string> const& creato_da);

// The reply that asks the user which pages to open (nothing is stored).
http::Risposta risposta_scelta(std::string const& nome, int n_pagine, Json fogli);
// A page preview entry: {"n", "miniatura", "orizzontale"}.
Json miniatura(int n, immagine::Immagine const& img, bool orizzontale);

// Whole number rounded to nearest, halves to even.
int arrotonda_pari(double v);

// A horizontal resolution in dots per inch as the exact fraction num/den of
// the figures the file stores; 0/1 when the file stores none (or no unit).
struct Dpi {
    std::uint64_t num = 0, den = 1;
};
// Whether it lies from `minimo` to `massimo` dpi, both included, exactly.
bool dpi_tra(Dpi dpi, std::uint64_t minimo, std::uint64_t massimo);
double in_dpi(Dpi dpi);
// The resolution of a PNG (pHYs in pixels per metre), a JPEG (JFIF
// density, per inch or per centimetre; the EXIF resolution when JFIF gives
// no unit) and page `pagina` of a TIFF (XResolution and ResolutionUnit,
// inches when absent).
Dpi dpi_png(std::string_view dati);
Dpi dpi_jpeg(std::string_view dati);
Dpi dpi_tiff(std::string_view dati, int pagina);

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

// instance/libreria/manifest.json.
std::filesystem::path percorso_manifest();
// The manifest's register, {"disegni": entries in the order saved}: an empty
// list when the file is missing, written pure ASCII; a damaged file answers
// a 500 naming it and the first change sets it aside. Never changed inside
// a change of the job store.
comune::Registro& manifest();
// instance/libreria/<id>.png; the id has been checked to be hex.
std::filesystem::path percorso_immagine_libreria(std::string_view disegno_id);

// Keeps an entry's image on disk while a job is being made from it: a
// deletion of the entry removes the image only once no reservation is left.
class Prenotazione {
public:
    explicit Prenotazione(std::string disegno_id);
    ~Prenotazione();
    Prenotazione(Prenotazione const&) = delete;
    Prenotazione& operator=(Prenotazione const&) = delete;

private:
    std::string id_;
};
// Waits until no job is being made from the entry's image.
void attendi_nessuna_prenotazione(std::string_view disegno_id);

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
// At most MAX_PAROLE_LAVORO words in all, the first ones in sheet order.
Json parole_su_immagine(std::vector<ParoleFoglio> const& fogli, Json const& posizioni, int larghezza, int altezza);
inline constexpr std::size_t MAX_PAROLE_LAVORO = 30000;
// crea_lavoro with the sheets' text layers (one entry per sheet, or none).
http::Risposta crea_lavoro(std::vector<immagine::Immagine> immagini, std::string const& nome,
    std::vector<int> const& scelte, std::optional<std::string> creato_da, std::vector<ParoleFoglio> testo,
    std::optional<std::uintmax_t> byte_file = std::nullopt);
// The chosen pages (`indici` from 0) rendered at `scala` straight into the
// rows of the stacked image, each page cut into bands of rows that several
// threads render at once (one thread would spend most of a second on an A1
// page), with each page's text layer when asked.
struct Impilate {
    immagine::Immagine immagine;
    Json fogli = nullptr; // as unisci_fogli makes it; null for one page
    std::vector<ParoleFoglio> testo;
    std::string errore; // the first page's failure, empty when all were drawn
};
Impilate disegna_impilate(
    std::string_view dati, pdf::Documento const& doc, std::vector<int> const& indici, double scala, bool con_testo);

// crea_lavoro for sheets already stacked: `fogli` as unisci_fogli gives it
// (null for one sheet).
http::Risposta salva_lavoro(immagine::Immagine img, Json fogli, std::string const& nome, std::vector<int> const& scelte,
    std::optional<std::string> creato_da, std::vector<ParoleFoglio> testo, std::optional<std::uintmax_t> byte_file);
// Writes instance/testi/<id>.json atomically; the 500 of a disk that refuses.
comune::Fatto scrivi_testo(std::string const& lavoro_id, Json const& parole);

// The job's words, recognised on its image when none are kept (see
// disegni::testo_o_riconosciuto); the image is decoded only then. A job
// image that is missing or does not decode is the store's error (500).
comune::Risultato<TestoLavoro> testo_o_riconosciuto(std::string const& lavoro_id, Json const& fogli);

} // namespace disegni::interno
