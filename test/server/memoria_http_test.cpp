// The warm job through the real server: what is kept of a job's image
// follows its file, the ballooned sheets of the print page are the same
// warm and cold and are drawn again only where their balloons changed, and
// the bounds on dimensions and on the words of a text layer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test/server/disegni_prova.h"

namespace {

using namespace prova_disegni;
using prova::Json;

constexpr char const* UNO = "0123456789abcdef0123456789abcdef"; // one sheet, 800 x 600
constexpr char const* DUE = "fedcba9876543210fedcba9876543210"; // two sheets of 1000 x 600
constexpr char const* HELVETICA = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
constexpr char const* TROPPE
    = "troppe quote: un lavoro ne tiene al massimo 2000. Dividi il disegno in più lavori o togli le quote che non "
      "servono.";

// A dimension at (x, y) in pixels of a job image of w × h, without a balloon.
Json quota(std::string id, double x, double y, double w, double h)
{
    return { { "id", id }, { "tipo", "lineare" }, { "nominale", 10 }, { "x_rel", x / w }, { "y_rel", y / h } };
}

// The ballooned sheets of a print page, in Base64, in sheet order.
std::vector<std::string> fogli_stampati(std::string const& html)
{
    // Plain searches: a regular expression over megabytes of Base64 runs out
    // of stack in the standard library's recursive matcher.
    constexpr std::string_view ALT = "alt=\"Disegno ";
    constexpr std::string_view SRC = "\" src=\"data:image/png;base64,";
    std::vector<std::string> out;
    for (auto p = html.find(ALT); p != std::string::npos; p = html.find(ALT, p)) {
        auto const fine_alt = html.find('"', p + ALT.size());
        if (fine_alt == std::string::npos)
            break;
        p = fine_alt;
        if (html.compare(fine_alt, SRC.size(), SRC) != 0)
            continue;
        auto const inizio = fine_alt + SRC.size();
        auto const fine = html.find('"', inizio);
        if (fine == std::string::npos)
            break;
        if (fine > inizio)
            out.push_back(html.substr(inizio, fine - inizio));
        p = fine;
    }
    return out;
}

// An image file unlike the white one DatiDiProva writes: grey with a dark bar.
std::string altra_immagine(int w, int h)
{
    immagine::Immagine img(w, h, 3, 180);
    for (int y = h / 3; y < h / 2; ++y)
        for (int x = 0; x < w; ++x)
            img.riga(y)[x * 3] = 20;
    return immagine::codifica_png(img);
}

class LavoroCaldo : public ::testing::Test {
protected:
    static prova::Opzioni prepara(prova::DatiDiProva const& dati)
    {
        dati.scrivi_lavoro(prova::lavoro_su_immagine(UNO, 800, 600, Json::array()));
        Json const fogli = Json::parse(R"([{"y":0,"w":1000,"h":600},{"y":663,"w":1000,"h":600}])");
        Json const quote
            = Json::array({ quota("primo", 500, 300, 1000, 1263), quota("secondo", 500, 963, 1000, 1263) });
        dati.scrivi_lavoro(prova::lavoro_su_immagine(DUE, 1000, 1263, quote, fogli));
        return dati.opzioni();
    }

    LavoroCaldo() { srv.emplace(prepara(dati)); }

    std::vector<std::string> stampa()
    {
        auto r = srv->post(std::string("/api/stampa/") + DUE, Json::object());
        EXPECT_EQ(r.stato, 200) << r.corpo.substr(0, 300);
        return fogli_stampati(r.corpo);
    }

    prova::DatiDiProva dati { "caldo" };
    std::optional<prova::ServerDiProva> srv;
};

TEST_F(LavoroCaldo, IlPayloadSegueIlFileDellImmagine)
{
    auto primo = srv->get(std::string("/api/lavori/") + UNO);
    ASSERT_EQ(primo.stato, 200);
    EXPECT_EQ(primo.json["image"], prova::base64(prova::leggi(dati.percorso_immagine(UNO))));
    EXPECT_EQ(primo.json["id"], UNO);
    // The image replaced on disk: every reader sees the new one, not what was kept.
    std::string const nuova = altra_immagine(800, 600);
    {
        std::ofstream(dati.percorso_immagine(UNO), std::ios::binary | std::ios::trunc) << nuova;
    }
    auto secondo = srv->get(std::string("/api/lavori/") + UNO);
    ASSERT_EQ(secondo.stato, 200);
    EXPECT_EQ(secondo.json["image"], prova::base64(nuova));
    EXPECT_EQ(secondo.json["quote"], primo.json["quote"]);
    // An image gone: the store's error, not what was kept.
    std::filesystem::remove(dati.percorso_immagine(UNO));
    auto terzo = srv->get(std::string("/api/lavori/") + UNO);
    EXPECT_EQ(terzo.stato, 500);
}

TEST_F(LavoroCaldo, FogliDiStampaRifattiSoloDoveCambianoEUgualiAFreddo)
{
    auto const prima = stampa();
    ASSERT_EQ(prima.size(), 2u);
    EXPECT_EQ(stampa(), prima); // warm: the same sheets
    // The second sheet's balloon moved by hand: only that sheet changes.
    auto mossa = srv->post(std::string("/api/pallone/") + DUE,
        { { "qid", "secondo" }, { "b_x_rel", 300.0 / 1000 }, { "b_y_rel", 1100.0 / 1263 } });
    ASSERT_EQ(mossa.stato, 200) << mossa.corpo;
    auto const dopo = stampa();
    ASSERT_EQ(dopo.size(), 2u);
    EXPECT_EQ(dopo[0], prima[0]);
    EXPECT_NE(dopo[1], prima[1]);
    // A server started cold on the same data draws the very same sheets.
    srv.reset();
    srv.emplace(dati.opzioni());
    EXPECT_EQ(stampa(), dopo);
}

TEST_F(LavoroCaldo, UnElencoOltreIlLimiteRifiutato)
{
    struct Caso {
        std::size_t quante;
        int stato;
    };
    Caso const casi[] = { { 2001, 400 }, { 5000, 400 }, { 2000, 200 } };
    for (auto const& c : casi) {
        Json quote = Json::array();
        for (std::size_t i = 0; i < c.quante; ++i)
            quote.push_back(
                { { "tipo", "lineare" }, { "nominale", double(i) }, { "x_rel", nullptr }, { "y_rel", nullptr } });
        auto r = srv->post(std::string("/api/quote/") + UNO, { { "quote", quote } });
        ASSERT_EQ(r.stato, c.stato) << c.quante;
        if (c.stato == 400)
            EXPECT_EQ(r.json["error"], TROPPE) << c.quante;
        else
            EXPECT_EQ(r.json["quote"].size(), c.quante);
    }
    // The refused lists left nothing on disk; the accepted one is there.
    EXPECT_EQ(dati.lavoro(UNO)["quote"].size(), 2000u);
}

// A page of n words "w0", "w1", ... in rows of 50, one text object a row.
PaginaPdf pagina_di_parole(std::size_t n)
{
    std::string c;
    for (std::size_t riga = 0; riga * 50 < n; ++riga) {
        c += "BT /F1 6 Tf 20 " + std::to_string(2360 - int(riga) * 11) + " Td";
        for (std::size_t i = riga * 50; i < std::min(n, riga * 50 + 50); ++i)
            c += " (w" + std::to_string(i) + ") Tj 46 0 Td";
        c += " ET\n";
    }
    return { 2384, 2384, c, 0, HELVETICA };
}

TEST_F(LavoroCaldo, IlTestoDiUnFoglioHaUnLimite)
{
    auto r = carica(*srv, "parole.pdf", pdf({ pagina_di_parole(10500) }));
    ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 300);
    std::string const id = r.json["id"];
    auto t = srv->get("/api/lavori/" + id + "/testo");
    ASSERT_EQ(t.stato, 200);
    ASSERT_EQ(t.json["parole"].size(), 10000u);
    EXPECT_EQ(t.json["parole"][0]["testo"], "w0");
    EXPECT_EQ(t.json["parole"][9999]["testo"], "w9999");
    EXPECT_EQ(t.json["fonte"], "testo_pdf");
    // The reply is the stored file itself, its source named at the end.
    auto file = prova::leggi(srv->instance() / "testi" / (id + ".json"));
    ASSERT_TRUE(file.ends_with("]}"));
    file.pop_back();
    EXPECT_EQ(t.corpo, file + ",\"fonte\":\"testo_pdf\"}");
}

TEST_F(LavoroCaldo, UnaLetturaDalTestoOltreIlLimiteRifiutata)
{
    // 2100 threads, each a line of its own.
    std::string c;
    for (int i = 0; i < 2100; ++i)
        c += "BT /F1 4 Tf " + std::to_string(40 + (i % 50) * 44) + " " + std::to_string(2300 - (i / 50) * 40)
            + " Td (M6x1) Tj ET\n";
    auto r = carica(*srv, "filetti.pdf", pdf({ { 2384, 2384, c, 0, HELVETICA } }));
    ASSERT_EQ(r.stato, 200) << r.corpo.substr(0, 300);
    std::string const id = r.json["id"];
    auto l = srv->post("/api/rileva-testo/" + id, Json::object());
    ASSERT_EQ(l.stato, 400) << l.corpo.substr(0, 300);
    EXPECT_EQ(l.json["error"], TROPPE);
    EXPECT_EQ(dati.lavoro(id)["quote"].size(), 0u);
}

} // namespace
