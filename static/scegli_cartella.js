// Choosing a folder of the server's disks in a dialog, for the fields that
// take a folder path (settings, first run, the start screen's drawing
// folder): the same browsing as the start screen's, folders only, from the
// path already typed when there is one.
import { get, query } from "./api.js";
import { el, svuota } from "./dom.js";

// `nome` inside `cartella`, with the separator the folder's path uses.
export function unisci_percorso(cartella, nome) {
    const sep = cartella.includes("\\") ? "\\" : "/";
    return cartella.endsWith(sep) ? cartella + nome : cartella + sep + nome;
}

// One entry of a browsing list: a button with the name, a detail line when
// there is one, and `classe` for its kind (cartella, su, disegno, tipo-…).
export function voce_sfoglia(testo, dettaglio, classe, azione) {
    return el(
        "li",
        {},
        el(
            `button.voce-file.${classe}`,
            { type: "button", onclick: azione },
            el("span.nome", {}, testo),
            dettaglio ? el("span.dettaglio", {}, dettaglio) : null,
        ),
    );
}

// Answers the chosen folder's path, or null when the user gave up.
export function scegli_cartella(iniziale = "") {
    return new Promise((risolvi) => {
        const dove = el("p.percorso");
        const elenco = el("ul.elenco-file.elenco-cartelle");
        const stato = el("p.stato-riga", { role: "status" });
        const scegli = el(
            "button.primario.scegli-questa",
            { type: "button", disabled: true },
            "Scegli questa cartella",
        );
        let attuale = "";
        const chiudi = (v) => {
            finestra.remove();
            risolvi(v);
        };

        async function vai(percorso, primo = false) {
            let r;
            try {
                r = await get(`/api/sfoglia?${query({ percorso })}`);
            } catch (e) {
                stato.textContent = e.message;
                stato.className = "stato-riga errore";
                return;
            }
            // a typed path that cannot be opened: start from the places
            if (primo && r.errore && percorso) return vai("");
            svuota(elenco);
            stato.textContent = r.errore || "";
            stato.className = `stato-riga ${r.errore ? "errore" : ""}`;
            attuale = r.percorso || "";
            scegli.disabled = !attuale || !!r.errore;
            if (!attuale) {
                dove.textContent = "Scegli da dove partire";
                for (const p of r.posizioni || [])
                    elenco.append(voce_sfoglia(p.nome, p.percorso, `tipo-${p.tipo}`, () => vai(p.percorso)));
                return;
            }
            dove.textContent = attuale;
            elenco.append(voce_sfoglia("‹ Indietro", null, "su", () => vai(r.su || "")));
            for (const c of r.cartelle || [])
                elenco.append(voce_sfoglia(c.nome, null, "cartella", () => vai(unisci_percorso(attuale, c.nome))));
            if (!(r.cartelle || []).length) elenco.append(el("li.nota", {}, "Nessuna sottocartella."));
        }

        scegli.addEventListener("click", () => chiudi(attuale));
        const finestra = el(
            "div.finestra-sfondo",
            { role: "dialog", "aria-modal": "true", "aria-label": "Scegli la cartella" },
            el(
                "div.finestra.scegli-cartella",
                {},
                el("h2", {}, "Scegli la cartella"),
                el("p.nota", {}, "Le cartelle sono quelle del PC del server."),
                dove,
                elenco,
                stato,
                el(
                    "div.azioni",
                    {},
                    el("button.annulla", { type: "button", onclick: () => chiudi(null) }, "Annulla"),
                    scegli,
                ),
            ),
        );
        finestra.addEventListener("keydown", (e) => e.key === "Escape" && chiudi(null));
        document.body.append(finestra);
        finestra.querySelector("button.annulla").focus();
        vai(iniziale, true);
    });
}
