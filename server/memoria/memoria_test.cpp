/*
 * Exercises the job cache through its public functions, with small real files in a temporary
 * folder standing in for the job images. The fixture points the job store at that folder, and the
 * helper `prova` asks for a product of known size while counting how often it is really computed.
 * The tests then compare that count and the totals of `stato()` with exact numbers. The cache
 * belongs to the process, so those totals hold only if each test leaves it empty.
 */
#include "server/memoria/memoria.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comune/disco.h"
#include "server/lavori/lavori.h"

namespace {

namespace fs = std::filesystem;

// Handed to `prodotto` as a plain function pointer; its answer is what the cache counts against
// the byte bound.
std::size_t dimensione(std::string const& s)
{
    return s.size();
}

class Memoria : public ::testing::Test {
protected:
    void SetUp() override
    {
        cartella = fs::temp_directory_path() / ("memoria-" + comune::esadecimale_casuale(6));
        fs::create_directories(cartella / "uploads");
        lavori::imposta_cartella(cartella);
        memoria::imposta_limiti(memoria::BYTE_PREDEFINITI, memoria::SCADENZA_PREDEFINITA);
    }
    // Only these three ids are dropped, so a test that uses another id must add it here, or its
    // bytes stay in the totals of later tests.
    void TearDown() override
    {
        for (auto const& id : { "a1", "b2", "c3" })
            memoria::dimentica(id);
        fs::remove_all(cartella);
    }

    // A job image file of `n` bytes (its content plays no part here).
    void scrivi(std::string const& id, std::size_t n, char c = 'x')
    {
        // The unnamed stream closes at the end of this statement, so the full size is on disk
        // before the next lookup compares it. A second call for the same id replaces the content.
        std::ofstream(cartella / "uploads" / (id + ".png"), std::ios::binary) << std::string(n, c);
    }

    // The product "prova" of the job with its signature, counting the computations.
    comune::Risultato<std::shared_ptr<std::string const>> prova(
        std::string const& id, std::uint64_t firma, std::size_t byte = 100)
    {
        return memoria::prodotto<std::string>(
            id, "prova", firma,
            [&]() -> comune::Risultato<std::string> {
                ++calcoli;
                return std::string(byte, 'v');
            },
            dimensione);
    }

    fs::path cartella;
    // Atomic because the computation runs on whichever requesting thread starts it.
    std::atomic<int> calcoli { 0 };
};

TEST_F(Memoria, UnProdottoSiCalcolaUnaVoltaPerFirma)
{
    scrivi("a1", 10);
    struct Passo {
        std::uint64_t firma;
        int calcoli_dopo;
    };
    // One value is kept per name: signature 2 replaces the value of 1, so going back to 1 computes
    // a third time.
    Passo const passi[] = { { 1, 1 }, { 1, 1 }, { 2, 2 }, { 2, 2 }, { 1, 3 } };
    for (auto const& p : passi) {
        auto v = prova("a1", p.firma);
        ASSERT_TRUE(v);
        EXPECT_EQ((*v)->size(), 100u);
        EXPECT_EQ(calcoli.load(), p.calcoli_dopo) << p.firma;
    }
    // The file's 10 bytes are not read: only the product is kept.
    EXPECT_EQ(memoria::stato().byte, 100u);
}

TEST_F(Memoria, RichiesteInsiemeAspettanoUnSoloCalcolo)
{
    scrivi("a1", 10);
    std::vector<std::thread> fili;
    std::atomic<int> riusciti { 0 };
    for (int i = 0; i < 8; ++i)
        fili.emplace_back([&] { riusciti += prova("a1", 7).ok(); });
    for (auto& f : fili)
        f.join();
    EXPECT_EQ(riusciti.load(), 8);
    // Holds however the threads interleave: a request that overlaps the computation waits for it,
    // a later one finds the value kept.
    EXPECT_EQ(calcoli.load(), 1);
}

TEST_F(Memoria, LeByteDelFileEIlSuoCambio)
{
    scrivi("a1", 50, 'p');
    auto png = memoria::png("a1");
    ASSERT_TRUE(png);
    EXPECT_EQ(**png, std::string(50, 'p'));
    ASSERT_TRUE(prova("a1", 1));
    // 50 bytes of file plus 100 of product.
    EXPECT_EQ(memoria::stato().byte, 150u);
    // A new image (another size) drops what was derived from the old one.
    scrivi("a1", 60, 'q');
    png = memoria::png("a1");
    ASSERT_TRUE(png);
    EXPECT_EQ(**png, std::string(60, 'q'));
    // The 100-byte product left with the old image, before being asked for again.
    EXPECT_EQ(memoria::stato().byte, 60u);
    ASSERT_TRUE(prova("a1", 1));
    EXPECT_EQ(calcoli.load(), 2);
    // A job whose image went away answers the store's error and keeps nothing.
    fs::remove(cartella / "uploads" / "a1.png");
    auto assente = prova("a1", 1);
    ASSERT_FALSE(assente);
    EXPECT_EQ(assente.errore().stato, lavori::immagine_mancante().stato);
    EXPECT_EQ(assente.errore().messaggio, lavori::immagine_mancante().messaggio);
    EXPECT_EQ(memoria::stato().lavori, 0u);
}

TEST_F(Memoria, IlLimiteFaUscireIlMenoUsato)
{
    for (auto const& id : { "a1", "b2", "c3" })
        scrivi(id, 10);
    // Room for two products of 100 bytes; a third would make 300.
    memoria::imposta_limiti(250, memoria::SCADENZA_PREDEFINITA);
    ASSERT_TRUE(prova("a1", 1));
    ASSERT_TRUE(prova("b2", 1));
    ASSERT_TRUE(prova("a1", 1)); // a1 used last: b2 is the one to leave
    ASSERT_TRUE(prova("c3", 1));
    EXPECT_EQ(memoria::stato().lavori, 2u);
    EXPECT_EQ(memoria::stato().byte, 200u);
    EXPECT_EQ(calcoli.load(), 3);
    ASSERT_TRUE(prova("a1", 1));
    EXPECT_EQ(calcoli.load(), 3);
    // b2 had left, so it is computed again, and c3, now the least recently used, makes room for
    // it.
    ASSERT_TRUE(prova("b2", 1));
    EXPECT_EQ(calcoli.load(), 4);
    // A value larger than the whole bound is answered and not kept.
    auto grande = prova("c3", 2, 1000);
    ASSERT_TRUE(grande);
    EXPECT_EQ((*grande)->size(), 1000u);
    EXPECT_LE(memoria::stato().byte, 250u);
}

TEST_F(Memoria, UnValoreCalcolatoAltroveSiTiene)
{
    scrivi("a1", 10);
    // Same name and signature as the `prova` call below, which would otherwise compute 100 bytes
    // of 'v'.
    memoria::metti<std::string>("a1", "prova", 5, std::make_shared<std::string const>("fatto"), 5);
    auto v = prova("a1", 5);
    ASSERT_TRUE(v);
    EXPECT_EQ(**v, "fatto");
    EXPECT_EQ(calcoli.load(), 0);
    EXPECT_EQ(memoria::stato().byte, 5u);
    auto img = std::make_shared<immagine::Immagine const>(3, 1, 3, 9);
    memoria::metti_immagine("a1", img);
    // Compares pointers: the very object put in comes back, not a copy.
    EXPECT_EQ(memoria::immagine_se_calda("a1"), img);
    EXPECT_EQ(memoria::immagine_se_calda("b2"), nullptr);
}

TEST_F(Memoria, UnErroreNonSiTiene)
{
    scrivi("a1", 10);
    int tentativi = 0;
    auto fallisce = [&]() -> comune::Risultato<std::string> {
        ++tentativi;
        return comune::Errore { 500, "non va" };
    };
    for (int i = 0; i < 2; ++i) {
        auto r = memoria::prodotto<std::string>("a1", "guasto", 0, fallisce, dimensione);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.errore().messaggio, "non va");
    }
    // Two requests, two attempts: the first error was not remembered.
    EXPECT_EQ(tentativi, 2);
    EXPECT_EQ(memoria::stato().byte, 0u);
}

TEST_F(Memoria, RiempireEDimenticare)
{
    scrivi("a1", 4, 'z');
    // The four bytes match the size of the file on disk, so the entry stays valid; they are no
    // PNG, so the image read below can only be the one given here.
    memoria::riempi("a1", "zzzz", immagine::Immagine(2, 2, 3, 7));
    auto img = memoria::immagine("a1");
    ASSERT_TRUE(img);
    EXPECT_EQ((*img)->larghezza, 2);
    EXPECT_EQ((*img)->pixel[0], 7);
    auto b = memoria::base64("a1");
    ASSERT_TRUE(b);
    EXPECT_EQ(**b, comune::base64("zzzz"));
    // 4 file bytes, 2 x 2 x 3 = 12 pixel bytes and 8 Base64 characters: 24 in all.
    EXPECT_EQ(memoria::stato().byte, 4u + 12u + (*b)->size());
    memoria::dimentica("a1");
    EXPECT_EQ(memoria::stato().lavori, 0u);
    EXPECT_EQ(memoria::stato().byte, 0u);
    // The values already handed out stay valid.
    EXPECT_EQ((*img)->pixel[0], 7);
}

} // namespace
