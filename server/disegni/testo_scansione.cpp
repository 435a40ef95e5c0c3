// The words of a scan kept beside its job like a vector drawing's text
// layer: recognised once on the job image, then stored in
// instance/testi/<id>.json with "fonte": "ocr", so that every later reading,
// cross-check and request answers them without recognising again.
#include "server/disegni/interno.h"
#include "server/lavori/lavori.h"
#include "server/riconoscimento/riconoscimento.h"

namespace disegni {

namespace {

Json dati_del_testo(std::string_view lavoro_id)
{
    if (!lavori::id_valido(lavoro_id))
        return Json();
    auto testo = comune::leggi_file(percorso_testo(lavoro_id));
    if (!testo)
        return Json();
    Json dati = Json::parse(*testo, nullptr, false);
    if (!dati.is_object() || !dati.contains("parole") || !dati["parole"].is_array())
        return Json();
    return dati;
}

// Whether a recognition is still to be made: nothing stored, or a PDF whose
// text layer is empty (a scan inside a PDF).
bool da_riconoscere(Json const& dati)
{
    return dati.is_null() || dati["parole"].empty();
}

TestoLavoro testo_di(Json const& dati)
{
    if (dati.is_null())
        return {};
    return { dati["parole"], dati.value("fonte", std::string(FONTE_TESTO_PDF)) };
}

} // namespace

TestoLavoro testo_con_fonte(std::string_view lavoro_id)
{
    return testo_di(dati_del_testo(lavoro_id));
}

TestoLavoro testo_o_riconosciuto(
    std::string_view lavoro_id, immagine::Immagine const& img, palloni::Analisi const& analisi, Json const& fogli)
{
    Json const dati = dati_del_testo(lavoro_id);
    if (!da_riconoscere(dati) || !lavori::id_valido(lavoro_id) || !riconoscimento::disponibile())
        return testo_di(dati);
    Json parole = riconoscimento::parole_del_disegno(img, analisi, fogli);
    // A sheet with nothing to read keeps no file: recognising it again finds
    // no lettering at once.
    if (parole.empty())
        return {};
    // Written while the store holds the job, so that a job deleted
    // meanwhile gets no file; a failed write only means recognising again.
    std::string const id(lavoro_id);
    auto scritto = lavori::con_lavoro(id, [&](Json const&) {
        auto const percorso = percorso_testo(id);
        std::error_code ec;
        std::filesystem::create_directories(percorso.parent_path(), ec);
        Json const file = { { "parole", parole }, { "fonte", FONTE_OCR } };
        return comune::scrivi_atomico(percorso, comune::in_testo(file)).ok();
    });
    if (!scritto)
        return {};
    return { std::move(parole), FONTE_OCR };
}

namespace interno {

comune::Risultato<TestoLavoro> testo_o_riconosciuto(std::string const& lavoro_id, Json const& fogli)
{
    auto testo = testo_con_fonte(lavoro_id);
    if (!da_riconoscere(testo.fonte.empty() ? Json() : Json { { "parole", testo.parole }, { "fonte", testo.fonte } }))
        return testo;
    auto png = lavori::leggi_immagine(lavoro_id);
    if (!png)
        return png.errore();
    auto img = immagine::decodifica_png(*png);
    if (!img)
        return comune::Errore { 500, "immagine del lavoro non leggibile" };
    return disegni::testo_o_riconosciuto(lavoro_id, *img, palloni::analizza_disegno(*img), fogli);
}

} // namespace interno

} // namespace disegni
