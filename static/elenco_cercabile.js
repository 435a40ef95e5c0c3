// A searchable list of a start-screen section (customers, library): a
// search field, the items whose text holds every word typed, each a button
// that opens it and, for administrators, one that deletes it, and a status
// line that counts them.
import { get } from "./api.js";
import { el, svuota, plurale } from "./dom.js";
import { amministratore, dopo_elenco } from "./archivio.js";

// `o`: segnaposto and etichetta of the search field; elenco, voce and
// bottone, the selectors of the list, of an item and of its button;
// indirizzo and membro, where the items are read (GET indirizzo answers
// {[membro]: [...]}); massimo, the items shown at most; testo(v), what the
// search looks in; dettaglio(v), the line under the name; apri(v) and
// cancella(v), the two buttons; vuoto, the status of an empty list; nomi,
// the noun for one and for many. Answers the parts to place and
// aggiorna(), which reads the items again.
export function elenco_cercabile(o) {
    const cerca = el("input.cerca", {
        type: "search",
        placeholder: o.segnaposto,
        autocomplete: "off",
        "aria-label": o.etichetta,
    });
    const elenco = el(o.elenco);
    const nota = el("p.nota", { role: "status" });
    let voci = [];
    let admin = false;

    function mostra() {
        const parole = cerca.value.toLowerCase().split(/\s+/).filter(Boolean);
        const tenute = voci.filter((v) => {
            const testo = o.testo(v).toLowerCase();
            return parole.every((p) => testo.includes(p));
        });
        svuota(elenco);
        for (const v of tenute.slice(0, o.massimo)) {
            elenco.append(
                el(
                    o.voce,
                    { dataset: { id: v.id } },
                    el(
                        o.bottone,
                        { type: "button", onclick: () => o.apri(v) },
                        el("span.nome", {}, v.nome),
                        el("span.dettaglio", {}, o.dettaglio(v)),
                    ),
                    admin
                        ? el("button.elimina.pericolo", { type: "button", onclick: () => o.cancella(v) }, "Elimina")
                        : null,
                ),
            );
        }
        const [uno, molti] = o.nomi;
        nota.className = "nota";
        nota.textContent = !voci.length
            ? o.vuoto
            : parole.length
              ? `${plurale(tenute.length, "trovato", "trovati")} su ${plurale(voci.length, uno, molti)}`
              : plurale(voci.length, uno, molti);
    }

    async function aggiorna() {
        try {
            voci = (await get(o.indirizzo))[o.membro] || [];
            mostra();
        } catch (e) {
            nota.textContent = e.message;
            nota.className = "nota errore";
        }
    }

    cerca.addEventListener("input", mostra);
    Promise.all([amministratore(), dopo_elenco]).then(([a]) => {
        admin = a;
        aggiorna();
    });
    return { cerca, elenco, nota, aggiorna };
}
