// The reading endpoint: providers tried in order, the callouts stored in
// the job, the reply.
#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "comune/testo.h"
#include "norme/norme.h"
#include "server/accesso/accesso.h"
#include "server/avvio/avvio.h"
#include "server/disegni/disegni.h"
#include "server/immagine/immagine.h"
#include "server/lavori/lavori.h"
#include "server/lettura/interno.h"
#include "server/memoria/memoria.h"
#include "server/palloni/palloni.h"
#include "server/tolleranze/tolleranze.h"

namespace lettura {

using interno::imposta_norma;
using interno::norma_richiesta;
using interno::tabella_presente;
using interno::tipi_richiesti;

namespace {

// Balloon fields that only the server writes: an edited list never changes
// them for a dimension already stored.
constexpr char const* CAMPI_PALLONE[] = { "pallone_manuale", "a_x_rel", "a_y_rel", "b_x_rel", "b_y_rel", "palloni_v" };

constexpr std::string_view MESSAGGIO_JSON = "risposta non in formato JSON valido";

std::string testo_scadenza()
{
    return "il servizio non ha risposto entro " + std::to_string(interno::TIMEOUT_SECONDI)
        + " secondi. Controlla la connessione internet di questo PC, o riprova pi\u00F9 tardi.";
}

// The chosen provider, then the others in order, only those with a key.
std::vector<std::string> da_provare(std::string const& scelto)
{
    std::vector<std::string> elenco;
    if (interno::provider_configurato(scelto))
        elenco.push_back(scelto);
    for (auto const& p : catalogo::PROVIDER)
        if (p.id != scelto && interno::provider_configurato(std::string(p.id)))
            elenco.emplace_back(p.id);
    return elenco;
}

// The whole job image once `decodifica` has ended; the store's failure for
// an image that did not decode.
comune::Risultato<immagine::Immagine const*> intera(immagine::PngProgressivo& decodifica)
{
    auto const* img = decodifica.attendi_fine();
    if (!img)
        return lavori::immagine_non_leggibile();
    return img;
}

using AnalisiPronta = comune::Risultato<std::shared_ptr<palloni::Analisi const>>;

// Changes and saves the job's record in one change of the store and answers
// the reply `risposta` builds from it, under the same hold of the lock, so
// that it shows this change and not a later one. A change that throws puts
// the record back as it was and answers the failure's text.
template <typename Cambio, typename Risposta>
comune::Risultato<Json> cambia_lavoro(std::string_view lavoro_id, Cambio cambio, Risposta risposta)
{
    return lavori::modifica_lavoro(lavoro_id, [&](Json& lavoro) -> comune::Risultato<Json> {
        Json prima = lavoro;
        try {
            cambio(lavoro);
        } catch (std::exception const& e) {
            lavoro = std::move(prima);
            return comune::Errore { 500, e.what() };
        }
        return risposta(lavoro);
    });
}

struct Contesto {
    std::string id;
    // The image file's bytes, kept beside the job's image.
    std::shared_ptr<std::string const> png;
    // The job image, decoded from `png` on its own thread while the first
    // sheets are already being read.
    std::optional<immagine::PngProgressivo> decodifica;
    // The drawing's analysis for the balloons, computed on its own thread
    // once the image is whole, while the provider calls are in flight.
    // Declared after `decodifica`, so it is destroyed (waiting for that
    // thread) before the image, which is destroyed before `png`.
    std::shared_future<AnalisiPronta> analisi;
    Json fogli;
    // The drawing's words, to cross-check the reading: its text layer, or
    // for a scan those recognised on its own thread while the provider
    // calls are in flight (declared after `analisi`, whose result it reads,
    // so it is destroyed first).
    Json parole;
    std::shared_future<Json> parole_riconosciute;
    double larghezza = 0, altezza = 0;
    std::vector<std::string> tipi;
    std::string norma;
};

Json risposta_lettura(Json const& lavoro, std::string const& provider, bool fallback)
{
    Json r = { { "quote", lavoro["quote"] }, { "aggiornato", lavoro["aggiornato"] } };
    r.update(tolleranze::dati_norma(lavoro));
    r["provider_usato"] = provider;
    r["fallback"] = fallback;
    return r;
}

// The words the reading is checked against: the text layer's, or those
// recognised meanwhile for a scan.
Json parole_di(Contesto const& rq)
{
    if (!rq.parole_riconosciute.valid())
        return rq.parole;
    auto riconosciute = rq.parole_riconosciute; // a copy of its own for each thread that waits
    return riconosciute.get();
}

// The balloons prepared sheet by sheet while the other sheets are still
// being read: each sheet read is brought onto the drawing, checked against
// the words and its placement prepared (lettering searches, candidates) on
// a thread of its own, so that after the last reply little is left. The
// placement answered is the same whatever was prepared
// (palloni::PosaPreparata), and so is the check (interno::VerificaTesto).
class PosaPerFoglio {
public:
    explicit PosaPerFoglio(Contesto& rq)
        : rq_(rq)
    {
    }
    ~PosaPerFoglio()
    {
        abbandona_ = true;
        fine();
    }
    PosaPerFoglio(PosaPerFoglio const&) = delete;
    PosaPerFoglio& operator=(PosaPerFoglio const&) = delete;

    // Sheet `foglio` has been read (on a reading thread, which goes on at
    // once). Never throws: a sheet that cannot be handed over leaves the
    // whole placement to the caller.
    void arrivato(std::size_t foglio, Lettura const& letto) noexcept
    {
        try {
            std::lock_guard g(m_);
            fili_.emplace_back([this, foglio, quote = letto.quote]() mutable {
                if (!abbandona_)
                    prepara(foglio, std::move(quote));
            });
        } catch (std::exception const&) {
            riuscita_ = false;
        }
    }
    // Waits until every sheet handed over is prepared. Then verifica() and
    // preparata() are what was built, or null when nothing was (no sheet
    // arrived, or the analysis failed: the caller does the whole work).
    void fine()
    {
        std::lock_guard g(m_);
        for (auto& f : fili_)
            if (f.joinable())
                f.join();
        if (!riuscita_)
            preparata_.reset();
    }
    interno::VerificaTesto const* verifica() const { return riuscita_ && verifica_ ? &*verifica_ : nullptr; }
    palloni::PosaPreparata const* preparata() const { return riuscita_ ? preparata_.get() : nullptr; }

private:
    // The analysis, the check's lines and the placement's memory, once for all sheets.
    bool pronta()
    {
        std::call_once(una_volta_, [&] {
            auto const analisi = rq_.analisi.get();
            if (!analisi)
                return;
            larghezza_ = (*analisi)->larghezza;
            altezza_ = (*analisi)->altezza;
            verifica_.emplace(parole_di(rq_), rq_.larghezza, rq_.altezza);
            preparata_ = std::make_unique<palloni::PosaPreparata>(*analisi, rq_.fogli);
        });
        return preparata_ != nullptr;
    }
    void prepara(std::size_t foglio, Json quote)
    {
        try {
            if (!pronta()) {
                riuscita_ = false;
                return;
            }
            quote = interno::sul_disegno(std::move(quote), rq_.fogli[foglio], larghezza_, altezza_);
            verifica_->applica(quote);
            preparata_->prepara(quote);
        } catch (std::exception const&) {
            riuscita_ = false; // nothing prepared is nothing lost: the caller places every sheet
        }
    }

    Contesto& rq_;
    std::atomic<bool> abbandona_ { false };
    std::atomic<bool> riuscita_ { true };
    std::once_flag una_volta_;
    int larghezza_ = 0, altezza_ = 0;
    std::optional<interno::VerificaTesto> verifica_;
    std::unique_ptr<palloni::PosaPreparata> preparata_;
    std::mutex m_;
    std::vector<std::thread> fili_;
};

// One provider's attempt: reading, balloons, then the job changed and saved.
Risultato<Json> prova(Contesto& rq, std::string const& provider, bool fallback)
{
    PosaPerFoglio posa(rq);
    auto letto = interno::leggi_disegno(provider, *rq.png, *rq.decodifica, rq.fogli, rq.tipi, rq.id,
        [&posa](std::size_t foglio, Lettura const& l) { posa.arrivato(foglio, l); });
    if (letto)
        posa.fine(); // else what is still queued is given up
    // A job image that does not decode ends the request whatever the
    // provider answered, as if no call had been made.
    if (auto img = intera(*rq.decodifica); !img)
        return Guasto { img.errore().messaggio, false, img.errore() };
    if (!letto)
        return letto.errore();
    if (letto->quote.size() > lavori::MAX_QUOTE)
        return Guasto { lavori::troppe_quote().messaggio };
    rq.parole = parole_di(rq);
    if (auto const* verifica = posa.verifica())
        verifica->applica(letto->quote);
    else
        verifica_con_testo(letto->quote, rq.parole, rq.larghezza, rq.altezza);
    Json quote;
    try {
        if (auto const* preparata = posa.preparata()) {
            quote = preparata->posiziona(letto->quote);
        } else {
            auto const analisi = rq.analisi.get();
            if (!analisi)
                return Guasto { analisi.errore().messaggio };
            quote = palloni::posiziona_palloni(**analisi, letto->quote, rq.fogli);
        }
    } catch (std::exception const& e) {
        return Guasto { e.what() };
    }
    auto risposta = cambia_lavoro(
        rq.id,
        [&](Json& l) {
            l["quote"] = std::move(quote);
            lavori::assegna_id(l["quote"]);
            imposta_norma(l, rq.norma, *letto);
            tolleranze::applica_norme(l);
        },
        [&](Json const& l) { return risposta_lettura(l, provider, fallback); });
    if (!risposta)
        return Guasto { risposta.errore().messaggio };
    return std::move(*risposta);
}

http::Risposta nessun_motore(std::vector<std::pair<std::string, std::string>> const& errori)
{
    std::string dettagli;
    for (auto const& [provider, messaggio] : errori)
        dettagli += (dettagli.empty() ? "" : "; ") + provider + ": " + messaggio;
    std::string const extra
        = errori.size() > 1 ? "" : " Configura anche un altro motore nelle impostazioni per un fallback automatico.";
    return http::errore(502,
        "nessun motore configurato \u00E8 riuscito a leggere il disegno (" + dettagli + ")." + extra
            + " Riprova pi\u00F9 tardi.");
}

// The reply for the only provider's failure, when it ends the reading.
std::optional<http::Risposta> fine_unico(Guasto const& g)
{
    auto const testo = comune::minuscolo_latino(g.testo);
    if (testo.find("timeout") != std::string::npos || testo.find("timed out") != std::string::npos)
        return http::errore(502, testo_scadenza());
    if (!interno::errore_e_temporaneo(g))
        return http::errore(502, "chiamata al modello fallita: " + g.testo);
    return std::nullopt;
}

// ---- the edited list ----

std::string chiave_id(Json const& q)
{
    auto it = q.find("id");
    return it == q.end() ? std::string() : it->dump();
}

// Fields whose change by hand makes a dimension's cross-check stale.
constexpr char const* CAMPI_VERIFICATI[]
    = { "tipo", "nominale", "tol_inf", "tol_sup", "accoppiamento", "x_rel", "y_rel" };

// The server's own fields put back into the incoming record; a dimension
// edited by hand loses its cross-check.
void riprendi_dal_salvato(Json& q, Json const* salvato)
{
    if (!salvato) {
        q.erase("verifica");
        return;
    }
    for (auto campo : CAMPI_VERIFICATI)
        if (q.value(campo, Json()) != salvato->value(campo, Json()))
            q.erase("verifica");
    auto m = salvato->find("misure");
    if (m != salvato->end() && m->is_object() && !m->empty())
        q["misure"] = *m;
    for (auto campo : CAMPI_PALLONE) {
        auto it = salvato->find(campo);
        if (it != salvato->end())
            q[campo] = *it;
        else
            q.erase(campo);
    }
}

// Saved records missing from the incoming list, put back at their place.
void rimetti_mancanti(Json& nuova, Json const& salvate)
{
    std::set<std::string> arrivati;
    for (auto const& q : nuova)
        arrivati.insert(chiave_id(q));
    for (std::size_t i = 0; i < salvate.size(); ++i) {
        auto const id = chiave_id(salvate[i]);
        if (id.empty() || !arrivati.contains(id))
            nuova.insert(nuova.begin() + static_cast<std::ptrdiff_t>(std::min(i, nuova.size())), salvate[i]);
    }
}

bool elenco_di_oggetti(Json const& v)
{
    return v.is_array() && std::all_of(v.begin(), v.end(), [](Json const& q) { return q.is_object(); });
}

bool serve_posizionare(Json const& quote)
{
    for (auto const& q : quote)
        if (!q.value("x_rel", Json()).is_null() && !q.value("y_rel", Json()).is_null() && palloni::da_riposizionare(q))
            return true;
    return false;
}

} // namespace

namespace interno {

Json unisci_quote(Json const& salvate, Json const& arrivate, bool puo_cancellare)
{
    std::map<std::string, Json const*> per_id;
    for (auto const& q : salvate)
        if (auto id = chiave_id(q); !id.empty() && q["id"].is_string())
            per_id.emplace(id, &q);
    Json nuova = lavori::senza_misure(arrivate);
    for (auto& q : nuova) {
        auto it = per_id.find(chiave_id(q));
        riprendi_dal_salvato(q, it == per_id.end() ? nullptr : it->second);
    }
    if (!puo_cancellare)
        rimetti_mancanti(nuova, salvate);
    return nuova;
}

} // namespace interno

http::Risposta api_rileva(http::Richiesta const& richiesta)
{
    auto const id = richiesta.parametro("session_id");
    Contesto rq;
    rq.id = id;
    auto fogli = lavori::con_lavoro(id, [](Json const& l) {
        return std::pair { l.value("fogli", Json()), tabella_presente(l) };
    });
    if (!fogli && fogli.errore().stato == 404)
        return http::errore(404, "lavoro non trovato, ricarica il PDF");
    if (!fogli)
        return http::errore(fogli.errore());
    auto const scelto = avvio::get_active_provider();
    if (!interno::provider_configurato(scelto))
        return http::errore(400, "chiave API non impostata per il provider selezionato");
    rq.tipi = tipi_richiesti(richiesta.corpo());
    if (rq.tipi.empty())
        return http::errore(400, "seleziona almeno un tipo di elemento da rilevare");
    auto norma = norma_richiesta(richiesta.corpo());
    if (!norma)
        return http::errore(norma.errore());
    rq.norma = *norma;
    // one reading of a job at a time, whichever device starts it
    auto const turno = prenota_lettura(id, accesso::nome_utente(richiesta).value_or(""));
    if (!turno)
        return http::errore(409, "lettura gi\u00E0 in corso su questo lavoro: attendi che finisca");
    auto dimensioni = lavori::con_lavoro(id, [](Json const& l) {
        return std::pair { l.value("width", 0.0), l.value("height", 0.0) };
    });
    rq.fogli = fogli->first;
    if (dimensioni)
        std::tie(rq.larghezza, rq.altezza) = *dimensioni;
    if (rq.norma == norme::CARTIGLIO && !fogli->second)
        rq.norma = tolleranze::NORMA_AUTO;
    auto const providers = da_provare(scelto);
    rq.parole = disegni::testo_del_lavoro(id);
    auto png = memoria::png(id);
    if (!png)
        return http::errore(png.errore());
    rq.png = std::move(*png);
    if (auto calda = memoria::immagine_se_calda(id)) {
        // A warm job: its sheets are cut from the kept image, its analysis is kept too.
        rq.decodifica.emplace(std::move(calda));
        rq.analisi = std::async(std::launch::async, [&id = rq.id] { return palloni::analisi_del_lavoro(id); }).share();
    } else {
        // A cold job: decoded while its first sheets are read, then kept warm.
        rq.decodifica.emplace(*rq.png);
        rq.analisi = std::async(std::launch::async, [&d = *rq.decodifica, &id = rq.id]() -> AnalisiPronta {
            auto const img = intera(d);
            if (!img)
                return img.errore();
            auto a = std::make_shared<palloni::Analisi const>(palloni::analizza_disegno(**img));
            memoria::metti_immagine(id, d.condividi());
            palloni::metti_analisi(id, a);
            return a;
        }).share();
    }
    if (rq.parole.empty())
        rq.parole_riconosciute = std::async(std::launch::async, [&rq] {
            // Without the words the reading only goes without its cross-check;
            // an image that does not decode fails the reading on its own path.
            auto const img = intera(*rq.decodifica);
            auto const analisi = rq.analisi.get();
            if (!img || !analisi)
                return Json::array();
            try {
                return disegni::testo_o_riconosciuto(rq.id, **img, **analisi, rq.fogli).parole;
            } catch (std::exception const&) {
                return Json::array();
            }
        }).share();
    std::vector<std::pair<std::string, std::string>> errori;
    for (auto const& provider : providers) {
        auto esito = prova(rq, provider, provider != scelto);
        if (esito)
            return http::json(*esito);
        auto const& g = esito.errore();
        if (g.errore)
            return http::errore(*g.errore);
        errori.emplace_back(provider, g.json_non_valido ? std::string(MESSAGGIO_JSON) : g.testo);
        if (g.json_non_valido || providers.size() > 1)
            continue;
        if (auto fine = fine_unico(g))
            return *fine;
    }
    return nessun_motore(errori);
}

http::Risposta api_quote(http::Richiesta const& richiesta)
{
    auto const id = richiesta.parametro("session_id");
    auto const& corpo = richiesta.corpo();
    Json const arrivate = corpo.contains("quote") ? corpo["quote"] : Json::array();
    bool const elenco_valido = elenco_di_oggetti(arrivate);
    if (elenco_valido && arrivate.size() > lavori::MAX_QUOTE)
        return http::errore(lavori::troppe_quote());
    auto const utente = accesso::utente_corrente(richiesta);
    bool const puo_cancellare = !utente || utente->value("ruolo", std::string()) == "admin";
    // The job image's analysis is read outside the store lock, and only
    // when the merged list has balloons to place: a first pass that finds
    // some ends with SERVE_IMMAGINE and changes nothing; the change is then
    // made again with the analysis, kept warm for the next call.
    comune::Errore const SERVE_IMMAGINE { 0, "" };
    std::shared_ptr<palloni::Analisi const> analisi;
    // A list that arrives with balloons to place takes the analysis first:
    // one pass under the lock instead of two.
    if (elenco_valido && serve_posizionare(arrivate))
        if (auto a = palloni::analisi_del_lavoro(id))
            analisi = std::move(*a);
    for (;;) {
        auto risposta = lavori::modifica_lavoro(id, [&](Json& l) -> comune::Risultato<Json> {
            if (!elenco_valido)
                return comune::Errore { 400, "elenco delle quote non valido" };
            Json nuova = interno::unisci_quote(l.value("quote", Json::array()), arrivate, puo_cancellare);
            if (nuova.size() > lavori::MAX_QUOTE)
                return lavori::troppe_quote();
            Json const fogli = l.value("fogli", Json());
            bool const da_fare = serve_posizionare(nuova);
            if (da_fare && !analisi)
                return SERVE_IMMAGINE;
            if (da_fare)
                nuova = palloni::posiziona_palloni(*analisi, nuova, fogli);
            l["quote"] = std::move(lavori::assegna_id(nuova));
            tolleranze::applica_norme(l);
            return Json { { "ok", true }, { "quote", l["quote"] }, { "aggiornato", l["aggiornato"] } };
        });
        if (risposta)
            return http::json(*risposta);
        if (risposta.errore().stato != SERVE_IMMAGINE.stato)
            return http::errore(risposta.errore());
        auto nuova_analisi = palloni::analisi_del_lavoro(id);
        if (!nuova_analisi)
            return http::errore(nuova_analisi.errore());
        analisi = std::move(*nuova_analisi);
    }
}

} // namespace lettura
