// Writes the data folder of a shop after five years of work: 5000 jobs of
// 100 dimensions measured on 3 pieces (about 2% of the values out of
// tolerance, 5% of the jobs still open), 300 customers, and a library of
// 500 ballooned drawings. Records are laid out as the store writes them;
// the images are a small white PNG, since no archive view reads them.
// Deterministic: the same arguments give the same folder.
//
//   bench_genera_archivio <data folder> [jobs] [dimensions] [pieces]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "comune/comune.h"
#include "server/immagine/immagine.h"

namespace {

namespace fs = std::filesystem;
using comune::Json;

// Fills the instance folder with invented customers, jobs and library drawings. main empties the
// folder, makes the subfolders and runs the three generators in turn; jobs and drawings both build
// their dimensions with quota and get a copy of the same PNG. Jobs refer to customers by name,
// which nome_cliente derives from the index alone, so no list is passed between the generators.
// The random values all come from the one generator caso, so the order of the calls is part of the
// result.
constexpr int N_CLIENTI = 300;
constexpr int N_DISEGNI = 500;
constexpr double INIZIO = 1.6e9; // five years before the newest job
constexpr double CINQUE_ANNI = 5 * 365 * 86400.0;

// Repeated entries act as weights: out of 11, Lineare is drawn 3 times and Diametro 2.
constexpr char const* TIPI[] = { "Lineare", "Lineare", "Lineare", "Diametro", "Diametro", "Raggio", "Angolare",
    "Smusso", "Filettatura", "Rugosità", "Planarità" };

// The fixed seed makes runs repeatable. Adding, removing or moving a draw changes every random
// value after it, so figures measured on an earlier folder are no longer strictly comparable.
std::mt19937_64 caso(20261221);

double uniforme(double a, double b)
{
    return std::uniform_real_distribution<double>(a, b)(caso);
}

// Draws one random number per digit; 32 digits serve for jobs and drawings, 10 for customers and
// dimensions. Nothing checks for duplicates, the length making them very unlikely.
std::string esadecimale(int cifre)
{
    static constexpr char C[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < cifre; ++i)
        s += C[caso() % 16];
    return s;
}

// Three decimals with a decimal comma, as text: 25.15 becomes "25,150".
std::string decimale(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    std::string s = buf;
    for (auto& c : s)
        if (c == '.')
            c = ',';
    return s;
}

// Builds one dimension. The index only numbers the description, starting from 1, and the number of
// pieces matters only when measurements are asked for.
Json quota(int i, int n_pezzi, bool con_misure)
{
    std::string const tipo = TIPI[caso() % std::size(TIPI)];
    // Roughness and flatness have no nominal and no lower limit, only an upper limit of 1.6; the
    // other types get a nominal and 0.1 either side.
    bool const senza_nominale = tipo == "Rugosità" || tipo == "Planarità";
    // Rounds to one decimal: 123.456 becomes 1234.56, then 1235, then 123.5.
    double const nominale = std::round(uniforme(2, 400) * 10) / 10;
    double const tol = senza_nominale ? 1.6 : 0.1;
    // The margin of 0.05 keeps the points derived below inside the 0 to 1 range: at the extremes x
    // + 0.02 is 0.97 and y - 0.02 is 0.03.
    double const x = uniforme(0.05, 0.95), y = uniforme(0.05, 0.95);
    Json q = { { "id", esadecimale(10) }, { "tipo", tipo },
        { "nominale", senza_nominale ? Json(nullptr) : Json(nominale) },
        { "tol_inf", senza_nominale ? Json(nullptr) : Json(-tol) }, { "tol_sup", tol }, { "accoppiamento", nullptr },
        { "testo_originale", decimale(nominale) + " ±0,1" }, { "note", "" },
        { "descrizione", "quota " + std::to_string(i + 1) + " della vista" }, { "zona", "vista A" }, { "x_rel", x },
        { "y_rel", y }, { "b_x_rel", x + 0.02 }, { "b_y_rel", y - 0.02 }, { "a_x_rel", x + 0.005 },
        { "a_y_rel", y - 0.005 }, { "palloni_v", 4 } };
    if (!con_misure)
        return q;
    Json misure = Json::object();
    // Pieces count from 1 and their numbers are the keys, as text: "1", "2", "3".
    for (int p = 1; p <= n_pezzi; ++p) {
        double const base = senza_nominale ? 0.8 : nominale;
        // With a nominal of 25 and a tolerance of 0.1, about one value in 50 is written as 25.15,
        // beyond the limit; the others stay within 24.92 and 25.08, clear of it, so rounding
        // cannot push them out.
        double const scarto = uniforme(0, 1) < 0.02 ? tol * 1.5 : uniforme(-tol, tol) * 0.8;
        misure[std::to_string(p)] = { { "rilevato", decimale(base + scarto) }, { "esito_manuale", nullptr } };
    }
    q["misure"] = std::move(misure);
    return q;
}

// Replaces an existing file. The parent folder must already exist, because opening a stream does
// not create it; main makes the subfolders beforehand.
void scrivi(fs::path const& p, std::string const& testo)
{
    std::ofstream(p, std::ios::binary) << testo;
}

// The 5 trades and 6 places give 30 pairs, and the index in the name keeps every customer
// distinct: 7 gives "Torneria del Nord 7 srl".
std::string nome_cliente(int i)
{
    static constexpr char const* TIPO[] = { "Officine", "Meccanica", "Torneria", "Carpenteria", "Fonderia" };
    static constexpr char const* LUOGO[] = { "Emiliana", "del Nord", "Adriatica", "Lombarda", "Veneta", "Sarda" };
    return std::string(TIPO[i % 5]) + " " + LUOGO[(i / 5) % 6] + " " + std::to_string(i) + " srl";
}

void genera_clienti(fs::path const& instance)
{
    Json elenco = Json::array();
    for (int i = 0; i < N_CLIENTI; ++i)
        elenco.push_back({ { "id", esadecimale(10) }, { "creato", INIZIO + i * 3600.0 }, { "nome", nome_cliente(i) },
            { "codice", "C" + std::to_string(1000 + i) }, { "referente", "Ufficio qualità" },
            { "email", "qualita@cliente" + std::to_string(i) + ".it" }, { "telefono", "051 000" + std::to_string(i) },
            { "indirizzo", "Via dell'Industria " + std::to_string(i) }, { "note", "" } });
    // Sorted as text, not by number: "Officine Emiliana 120 srl" comes before "Officine Emiliana
    // 30 srl".
    std::sort(elenco.begin(), elenco.end(), [](Json const& a, Json const& b) { return a["nome"] < b["nome"]; });
    scrivi(instance / "clienti.json", Json({ { "clienti", elenco } }).dump(1));
}

void genera_lavori(fs::path const& instance, int n_lavori, int n_quote, int n_pezzi, std::string const& png)
{
    for (int j = 0; j < n_lavori; ++j) {
        std::string const id = esadecimale(32);
        // Spreads the jobs evenly from INIZIO; with 5000 of them, one every 31536 seconds, a
        // little under nine hours. The product is a double, so no integer division cuts it.
        double const creato = INIZIO + CINQUE_ANNI * j / n_lavori;
        // The newest twentieth stays open: of 5000 jobs, those from 4750 on. With fewer than 20
        // jobs the division gives 0 and all are closed.
        bool const aperto = j >= n_lavori - n_lavori / 20;
        Json quote = Json::array();
        for (int i = 0; i < n_quote; ++i)
            quote.push_back(quota(i, n_pezzi, true));
        // File names and part codes repeat every 700 jobs, so the same part comes back over the
        // years, while the order number stays unique.
        Json l = { { "id", id }, { "nome", "disegno_" + std::to_string(j % 700) + ".pdf" }, { "creato", creato },
            { "aggiornato", creato + 86400 * 3 }, { "width", 4678 }, { "height", 3307 }, { "n_pezzi", n_pezzi },
            { "quote", std::move(quote) },
            { "meta",
                { { "cliente", nome_cliente(static_cast<int>(caso() % N_CLIENTI)) },
                    { "commessa", "C" + std::to_string(20000 + j) }, { "codice", "P-" + std::to_string(j % 700) },
                    { "versione", "A" } } },
            { "stato", aperto ? "in_corso" : "concluso" }, { "norma_generale", "ISO2768-m" }, { "norma_letta", true },
            { "tabella_generale", nullptr }, { "concluso_il", aperto ? Json(nullptr) : Json(creato + 86400 * 3) },
            { "concluso_da", aperto ? Json(nullptr) : Json("") }, { "creato_da", "Ufficio qualità" } };
        scrivi(instance / "lavori" / (id + ".json"), comune::in_testo(l));
        // The image shares the job's id as its file name, which is what ties the two together.
        scrivi(instance / "uploads" / (id + ".png"), png);
    }
}

void genera_libreria(fs::path const& instance, int n_quote, std::string const& png)
{
    Json disegni = Json::array();
    for (int d = 0; d < N_DISEGNI; ++d) {
        std::string const id = esadecimale(32);
        Json quote = Json::array();
        // Library drawings carry the dimensions without any measurements.
        for (int i = 0; i < n_quote; ++i)
            quote.push_back(quota(i, 0, false));
        disegni.push_back(
            { { "id", id }, { "nome", "Particolare " + std::to_string(d) }, { "creato", "21/12/2025 08:30" },
                { "width", 4678 }, { "height", 3307 }, { "quote", std::move(quote) }, { "fogli", nullptr },
                { "norma_generale", "ISO2768-m" }, { "norma_letta", true }, { "tabella_generale", nullptr } });
        scrivi(instance / "libreria" / (id + ".png"), png);
    }
    // Unlike the jobs, which have a file each, all drawings go into one manifest, so it is written
    // only after the loop.
    scrivi(instance / "libreria" / "manifest.json", comune::in_testo(Json({ { "disegni", disegni } }), true));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s <cartella dati> [lavori] [quote] [pezzi]\n", argv[0]);
        return 2;
    }
    // The numbers are parsed before anything is deleted: an argument that is not a number throws
    // here and leaves the old folder untouched.
    int const n_lavori = argc > 2 ? std::stoi(argv[2]) : 5000;
    int const n_quote = argc > 3 ? std::stoi(argv[3]) : 100;
    int const n_pezzi = argc > 4 ? std::stoi(argv[4]) : 3;
    fs::path const instance = fs::path(argv[1]) / "instance";
    // Deletes whatever the instance folder held, so the argument must not point at a data folder
    // worth keeping.
    fs::remove_all(instance);
    for (auto const* sotto : { "lavori", "uploads", "libreria" })
        fs::create_directories(instance / sotto);
    // Encoded once and reused for every record. It is 8 x 8 pixels, although the records state
    // 4678 x 3307.
    std::string const png = immagine::codifica_png(immagine::Immagine(8, 8, 3, 255));
    genera_clienti(instance);
    genera_lavori(instance, n_lavori, n_quote, n_pezzi, png);
    genera_libreria(instance, n_quote, png);
    std::printf("%d lavori di %d quote x %d pezzi, %d clienti, %d disegni in libreria: %s\n", n_lavori, n_quote,
        n_pezzi, N_CLIENTI, N_DISEGNI, instance.string().c_str());
}
