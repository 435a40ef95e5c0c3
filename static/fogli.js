// The choice of sheets of a multi-page drawing: the previews the server sent,
// a tick per sheet, at most max_fogli. Answers the chosen page numbers, or
// null when the user gives up.
import { el } from "./dom.js";

export function scegli_fogli(risposta) {
    return new Promise((risolvi) => {
        const massimo = risposta.max_fogli || 12;
        const scelti = new Set();
        const anteprime = new Map((risposta.fogli || []).map((f) => [f.n, f]));
        const conteggio = el("span.conteggio");
        const apri = el("button.primario", { type: "button", disabled: true }, "Apri i fogli scelti");
        const caselle = [];

        function aggiorna() {
            conteggio.textContent = `${scelti.size} ${scelti.size === 1 ? "foglio scelto" : "fogli scelti"} (massimo ${massimo})`;
            apri.disabled = scelti.size === 0;
            for (const c of caselle) {
                c.input.disabled = !c.input.checked && scelti.size >= massimo;
                c.nodo.classList.toggle("scelto", c.input.checked);
            }
        }

        function casella(n) {
            const f = anteprime.get(n);
            const input = el("input", { type: "checkbox", value: String(n) });
            input.addEventListener("change", () => {
                if (input.checked) scelti.add(n);
                else scelti.delete(n);
                aggiorna();
            });
            const figura = f
                ? el("img", {
                      src: `data:image/jpeg;base64,${f.miniatura}`,
                      alt: `Anteprima del foglio ${n}`,
                      loading: "lazy",
                  })
                : el("div.senza-anteprima", {}, "anteprima non disponibile");
            const nodo = el(
                `label.foglio${f && f.orizzontale ? ".orizzontale" : ""}`,
                {},
                figura,
                el("span.didascalia", {}, input, ` Foglio ${n}`),
            );
            caselle.push({ nodo, input });
            return nodo;
        }

        const griglia = el("div.griglia-fogli");
        for (let n = 1; n <= risposta.n_fogli; n++) griglia.append(casella(n));

        function tutti() {
            scelti.clear();
            caselle.forEach((c, i) => {
                c.input.checked = i < massimo;
                if (c.input.checked) scelti.add(i + 1);
            });
            aggiorna();
        }

        const finestra = el(
            "div.finestra-sfondo",
            { role: "dialog", "aria-modal": "true", "aria-label": "Scelta dei fogli" },
            el(
                "div.finestra.finestra-fogli",
                {},
                el("h2", {}, "Quali fogli vuoi aprire?"),
                el(
                    "p.nota",
                    {},
                    `${risposta.nome} ha ${risposta.n_fogli} fogli. Spunta quelli da controllare: si aprono insieme in un unico lavoro, uno sotto l'altro.`,
                ),
                griglia,
                el(
                    "div.azioni",
                    {},
                    conteggio,
                    el(
                        "button",
                        { type: "button", onclick: tutti },
                        risposta.n_fogli > massimo ? `Primi ${massimo}` : "Tutti",
                    ),
                    el("button", { type: "button", onclick: () => chiudi(null) }, "Annulla"),
                    apri,
                ),
            ),
        );
        apri.addEventListener("click", () => chiudi([...scelti].sort((a, b) => a - b)));
        function chiudi(valore) {
            finestra.remove();
            risolvi(valore);
        }
        document.body.append(finestra);
        aggiorna();
    });
}
