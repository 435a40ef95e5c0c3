// Applying the standards to a job's dimensions, and preparing the
// dimensions a reading has just returned.
#include "server/tolleranze/tolleranze.h"

#include <algorithm>
#include <cctype>

#include "comune/testo.h"
#include "norme/norme.h"
#include "server/catalogo/catalogo.h"
#include "server/tolleranze/interno.h"

namespace tolleranze {

namespace {

// calcola builds origins such as "ISO 286 H7" from this prefix and quota_libera recognises them by
// it, so both depend on the same spelling.
constexpr std::string_view ORIGINE_ISO286 = "ISO 286";
// Holds the word VERIFICARE that segnala_tolleranza_dubbia looks for in a note, so a second pass
// does not append it again.
constexpr std::string_view AVVISO_DUBBIO = "VERIFICARE ±: letta una sola tolleranza, controlla se sul disegno è ±";

bool con_norma(std::string_view tipo)
{
    return std::ranges::find(catalogo::TIPI_CON_NORMA, tipo) != std::end(catalogo::TIPI_CON_NORMA);
}

// Zero counts as present, unlike in pieno: a deviation of 0, as in H7, is a real value.
bool presente(Json const& quota, char const* chiave)
{
    auto const it = quota.find(chiave);
    return it != quota.end() && !it->is_null();
}

// Whether a value counts as given: not null, false, zero or empty.
bool pieno(Json const& v)
{
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    return !v.empty();
}

// The trimmed fit designation stored with a dimension, or empty.
std::string accoppiamento_di(Json const& quota)
{
    return std::string(interno::senza_spazi(interno::testo_di(quota, "accoppiamento")));
}

// Folds case byte by byte, which is enough for an ASCII word such as VERIFICARE. The casts are
// needed because std::tolower is undefined for negative char values, which the bytes of accented
// letters can be.
bool contiene_senza_maiuscole(std::string_view testo, std::string_view cercato)
{
    auto const uguali = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(testo.begin(), testo.end(), cercato.begin(), cercato.end(), uguali) != testo.end();
}

// A computed tolerance and the origin it is marked with.
struct Calcolata {
    norme::Tolleranza tolleranza;
    std::string origine;
};

// The first rule that applies decides, with no falling back: fit, then title-block table, then
// general standard. With nominal 600 and fit H7 the ISO 286 lookup gives nothing, and the result
// stays empty even under ISO2768-m.
std::optional<Calcolata> calcola(
    Json const& quota, double nominale, std::string_view norma, norme::Tabella const& tabella)
{
    std::string const sigla = accoppiamento_di(quota);
    // A dimension with a fit never takes the general standard, even when the
    // fit gives nothing.
    if (!sigla.empty()) {
        auto const t = norme::tolleranza_iso286(nominale, sigla);
        return t ? std::optional(Calcolata { *t, std::string(ORIGINE_ISO286) + " " + sigla }) : std::nullopt;
    }
    auto const tipo = interno::testo_di(quota, "tipo");
    if (norma == norme::CARTIGLIO) {
        auto const t = norme::tolleranza_tabella(tabella, tipo, nominale);
        return t ? std::optional(Calcolata { *t, std::string(norme::NOME_CARTIGLIO) }) : std::nullopt;
    }
    if (norma.empty())
        return std::nullopt;
    auto const t = norme::tolleranza_generale(norma, tipo, nominale);
    return t ? std::optional(Calcolata { *t, std::string(norme::nome_norma(norma)) }) : std::nullopt;
}

void ricalcola(Json& quota, std::string_view norma, norme::Tabella const& tabella)
{
    auto const origine = quota.find("tol_origine");
    // A filled tol_origine marks both deviations as computed, so they are cleared before the
    // presence test below; left in place they would pass for written ones and block the new
    // standard. With ±0.2 from ISO 2768-m and the job now on ISO2768-f, a length of 25 goes to
    // null and then to ±0.1.
    if (origine != quota.end() && pieno(*origine)) {
        quota["tol_inf"] = nullptr;
        quota["tol_sup"] = nullptr;
        quota.erase("tol_origine");
    }
    // One deviation is enough to keep the dimension as it is: tol_sup 0.3 with tol_inf null gets
    // nothing computed.
    if (!con_norma(interno::testo_di(quota, "tipo")) || presente(quota, "tol_inf") || presente(quota, "tol_sup"))
        return;
    // contains is asked first because operator[] on a non-const object would add a null nominale.
    auto const nominale = quota.contains("nominale") ? comune::numero_json(quota["nominale"]) : std::nullopt;
    if (!nominale)
        return;
    if (auto c = calcola(quota, *nominale, norma, tabella)) {
        quota["tol_inf"] = c->tolleranza.tol_inf;
        quota["tol_sup"] = c->tolleranza.tol_sup;
        quota["tol_origine"] = std::move(c->origine);
    }
}

// The fit of a freshly read dimension: the one in its text, else the
// model's; nothing when the tables give nothing for it at its nominal.
std::optional<std::string> accoppiamento_letto(Json const& quota)
{
    auto sigla = norme::trova_accoppiamento(interno::testo_di(quota, "testo_originale"));
    if (!sigla) {
        std::string dal_modello = accoppiamento_di(quota);
        if (!dal_modello.empty())
            sigla = std::move(dal_modello);
    }
    if (!sigla)
        return std::nullopt;
    // On a const object operator[] needs an existing key, hence the contains test. A missing
    // nominal is passed on as empty, for which the lookup gives nothing.
    auto const nominale = quota.contains("nominale") ? comune::numero_json(quota["nominale"]) : std::nullopt;
    if (!norme::tolleranza_iso286(nominale, *sigla))
        return std::nullopt;
    return sigla;
}

// accoppiamento is stored before the doubt check, which skips dimensions with a fit: a dropped fit
// must already be null for a lone deviation to be flagged.
void prepara(Json& quota)
{
    auto const sigla = accoppiamento_letto(quota);
    quota["accoppiamento"] = sigla ? Json(*sigla) : Json(nullptr);
    // The fit's deviations come from the tables, not from the model, unless
    // the text writes them in numbers.
    if (sigla && !interno::scostamenti_scritti(interno::testo_di(quota, "testo_originale"))) {
        quota["tol_inf"] = nullptr;
        quota["tol_sup"] = nullptr;
    }
    segnala_tolleranza_dubbia(quota);
}

} // namespace

// The view points into the string held by quota, so it is valid only until that value is changed
// or removed. A member of another type reads as empty, since get_ref would throw on it.
std::string_view interno::testo_di(Json const& quota, char const* chiave)
{
    auto const it = quota.find(chiave);
    if (it == quota.end() || !it->is_string())
        return {};
    return it->get_ref<std::string const&>();
}

norme::Tabella interno::tabella_del_lavoro(Json const& lavoro)
{
    norme::Tabella tabella;
    auto const it = lavoro.find("tabella_generale");
    if (it == lavoro.end() || !it->is_array())
        return tabella;
    for (auto const& riga : *it) {
        // Cells after the third are ignored.
        if (!riga.is_array() || riga.size() < 3)
            continue;
        auto const da = comune::numero_json(riga[0]);
        auto const a = comune::numero_json(riga[1]);
        auto const tol = comune::numero_json(riga[2]);
        if (da && a && tol)
            tabella.push_back({ *da, *a, *tol });
    }
    return tabella;
}

Json& prepara_quote_rilevate(Json& quote)
{
    if (!quote.is_array())
        return quote;
    for (auto& quota : quote) {
        if (quota.is_object())
            prepara(quota);
    }
    return quote;
}

void segnala_tolleranza_dubbia(Json& quota)
{
    if (!quota.is_object() || catalogo::senza_nominale(interno::testo_di(quota, "tipo"))
        || !accoppiamento_di(quota).empty())
        return;
    // Equal means both given or both missing, and neither case is doubtful.
    if (presente(quota, "tol_inf") == presente(quota, "tol_sup"))
        return;
    auto const testo = interno::testo_di(quota, "testo_originale");
    if (testo.find('/') != std::string_view::npos || testo.find("±") != std::string_view::npos)
        return;
    auto const nota = interno::testo_di(quota, "note");
    if (contiene_senza_maiuscole(nota, "VERIFICARE"))
        return;
    // With no note this begins with a space, which the trim below removes; inner spaces stay, so a
    // note ending in a space has two before the warning.
    std::string const nuova = std::string(nota) + " " + std::string(AVVISO_DUBBIO);
    quota["note"] = std::string(interno::senza_spazi(nuova));
}

Json& applica_norme(Json& lavoro)
{
    auto const quote = lavoro.find("quote");
    if (quote == lavoro.end() || !quote->is_array())
        return lavoro;
    std::string const norma(interno::testo_di(lavoro, "norma_generale"));
    auto const tabella = interno::tabella_del_lavoro(lavoro);
    for (auto& quota : *quote) {
        if (quota.is_object())
            ricalcola(quota, norma, tabella);
    }
    return lavoro;
}

bool quota_libera(Json const& quota)
{
    auto const origine = interno::testo_di(quota, "tol_origine");
    return !origine.empty() && !origine.starts_with(ORIGINE_ISO286);
}

Json dati_norma(Json const& lavoro)
{
    Json dati = Json::object();
    dati_norma(lavoro, dati);
    return dati;
}

void dati_norma(Json const& lavoro, Json& payload)
{
    auto const letta = lavoro.find("norma_letta");
    auto const tabella = lavoro.find("tabella_generale");
    payload["norma_generale"] = std::string(interno::testo_di(lavoro, "norma_generale"));
    // The type is tested first because get<bool> throws on a string such as "si", which counts as
    // false.
    payload["norma_letta"] = letta != lavoro.end() && letta->is_boolean() && letta->get<bool>();
    // The stored table goes out as it is, without the row filter of tabella_del_lavoro.
    payload["tabella_generale"] = tabella != lavoro.end() ? *tabella : Json(nullptr);
}

} // namespace tolleranze
