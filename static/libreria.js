// The drawing library on the start screen: the saved drawings with a
// search, each loaded as a new job or (administrators) deleted. Drawings
// are saved from the report tab of a job.
import { post, elimina, ErroreApi } from "./api.js";
import { el, avviso, plurale } from "./dom.js";
import { vai_al_lavoro } from "./navigazione.js";
import { conferma } from "./archivio.js";
import { elenco_cercabile } from "./elenco_cercabile.js";

export function sezione_libreria() {
    const { cerca, elenco, nota, aggiorna } = elenco_cercabile({
        segnaposto: "Cerca nella libreria…",
        etichetta: "Cerca nella libreria",
        elenco: "ul.elenco-file.elenco-libreria",
        voce: "li.voce-libreria",
        bottone: "button.voce-file.carica-libreria",
        indirizzo: "/api/libreria",
        membro: "disegni",
        massimo: 100,
        testo: (d) => d.nome,
        dettaglio: (d) => `${d.creato} · ${plurale(d.n_quote, "quota", "quote")}`,
        apri: (d) => carica(d),
        cancella: (d) => cancella(d),
        vuoto: "Nessun disegno nella libreria: salvalo dalla scheda Rapporto di un lavoro.",
        nomi: ["disegno", "disegni"],
    });
    let occupato = false;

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

    return el("section.scheda", { id: "libreria" }, el("h2", {}, "Libreria dei disegni"), cerca, elenco, nota);
}
