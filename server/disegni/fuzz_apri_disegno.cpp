// libFuzzer targets over apri_disegno, one per kind of content (the build
// names it in FUZZ_APERTURA): "pdf" opens every input as f.pdf, "immagine"
// as f.png (the image decoder is picked by the content's signature, not by
// the name). The input's first byte picks the page choice; the rest is the
// content. Sheets are opened at a few dpi, frames of at most a few
// megapixels, without flushing files to the disk, so that each input runs
// the whole intake (decoding, rendering, stacking, the job's PNG, the job's
// files) in milliseconds. Jobs go to a temporary folder (the fuzz script
// points TMPDIR at memory) emptied after each run and removed at exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "comune/disco.h"
#include "server/disegni/disegni.h"
#include "server/disegni/interno.h"
#include "server/disegni/pdf.h"
#include "server/lavori/lavori.h"
#include "server/memoria/memoria.h"

#ifndef FUZZ_APERTURA
#error "FUZZ_APERTURA names the kind of content: \"pdf\" or \"immagine\""
#endif

namespace {

constexpr std::string_view APERTURA = FUZZ_APERTURA;
static_assert(APERTURA == "pdf" || APERTURA == "immagine");
constexpr char const* NOME = APERTURA == "pdf" ? "f.pdf" : "f.png";
constexpr std::string_view PDF_MINIMO = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                                        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>endobj\n"
                                        "trailer<</Root 1 0 R>>\n%%EOF\n";
constexpr char const* PAGINE[] = { "", "[1]", "[2, 1]", "[1,2,3,4,5,6,7,8,9,10,11,12]" };

// An A3 sheet is 187 × 265 pixels at 16 dpi; a frame of 2 megapixels is
// decoded in a few milliseconds even under the sanitizers.
constexpr double DPI_PROVA = 16;
constexpr double PIXEL_FOTOGRAMMA_PROVA = 2'000'000;

bool scarica_niente(std::FILE* f)
{
    return std::fflush(f) == 0;
}

bool cartella_niente(std::filesystem::path const&)
{
    return true;
}

std::filesystem::path const& cartella()
{
    static std::filesystem::path const c = [] {
        auto p = std::filesystem::temp_directory_path() / ("fuzz_disegni_" + std::to_string(getpid()));
        std::filesystem::create_directories(p / "lavori");
        std::filesystem::create_directories(p / "uploads");
        lavori::imposta_cartella(p);
        disegni::apertura() = { DPI_PROVA, PIXEL_FOTOGRAMMA_PROVA };
        comune::disco().scarica_file = scarica_niente;
        comune::disco().scarica_cartella = cartella_niente;
        // Nothing of a job outlives its run: the warm cache keeps none.
        memoria::imposta_limiti(0, std::chrono::seconds(1));
        // The PDF engine sets up its global state (font tables, ...) when a
        // first document opens and drops it with the last one; one document
        // kept open spares every run that set-up, as on a busy server.
        static auto const sempre_aperto = disegni::pdf::Documento::apri(PDF_MINIMO);
        std::atexit([] { std::filesystem::remove_all(cartella()); });
        return p;
    }();
    return c;
}

void svuota(std::filesystem::path const& p)
{
    std::error_code ec;
    for (auto const& voce : std::filesystem::directory_iterator(p, ec))
        std::filesystem::remove_all(voce.path(), ec);
}

} // namespace

// The entry point libFuzzer (or test/fuzz/ripeti.cpp) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n);

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n)
{
    if (n < 1)
        return 0;
    auto const& c = cartella();
    std::string_view const contenuto(reinterpret_cast<char const*>(dati + 1), n - 1);
    disegni::Json const pagine = PAGINE[(dati[0] >> 2) & 3];
    auto r = disegni::apri_disegno(contenuto, NOME, pagine);
    if (r.stato != 200 && r.stato != 400)
        std::abort();
    svuota(c / "lavori");
    svuota(c / "uploads");
    svuota(c / "testi");
    return 0;
}
