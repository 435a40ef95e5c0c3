// Moving balloons by hand and handing them back, against the real server:
// the jobs are written into the data folder before the server starts.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "test/server/server_di_prova.h"

namespace {

using prova::Json;

// Posts balloon moves to the server and compares the answers with positions worked out here and
// with the job files read back from disk. The fixture writes two jobs, one with a single sheet and
// one with two sheets above each other, before its server starts, and each test gets a new pair of
// folder and server. Positions travel as fractions of the whole job image while the rules are in
// pixels, so the tests convert by the image size in both directions.
constexpr char const* UNO = "0123456789abcdef0123456789abcdef"; // one sheet, 2339 x 1654, rb 19
constexpr char const* DUE = "fedcba9876543210fedcba9876543210"; // two sheets of 1000 x 600, rb 15
constexpr int L = 2339;
constexpr int A = 1654;

class Palloni : public ::testing::Test {
protected:
    // Static because it runs while srv is still being built: it may use only the data folder
    // handed to it.
    static prova::Opzioni prepara(prova::DatiDiProva const& dati)
    {
        // Placed by the system, as the key pallone_manuale is absent; the next record has it set
        // and so counts as placed by hand.
        Json const automatico = { { "id", "auto" }, { "x_rel", 0.5 }, { "y_rel", 0.5 }, { "b_x_rel", 0.53 },
            { "b_y_rel", 0.5 }, { "a_x_rel", 0.515 }, { "a_y_rel", 0.5 }, { "palloni_v", 4 } };
        Json const manuale
            = { { "id", "mano" }, { "x_rel", 0.3 }, { "y_rel", 0.3 }, { "b_x_rel", 0.25 }, { "b_y_rel", 0.25 },
                  { "a_x_rel", 0.28 }, { "a_y_rel", 0.28 }, { "palloni_v", 4 }, { "pallone_manuale", true } };
        // Without an x position this callout has no place on the drawing, and a move of its
        // balloon is answered as if the dimension did not exist.
        Json const senza = { { "id", "senza" }, { "x_rel", nullptr }, { "y_rel", 0.5 } };
        dati.scrivi_lavoro(prova::lavoro_su_immagine(UNO, L, A, Json::array({ automatico, manuale, senza })));
        // The first sheet covers y from 0 to 600 and the second from 663 to 1263, which leaves a
        // gap of 63 pixels belonging to neither.
        Json const fogli = Json::parse(R"([{"y":0,"w":1000,"h":600},{"y":663,"w":1000,"h":600}])");
        // 900 lies within 663 to 1263, hence on the second sheet.
        Json const sul_secondo = { { "id", "s2" }, { "x_rel", 0.5 }, { "y_rel", 900.0 / 1263 } };
        dati.scrivi_lavoro(prova::lavoro_su_immagine(DUE, 1000, 1263, Json::array({ sul_secondo }), fogli));
        return dati.opzioni();
    }

    Palloni()
        : srv(prepara(dati))
    {
    }

    // Must stay above srv: members are built in declaration order, and the server's options come
    // from this folder after the jobs are written into it.
    prova::DatiDiProva dati { "palloni" };
    prova::ServerDiProva srv;
};

TEST_F(Palloni, Errori)
{
    struct Caso {
        std::string lavoro;
        Json corpo;
        int stato;
        char const* errore;
    };
    // Ids are case-sensitive. The text "inf" passes as a number and is refused only by the sheet
    // check, while "abc", true and a missing coordinate are no position at all. The whole balloon
    // must fit: 0.999 of 2339 is about 2336.7, and with the radius of 19 it passes the right edge.
    // On the two-sheet job 14.9 is just under the radius of 15.
    Caso const casi[] = {
        { "ffffffffffffffffffffffffffffffff", { { "qid", "auto" } }, 404, "lavoro non trovato" },
        { "0123456789ABCDEF0123456789ABCDEF", { { "qid", "auto" } }, 404, "lavoro non trovato" },
        { UNO, { { "qid", "nessuna" }, { "b_x_rel", 0.5 }, { "b_y_rel", 0.5 } }, 404,
            "quota non trovata (forse eliminata da un altro dispositivo)" },
        { UNO, { { "qid", "senza" }, { "b_x_rel", 0.5 }, { "b_y_rel", 0.5 } }, 404,
            "quota non trovata (forse eliminata da un altro dispositivo)" },
        { UNO, Json::object(), 404, "quota non trovata (forse eliminata da un altro dispositivo)" },
        { UNO, { { "qid", "auto" }, { "b_x_rel", "abc" }, { "b_y_rel", 0.5 } }, 400, "posizione non valida" },
        { UNO, { { "qid", "auto" }, { "b_x_rel", 0.5 } }, 400, "posizione non valida" },
        { UNO, { { "qid", "auto" }, { "b_x_rel", true }, { "b_y_rel", 0.5 } }, 400, "posizione non valida" },
        { UNO, { { "qid", "auto" }, { "b_x_rel", "inf" }, { "b_y_rel", 0.5 } }, 400,
            "il pallone deve stare sul foglio della sua quota" },
        { UNO, { { "qid", "auto" }, { "b_x_rel", 1e308 }, { "b_y_rel", 0.5 } }, 400,
            "il pallone deve stare sul foglio della sua quota" },
        { UNO, { { "qid", "auto" }, { "b_x_rel", 0.999 }, { "b_y_rel", 0.5 } }, 400,
            "il pallone deve stare sul foglio della sua quota" },
        // the callout lies on the second sheet: the first one is refused
        { DUE, { { "qid", "s2" }, { "b_x_rel", 0.5 }, { "b_y_rel", 300.0 / 1263 } }, 400,
            "il pallone deve stare sul foglio della sua quota" },
        // in the gap between the sheets
        { DUE, { { "qid", "s2" }, { "b_x_rel", 0.5 }, { "b_y_rel", 670.0 / 1263 } }, 400,
            "il pallone deve stare sul foglio della sua quota" },
        { DUE, { { "qid", "s2" }, { "b_x_rel", 14.9 / 1000 }, { "b_y_rel", 900.0 / 1263 } }, 400,
            "il pallone deve stare sul foglio della sua quota" },
    };
    // Both jobs are read before the loop, so the comparison at the end covers all the refused
    // requests together.
    Json const uno_prima = dati.lavoro(UNO);
    Json const due_prima = dati.lavoro(DUE);
    for (auto const& c : casi) {
        auto const r = srv.post("/api/pallone/" + c.lavoro, c.corpo);
        EXPECT_EQ(r.stato, c.stato) << c.corpo.dump();
        EXPECT_EQ(r.json["error"], c.errore) << c.corpo.dump();
    }
    // Every rejection leaves the jobs unsaved.
    EXPECT_EQ(dati.lavoro(UNO), uno_prima);
    EXPECT_EQ(dati.lavoro(DUE), due_prima);
}

TEST_F(Palloni, SpostamentoAMano)
{
    struct Caso {
        std::string lavoro;
        char const* qid;
        double bx, by; // pixels
        double ax, ay; // expected anchor, pixels
        int larghezza, altezza;
    };
    // Comes to about 31.5 + 3 + 1.52 = 36.02 pixels, the distance from the callout's centre to the
    // edge of its box, where the anchor is expected.
    double const gap_uno = 4 * 200 / 25.4 + 3 + 0.08 * 19;
    // The second case puts the balloon 10 pixels from the centre, inside the box of about 36, so
    // there is no edge to anchor to. The zeros of the third are not compared, since the anchor is
    // checked only for the job UNO.
    Caso const casi[] = {
        // straight right of the default box around the callout's centre
        { UNO, "auto", L / 2.0 + 200, A / 2.0, L / 2.0 + gap_uno, A / 2.0, L, A },
        // onto its own callout: the anchor is the box centre
        { UNO, "mano", L * 0.3 + 10, A * 0.3, L * 0.3, A * 0.3, L, A },
        // exactly rb from the second sheet's left edge is allowed
        { DUE, "s2", 15, 900, 0, 0, 1000, 1263 },
    };
    for (auto const& c : casi) {
        Json const corpo = { { "qid", c.qid }, { "b_x_rel", c.bx / c.larghezza }, { "b_y_rel", c.by / c.altezza } };
        auto const r = srv.post("/api/pallone/" + c.lavoro, corpo);
        ASSERT_EQ(r.stato, 200) << r.corpo;
        EXPECT_EQ(r.json["ok"], true);
        Json const salvato = dati.lavoro(c.lavoro);
        EXPECT_EQ(r.json["aggiornato"], salvato["aggiornato"]);
        EXPECT_EQ(r.json["quote"], salvato["quote"]);
        // Stays null if the id is not in the answer, and then the expectations below fail.
        Json q;
        for (auto const& x : r.json["quote"])
            if (x["id"] == c.qid)
                q = x;
        EXPECT_EQ(q["pallone_manuale"], true) << c.qid;
        EXPECT_EQ(q["palloni_v"], 4) << c.qid;
        // The fraction sent must come back as it was, whereas the anchor is computed by the server
        // and is compared in pixels with a small margin.
        EXPECT_DOUBLE_EQ(q["b_x_rel"].get<double>(), c.bx / c.larghezza) << c.qid;
        if (c.lavoro == UNO) {
            EXPECT_NEAR(q["a_x_rel"].get<double>() * c.larghezza, c.ax, 1e-9) << c.qid;
            EXPECT_NEAR(q["a_y_rel"].get<double>() * c.altezza, c.ay, 1e-9) << c.qid;
        }
    }
    // The other records stay as they were.
    EXPECT_EQ(dati.lavoro(UNO)["quote"][2], Json({ { "id", "senza" }, { "x_rel", nullptr }, { "y_rel", 0.5 } }));
}

// Hands two balloons back in turn: one that was never moved by hand, which must stay put, and one
// that was, which must be placed again.
TEST_F(Palloni, RitornoAutomatico)
{
    Json const prima = dati.lavoro(UNO);
    // A balloon the system placed: nothing changes but the save time.
    auto r = srv.post("/api/pallone/" + std::string(UNO), { { "qid", "auto" }, { "automatico", true } });
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["quote"], prima["quote"]);
    EXPECT_GT(r.json["aggiornato"].get<double>(), prima["aggiornato"].get<double>());

    // A hand-placed one is placed anew by the rules: straight right on blank paper.
    r = srv.post("/api/pallone/" + std::string(UNO), { { "qid", "mano" }, { "automatico", true } });
    ASSERT_EQ(r.stato, 200) << r.corpo;
    // Refers into r.json, so r must not be assigned again while q is in use.
    Json const& q = r.json["quote"][1];
    // The mark has to disappear as a key; a stored false would fail here.
    EXPECT_FALSE(q.contains("pallone_manuale"));
    EXPECT_EQ(q["palloni_v"], 4);
    // The box distance of about 36.02, a space of a fifth of the radius (3.8) and the radius
    // itself (19) give about 58.82 pixels, so the centre moves from 701.7 to about 760.52.
    double const d = 4 * 200 / 25.4 + 3 + 0.08 * 19 + 0.2 * 19 + 19;
    EXPECT_NEAR(q["b_x_rel"].get<double>() * L, 0.3 * L + d, 1e-9);
    EXPECT_NEAR(q["b_y_rel"].get<double>(), 0.3, 1e-12);
    EXPECT_EQ(r.json["quote"][0], prima["quote"][0]);
    EXPECT_EQ(dati.lavoro(UNO)["quote"], r.json["quote"]);
}

} // namespace
