// JPEG encoding through libvips.
#include <algorithm>

#include "comune/comune.h"
#include "server/immagine/immagine.h"
#include "server/immagine/interno.h"

namespace immagine {

std::string codifica_jpeg(Immagine const& img, int qualita, Huffman huffman)
{
    prepara_vips();
    auto vista = interno::vista_vips(img);
    void* buffer = nullptr;
    std::size_t lunghezza = 0;
    if (!vista
        || vips_jpegsave_buffer(vista.get(), &buffer, &lunghezza, "Q", std::clamp(qualita, 1, 100), "strip", TRUE,
               "optimize_coding", huffman == Huffman::ottimizzata, nullptr)
            != 0) {
        vips_error_clear();
        // Library edge: libvips refused to encode an image every caller checked.
        throw comune::Fallimento({ 500, "codifica JPEG non riuscita" });
    }
    std::string out(static_cast<char const*>(buffer), lunghezza);
    g_free(buffer);
    return out;
}

} // namespace immagine
