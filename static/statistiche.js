// Statistics of a dimension over its pieces, computed on this device while
// the user types, by the same rules as GET /api/lavori/<id>/statistiche:
// values that do not read as numbers (a manual OK) are left out, the
// deviation is the sample one (n − 1), Cp and Cpk from 5 values on, Cp only
// with both limits. The measuring screen shows a small chart in every row
// and, for the row opened, a large chart with the figures.
import { el, svuota, testo } from "./dom.js";
import { TIPI_SENZA_NOMINALE, numero_rilevato, esito_misura } from "./esiti.js";
import { grafico } from "./grafici.js";

export const MIN_PEZZI_CAPACITA = 5;
// Below this Cpk a process is not capable for the usual customer demand.
export const CPK_MINIMO = 1.33;

const nullo = (v) => v === null || v === undefined;

// { inf, sup } as the outcome rules judge: only the maximum for types
// without a nominal, both limits (a missing deviation as 0) otherwise.
export function limiti(q) {
    if (TIPI_SENZA_NOMINALE.has(q.tipo)) return { inf: null, sup: nullo(q.tol_sup) ? null : Number(q.tol_sup) };
    if (nullo(q.nominale) || (nullo(q.tol_inf) && nullo(q.tol_sup))) return { inf: null, sup: null };
    const n = Number(q.nominale);
    return { inf: n + Number(q.tol_inf ?? 0), sup: n + Number(q.tol_sup ?? 0) };
}

// The numeric values of pieces 1..n_pezzi: [{ pezzo, valore, nok }].
export function valori(q, n_pezzi, misura) {
    const out = [];
    for (let p = 1; p <= n_pezzi; p++) {
        const m = misura(p);
        const v = numero_rilevato(m?.rilevato);
        if (v !== null) out.push({ pezzo: p, valore: v, nok: esito_misura(q, m) === "NOK" });
    }
    return out;
}

export function statistica(numeri, lim) {
    const s = {
        n: numeri.length,
        media: null,
        minimo: null,
        massimo: null,
        escursione: null,
        dev_std: null,
        cp: null,
        cpk: null,
    };
    if (!numeri.length) return s;
    s.minimo = Math.min(...numeri);
    s.massimo = Math.max(...numeri);
    s.escursione = s.massimo - s.minimo;
    s.media = numeri.reduce((a, b) => a + b, 0) / numeri.length;
    if (numeri.length < 2) return s;
    const sd =
        s.escursione === 0 ? 0 : Math.sqrt(numeri.reduce((a, x) => a + (x - s.media) ** 2, 0) / (numeri.length - 1));
    s.dev_std = sd;
    if (numeri.length < MIN_PEZZI_CAPACITA || !(sd > 0)) return s;
    if (lim.inf !== null && lim.sup !== null) {
        s.cp = (lim.sup - lim.inf) / (6 * sd);
        s.cpk = Math.min(lim.sup - s.media, s.media - lim.inf) / (3 * sd);
    } else if (lim.sup !== null) s.cpk = (lim.sup - s.media) / (3 * sd);
    else if (lim.inf !== null) s.cpk = (s.media - lim.inf) / (3 * sd);
    return s;
}

export const cpk_basso = (s) => s.cpk !== null && s.cpk < CPK_MINIMO;

const cifre = (v, dec = 4) =>
    v === null ? "—" : Number(v.toFixed(dec)).toString().replace(".", ",").replace("-", "−");

// The figures of one dimension as label/value pairs.
export function righe_statistica(s) {
    return [
        ["n", String(s.n)],
        ["media", cifre(s.media)],
        ["min", cifre(s.minimo)],
        ["max", cifre(s.massimo)],
        ["escursione", cifre(s.escursione)],
        ["dev. std", cifre(s.dev_std)],
        ["Cp", cifre(s.cp, 2)],
        ["Cpk", cifre(s.cpk, 2)],
    ];
}

// The charts of the measuring screen. The grid calls aggiorna(r, q, n)
// whenever a row is filled or a cell changes, and scegli(qid) when the
// selection changes; the large chart lives in `pannello`, below the grid.
export class GraficiMisure {
    constructor(lavoro) {
        this.lavoro = lavoro;
        this.qid = null;
        this.in_attesa = new Map();
        this.titolo = el("h3.titolo-grafico");
        this.figure = el("div.figura-grafico");
        this.cifre = el("dl.cifre-statistiche");
        this.pannello = el(
            "section.grafico-aperto",
            { hidden: true, "aria-label": "Grafico della quota scelta" },
            this.titolo,
            this.figure,
            this.cifre,
        );
    }

    dati(q) {
        const v = valori(q, this.lavoro.n_pezzi, (p) => this.lavoro.misura(q, p));
        const lim = limiti(q);
        const s = statistica(
            v.map((x) => x.valore),
            lim,
        );
        const punti = v.map((x) => ({
            ...x,
            titolo: `Pezzo ${x.pezzo}: ${String(x.valore).replace(".", ",")}`,
            etichetta: String(x.pezzo),
        }));
        return {
            s,
            grafico: { punti, inf: lim.inf, sup: lim.sup, nominale: nullo(q.nominale) ? null : Number(q.nominale) },
        };
    }

    // Marks a row's small chart to be drawn again; the rows marked while a
    // list is filled or a value typed are drawn once, at the next frame.
    aggiorna(r, q, numero) {
        if (!r.mini) return;
        this.in_attesa.set(q.id, { r, numero });
        if (this.in_attesa.size === 1) requestAnimationFrame(() => this.disegna_attesi());
    }

    disegna_attesi() {
        const attesi = [...this.in_attesa.values()];
        this.in_attesa.clear();
        for (const { r, numero } of attesi) {
            const q = this.lavoro.quota(r.qid);
            if (q && r.tr.isConnected) this.disegna_mini(r, q, numero);
        }
    }

    // The small chart of a row, in the row's `mini` holder.
    disegna_mini(r, q, numero) {
        const { s, grafico: g } = this.dati(q);
        r.mini.replaceChildren(grafico(g, { larghezza: 96, altezza: 14, etichetta: `Valori della quota ${numero}` }));
        r.mini.classList.toggle("cpk-basso", cpk_basso(s));
        r.mini.title = s.cpk !== null ? `Cpk ${cifre(s.cpk, 2)}` : s.n ? `${s.n} valori` : "";
        if (q.id === this.qid) this.disegna_aperto();
    }

    scegli(qid) {
        this.qid = qid;
        this.disegna_aperto();
    }

    disegna_aperto() {
        const i = this.lavoro.quote.findIndex((q) => q.id === this.qid);
        const q = this.lavoro.quote[i];
        this.pannello.hidden = !q;
        if (!q) return;
        const { s, grafico: g } = this.dati(q);
        testo(this.titolo, `Quota ${i + 1}: valori dei pezzi`);
        const largo = Math.max(280, Math.min(720, this.pannello.clientWidth - 24 || 560));
        this.figure.replaceChildren(
            grafico(g, { larghezza: largo, altezza: 180, grande: true, etichetta: `Valori della quota ${i + 1}` }),
        );
        svuota(this.cifre);
        for (const [k, v] of righe_statistica(s)) {
            const dd = el("dd", {}, v);
            if (k === "Cpk" && cpk_basso(s)) dd.classList.add("cpk-basso");
            this.cifre.append(el("div", {}, el("dt", {}, k), dd));
        }
        this.pannello.classList.toggle("cpk-basso", cpk_basso(s));
    }
}
