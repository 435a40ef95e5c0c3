// The archive views against the real server: the job list and its filters,
// the dashboard, the non-conformities, the previews and closing a job. Every
// data folder is written (records and images) before the server starts, as
// a workshop's folder would be after months of use.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "server/immagine/immagine.h"
#include "test/server/server_di_prova.h"

namespace {

namespace fs = std::filesystem;
using prova::Json;

// Writes whole data folders by hand, starts the server on them and compares its archive answers
// with values worked out from the records. Dati and record turn a few named fields into a job
// record, Cartella puts it on disk with an image, and id_di gives each job a short, predictable
// id. Tests fill the Cartella first, then start the server with its opzioni. Later steps change
// jobs through the server or, for the previews, rewrite files and set their times while it runs.
std::string id_di(int n)
{
    // 32 hexadecimal digits and the closing zero. id_di(10) gives 31 zeros and an "a", in lower
    // case; names in capitals are refused, as the tests below check.
    char testo[33];
    std::snprintf(testo, sizeof testo, "%032x", n);
    return testo;
}

// Local time of a day and hour, as the server reads dates.
double ora_locale(int anno, int mese, int giorno, int ore = 0, int minuti = 0)
{
    std::tm tm {};
    // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    tm.tm_year = anno - 1900;
    tm.tm_mon = mese - 1;
    tm.tm_mday = giorno;
    tm.tm_hour = ore;
    tm.tm_min = minuti;
    // A negative value lets mktime work out whether summer time applies on that day; a fixed 0
    // would shift summer dates by an hour.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// Seconds since 1970 with their fraction, the same scale as ora_locale, so the two can be mixed in
// one record.
double adesso()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Creates the parent folders first, since ofstream does not. Binary mode keeps PNG bytes
// unchanged, and an existing file is replaced.
void scrivi(fs::path const& p, std::string const& testo)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << testo;
}

// A data folder written before its server starts; removed at the end.
class Cartella {
public:
    Cartella()
        : dati_(prova::cartella_temporanea("archivio-lista-"))
    {
    }
    // Each test declares its Cartella before its server, so the server is destroyed first and the
    // folder is removed after it.
    ~Cartella() { fs::remove_all(dati_); }

    fs::path instance() const { return dati_ / "instance"; }

    // A job record with a plain white image of the record's size.
    void lavoro(Json const& record, immagine::Immagine const* img = nullptr) const
    {
        // The id names both files, which is how a record and its image belong together.
        std::string const id = record["id"];
        scrivi(instance() / "lavori" / (id + ".json"), record.dump());
        // Uses the record's own width and height, 8 by 8 if they are missing, in three channels
        // filled with 255, which is white.
        immagine::Immagine const bianca(record.value("width", 8), record.value("height", 8), 3, 255);
        // An image passed by the caller takes the place of the white one; nothing checks that its
        // size agrees with the record.
        scrivi(instance() / "uploads" / (id + ".png"), immagine::codifica_png(img ? *img : bianca));
    }

    // Sets the data folder and leaves the other options at their defaults.
    prova::Opzioni opzioni() const
    {
        prova::Opzioni o;
        o.cartella_dati = dati_;
        return o;
    }

private:
    fs::path dati_;
};

// Meant to be filled by field name. C++ wants the names in the order declared here, so moving a
// field breaks the calls that use it.
struct Dati {
    std::string nome {};
    std::string cliente {};
    std::string stato = "in_corso";
    double aggiornato = 0;
    // Json rather than a number, because null (never closed) and 0 (closed at time 0) are
    // different cases and both are tested.
    Json concluso_il = nullptr;
    std::string commessa {};
    std::string codice {};
    Json quote = Json::array();
    int n_pezzi = 1;
    double creato = 1.7e9;
};

Json record(std::string const& id, Dati const& d)
{
    Json meta = Json::object();
    // With no customer, order or code the meta stays an empty object, as for a job whose details
    // were never typed. One of them is enough to write the four keys, the unset ones as empty
    // strings.
    if (!d.cliente.empty() || !d.commessa.empty() || !d.codice.empty())
        meta = { { "cliente", d.cliente }, { "commessa", d.commessa }, { "codice", d.codice }, { "versione", "A" } };
    Json r = { { "id", id }, { "nome", d.nome }, { "creato", d.creato }, { "aggiornato", d.aggiornato }, { "width", 8 },
        { "height", 8 }, { "n_pezzi", d.n_pezzi }, { "quote", d.quote }, { "meta", meta }, { "stato", d.stato } };
    // null leaves the key out of the record, while 0 is written.
    if (!d.concluso_il.is_null())
        r["concluso_il"] = d.concluso_il;
    return r;
}

// Keeps the order of the answer, so comparing the result checks the sorting too.
std::vector<std::string> ids(Json const& lavori)
{
    std::vector<std::string> out;
    for (auto const& l : lavori)
        out.push_back(l["id"]);
    return out;
}

// --- the job list ------------------------------------------------------------

TEST(ArchivioLista, FiltriEOrdine)
{
    std::string const FLANGIA = id_di(1), ALBERO = id_di(2), STAFFA = id_di(3), PERNO = id_di(4), BOCCOLA = id_di(5),
                      PIASTRA = id_di(6), DANNEGGIATO = id_di(7);
    Cartella c;
    c.lavoro(record(FLANGIA,
        { .nome = "flangia DN50.pdf",
            .cliente = "Officine Rossi",
            .aggiornato = ora_locale(2024, 3, 10, 12),
            .commessa = "C-101",
            .codice = "FL-50" }));
    // Same customer as the flange, with other blanks and capitals; searches and the customer
    // filter must treat the two as one.
    c.lavoro(record(
        ALBERO, { .nome = "albero.pdf", .cliente = " officine   ROSSI", .aggiornato = ora_locale(2024, 3, 20, 8) }));
    // Closed in the last half hour of a month, saved again later.
    c.lavoro(record(STAFFA,
        { .nome = "staffa.pdf",
            .cliente = "Meccanica Bianchi",
            .stato = "concluso",
            .aggiornato = ora_locale(2024, 4, 2, 9),
            .concluso_il = ora_locale(2024, 3, 31, 23, 30) }));
    // Closed at time 0: its period and order come from aggiornato.
    c.lavoro(record(PERNO,
        { .nome = "perno.pdf", .stato = "concluso", .aggiornato = ora_locale(2024, 4, 10, 10), .concluso_il = 0 }));
    // Saved exactly at midnight, the first instant of its day, to test the lower bound of a
    // period. The capitals and accents serve the searches in other case.
    c.lavoro(record(BOCCOLA,
        { .nome = "Boccola.PDF",
            .cliente = "Società Àlfa",
            .aggiornato = ora_locale(2024, 3, 5, 0, 0),
            .codice = "XK-9" }));
    // Closed in mid March but saved in May: first when sorting by last change, last among the
    // closed jobs by closing time.
    c.lavoro(record(PIASTRA,
        { .nome = "piastra.pdf",
            .cliente = "Meccanica Bianchi",
            .stato = "concluso",
            .aggiornato = ora_locale(2024, 5, 1, 9),
            .concluso_il = ora_locale(2024, 3, 15, 9) }));
    // A damaged record, and a record whose name the store refuses, are left out.
    scrivi(c.instance() / "lavori" / (DANNEGGIATO + ".json"), "{\"id\": \"000");
    // Its time of 2e9 is later than the others', so it would head the lists if it were let in.
    scrivi(c.instance() / "lavori" / "ABCDEF0123456789ABCDEF0123456789.json",
        record("ABCDEF0123456789ABCDEF0123456789", { .nome = "maiuscolo.pdf", .aggiornato = 2e9 }).dump());
    // A leftover with another extension must not count as a job either.
    scrivi(c.instance() / "lavori" / (FLANGIA + ".tmp"), "{}");

    prova::ServerDiProva srv(c.opzioni());

    // totale is the number of jobs that match before the limit cuts the list, so it can exceed the
    // number of ids.
    struct Caso {
        std::string query;
        std::vector<std::string> attesi;
        int totale;
    };
    // The period and the order can use different times. From 10 to 20 March the plate is included
    // for its closing on 15 March, yet comes first because its last change, in May, is the newest.
    Caso const casi[] = {
        // state: open jobs by default, newest change first
        { "", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        { "?stato=in_corso", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        { "?stato=tutti", { PIASTRA, PERNO, STAFFA, ALBERO, FLANGIA, BOCCOLA }, 6 },
        // closed jobs: most recently closed first, aggiornato for a closing time of 0
        { "?stato=concluso", { PERNO, STAFFA, PIASTRA }, 3 },
        { "?stato=chiuso", {}, 0 },
        // words: all must appear in name, customer, order or code, in any order and case
        { "?q=rossi", { ALBERO, FLANGIA }, 2 },
        { "?q=ROSSI%20flangia", { FLANGIA }, 1 },
        { "?q=flangia%20rossi", { FLANGIA }, 1 },
        { "?q=%20%20dn50%20%20", { FLANGIA }, 1 },
        { "?q=c-101", { FLANGIA }, 1 },
        { "?q=xk-9", { BOCCOLA }, 1 },
        { "?q=boccola.pdf", { BOCCOLA }, 1 },
        { "?q=%C3%A0lfa", { BOCCOLA }, 1 },    // àlfa finds Àlfa
        { "?q=SOCIET%C3%80", { BOCCOLA }, 1 }, // SOCIETÀ finds Società
        { "?q=rossi%20bianchi", {}, 0 },
        { "?q=rossi%20bianchi&stato=tutti", {}, 0 },
        { "?q=bianchi&stato=tutti", { PIASTRA, STAFFA }, 2 },
        // customer: the whole name, whatever the blanks and case
        { "?cliente=officine%20rossi", { ALBERO, FLANGIA }, 2 },
        { "?cliente=%20OFFICINE%20%20%20Rossi%20", { ALBERO, FLANGIA }, 2 },
        { "?cliente=officine", {}, 0 },
        { "?cliente=SOCIET%C3%80%20%C3%80LFA", { BOCCOLA }, 1 },
        { "?cliente=%20%20", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        // period: a closed job counts at its closing time, the day named in al is included
        { "?stato=tutti&dal=2024-03-31&al=2024-03-31", { STAFFA }, 1 },
        { "?stato=concluso&al=2024-03-30", { PIASTRA }, 1 },
        { "?stato=concluso&dal=2024-04-01", { PERNO }, 1 },
        { "?stato=tutti&dal=2024-03-10&al=2024-03-20", { PIASTRA, ALBERO, FLANGIA }, 3 },
        { "?dal=2024-03-11", { ALBERO }, 1 },
        { "?dal=2024-03-05&al=2024-03-05", { BOCCOLA }, 1 }, // exactly midnight opens the day
        { "?al=2024-03-04", {}, 0 },
        { "?al=2024-3-5", { BOCCOLA }, 1 },
        // dates that are not dates set no bound
        { "?dal=2024-13-01", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        { "?dal=2024-02-30", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        { "?al=ieri", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        { "?al=2024-03-05T10:00", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        { "?dal=", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        // limit: applied after counting; anything but a whole number is ignored
        { "?limite=2", { ALBERO, FLANGIA }, 3 },
        { "?limite=0", {}, 3 },
        { "?limite=3", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        { "?limite=30", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        { "?stato=tutti&limite=1", { PIASTRA }, 6 },
        { "?limite=abc", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        { "?limite=1.5", { ALBERO, FLANGIA, BOCCOLA }, 3 },
        { "?limite=-1", { ALBERO, FLANGIA, BOCCOLA }, 3 },
    };
    for (auto const& caso : casi) {
        auto const r = srv.get("/api/lavori" + caso.query);
        // Odd values in the query never make the request fail; they still answer 200.
        ASSERT_EQ(r.stato, 200) << caso.query << " " << r.corpo;
        EXPECT_EQ(ids(r.json["lavori"]), caso.attesi) << caso.query;
        EXPECT_EQ(r.json["totale"], caso.totale) << caso.query;
    }

    // The damaged record still fails the request that opens it, and stays on disk.
    EXPECT_EQ(srv.get("/api/lavori/" + DANNEGGIATO).stato, 500);
    // Failing to read the record must not rewrite or remove it, so the damaged bytes can still be
    // examined.
    EXPECT_EQ(prova::leggi(c.instance() / "lavori" / (DANNEGGIATO + ".json")), "{\"id\": \"000");
}

TEST(ArchivioLista, Riepilogo)
{
    Cartella c;
    // Two dimensions on three pieces make 6 measurements. Four are taken: pieces 1 and 2 of a1,
    // pieces 1 and 3 of a2, the last by a manual outcome without a value. Two are NOK: 10.5 lies
    // above 10.1, and the manual one.
    Json const quote = Json::array({
        { { "id", "a1" }, { "tipo", "Lineare" }, { "nominale", 10 }, { "tol_inf", -0.1 }, { "tol_sup", 0.1 },
            { "misure", { { "1", { { "rilevato", "10,05" } } }, { "2", { { "rilevato", "10.5" } } } } } },
        { { "id", "a2" }, { "tipo", "Lineare" }, { "nominale", 5 },
            { "misure", { { "1", { { "rilevato", "5" } } }, { "3", { { "esito_manuale", "NOK" } } } } } },
    });
    // A quarter of a second has an exact binary form, so the time can be compared for equality
    // after passing through JSON.
    c.lavoro(record(id_di(1),
        { .nome = "flangia.pdf",
            .cliente = "Rossi",
            .aggiornato = 1.7e9 + 0.25,
            .commessa = "C1",
            .quote = quote,
            .n_pezzi = 3,
            .creato = 1.6e9 }));
    prova::ServerDiProva srv(c.opzioni());
    auto const r = srv.get("/api/lavori");
    ASSERT_EQ(r.stato, 200);
    ASSERT_EQ(r.json["lavori"].size(), 1u);
    // concluso_il is expected as null and codice as an empty string, although the record has no
    // closing time at all.
    Json const atteso = { { "id", id_di(1) }, { "nome", "flangia.pdf" }, { "aggiornato", 1.7e9 + 0.25 },
        { "creato", 1.6e9 }, { "stato", "in_corso" }, { "concluso_il", nullptr }, { "cliente", "Rossi" },
        { "commessa", "C1" }, { "codice", "" }, { "n_quote", 2 }, { "n_pezzi", 3 }, { "n_misure", 6 },
        { "n_rilevate", 4 }, { "n_nok", 2 } };
    EXPECT_EQ(r.json["lavori"][0], atteso);
}

// --- dashboard -----------------------------------------------------------------

Json quota_nok()
{
    // 10.5 against a range of 9.9 to 10.1, so piece 1 is out of tolerance.
    return { { "id", "n1" }, { "tipo", "Lineare" }, { "nominale", 10 }, { "tol_inf", -0.1 }, { "tol_sup", 0.1 },
        { "misure", { { "1", { { "rilevato", "10.5" } } } } } };
}

// The same dimension without measurements: one value still to take for each piece of the job.
Json quota_vuota(std::string const& id)
{
    return { { "id", id }, { "tipo", "Lineare" }, { "nominale", 10 }, { "tol_inf", -0.1 }, { "tol_sup", 0.1 } };
}

TEST(ArchivioLista, Dashboard)
{
    double const ora = adesso();
    std::time_t const t = static_cast<std::time_t>(ora);
    // localtime hands back a pointer to storage it reuses, so the result is copied before other
    // time calls are made.
    std::tm oggi = *std::localtime(&t);
    // The first of this month at midnight less one day, which falls in the month before whatever
    // today is. On 15 March 2024 it gives 29 February.
    double const mese_scorso = ora_locale(oggi.tm_year + 1900, oggi.tm_mon + 1, 1) - 86400;

    Cartella c;
    // Rossi: two open jobs, spelled differently; the older job's spelling names the row.
    Json rossi = Json::array({ quota_nok(), quota_vuota("v1") });
    // Piece 2 is within tolerance, so this job has 2 * 2 = 4 measurements, of which 2 are taken
    // and 1 is NOK.
    rossi[0]["misure"]["2"] = { { "rilevato", "10" } };
    // The older job has the higher id, so taking the spelling from the first id would pick the
    // wrong one.
    c.lavoro(record(id_di(9),
        { .nome = "a.pdf",
            .cliente = "Officine Rossi",
            .aggiornato = 100,
            .quote = rossi,
            .n_pezzi = 2,
            .creato = 10 }));
    c.lavoro(record(id_di(1),
        { .nome = "b.pdf",
            .cliente = "officine   ROSSI ",
            .aggiornato = 200,
            .quote = Json::array({ quota_vuota("v2") }),
            .creato = 20 }));
    // Bianchi: three closed jobs, two this month (one by its aggiornato), one last month.
    Json const molti_nok = Json::array({ quota_nok(), quota_nok() });
    // Its two NOK values must not show in the customer's row or in nc_aperte, since the job is
    // closed.
    c.lavoro(record(id_di(2),
        { .nome = "c.pdf",
            .cliente = "Meccanica Bianchi",
            .stato = "concluso",
            .aggiornato = ora,
            .concluso_il = ora,
            .quote = molti_nok }));
    // A closing time of 0 falls back on aggiornato, which is now, so this one counts for the
    // current month.
    c.lavoro(record(id_di(3),
        { .nome = "d.pdf", .cliente = "Meccanica Bianchi", .stato = "concluso", .aggiornato = ora, .concluso_il = 0 }));
    c.lavoro(record(id_di(4),
        { .nome = "e.pdf",
            .cliente = "Meccanica Bianchi",
            .stato = "concluso",
            .aggiornato = ora,
            .concluso_il = mese_scorso }));
    // Ties on open jobs: more jobs first, then the name in lower case.
    c.lavoro(record(
        id_di(5), { .nome = "f.pdf", .cliente = "Zeta", .aggiornato = 100, .quote = Json::array({ quota_nok() }) }));
    // Lower case on purpose: comparing raw characters would sort "Zeta" before "alfa".
    c.lavoro(record(id_di(6), { .nome = "g.pdf", .cliente = "alfa", .aggiornato = 100 }));
    c.lavoro(record(id_di(7), { .nome = "h.pdf", .cliente = "Beta", .aggiornato = 100 }));
    // Gives Beta a second job but no second open one, so Beta comes before alfa on the total
    // number of jobs.
    c.lavoro(record(id_di(8),
        { .nome = "i.pdf",
            .cliente = "Beta",
            .stato = "concluso",
            .aggiornato = 100,
            .concluso_il = 100,
            .quote = molti_nok }));
    // No customer: counted, but no row.
    c.lavoro(record(id_di(10),
        { .nome = "j.pdf", .aggiornato = 100, .quote = Json::array({ quota_vuota("v3"), quota_vuota("v4") }) }));
    // n_clienti counts these three entries, while the rows come from the jobs: Rossi and Bianchi
    // are not listed here and still get one.
    scrivi(c.instance() / "clienti.json",
        Json({ { "clienti",
                 Json::array({ { { "id", "a" }, { "nome", "Alfa" } }, { { "id", "b" }, { "nome", "Beta" } },
                     { { "id", "c" }, { "nome", "Zeta" } } }) } })
            .dump());

    prova::ServerDiProva srv(c.opzioni());
    auto const r = srv.get("/api/dashboard");
    ASSERT_EQ(r.stato, 200);
    // Six jobs are open: two of Rossi, one each of Zeta, alfa and Beta, and the one without a
    // customer. Measurements to take are 8 - 3 = 5, and the two open non-conformities are Rossi's
    // and Zeta's. Bianchi has the most jobs but none open, so it comes last.
    Json const atteso = {
        { "n_in_corso", 6 },
        // open: 4 + 1 + 1 + 0 + 0 + 2 measurements, 3 of them taken
        { "misure_da_fare", 5 },
        { "nc_aperte", 2 },
        { "conclusi_mese", 2 },
        { "n_clienti", 3 },
        { "clienti",
            Json::array({
                { { "nome", "Officine Rossi" }, { "lavori", 2 }, { "in_corso", 2 }, { "nok", 1 } },
                { { "nome", "Beta" }, { "lavori", 2 }, { "in_corso", 1 }, { "nok", 0 } },
                { { "nome", "alfa" }, { "lavori", 1 }, { "in_corso", 1 }, { "nok", 0 } },
                { { "nome", "Zeta" }, { "lavori", 1 }, { "in_corso", 1 }, { "nok", 1 } },
                { { "nome", "Meccanica Bianchi" }, { "lavori", 3 }, { "in_corso", 0 }, { "nok", 0 } },
            }) },
    };
    EXPECT_EQ(r.json, atteso);
}

TEST(ArchivioLista, DashboardSenzaLavoriNeClienti)
{
    Cartella c;
    // The folder exists but holds neither jobs nor a customer file.
    fs::create_directories(c.instance());
    prova::ServerDiProva srv(c.opzioni());
    auto const r = srv.get("/api/dashboard");
    ASSERT_EQ(r.stato, 200);
    // The keys are still present, with zeros and an empty array, so a reader of the answer needs
    // no special case.
    EXPECT_EQ(r.json,
        Json({ { "n_in_corso", 0 }, { "misure_da_fare", 0 }, { "nc_aperte", 0 }, { "conclusi_mese", 0 },
            { "n_clienti", 0 }, { "clienti", Json::array() } }));
}

// --- non-conformities ----------------------------------------------------------

TEST(ArchivioLista, NonConformita)
{
    Cartella c;
    // The ranges decide the outcome: q1 accepts 19.9 to 20.1, so 20.3 and 19,5 fail and 20.05
    // passes; q3 ends at 20.021, so 20.03 fails; q4 has a maximum of 3.2, so 3,5 fails.
    Json const quote = Json::array({
        // pieces 1 and 3 out of ±0.1; piece 2 inside
        { { "id", "q1" }, { "tipo", "Lineare" }, { "nominale", 20.0 }, { "tol_inf", -0.1 }, { "tol_sup", 0.1 },
            { "descrizione", "lunghezza" },
            { "misure",
                { { "1", { { "rilevato", "20.3" } } }, { "2", { { "rilevato", "20.05" } } },
                    { "3", { { "rilevato", "19,5" }, { "da", "Anna" } } } } } },
        // general tolerance: free; judged NOK by hand without a value
        { { "id", "q2" }, { "tipo", "Diametro" }, { "nominale", 12 }, { "tol_inf", -0.2 }, { "tol_sup", 0.2 },
            { "tol_origine", "ISO 2768-m" },
            { "misure", { { "2", { { "rilevato", "" }, { "esito_manuale", "NOK" } } } } } },
        // a fit is not free
        { { "id", "q3" }, { "tipo", "Diametro" }, { "nominale", 20 }, { "accoppiamento", "H7" }, { "tol_inf", 0.0 },
            { "tol_sup", 0.021 }, { "tol_origine", "ISO 286 H7" }, { "descrizione", "" },
            { "misure", { { "1", { { "rilevato", "20.03" } } } } } },
        // roughness: only a maximum; the nominal is the drawing's text
        { { "id", "q4" }, { "tipo", "Rugosità" }, { "nominale", nullptr }, { "tol_inf", nullptr }, { "tol_sup", 3.2 },
            { "testo_originale", "Ra 3.2" }, { "misure", { { "1", { { "rilevato", "3,5" } } } } } },
        // a manual OK wins over a value out of range; a piece beyond n_pezzi is not judged
        { { "id", "q5" }, { "tipo", "Lineare" }, { "nominale", 5 }, { "tol_inf", -0.05 }, { "tol_sup", 0.0 },
            { "misure",
                { { "1", { { "rilevato", "9" }, { "esito_manuale", "OK" } } }, { "4", { { "rilevato", "9" } } } } } },
    });
    std::string const VECCHIO = id_di(1), NUOVO = id_di(2), CHIUSO = id_di(3);
    c.lavoro(record(VECCHIO,
        { .nome = "flangia.pdf",
            .cliente = "Rossi",
            .aggiornato = 200,
            .commessa = "C-7",
            .quote = quote,
            .n_pezzi = 3 }));
    // The first dimension is not measured, so the failing one must be reported as number 2. It has
    // an upper tolerance alone, and 7.9 under a nominal of 8 still counts as out.
    c.lavoro(record(NUOVO,
        { .nome = "albero.pdf",
            .aggiornato = 300,
            .quote = Json::array({ quota_vuota("x"),
                { { "id", "y" }, { "tipo", "Lineare" }, { "nominale", 8 }, { "tol_sup", 0.1 },
                    { "misure", { { "1", { { "rilevato", "7.9" } } } } } } }) }));
    // Out of tolerance but closed, so it adds no row until it is reopened at the end.
    c.lavoro(record(CHIUSO,
        { .nome = "chiuso.pdf",
            .stato = "concluso",
            .aggiornato = 400,
            .concluso_il = 400,
            .quote = Json::array({ quota_nok() }) }));

    prova::ServerDiProva srv(c.opzioni());
    auto const r = srv.get("/api/nc");
    ASSERT_EQ(r.stato, 200);
    // Builds one expected row. n counts dimensions from 1 and idx is the same position from 0, so
    // idx is derived instead of passed.
    auto riga = [](std::string const& id, std::string const& lavoro, double agg, std::string const& cliente,
                    std::string const& commessa, int n, int pezzo, int n_pezzi, std::string const& descrizione,
                    std::string const& tipo, std::string const& nominale, std::string const& tolleranza,
                    std::string const& rilevato, bool manuale) {
        return Json { { "lavoro_id", id }, { "lavoro", lavoro }, { "aggiornato", agg }, { "cliente", cliente },
            { "commessa", commessa }, { "n", n }, { "idx", n - 1 }, { "pezzo", pezzo }, { "n_pezzi", n_pezzi },
            { "descrizione", descrizione }, { "tipo", tipo }, { "nominale", nominale }, { "tolleranza", tolleranza },
            { "rilevato", rilevato }, { "manuale", manuale } };
    };
    // Rows go from the newest job to the oldest, then by dimension, then by piece. Measured values
    // are shown with a comma even when stored with a point, while tolerances keep the point.
    // Diameters gain the Ø sign, a general tolerance reads "quota libera", and q5 has no row.
    Json const atteso = Json::array({
        riga(NUOVO, "albero.pdf", 300, "", "", 2, 1, 1, "", "Lineare", "8", "+0.1", "7,9", false),
        riga(VECCHIO, "flangia.pdf", 200, "Rossi", "C-7", 1, 1, 3, "lunghezza", "Lineare", "20", "+0.1 / -0.1", "20,3",
            false),
        riga(VECCHIO, "flangia.pdf", 200, "Rossi", "C-7", 1, 3, 3, "lunghezza", "Lineare", "20", "+0.1 / -0.1", "19,5",
            false),
        riga(VECCHIO, "flangia.pdf", 200, "Rossi", "C-7", 2, 2, 3, "", "Diametro", "Ø12", "quota libera", "", true),
        riga(VECCHIO, "flangia.pdf", 200, "Rossi", "C-7", 3, 1, 3, "", "Diametro", "Ø20", "+0.021 / 0", "20,03", false),
        riga(VECCHIO, "flangia.pdf", 200, "Rossi", "C-7", 4, 1, 3, "", "Rugosità", "Ra 3.2", "+3.2", "3,5", false),
    });
    EXPECT_EQ(r.json, Json({ { "nc", atteso } }));

    // Reopening the closed job brings its rows in, as the newest job.
    ASSERT_EQ(srv.post("/api/lavori/" + CHIUSO + "/stato", { { "stato", "in_corso" } }).stato, 200);
    auto const dopo = srv.get("/api/nc");
    // One row more, for the single failing dimension of the reopened job; the other rows stay.
    ASSERT_EQ(dopo.json["nc"].size(), atteso.size() + 1);
    EXPECT_EQ(dopo.json["nc"][0]["lavoro_id"], CHIUSO);
}

// --- previews --------------------------------------------------------------------

struct Jpeg {
    // The starting values mean that the data could not be decoded. A size of 0 then fails the size
    // checks, even where the mean of -1 would pass an upper bound.
    int larghezza = 0, altezza = 0;
    double media = -1; // mean of all samples
};

Jpeg leggi_jpeg(std::string const& dati)
{
    // libvips must be initialised before its other functions are called, and this test may be the
    // first to use it in the process.
    immagine::prepara_vips();
    Jpeg out;
    VipsImage* img = nullptr;
    // The C function takes a non-const pointer, hence the cast, and the final nullptr ends its
    // option list. The image may keep reading from this buffer, so dati must stay alive until the
    // image is released.
    if (vips_jpegload_buffer(const_cast<char*>(dati.data()), dati.size(), &img, nullptr) != 0) {
        // libvips collects its messages in a shared buffer; clearing it keeps this failure out of
        // later ones.
        vips_error_clear();
        return out;
    }
    out.larghezza = vips_image_get_width(img);
    out.altezza = vips_image_get_height(img);
    // Pixels are decoded when they are needed, here by the average, so the image must not be
    // released earlier.
    vips_avg(img, &out.media, nullptr);
    g_object_unref(img);
    return out;
}

TEST(ArchivioLista, Anteprime)
{
    Cartella c;
    // A null fogli means a drawing with a single sheet, whose preview shows the whole image.
    struct Caso {
        std::string id;
        int l, a;
        Json fogli;
        int attesa_l, attesa_a;
    };
    // Previews fit in a box of 480 by 960 with their proportions kept. 1200 by 900 is scaled by
    // 0.4 to 480 by 360, and 400 by 1600 by 0.6 to 240 by 960. In the last case the first sheet of
    // 960 by 720 is halved, whatever the size of the whole image.
    std::vector<Caso> const casi = {
        { id_di(1), 1200, 900, nullptr, 480, 360 }, // wide: width is the limit
        { id_di(2), 400, 1600, nullptr, 240, 960 }, // tall: height is the limit
        { id_di(3), 100, 50, nullptr, 100, 50 },    // small: never enlarged
        { id_di(4), 480, 960, nullptr, 480, 960 },  // exactly the box
        // three sheets: only the first (dark) one, which fits as it is
        { id_di(5), 300, 726,
            Json::array({ { { "y", 0 }, { "w", 300 }, { "h", 200 } }, { { "y", 263 }, { "w", 300 }, { "h", 200 } },
                { { "y", 526 }, { "w", 200 }, { "h", 200 } } }),
            300, 200 },
        // two sheets, the first larger than the box
        { id_di(6), 1000, 2000,
            Json::array({ { { "y", 0 }, { "w", 960 }, { "h", 720 } }, { { "y", 783 }, { "w", 1000 }, { "h", 1217 } } }),
            480, 360 },
    };
    for (auto const& caso : casi) {
        Json r = record(caso.id, { .nome = "disegno.pdf", .aggiornato = 100 });
        // Replaces the 8 by 8 that record writes, so that the record agrees with the image drawn
        // below.
        r["width"] = caso.l;
        r["height"] = caso.a;
        immagine::Immagine img(caso.l, caso.a, 3, 255);
        if (!caso.fogli.is_null()) {
            r["fogli"] = caso.fogli;
            auto const& primo = caso.fogli[0];
            // Darkens just the first sheet, which starts at row 0: w * 3 samples on each of its h
            // rows. The rest of the image stays white, so a wrong crop shows in the mean.
            for (int y = 0; y < primo["h"].get<int>(); ++y)
                std::fill_n(img.riga(y), primo["w"].get<int>() * 3, uint8_t { 20 });
        }
        c.lavoro(r, &img);
    }
    // A job whose image went missing.
    scrivi(c.instance() / "lavori" / (id_di(7) + ".json"),
        record(id_di(7), { .nome = "senza.pdf", .aggiornato = 1 }).dump());

    prova::ServerDiProva srv(c.opzioni());
    for (auto const& caso : casi) {
        auto const r = srv.get("/api/lavori/" + caso.id + "/anteprima");
        ASSERT_EQ(r.stato, 200) << caso.id << " " << r.corpo;
        EXPECT_EQ(r.intestazioni.find("Content-Type")->second, "image/jpeg") << caso.id;
        // 86400 seconds, one day.
        EXPECT_EQ(r.intestazioni.find("Cache-Control")->second, "max-age=86400") << caso.id;
        auto const jpeg = leggi_jpeg(r.corpo);
        EXPECT_EQ(jpeg.larghezza, caso.attesa_l) << caso.id;
        EXPECT_EQ(jpeg.altezza, caso.attesa_a) << caso.id;
        // JPEG changes the samples slightly, so the mean is held to a bound and not to exactly 255
        // or 20. Scaling down the whole 300 by 726 image would give a mean of about 190 and fail.
        if (caso.fogli.is_null())
            EXPECT_GT(jpeg.media, 250) << caso.id;
        else
            EXPECT_LT(jpeg.media, 25) << caso.id; // nothing of the white sheets below
        // Making a preview also stores it, and what is served is byte for byte what is stored.
        EXPECT_EQ(prova::leggi(c.instance() / "anteprime" / (caso.id + ".jpg")), r.corpo) << caso.id;
    }

    // The cached file is served while the job image is not newer ...
    auto const jpg = c.instance() / "anteprime" / (id_di(1) + ".jpg");
    auto const png = c.instance() / "uploads" / (id_di(1) + ".png");
    auto const ora = fs::file_time_type::clock::now();
    // Plain text instead of a JPEG: getting it back proves that the stored file was served and not
    // made anew.
    scrivi(jpg, "anteprima in cache");
    // Times are set explicitly because files written moments apart could have equal or reversed
    // ages.
    fs::last_write_time(png, ora - std::chrono::hours(1));
    fs::last_write_time(jpg, ora);
    EXPECT_EQ(srv.get("/api/lavori/" + id_di(1) + "/anteprima").corpo, "anteprima in cache");
    // ... and made again from the image once the image is newer.
    immagine::Immagine const nuova(600, 300, 3, 0);
    // Black and of another shape, so the result cannot be mistaken for the old preview: 600 by 300
    // scaled by 0.8 gives 480 by 240.
    scrivi(png, immagine::codifica_png(nuova));
    // Must come after the write, which stamps the current time, and puts the image an hour ahead
    // of the stored preview.
    fs::last_write_time(png, ora + std::chrono::hours(1));
    auto const rifatta = srv.get("/api/lavori/" + id_di(1) + "/anteprima");
    ASSERT_EQ(rifatta.stato, 200);
    auto const jpeg = leggi_jpeg(rifatta.corpo);
    EXPECT_EQ(jpeg.larghezza, 480);
    EXPECT_EQ(jpeg.altezza, 240);
    EXPECT_LT(jpeg.media, 5);
    // The new preview has replaced the stale file on disk.
    EXPECT_EQ(prova::leggi(jpg), rifatta.corpo);

    // Unknown jobs get a plain-text 404; a job without its image fails inside.
    for (auto const& id :
        { id_di(99), std::string("ABCDEF0123456789ABCDEF0123456789"), std::string("0123456789abcdefz") }) {
        auto const r = srv.get("/api/lavori/" + id + "/anteprima");
        EXPECT_EQ(r.stato, 404) << id;
        EXPECT_EQ(r.corpo, "lavoro non trovato") << id;
        // Tests that the type begins with text/plain, so a character set after it is accepted.
        EXPECT_EQ(r.intestazioni.find("Content-Type")->second.rfind("text/plain", 0), 0u) << id;
    }
    EXPECT_EQ(srv.get("/api/lavori/" + id_di(7) + "/anteprima").stato, 500);
    // A failed attempt must not leave a preview file, which a later request could take for a valid
    // one.
    EXPECT_FALSE(fs::exists(c.instance() / "anteprime" / (id_di(7) + ".jpg")));
}

// --- closing and reopening -------------------------------------------------------

TEST(ArchivioLista, ChiusuraERiapertura)
{
    Cartella c;
    std::string const ID = id_di(1);
    c.lavoro(record(ID, { .nome = "flangia.pdf", .aggiornato = 100 }));
    prova::ServerDiProva srv(c.opzioni());
    // Reads the file again at each call, so the checks see what was saved and not just what was
    // answered.
    auto su_disco = [&] { return Json::parse(prova::leggi(c.instance() / "lavori" / (ID + ".json"))); };

    double const prima = adesso();
    auto r = srv.post("/api/lavori/" + ID + "/stato", { { "stato", "concluso" } });
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["ok"], true);
    auto chiuso = su_disco();
    EXPECT_EQ(chiuso["stato"], "concluso");
    // The second of slack allows for small differences between the two clock readings.
    EXPECT_GE(chiuso["concluso_il"].get<double>(), prima - 1);
    EXPECT_EQ(chiuso["concluso_da"], "");
    // The time in the answer is the saved one, so a client can use it in its next change check.
    EXPECT_EQ(r.json["aggiornato"], chiuso["aggiornato"]);
    EXPECT_EQ(ids(srv.get("/api/lavori").json["lavori"]), std::vector<std::string> {});
    EXPECT_EQ(ids(srv.get("/api/lavori?stato=concluso").json["lavori"]), std::vector<std::string> { ID });
    // A closed job can still be opened.
    EXPECT_EQ(srv.get("/api/lavori/" + ID).stato, 200);

    // Closing again stamps it again.
    ASSERT_EQ(srv.post("/api/lavori/" + ID + "/stato", { { "stato", "concluso" } }).stato, 200);
    // chiuso still holds the record of the first closing, and the second must carry a strictly
    // later time.
    EXPECT_GT(su_disco()["concluso_il"].get<double>(), chiuso["concluso_il"].get<double>());

    r = srv.post("/api/lavori/" + ID + "/stato", { { "stato", "in_corso" } });
    ASSERT_EQ(r.stato, 200);
    auto aperto = su_disco();
    EXPECT_EQ(aperto["stato"], "in_corso");
    // On a record that is not const, reading a missing key yields null, so this holds whether the
    // key was set to null or removed.
    EXPECT_TRUE(aperto["concluso_il"].is_null());
    EXPECT_TRUE(aperto["concluso_da"].is_null());
    EXPECT_EQ(ids(srv.get("/api/lavori").json["lavori"]), std::vector<std::string> { ID });

    // Refusals change nothing.
    struct Caso {
        std::string lavoro, corpo;
        int stato;
        std::string errore;
    };
    // States are matched exactly, capitals included, and a body that is not JSON is treated like
    // one without a state. An unknown job with a wrong state gets 404 and not 400, so the job is
    // looked up before the state is judged.
    Caso const casi[] = {
        { ID, R"({"stato": "chiuso"})", 400, "stato non valido" },
        { ID, R"({"stato": "tutti"})", 400, "stato non valido" },
        { ID, R"({"stato": "CONCLUSO"})", 400, "stato non valido" },
        { ID, R"({"stato": null})", 400, "stato non valido" },
        { ID, "{}", 400, "stato non valido" },
        { ID, "non è json", 400, "stato non valido" },
        { id_di(2), R"({"stato": "concluso"})", 404, "lavoro non trovato" },
        { "ABCDEF0123456789ABCDEF0123456789", R"({"stato": "concluso"})", 404, "lavoro non trovato" },
        { id_di(2), R"({"stato": "chiuso"})", 404, "lavoro non trovato" },
    };
    // The exact bytes before the refusals. Even a new aggiornato would make the comparison after
    // the loop fail.
    auto const salvato = prova::leggi(c.instance() / "lavori" / (ID + ".json"));
    for (auto const& caso : casi) {
        // Sent as raw text, since a Json argument could not carry the malformed body.
        auto const e = srv.post_testo("/api/lavori/" + caso.lavoro + "/stato", caso.corpo, "application/json");
        EXPECT_EQ(e.stato, caso.stato) << caso.corpo;
        EXPECT_EQ(e.json["error"], caso.errore) << caso.corpo;
    }
    EXPECT_EQ(prova::leggi(c.instance() / "lavori" / (ID + ".json")), salvato);
    // Trying to close a job that does not exist must not create a record for it.
    EXPECT_FALSE(fs::exists(c.instance() / "lavori" / (id_di(2) + ".json")));
}

} // namespace
