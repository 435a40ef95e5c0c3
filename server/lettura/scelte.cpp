// What a reading request chooses (the types, the standard) and how the
// job's standard follows a reading: shared by the model reading and the
// reading from the text layer.
#include "norme/norme.h"
#include "server/catalogo/catalogo.h"
#include "server/lettura/interno.h"
#include "server/tolleranze/tolleranze.h"

namespace lettura::interno {

namespace {

bool norma_accettata(std::string_view norma)
{
    if (norma == tolleranze::NORMA_AUTO || norma.empty() || norma == norme::CARTIGLIO)
        return true;
    for (auto const& n : norme::NORME_GENERALI)
        if (n.codice == norma)
            return true;
    return false;
}

} // namespace

// The chosen types that are catalogue names, in the order given, repeats kept.
std::vector<std::string> tipi_richiesti(Json const& corpo)
{
    std::vector<std::string> tipi;
    auto it = corpo.find("tipi");
    if (it == corpo.end() || it->is_null()) {
        for (auto t : catalogo::TUTTI_I_TIPI)
            tipi.emplace_back(t);
        return tipi;
    }
    if (!it->is_array())
        return tipi;
    for (auto const& t : *it)
        if (t.is_string() && catalogo::tipo_valido(t.get_ref<std::string const&>()))
            tipi.push_back(t.get<std::string>());
    return tipi;
}

// The standard choice of the request, or the refusal.
comune::Risultato<std::string> norma_richiesta(Json const& corpo)
{
    auto it = corpo.find("norma");
    if (it == corpo.end())
        return std::string(tolleranze::NORMA_AUTO);
    std::string const norma = it->is_string() ? it->get<std::string>() : it->dump();
    if (!it->is_string() || !norma_accettata(norma))
        return comune::Errore { 400, "norma sconosciuta: " + norma };
    return norma;
}

bool tabella_presente(Json const& lavoro)
{
    auto it = lavoro.find("tabella_generale");
    return it != lavoro.end() && it->is_array() && !it->empty();
}

// The job's standard after a reading, by the request's choice.
void imposta_norma(Json& lavoro, std::string const& scelta, Lettura const& letto)
{
    if (scelta != tolleranze::NORMA_AUTO) {
        lavoro["norma_generale"] = scelta;
        lavoro["norma_letta"] = false;
        return;
    }
    if (letto.norma.is_null())
        return;
    lavoro["norma_generale"] = letto.norma;
    lavoro["norma_letta"] = true;
    if (!letto.tabella.is_null())
        lavoro["tabella_generale"] = letto.tabella;
}

} // namespace lettura::interno
