// A reading of a job whose image does not decode. The sheets are cut while
// the image is still being decoded, so a fault halfway down is found only
// after the first sheets may have gone to the provider: the request must end
// all the same with the internal error, and the job must stay as it was.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/server/lettura_prova.h"

namespace {

using prova_lettura::Banco;
using prova_lettura::Foglio;
using prova_lettura::Json;

// The offsets of the IDAT chunks of a PNG (each at its length field).
std::vector<std::size_t> chunk_idat(std::string const& png)
{
    std::vector<std::size_t> idat;
    for (std::size_t p = 8; p + 8 <= png.size();) {
        auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[p + i])); };
        uint32_t const lunghezza = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (png.compare(p + 4, 4, "IDAT") == 0)
            idat.push_back(p);
        p += 12 + static_cast<std::size_t>(lunghezza);
    }
    return idat;
}

enum class Guasto { fine_tagliata, a_meta };

std::string guasta(std::string png, Guasto g)
{
    if (g == Guasto::fine_tagliata)
        return png.substr(0, png.size() - 12); // without IEND: refused before any row
    auto const idat = chunk_idat(png);
    EXPECT_GE(idat.size(), 3u) << "the image should span several bands";
    png[idat[idat.size() / 2] + 8] ^= 0x5a; // that chunk's checksum no longer matches
    return png;
}

std::vector<Foglio> sei_fogli()
{
    return std::vector<Foglio>(6, Foglio { 300, 400 });
}

TEST(LetturaImmagine, ImmagineNonLeggibileErroreInternoELavoroIntatto)
{
    struct Caso {
        char const* nome;
        std::vector<Foglio> fogli;
        Guasto guasto;
    };
    const Caso casi[] = {
        { "un foglio, fine tagliata", { { 300, 2400 } }, Guasto::fine_tagliata },
        { "un foglio, guasto a meta", { { 300, 2400 } }, Guasto::a_meta },
        { "sei fogli, fine tagliata", sei_fogli(), Guasto::fine_tagliata },
        { "sei fogli, guasto a meta", sei_fogli(), Guasto::a_meta },
    };
    Banco b;
    b.fp.predefinito(fake::risposta(prova_lettura::risposta(Json::array({ {
        { "tipo", "Lineare" },
        { "nominale", 10 },
        { "x_rel", 0.5 },
        { "y_rel", 0.5 },
    } }))));
    for (auto const& c : casi) {
        auto const id = b.lavoro(c.fogli);
        std::string const png = guasta(prova::leggi(b.percorso_png(id)), c.guasto);
        std::ofstream(b.percorso_png(id), std::ios::binary | std::ios::trunc) << png;
        auto const prima = prova::leggi(b.percorso(id));
        auto r = b.rileva(id);
        EXPECT_EQ(r.stato, 500) << c.nome << ": " << r.corpo;
        EXPECT_EQ(r.json["error"], "immagine del lavoro non leggibile") << c.nome;
        EXPECT_EQ(prova::leggi(b.percorso(id)), prima) << c.nome;
    }
    // The server is still there and reads a sound job.
    auto const sano = b.lavoro(sei_fogli());
    auto r = b.rileva(sano);
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["quote"].size(), 6u);
}

} // namespace
