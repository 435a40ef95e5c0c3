// The balloon move endpoint and the re-placement of a stored job's
// out-of-date balloons: the parts of the folder that reach the job store.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "comune/testo.h"
#include "server/lavori/lavori.h"
#include "server/memoria/memoria.h"
#include "server/palloni/api.h"
#include "server/palloni/interno.h"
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
    // strtod also reads hexadecimal, so a text such as "0x1F" is refused here. "inf" and "nan" do
    // pass, and sposta_a_mano turns them away with its range check.
    if (testo.empty() || testo.find_first_of("xX") != std::string::npos)
        return std::nullopt;
    char* resto = nullptr;
    double const valore = std::strtod(testo.c_str(), &resto);
    // strtod stops at the first character it cannot use; requiring the end of the whole text
    // refuses "0.5 mm" or "1 2" instead of taking their first number.
    if (resto != testo.c_str() + testo.size())
        return std::nullopt;
    return valore;
}

std::size_t byte_analisi(Analisi const& a)
{
    // Counts the two word arrays only, eight bytes an element: 1000 words in each make 16000 bytes
    // against the cache's bound.
    return (a.inchiostro.parole.size() + a.scritte.parole.size()) * sizeof(std::uint64_t);
}

bool qualcuno_da_riposizionare(Json const& quote)
{
    if (!quote.is_array())
        return false;
    return std::any_of(quote.begin(), quote.end(),
        [](Json const& q) { return q.is_object() && comune::numero_json(q, "x_rel") && da_riposizionare(q); });
}

// The first record whose id equals `qid`, when it has a position.
comune::Risultato<Json*> quota_con_id(Json& lavoro, Json const& qid)
{
    auto q = lavori::quota_per_id(lavoro, qid);
    // A record lacking either coordinate is answered as not found, which lets sposta_a_mano read
    // y_rel without checking it again.
    if (q && (!comune::numero_json(**q, "x_rel") || !comune::numero_json(**q, "y_rel")))
        return lavori::quota_non_trovata();
    return q;
}

// A hand move: checks the position and stores the balloon with its anchor.
std::optional<comune::Errore> sposta_a_mano(Json& q, Json const& corpo, Immagine const& img, Json const& fogli)
{
    // A missing key becomes null, which in_numero refuses, so an absent coordinate gets the same
    // 400 as an unreadable one.
    auto const bx_rel = in_numero(corpo.value("b_x_rel", Json()));
    auto const by_rel = in_numero(corpo.value("b_y_rel", Json()));
    if (!bx_rel || !by_rel)
        return comune::Errore { 400, "posizione non valida" };
    double const W = img.larghezza;
    double const H = img.altezza;
    double const bx = *bx_rel * W;
    double const by = *by_rel * H;
    double const rb = raggio_pallone(img.larghezza, img.altezza, fogli);
    // The sheet is looked up from the height of the dimension, not of the balloon, so dropping the
    // balloon on another sheet does not change the limits it is held to.
    Riquadro const f = interno::limiti_foglio(fogli, *comune::numero_json(q, "y_rel") * H, img.larghezza, img.altezza);
    // The whole circle must fit, not just its centre: with rb = 30 and f.x1 = 2339 the centre may
    // lie from 30 to 2309 across.
    bool const dentro
        = std::isfinite(bx) && std::isfinite(by) && rb <= bx && bx <= f.x1 - rb && f.y0 + rb <= by && by <= f.y1 - rb;
    if (!dentro)
        return comune::Errore { 400, "il pallone deve stare sul foglio della sua quota" };
    // Every check comes before the first write, so a refused move leaves the record as it was.
    Punto const a = interno::ancora_verso(img, q, bx, by, fogli);
    // Positions are stored as fractions of the image, so pixels are divided back by its width and
    // height.
    q["b_x_rel"] = bx / W;
    q["b_y_rel"] = by / H;
    q["a_x_rel"] = a.x / W;
    q["a_y_rel"] = a.y / H;
    q["pallone_manuale"] = true;
    q["palloni_v"] = VERSIONE_PALLONI;
    return std::nullopt;
}

// Hands a hand-placed balloon back to automatic placement.
void rendi_automatico(Json& lavoro, Json& q, Analisi const& analisi)
{
    // A balloon without the hand flag is left where it is, and the request still succeeds.
    if (q.value("pallone_manuale", Json()) != true)
        return;
    for (char const* chiave : { "pallone_manuale", "a_x_rel", "a_y_rel", "b_x_rel", "b_y_rel" })
        q.erase(chiave);
    Json const fogli = lavoro.value("fogli", Json());
    // Replaces the whole list, so `q`, which points into the old one, must not be used after this
    // line.
    lavoro["quote"] = posiziona_palloni(analisi, lavoro["quote"], fogli);
}

} // namespace

comune::Risultato<std::shared_ptr<Analisi const>> analisi_del_lavoro(std::string_view lavoro_id)
{
    // Runs only when the cache has no analysis for this image. It may call memoria::immagine
    // because that is a different value from the one being computed.
    auto calcola = [&]() -> comune::Risultato<Analisi> {
        auto img = memoria::immagine(lavoro_id);
        if (!img)
            return img.errore();
        return analizza_disegno(**img);
    };
    return memoria::prodotto<Analisi>(lavoro_id, "analisi", 0, calcola, byte_analisi);
}

void metti_analisi(std::string_view lavoro_id, std::shared_ptr<Analisi const> analisi)
{
    // Taken before the call because the pointer is moved in the same argument list, whose
    // evaluation order is not fixed. The name and signature must match those in
    // analisi_del_lavoro, or the kept value would not be found there.
    std::size_t const byte = byte_analisi(*analisi);
    memoria::metti<Analisi>(lavoro_id, "analisi", 0, std::move(analisi), byte);
}

comune::Risultato<Json> aggiorna_palloni(std::string_view lavoro_id)
{
    // First pass, read only: an empty optional means some balloon needs placing, otherwise the
    // copy is the answer and nothing is saved or decoded.
    auto copia = lavori::con_lavoro(lavoro_id, [](Json const& l) -> std::optional<Json> {
        if (qualcuno_da_riposizionare(l.value("quote", Json())))
            return std::nullopt;
        return l;
    });
    if (!copia)
        return copia.errore();
    if (*copia)
        return std::move(**copia);
    // Computed between the two store calls, so the slow decoding and analysis do not run inside
    // the change.
    auto const analisi = analisi_del_lavoro(lavoro_id);
    if (!analisi)
        return analisi.errore();
    return lavori::modifica_lavoro(lavoro_id, [&](Json& l) {
        // Another request may have placed them meanwhile; placing again
        // then changes nothing.
        if (qualcuno_da_riposizionare(l.value("quote", Json())))
            l["quote"] = posiziona_palloni(**analisi, l["quote"], l.value("fogli", Json()));
        return l;
    });
}

http::Risposta api_pallone(http::Richiesta const& richiesta)
{
    auto const id = richiesta.parametro("lavoro_id");
    // Asked first so that an unknown job gets the store's own error rather than one about its
    // image.
    if (auto esiste = lavori::con_lavoro(id, [](Json const&) { return true; }); !esiste)
        return http::errore(esiste.errore());
    // Decoded before the store lock is taken: only the change holds it.
    auto const img = memoria::immagine(id);
    if (!img)
        return http::errore(img.errore());
    // Only the JSON value true selects automatic placement; 1 or the text "true" is handled as a
    // hand move.
    bool const automatico = richiesta.corpo().value("automatico", Json()) == true;
    std::shared_ptr<Analisi const> analisi;
    if (automatico) {
        auto a = analisi_del_lavoro(id);
        if (!a)
            return http::errore(a.errore());
        analisi = std::move(*a);
    }
    Json const& corpo = richiesta.corpo();
    auto risposta = lavori::modifica_lavoro(id, [&](Json& lavoro) -> comune::Risultato<Json> {
        // Looked up inside the change, since the pointer is valid only for the record handed to
        // this call.
        auto q = quota_con_id(lavoro, corpo.value("qid", Json()));
        if (!q)
            return q.errore();
        if (automatico)
            rendi_automatico(lavoro, **q, *analisi);
        else if (auto const e = sposta_a_mano(**q, corpo, **img, lavoro.value("fogli", Json())))
            return *e;
        // Reads the list again from the job instead of through `q`, which rendi_automatico may
        // have left dangling. The full list is sent because automatic placement can rewrite more
        // than the one record.
        return Json { { "ok", true }, { "quote", lavoro["quote"] }, { "aggiornato", lavoro["aggiornato"] } };
    });
    return risposta ? http::json(*risposta) : http::errore(risposta.errore());
}

} // namespace palloni
