// Report numbers: one increasing counter for the whole data folder (one
// company), a number given to a job at its first print, certificate or
// first-article form and kept in the job's details from then on.

#include <ctime>
#include <mutex>

#include "piattaforma/piattaforma.h"
#include "server/lavori/lavori.h"
#include "server/rapporti/interno.h"
#include "server/rapporti/rapporti.h"

namespace rapporti {

namespace {

std::mutex _numeri_lock;

std::filesystem::path file_contatore()
{
    return lavori::cartella_instance() / "numeri_rapporto.json";
}

// The next number of the counter, written back before it is answered.
comune::Risultato<long long> prossimo_numero()
{
    std::lock_guard g(_numeri_lock);
    long long ultimo = 0;
    if (auto testo = comune::leggi_file(file_contatore())) {
        Json const j = Json::parse(*testo, nullptr, false);
        if (j.is_object() && j.value("ultimo", Json()).is_number_integer())
            ultimo = j["ultimo"].get<long long>();
    }
    ++ultimo;
    if (auto f = comune::scrivi_atomico(file_contatore(), Json { { "ultimo", ultimo } }.dump()); !f)
        return f.errore();
    return ultimo;
}

std::string anno_corrente()
{
    return piattaforma::ora_locale("%Y");
}

} // namespace

std::string testo_numero_rapporto(std::string const& anno, long long n)
{
    std::string cifre = std::to_string(n);
    if (cifre.size() < 4)
        cifre.insert(0, 4 - cifre.size(), '0');
    return anno + "-" + cifre;
}

comune::Risultato<std::string> numero_rapporto(std::string_view lavoro_id)
{
    auto gia = lavori::con_lavoro(
        lavoro_id, [](Json const& l) { return interno::testo_di(l.value("meta", Json::object()), "numero_rapporto"); });
    if (!gia)
        return gia.errore();
    if (!gia->empty())
        return *gia;
    // The counter's lock is let go before the store's is taken; two first
    // prints of one job at the same time then use one number and leave the
    // other unused, which keeps the numbers increasing.
    auto n = prossimo_numero();
    if (!n)
        return n.errore();
    std::string const nuovo = testo_numero_rapporto(anno_corrente(), *n);
    return lavori::modifica_lavoro(lavoro_id, [&](Json& l) -> comune::Risultato<std::string> {
        Json& meta = l["meta"];
        if (!meta.is_object())
            meta = Json::object();
        std::string const gia_dato = interno::testo_di(meta, "numero_rapporto");
        if (!gia_dato.empty())
            return gia_dato;
        meta["numero_rapporto"] = nuovo;
        return nuovo;
    });
}

} // namespace rapporti
