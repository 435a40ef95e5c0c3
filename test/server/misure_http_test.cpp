// Measurements, pieces, reopening and the change check through the real
// server: jobs are prepared as files in the data folder before it starts.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test/server/server_di_prova.h"

namespace {

using prova::Json;

// The id is 32 lowercase hexadecimal digits. The tests send the same digits with capital letters
// as an unknown job, so the case is part of the id.
constexpr char const* ID = "0123456789abcdef0123456789abcdef";

// n_quote linear dimensions 20 ±0.1 with ids "q1", "q2", ... and no position
// (so no balloon needs placing).
Json quote_lineari(int n_quote)
{
    // The limits are 19.9 and 20.1, which the measuring tests rely on: 20,05 passes, 19.8 fails
    // and 20.1 passes on the limit itself. No "misure" key is written, so a piece found there
    // later was stored by a request.
    Json quote = Json::array();
    for (int i = 1; i <= n_quote; ++i)
        quote.push_back({ { "id", "q" + std::to_string(i) }, { "tipo", "Lineare" }, { "nominale", 20 },
            { "tol_inf", -0.1 }, { "tol_sup", 0.1 } });
    return quote;
}

// A data folder holding one job, removed at the end of the test.
struct CartellaConLavoro : prova::DatiDiProva {
    // Writes the job file while no server is running. Each test declares the folder before its
    // server: locals are destroyed in reverse order, so the server goes first and the folder after
    // it.
    explicit CartellaConLavoro(Json quote, int n_pezzi = 1)
        : prova::DatiDiProva("pentrafil-misure-")
    {
        scrivi_lavoro({
            { "id", ID },
            { "nome", "flangia.pdf" },
            { "creato", 1700000000.25 },
            { "aggiornato", 1700000000.25 },
            { "width", 2 },
            { "height", 2 },
            { "n_pezzi", n_pezzi },
            { "quote", std::move(quote) },
            { "meta", Json::object() },
            { "stato", "in_corso" },
        });
    }
};

// The three paths share the one job id. CAMBIATO serves two uses: with ?dopo= it answers the
// change check, and without it returns the whole state.
std::string const RILEVATO = std::string("/api/rilevato/") + ID;
std::string const PEZZI = std::string("/api/lavori/") + ID + "/pezzi";
std::string const CAMBIATO = std::string("/api/lavori/") + ID + "/quote";

// The change check with `dopo` written as the shortest text of the double.
prova::Risposta cambiato(prova::ServerDiProva const& srv, Json const& dopo)
{
    // The text has to read back as the very same double, because the server compares times
    // exactly. Near 1.7e9 two neighbouring doubles are about 0.00000024 s apart, so a rounded text
    // could turn "unchanged" into "changed".
    return srv.get(CAMBIATO + "?dopo=" + dopo.dump());
}

// Leaves out dopo, which makes the server answer with everything, so the dimensions come back
// whatever the job's time is. The tests use it to see what a request really stored.
Json quote_attuali(prova::ServerDiProva const& srv)
{
    return srv.get(CAMBIATO).json["quote"];
}

TEST(Rilevato, ErroriNelLoroOrdine)
{
    // With three pieces, number 4 is the first one past the end, and 0 and -1 lie before the
    // start.
    CartellaConLavoro cartella(quote_lineari(2), 3);
    prova::ServerDiProva srv(cartella.opzioni());
    struct Caso {
        std::string percorso;
        Json corpo;
        int stato;
        std::string messaggio;
    };
    std::string const dopo_pezzo = " non esiste (forse tolto da un altro dispositivo)";
    std::string const quota_assente = "quota non trovata (forse eliminata da un altro dispositivo)";
    // Some rows carry several errors at once to fix the order of the checks: job, piece,
    // dimension, value. Unknown "nessuna" with piece 4 and value "x" must complain of the piece;
    // without the piece, the same request must complain of the dimension. A missing piece means
    // piece 1, while an explicit null is refused. The value is quoted back trimmed, so "  12,5 mm
    // " is reported as "12,5 mm".
    const Caso casi[] = {
        { "/api/rilevato/ffffffffffffffffffffffffffffffff", { { "qid", "q1" }, { "rilevato", "1" } }, 404,
            "lavoro non trovato" },
        { std::string("/api/rilevato/") + "0123456789ABCDEF0123456789ABCDEF", { { "qid", "q1" } }, 404,
            "lavoro non trovato" },
        { RILEVATO, { { "qid", "q1" }, { "pezzo", 4 }, { "rilevato", "1" } }, 400, "pezzo 4" + dopo_pezzo },
        { RILEVATO, { { "qid", "nessuna" }, { "pezzo", 4 }, { "rilevato", "x" } }, 400, "pezzo 4" + dopo_pezzo },
        { RILEVATO, { { "qid", "q1" }, { "pezzo", 0 } }, 400, "pezzo 0" + dopo_pezzo },
        { RILEVATO, { { "qid", "q1" }, { "pezzo", -1 } }, 400, "pezzo -1" + dopo_pezzo },
        { RILEVATO, { { "qid", "q1" }, { "pezzo", "abc" } }, 400, "pezzo abc" + dopo_pezzo },
        { RILEVATO, { { "qid", "q1" }, { "pezzo", "2.5" } }, 400, "pezzo 2.5" + dopo_pezzo },
        { RILEVATO, { { "qid", "q1" }, { "pezzo", nullptr } }, 400, "pezzo null" + dopo_pezzo },
        { RILEVATO, { { "qid", "nessuna" }, { "rilevato", "x" } }, 404, quota_assente },
        { RILEVATO, { { "rilevato", "1" } }, 404, quota_assente },
        { RILEVATO, { { "qid", "q1" }, { "rilevato", "abc" } }, 400, "valore non valido: abc" },
        { RILEVATO, { { "qid", "q1" }, { "rilevato", "  12,5 mm " } }, 400, "valore non valido: 12,5 mm" },
        { RILEVATO, { { "qid", "q1" }, { "rilevato", "1.234,5" } }, 400, "valore non valido: 1.234,5" },
        { RILEVATO, { { "qid", "q1" }, { "rilevato", true } }, 400, "valore non valido: true" },
    };
    for (auto const& c : casi) {
        auto const r = srv.post(c.percorso, c.corpo);
        EXPECT_EQ(r.stato, c.stato) << c.corpo.dump();
        EXPECT_EQ(r.json["error"], c.messaggio) << c.corpo.dump();
    }
    // No refused request touched the first piece of q1.
    EXPECT_FALSE(quote_attuali(srv)[0]["misure"].contains("1"));
}

TEST(Rilevato, ValoriEdEsitiSalvati)
{
    // Two pieces but no request names one, so everything must land in piece 1 and "2" must stay
    // absent.
    CartellaConLavoro cartella(quote_lineari(1), 2);
    prova::ServerDiProva srv(cartella.opzioni());
    struct Passo {
        Json corpo;
        Json esito;
        Json voce; // the stored entry of the piece afterwards
    };
    // The steps build on each other, so their order matters. The stored text is the trimmed input
    // with its own decimal sign, and a number becomes text (20.1 gives "20.1"). The esito_manuale
    // key appears only once it has been sent; "OK" and "NOK" are kept and override the value,
    // while "NO" and "" store null. After "NO" the result is NOK because 19.8 is again judged by
    // itself, below 19.9. With no value and no manual result the outcome is null.
    const Passo passi[] = {
        { { { "qid", "q1" }, { "rilevato", "  20,05 " } }, "OK", { { "rilevato", "20,05" } } },
        { { { "qid", "q1" }, { "rilevato", "19.8" } }, "NOK", { { "rilevato", "19.8" } } },
        { { { "qid", "q1" }, { "rilevato", "abc" } }, nullptr, { { "rilevato", "19.8" } } }, // refused, unchanged
        { { { "qid", "q1" }, { "esito_manuale", "OK" } }, "OK", { { "rilevato", "19.8" }, { "esito_manuale", "OK" } } },
        { { { "qid", "q1" }, { "esito_manuale", "NO" } }, "NOK",
            { { "rilevato", "19.8" }, { "esito_manuale", nullptr } } },
        { { { "qid", "q1" }, { "rilevato", 20.1 } }, "OK", { { "rilevato", "20.1" }, { "esito_manuale", nullptr } } },
        { { { "qid", "q1" }, { "rilevato", nullptr } }, nullptr, { { "rilevato", "" }, { "esito_manuale", nullptr } } },
        { { { "qid", "q1" }, { "esito_manuale", "NOK" }, { "rilevato", "20" } }, "NOK",
            { { "rilevato", "20" }, { "esito_manuale", "NOK" } } },
        { { { "qid", "q1" }, { "esito_manuale", "" }, { "rilevato", "" } }, nullptr,
            { { "rilevato", "" }, { "esito_manuale", nullptr } } },
        { { { "qid", "q1" } }, nullptr, { { "rilevato", "" }, { "esito_manuale", nullptr } } }, // saves all the same
    };
    for (auto const& p : passi) {
        auto const r = srv.post(RILEVATO, p.corpo);
        // A refused step has no outcome to compare, but its stored entry is still checked below,
        // which proves that the refusal changed nothing.
        if (r.stato == 200) {
            EXPECT_EQ(r.json["ok"], true);
            EXPECT_EQ(r.json["esito"], p.esito) << p.corpo.dump();
            // The reply's time is the job's: the change check sees nothing newer.
            EXPECT_EQ(cambiato(srv, r.json["aggiornato"]).json, Json({ { "cambiato", false } }));
        }
        Json const misure = quote_attuali(srv)[0]["misure"];
        EXPECT_EQ(misure["1"], p.voce) << p.corpo.dump();
        EXPECT_FALSE(misure.contains("2"));
    }
}

TEST(Rilevato, PezzoComeTestoONumero)
{
    CartellaConLavoro cartella(quote_lineari(1), 3);
    prova::ServerDiProva srv(cartella.opzioni());
    ASSERT_EQ(srv.post(RILEVATO, { { "qid", "q1" }, { "pezzo", " 2 " }, { "rilevato", "20" } }).stato, 200);
    // A numeric piece is cut to its whole part, so 3.9 becomes 3; rounding would give 4 and a
    // refusal. Text is stricter: " 2 " is trimmed and accepted, while "2.5" is refused in the
    // error test.
    ASSERT_EQ(srv.post(RILEVATO, { { "qid", "q1" }, { "pezzo", 3.9 }, { "rilevato", "21" } }).stato, 200);
    Json const misure = quote_attuali(srv)[0]["misure"];
    // Comparing the whole object also proves that piece 1 was not created and that no manual
    // result was added.
    EXPECT_EQ(misure, Json({ { "2", { { "rilevato", "20" } } }, { "3", { { "rilevato", "21" } } } }));
}

TEST(Rilevato, CorpoNonJsonSalvaIlPezzoUno)
{
    CartellaConLavoro cartella(quote_lineari(1));
    prova::ServerDiProva srv(cartella.opzioni());
    // Not JSON: an empty object, so no qid.
    auto const r = srv.post_testo(RILEVATO, "{rotto", "application/json");
    // The missing piece falls back to piece 1, which this job has, so the request gets past the
    // piece check and stops at the missing dimension.
    EXPECT_EQ(r.stato, 404);
    EXPECT_EQ(r.json["error"], "quota non trovata (forse eliminata da un altro dispositivo)");
}

TEST(Pezzi, NumeroNonValido)
{
    CartellaConLavoro cartella(quote_lineari(1), 2);
    prova::ServerDiProva srv(cartella.opzioni());
    // 0 and 201 sit just outside the range. The text "1e2" is refused although it could be read as
    // 100, and 1e300 must be turned down even though it fits no integer type.
    const Json casi[] = { Json::object(), { { "n_pezzi", 0 } }, { { "n_pezzi", 201 } }, { { "n_pezzi", "abc" } },
        { { "n_pezzi", nullptr } }, { { "n_pezzi", -3 } }, { { "n_pezzi", "1e2" } }, { { "n_pezzi", 1e300 } } };
    for (auto const& c : casi) {
        auto const r = srv.post(PEZZI, c);
        EXPECT_EQ(r.stato, 400) << c.dump();
        EXPECT_EQ(r.json["error"], "numero di pezzi non valido (da 1 a 200)") << c.dump();
    }
    // The number is valid here, so the refusal can only come from the unknown job.
    auto const r = srv.post("/api/lavori/ffffffffffffffffffffffffffffffff/pezzi", { { "n_pezzi", 2 } });
    EXPECT_EQ(r.stato, 404);
    EXPECT_EQ(r.json["error"], "lavoro non trovato");
    // The count is still the one written at the start, so none of the refused requests changed it.
    EXPECT_EQ(srv.get(CAMBIATO).json["n_pezzi"], 2);
}

TEST(Pezzi, CalareTogliSoloIPezziOltre)
{
    CartellaConLavoro cartella(quote_lineari(3), 5);
    prova::ServerDiProva srv(cartella.opzioni());
    // Each piece stores its own number as its value. After the cuts, key and value must still
    // agree, which would show pieces being shifted or renumbered.
    for (std::string qid : { "q1", "q2", "q3" })
        for (int p = 1; p <= 5; ++p)
            ASSERT_EQ(
                srv.post(RILEVATO, { { "qid", qid }, { "pezzo", p }, { "rilevato", std::to_string(p) } }).stato, 200);
    struct Passo {
        Json n_pezzi;
        int atteso;
        std::vector<std::string> pezzi_rimasti;
    };
    // The steps run on the same job, one after the other. A count given as text is accepted, and
    // 1.9 is cut to 1. Going from 2 up to 5 must leave only pieces 1 and 2, because the cut
    // deleted the measurements and did not just hide them.
    const Passo passi[] = {
        { "4", 4, { "1", "2", "3", "4" } },
        { 2, 2, { "1", "2" } },
        { 5, 5, { "1", "2" } }, // raising brings nothing back
        { 200, 200, { "1", "2" } },
        { 1.9, 1, { "1" } },
    };
    for (auto const& p : passi) {
        auto const r = srv.post(PEZZI, { { "n_pezzi", p.n_pezzi } });
        ASSERT_EQ(r.stato, 200) << p.n_pezzi.dump();
        EXPECT_EQ(r.json["ok"], true);
        EXPECT_EQ(r.json["n_pezzi"], p.atteso);
        EXPECT_EQ(cambiato(srv, r.json["aggiornato"]).json, Json({ { "cambiato", false } }));
        Json const quote = quote_attuali(srv);
        // The reply already carries the dimensions after the cut, equal to what a fresh read
        // gives, so a client can use them directly.
        EXPECT_EQ(r.json["quote"], quote);
        for (auto const& q : quote) {
            std::vector<std::string> chiavi;
            for (auto const& [k, v] : q["misure"].items()) {
                chiavi.push_back(k);
                EXPECT_EQ(v["rilevato"], k); // the remaining pieces keep their own values
            }
            EXPECT_EQ(chiavi, p.pezzi_rimasti) << q["id"];
        }
    }
}

TEST(Cambiato, ConfrontoEsattoConAggiornato)
{
    CartellaConLavoro cartella(quote_lineari(1));
    prova::ServerDiProva srv(cartella.opzioni());
    // A save is needed first to get a job time set by the server, taken from the reply at full
    // precision.
    auto const r = srv.post(RILEVATO, { { "qid", "q1" }, { "rilevato", "20" } });
    ASSERT_EQ(r.stato, 200);
    double const aggiornato = r.json["aggiornato"].get<double>();
    struct Caso {
        std::string dopo;
        bool cambiato;
    };
    // The job counts as changed only when its time is greater than dopo. The double just below
    // gives changed; the equal one and the one just above do not. An empty dopo is treated like an
    // absent one, so everything is sent.
    const Caso casi[] = {
        { Json(aggiornato).dump(), false },
        { Json(std::nextafter(aggiornato, 0.0)).dump(), true },
        { Json(std::nextafter(aggiornato, 1e300)).dump(), false },
        { "", true },
        { "0", true },
    };
    for (auto const& c : casi) {
        auto const e = srv.get(CAMBIATO + "?dopo=" + c.dopo);
        ASSERT_EQ(e.stato, 200) << c.dopo;
        if (!c.cambiato) {
            EXPECT_EQ(e.json, Json({ { "cambiato", false } })) << c.dopo;
            continue;
        }
        // The keys are compared as a list, so their order in the reply counts as well as their
        // names.
        std::vector<std::string> chiavi;
        for (auto const& [k, v] : e.json.items())
            chiavi.push_back(k);
        // concluso_il and concluso_da: when and by whom a closed job was closed
        std::vector<std::string> const attese = { "cambiato", "quote", "meta", "n_pezzi", "stato", "concluso_il",
            "concluso_da", "norma_generale", "norma_letta", "tabella_generale", "aggiornato" };
        EXPECT_EQ(chiavi, attese) << c.dopo;
        EXPECT_EQ(e.json["cambiato"], true);
        // The full reply carries the time to send as dopo in the next check.
        EXPECT_EQ(e.json["aggiornato"].get<double>(), aggiornato);
        EXPECT_EQ(e.json["quote"][0]["misure"]["1"]["rilevato"], "20");
        // The job file has no standard or table at all, so these are the values the server gives
        // for missing fields.
        EXPECT_EQ(e.json["norma_generale"], "");
        EXPECT_EQ(e.json["norma_letta"], false);
        EXPECT_EQ(e.json["tabella_generale"], nullptr);
    }
    // Without the query the browser has nothing: everything comes back.
    EXPECT_EQ(srv.get(CAMBIATO).json["cambiato"], true);
    // Text that is not a number is an error, unlike the empty text, which asks for everything.
    auto const sbagliato = srv.get(CAMBIATO + "?dopo=abc");
    EXPECT_EQ(sbagliato.stato, 400);
    EXPECT_EQ(sbagliato.json["error"], "parametro dopo non valido");
    auto const assente = srv.get("/api/lavori/ffffffffffffffffffffffffffffffff/quote?dopo=0");
    EXPECT_EQ(assente.stato, 404);
    EXPECT_EQ(assente.json["error"], "lavoro non trovato");
}

TEST(Lavoro, RiaperturaDaIlPayload)
{
    CartellaConLavoro cartella(quote_lineari(2), 3);
    prova::ServerDiProva srv(cartella.opzioni());
    auto const r = srv.get(std::string("/api/lavori/") + ID);
    ASSERT_EQ(r.stato, 200);
    EXPECT_EQ(r.json["id"], ID);
    EXPECT_EQ(r.json["nome"], "flangia.pdf");
    EXPECT_EQ(r.json["n_pezzi"], 3);
    // Equality with the original dimensions also shows that reopening adds no field to them, not
    // even an empty "misure".
    EXPECT_EQ(r.json["quote"], quote_lineari(2));
    // The image travels inside the JSON as base64 of the file's bytes, unchanged.
    EXPECT_EQ(r.json["image"], prova::base64(prova::leggi(cartella.percorso_immagine(ID))));
    const std::string assenti[] = { "ffffffffffffffffffffffffffffffff", "0123456789ABCDEF0123456789ABCDEF" };
    for (auto const& id : assenti) {
        auto const e = srv.get("/api/lavori/" + id);
        EXPECT_EQ(e.stato, 404) << id;
        EXPECT_EQ(e.json["error"], "lavoro non trovato") << id;
    }
}

// 20 clients save different (dimension, piece) pairs of one job at once.
TEST(Concorrenza, VentiClientiNonPerdonoNulla)
{
    // Each client owns one dimension and saves all its pieces, 200 pairs in all. The clients
    // overlap only on the job as a whole, so a save that overwrote another's would leave a value
    // missing.
    constexpr int N_CLIENTI = 20;
    constexpr int N_PEZZI = 10;
    CartellaConLavoro cartella(quote_lineari(N_CLIENTI), N_PEZZI);
    // One slot for each client, created before the threads start. A thread touches only its own
    // slot, so no lock is needed.
    std::vector<std::vector<double>> tempi(N_CLIENTI);
    std::vector<std::string> falliti(N_CLIENTI);
    {
        // The inner block ends this server before the second one opens the same folder.
        prova::ServerDiProva srv(cartella.opzioni());
        std::vector<std::thread> clienti;
        for (int c = 0; c < N_CLIENTI; ++c) {
            // c is captured by value because the loop changes it; the rest is captured by
            // reference and outlives the threads, which are joined below.
            clienti.emplace_back([&, c] {
                auto client = srv.client();
                for (int p = 1; p <= N_PEZZI; ++p) {
                    // The value names its author: client 0 and piece 1 give "0,1", client 19 and
                    // piece 10 give "19,10". A value stored in the wrong place would be noticed.
                    Json const corpo = { { "qid", "q" + std::to_string(c + 1) }, { "pezzo", p },
                        { "rilevato", std::to_string(c) + "," + std::to_string(p) } };
                    auto r = client->Post(RILEVATO, corpo.dump(), "application/json");
                    // A connection dropped before any reply (the listen queue
                    // of the HTTP library is short) is sent again, as a
                    // browser would; saving the same value twice is harmless.
                    for (int tentativo = 0; !r && tentativo < 3; ++tentativo)
                        r = client->Post(RILEVATO, corpo.dump(), "application/json");
                    // Failures are noted as text and checked after the joins, together with the
                    // server's output.
                    if (!r || r->status != 200) {
                        falliti[c] += r ? std::to_string(r->status) + " " + r->body + "; "
                                        : "errore " + httplib::to_string(r.error()) + "; ";
                        continue;
                    }
                    tempi[c].push_back(Json::parse(r->body)["aggiornato"].get<double>());
                }
            });
        }
        for (auto& t : clienti)
            t.join();
        for (int c = 0; c < N_CLIENTI; ++c)
            EXPECT_EQ(falliti[c], "") << "client " << c << "\n" << srv.uscita();

        std::vector<double> tutti;
        for (auto const& t : tempi)
            tutti.insert(tutti.end(), t.begin(), t.end());
        std::sort(tutti.begin(), tutti.end());
        // Each save has a time of its own, so no browser can miss one.
        EXPECT_EQ(std::set<double>(tutti.begin(), tutti.end()).size(), tutti.size());
        // In sorted order every time but the last has a newer save after it, so only the last may
        // answer "unchanged".
        for (std::size_t i = 0; i < tutti.size(); ++i)
            EXPECT_EQ(cambiato(srv, tutti[i]).json["cambiato"], i + 1 < tutti.size()) << i;

        // The next save makes the last time old as well.
        ASSERT_EQ(srv.post(RILEVATO, { { "qid", "q1" }, { "pezzo", 1 }, { "rilevato", "0,1" } }).stato, 200);
        EXPECT_EQ(cambiato(srv, tutti.back()).json["cambiato"], true);
    }
    // Every value is on disk: a new server on the same folder reads them all.
    prova::ServerDiProva srv(cartella.opzioni());
    Json const quote = quote_attuali(srv);
    ASSERT_EQ(quote.size(), std::size_t(N_CLIENTI));
    for (int c = 0; c < N_CLIENTI; ++c)
        for (int p = 1; p <= N_PEZZI; ++p)
            EXPECT_EQ(quote[c].value(Json::json_pointer("/misure/" + std::to_string(p) + "/rilevato"), ""),
                std::to_string(c) + "," + std::to_string(p))
                << c << " " << p;
}

} // namespace
