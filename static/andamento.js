// The trend of a drawing over its batches: every job of the same drawing
// (loaded from the same library entry, or with the same name and size), one
// chart per characteristic with the values of every job in time order and
// the limits, so that a drift over the batches is seen.
import { get } from "./api.js";
import { el, svuota, testo } from "./dom.js";
import { grafico } from "./grafici.js";

const data_breve = (s) => new Date(s * 1000).toLocaleDateString("it-IT");

export class SchermoAndamento {
    constructor(lavoro) {
        this.lavoro = lavoro;
        this.titolo = el("h3", {}, "Andamento dei lotti");
        this.lotti = el("p.lotti-andamento");
        this.grafici = el("div.grafici-andamento");
        this.radice = el(
            "section.schermo-andamento",
            { hidden: true, "aria-label": "Andamento dei lotti" },
            el(
                "div.testa-andamento",
                {},
                this.titolo,
                el("button.chiudi", { type: "button", onclick: () => (this.radice.hidden = true) }, "Chiudi"),
            ),
            this.lotti,
            this.grafici,
        );
    }

    async apri() {
        const r = await get(`/api/andamento?disegno=${encodeURIComponent(this.lavoro.id)}`);
        this.radice.hidden = false;
        testo(
            this.lotti,
            `${r.lavori.length} ${r.lavori.length === 1 ? "lotto" : "lotti"}: ` +
                r.lavori
                    .map((l, i) => `${i + 1}) ${data_breve(l.creato)}${l.commessa ? ` comm. ${l.commessa}` : ""}`)
                    .join(" · "),
        );
        svuota(this.grafici);
        for (const c of r.caratteristiche) {
            const { lotto, pezzo, valore, nok } = c.punti;
            const punti = valore.map((v, i) => ({
                valore: v,
                nok: nok[i],
                gruppo: lotto[i],
                titolo: `Lotto ${lotto[i] + 1}, pezzo ${pezzo[i]}: ${String(v).replace(".", ",")}`,
            }));
            this.grafici.append(
                el(
                    "figure.grafico-andamento",
                    { dataset: { pallone: String(c.pallone) } },
                    el("figcaption", {}, `Pallone ${c.pallone} · ${c.tipo || ""} · ${punti.length} valori`),
                    grafico(
                        { punti, inf: c.limite_inf, sup: c.limite_sup, nominale: c.nominale },
                        { larghezza: 420, altezza: 150, grande: true, etichetta: `Andamento del pallone ${c.pallone}` },
                    ),
                ),
            );
        }
        this.radice.scrollIntoView({ block: "start" });
        return `Andamento di ${r.lavori.length} ${r.lavori.length === 1 ? "lotto" : "lotti"}.`;
    }
}
