// The kinds of callout a reading may look for, the prompt built from the
// chosen ones, and their endpoint.
#include "server/lettura/interno.h"

namespace lettura {

namespace {

// The three fixed pieces of the prompt. The type list goes between the first
// and the second, the list of allowed names between the second and the third.
constexpr std::string_view PEZZO_A
    = "Sei un tecnico di controllo qualit\u00E0 in un'impresa di lavorazioni meccaniche. Ti viene mostrata "
      "l'immagine di una pagina di un disegno tecnico (particolare meccanico). Individua TUTTI gli elementi dei "
      "tipi seguenti presenti nel disegno, e SOLO di questi tipi (ignora tutti gli altri):\n";

// This piece opens with a blank line because the type list ends without a newline, and stops in
// mid-sentence so that the allowed names follow directly.
constexpr std::string_view PEZZO_B = "\n\n"
                                     "Rispondi SOLO con un array JSON (nessun testo prima o dopo). Ogni elemento:\n"
                                     "- \"zona\": vista/zona del disegno (es. \"vista frontale\", \"sezione A-A\")\n"
                                     "- \"descrizione\": breve descrizione di cosa misura/controlla\n"
                                     "- \"tipo\": esattamente uno tra ";

// The leading newline closes the line of names. The keys asked for here are the ones the
// cross-check reads back, so renaming one means changing both sides. The conventions matter too:
// "±0,2" must arrive as tol_inf -0.2 and tol_sup 0.2, and types without a nominal put their
// maximum in tol_sup.
constexpr std::string_view PEZZO_C
    = "\n"
      "- \"nominale\": valore numerico nominale (null se non applicabile)\n"
      "- \"tol_inf\": tolleranza inferiore con segno (es. -0.2), null se non specificata\n"
      "- \"tol_sup\": tolleranza superiore con segno (es. 0.2), null se non specificata\n"
      "- \"accoppiamento\": sigla ISO 286 se la quota ne ha una (es. \"H7\", \"g6\", \"js6\"), altrimenti null\n"
      "- \"testo_originale\": il testo cos\u00EC come scritto nel disegno\n"
      "- \"note\": eventuali note utili\n"
      "- \"x_rel\": posizione orizzontale del testo nell'immagine, come frazione da 0 (bordo sinistro) a 1 "
      "(bordo destro)\n"
      "- \"y_rel\": posizione verticale del testo nell'immagine, come frazione da 0 (bordo superiore) a 1 "
      "(bordo inferiore)\n"
      "\n"
      "Per rugosit\u00E0 e tolleranze geometriche: \"nominale\" = null, \"tol_inf\" = null, \"tol_sup\" = valore "
      "massimo ammesso (es. 0.05; per la rugosit\u00E0 il valore Ra/Rz, es. 3.2), e in \"note\" gli eventuali "
      "riferimenti (es. \"rif. A\", \"Rz\").\n"
      "\n"
      "Attenzione al simbolo \u00B1 : \u00E8 spesso scritto piccolo e si confonde con +. Una tolleranza con UN "
      "SOLO valore accanto alla quota (es. \"\u00B10,2\") \u00E8 quasi sempre \u00B1: in quel caso tol_inf = "
      "-valore e tol_sup = +valore. Le tolleranze non simmetriche hanno DUE valori (es. \"+0,2/0\", \"0/-0,2\", "
      "\"+0,1/-0,05\"): riportali entrambi. Se non sei sicuro tra + e \u00B1, scrivi \"VERIFICARE \u00B1\" in "
      "note.\n"
      "\n"
      "Quote con accoppiamento ISO 286 (es. \"\u00D820 H7\"): scrivi la sigla in \"accoppiamento\" e lascia "
      "tol_inf/tol_sup null, a meno che gli scostamenti non siano scritti anche in numeri sul disegno.\n"
      "\n"
      "Se nel cartiglio o nelle note del disegno \u00E8 indicata una norma per le tolleranze generali (es. "
      "\"ISO 2768-mK\", \"UNI EN 22768-m\", \"DIN 7168 mittel\", \"ISO 13920-BF\"), aggiungi UN elemento in pi\u00F9 "
      "con \"tipo\" = \"TolleranzeGenerali\" e il testo della norma in \"testo_originale\".\n"
      "Se invece nel cartiglio c'\u00E8 una TABELLA di tolleranze generali (fasce di misura con il loro \u00B1 "
      "valore, es. \"da 0,5 a 6 \u00B10,1 / da 6 a 30 \u00B10,2 ...\"), aggiungi UN elemento con \"tipo\" = "
      "\"TolleranzeGenerali\" e \"tabella\" = lista di [da, a, valore] in mm, es. [[0.5, 6, 0.1], [6, 30, 0.2]]. "
      "Leggi con attenzione ogni riga della tabella.\n"
      "\n"
      "x_rel/y_rel devono puntare il pi\u00F9 possibile al centro del testo (per le tolleranze geometriche, al "
      "centro del riquadro di tolleranza). Non inventare valori: se un elemento non \u00E8 leggibile con certezza, "
      "scrivi \"ILLEGGIBILE\" in note e stima comunque la posizione.";

// The match is exact and case-sensitive; an empty choice matches nothing.
bool scelto(std::span<std::string const> tipi, std::string_view nome)
{
    for (auto const& t : tipi)
        if (t == nome)
            return true;
    return false;
}

// One line per chosen type, in catalogue order, each type once.
std::string elenco_tipi(std::span<std::string const> tipi)
{
    // Walking the catalogue rather than the choice is what gives the fixed order and drops
    // repeats. A name the catalogue does not know gets no line here, though elenco_nomi would
    // still print it, so callers should pass names already filtered, as tipi_richiesti does.
    std::string elenco;
    for (auto const& t : catalogo::TIPI) {
        if (!scelto(tipi, t.nome))
            continue;
        // The separator goes before each line but the first, so the list ends without a newline.
        if (!elenco.empty())
            elenco += '\n';
        elenco.append("- \"").append(t.nome).append("\": ").append(t.descrizione);
    }
    return elenco;
}

// The chosen names in the caller's order, repeats kept.
std::string elenco_nomi(std::span<std::string const> tipi)
{
    std::string nomi;
    for (auto const& t : tipi) {
        if (!nomi.empty())
            nomi += ", ";
        // Names are quoted but not escaped, which suits plain catalogue names: two types A and B
        // give "A", "B", ready to follow the words "exactly one of" in the prompt.
        nomi.append("\"").append(t).append("\"");
    }
    return nomi;
}

} // namespace

namespace interno {

std::string costruisci_prompt(std::span<std::string const> tipi)
{
    std::string prompt;
    // The order is fixed by the wording: descriptions follow the introduction, names follow the
    // unfinished sentence of the second piece. An empty choice is not refused here and would leave
    // both lists blank, so the caller has to reject it beforehand.
    prompt.append(PEZZO_A).append(elenco_tipi(tipi)).append(PEZZO_B).append(elenco_nomi(tipi)).append(PEZZO_C);
    return prompt;
}

} // namespace interno

http::Risposta api_tipi(http::Richiesta const&)
{
    Json gruppi = Json::array();
    for (auto const& t : catalogo::TIPI) {
        // Only the last group opened is compared, so types of one group must stand next to each
        // other in the catalogue: A, A, B gives two groups, while A, B, A would list A twice. The
        // empty test comes first because back() needs an element.
        if (gruppi.empty() || gruppi.back()["nome"] != t.gruppo)
            gruppi.push_back({ { "nome", t.gruppo }, { "tipi", Json::array() } });
        // The array keeps catalogue order, within each group as well as between groups.
        gruppi.back()["tipi"].push_back(t.nome);
    }
    return http::json({ { "gruppi", gruppi } });
}

} // namespace lettura
