// The balloon move endpoint and the re-placement of a stored job's
// out-of-date balloons: the parts of the folder that reach the job store.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "server/lavori/lavori.h"
#include "server/palloni/interno.h"
#include "server/palloni/api.h"
#include "server/palloni/palloni.h"

namespace palloni {

namespace {

// A JSON value as a number the way a user types one: numbers, and texts
// that hold nothing but a decimal number (inf and nan included).
std::optional<double> in_numero(Json const& v)
{
    if (v.is_number())
        return v.get<double>();
    if (!v.is_string())
        return std::nullopt;
    std::string const& s = v.get_ref<std::string const&>();
    std::size_t inizio = 0;
    std::size_t fine = s.size();
    while (inizio < fine && std::isspace(static_cast<unsigned char>(s[inizio])))
        ++inizio;
    while (fine > inizio && std::isspace(static_cast<unsigned char>(s[fine - 1])))
        --fine;
    std::string const testo = s.substr(inizio, fine - inizio);
    if (testo.empty() || testo.find_first_of("xX") != std::string::npos)
        return std::nullopt;
    char* resto = nullptr;
    double const valore = std::strtod(testo.c_str(), &resto);
    if (resto != testo.c_str() + testo.size())
        return std::nullopt;
    return valore;
}

struct Dimensioni {
    int larghezza;
    int altezza;
};

// The image size from the PNG header, without decoding the pixels.
std::optional<Dimensioni> dimensioni_png(std::string_view png)
{
    constexpr std::string_view FIRMA = "\x89PNG\r\n\x1a\n";
    if (png.size() < 24 || png.substr(0, 8) != FIRMA || png.substr(12, 4) != "IHDR")
        return std::nullopt;
    auto leggi = [&](std::size_t da) {
        uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(png[da + i]);
        return v;
    };
    uint32_t const l = leggi(16);
    uint32_t const a = leggi(20);
    if (l == 0 || a == 0 || l > 0x7fffffff || a > 0x7fffffff)
        return std::nullopt;
    return Dimensioni { int(l), int(a) };
}

std::string leggi_immagine_lavoro(Json const& lavoro)
{
    auto png = comune::leggi_file(lavori::percorso_immagine(lavoro.value("id", std::string())));
    if (!png)
        throw comune::Fallimento({ 500, "immagine del lavoro mancante" });
    return std::move(*png);
}

Immagine decodifica_o_fallisci(std::string_view png)
{
    auto img = interno::decodifica(png);
    if (!img)
        throw comune::Fallimento(img.errore());
    return std::move(*img);
}

bool qualcuno_da_riposizionare(Json const& quote)
{
    if (!quote.is_array())
        return false;
    return std::any_of(quote.begin(), quote.end(), [](Json const& q) {
        return q.is_object() && interno::numero(q, "x_rel") && da_riposizionare(q);
    });
}

// The first record whose id equals `qid`, when it has a position.
Json* quota_con_id(Json& lavoro, Json const& qid)
{
    Json& quote = lavoro["quote"];
    if (!quote.is_array())
        return nullptr;
    for (auto& q : quote) {
        if (!q.is_object() || !q.contains("id") || q["id"] != qid)
            continue;
        if (!interno::numero(q, "x_rel") || !interno::numero(q, "y_rel"))
            return nullptr;
        return &q;
    }
    return nullptr;
}

// A hand move: checks the position and stores the balloon with its anchor.
std::optional<comune::Errore> sposta_a_mano(Json& q, Json const& corpo, Dimensioni dim, std::string_view png,
    Json const& fogli)
{
    auto const bx_rel = in_numero(corpo.value("b_x_rel", Json()));
    auto const by_rel = in_numero(corpo.value("b_y_rel", Json()));
    if (!bx_rel || !by_rel)
        return comune::Errore { 400, "posizione non valida" };
    double const W = dim.larghezza;
    double const H = dim.altezza;
    double const bx = *bx_rel * W;
    double const by = *by_rel * H;
    double const rb = raggio_pallone(dim.larghezza, dim.altezza, fogli);
    Riquadro const f = interno::limiti_foglio(fogli, *interno::numero(q, "y_rel") * H, dim.larghezza, dim.altezza);
    bool const dentro = std::isfinite(bx) && std::isfinite(by) && rb <= bx && bx <= f.x1 - rb && f.y0 + rb <= by
        && by <= f.y1 - rb;
    if (!dentro)
        return comune::Errore { 400, "il pallone deve stare sul foglio della sua quota" };
    Punto const a = interno::ancora_verso(decodifica_o_fallisci(png), q, bx, by, fogli);
    q["b_x_rel"] = bx / W;
    q["b_y_rel"] = by / H;
    q["a_x_rel"] = a.x / W;
    q["a_y_rel"] = a.y / H;
    q["pallone_manuale"] = true;
    q["palloni_v"] = VERSIONE_PALLONI;
    return std::nullopt;
}

// Hands a hand-placed balloon back to automatic placement.
void rendi_automatico(Json& lavoro, Json& q, std::string_view png)
{
    if (q.value("pallone_manuale", Json()) != true)
        return;
    for (char const* chiave : { "pallone_manuale", "a_x_rel", "a_y_rel", "b_x_rel", "b_y_rel" })
        q.erase(chiave);
    Json const fogli = lavoro.value("fogli", Json());
    lavoro["quote"] = posiziona_palloni(decodifica_o_fallisci(png), lavoro["quote"], fogli);
}

} // namespace

void aggiorna_palloni(Json& lavoro)
{
    Json copia;
    {
        std::lock_guard g(lavori::blocco());
        if (!qualcuno_da_riposizionare(lavoro.value("quote", Json())))
            return;
        copia = Json { { "id", lavoro.value("id", std::string()) } };
    }
    std::string const png = leggi_immagine_lavoro(copia);
    Immagine const img = decodifica_o_fallisci(png);
    std::lock_guard g(lavori::blocco());
    // Another request may have placed them meanwhile.
    if (!qualcuno_da_riposizionare(lavoro.value("quote", Json())))
        return;
    lavoro["quote"] = posiziona_palloni(img, lavoro["quote"], lavoro.value("fogli", Json()));
    lavori::salva_lavoro(lavoro);
}

http::Risposta api_pallone(http::Richiesta const& richiesta)
{
    auto l = lavori::carica_lavoro(richiesta.parametro("lavoro_id"));
    if (!l)
        return http::errore(404, "lavoro non trovato");
    Json const& corpo = richiesta.corpo();
    Json id_lavoro;
    {
        std::lock_guard g(lavori::blocco());
        id_lavoro = Json { { "id", l->value("id", std::string()) } };
    }
    std::string const png = leggi_immagine_lavoro(id_lavoro);
    auto const dim = dimensioni_png(png);
    if (!dim)
        throw comune::Fallimento({ 500, "immagine del lavoro non leggibile" });

    std::lock_guard g(lavori::blocco());
    Json& lavoro = *l;
    Json* q = quota_con_id(lavoro, corpo.value("qid", Json()));
    if (!q)
        return http::errore(404, "quota non trovata (forse eliminata da un altro dispositivo)");
    if (corpo.value("automatico", Json()) == true) {
        rendi_automatico(lavoro, *q, png);
    } else if (auto const e = sposta_a_mano(*q, corpo, *dim, png, lavoro.value("fogli", Json()))) {
        return http::errore(*e);
    }
    lavori::salva_lavoro(lavoro);
    return http::json({ { "ok", true }, { "quote", lavoro["quote"] }, { "aggiornato", lavoro["aggiornato"] } });
}

} // namespace palloni
