// The drawing library on the start screen: the saved drawings with a
// search, each loaded as a new job or (administrators) deleted. Drawings
// are saved from the report tab of a job.
import { get, post, elimina, ErroreApi } from "./api.js";
import { el, svuota, avviso, plurale } from "./dom.js";
import { vai_al_lavoro } from "./navigazione.js";
import { conferma, amministratore, dopo_elenco } from "./archivio.js";

// The blank-separated words of `testo`, lower case.
function parole(testo) {
    return testo.toLowerCase().split(/\s+/).filter(Boolean);
}

export function sezione_libreria() {
    const cerca = el("input.cerca", {
        type: "search",
        placeholder: "Cerca nella libreria…",
        autocomplete: "off",
        "aria-label": "Cerca nella libreria",
    });
    const elenco = el("ul.elenco-file.elenco-libreria");
    const nota = el("p.nota", { role: "status" });
    let disegni = [];
    let admin = false;
    let occupato = false;

    function mostra() {
        const p = parole(cerca.value);
        const tenuti = disegni.filter((d) => p.every((w) => d.nome.toLowerCase().includes(w)));
        svuota(elenco);
        for (const d of tenuti.slice(0, 100)) {
            elenco.append(
                el(
                    "li.voce-libreria",
                    { dataset: { id: d.id } },
                    el(
                        "button.voce-file.carica-libreria",
                        { type: "button", onclick: () => carica(d) },
                        el("span.nome", {}, d.nome),
                        el("span.dettaglio", {}, `${d.creato} · ${plurale(d.n_quote, "quota", "quote")}`),
                    ),
                    admin
                        ? el("button.elimina.pericolo", { type: "button", onclick: () => cancella(d) }, "Elimina")
                        : null,
                ),
            );
        }
        nota.className = "nota";
        nota.textContent = !disegni.length
            ? "Nessun disegno nella libreria: salvalo dalla scheda Rapporto di un lavoro."
            : cerca.value.trim()
              ? `${plurale(tenuti.length, "trovato", "trovati")} su ${plurale(disegni.length, "disegno", "disegni")}`
              : plurale(disegni.length, "disegno", "disegni");
    }

    async function aggiorna() {
        try {
            disegni = (await get("/api/libreria")).disegni || [];
            mostra();
        } catch (e) {
            nota.textContent = e.message;
            nota.className = "nota errore";
        }
    }

    async function carica(d) {
        if (occupato) return;
        occupato = true;
        nota.textContent = `Apro «${d.nome}» come nuovo lavoro…`;
        try {
            const r = await post(`/api/libreria/carica/${d.id}`, {});
            await vai_al_lavoro(r.id, r);
        } catch (e) {
            if (!(e instanceof ErroreApi)) throw e;
            nota.textContent = e.message;
            nota.className = "nota errore";
        } finally {
            occupato = false;
        }
    }

    async function cancella(d) {
        if (
            !(await conferma(
                "Eliminare il disegno dalla libreria?",
                `«${d.nome}» non sarà più nella libreria; i lavori già aperti restano.`,
                "Elimina",
            ))
        )
            return;
        try {
            await elimina(`/api/libreria/${d.id}`);
            avviso("Disegno eliminato dalla libreria.");
            aggiorna();
        } catch (e) {
            avviso(e.message, "errore");
        }
    }

    cerca.addEventListener("input", mostra);
    Promise.all([amministratore(), dopo_elenco]).then(([a]) => {
        admin = a;
        aggiorna();
    });
    return el("section.scheda", { id: "libreria" }, el("h2", {}, "Libreria dei disegni"), cerca, elenco, nota);
}
