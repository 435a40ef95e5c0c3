// Measuring: one row per dimension, one column per piece. The outcome is
// judged on this device while the user types; each cell is saved on its own
// and typing never waits for the network.
import { post, ErroreApi } from "./api.js";
import {
    el,
    svuota,
    avviso,
    segui_modifiche,
    in_modifica,
    testo,
    classe,
    attributo,
    allinea_righe,
    colonne_ferme,
} from "./dom.js";
import { esito_misura, misurata } from "./esiti.js";
import { marche, descrivi_quota, limiti_testo, ha_tolleranza } from "./testi_quota.js";
import { GraficiMisure } from "./statistiche.js";

// A value typed with a point is shown with the comma, as every other number.
const DECIMALE_PUNTO = /^[+-]?\d*\.\d+$/;
const testo_valore = (v) => (DECIMALE_PUNTO.test(v) ? v.replace(".", ",") : v);

// What a refused value lacks, said the way a shop user types it.
function consiglio_rifiuto(valore, messaggio) {
    if (/\d/.test(valore) && /[a-zµ°"']/i.test(valore)) return "scrivi solo il numero, senza unità";
    return messaggio;
}

const MAX_PEZZI = 200;
// Types whose word the measuring row may leave out where room is short: the
// nominal's symbol (Ø, R) or its plainness already tells them.
const TIPI_OVVI = new Set(["Lineare", "Diametro", "Raggio"]);

// What the server still holds for a cell whose text it refused.
function salvato_testo(q, pezzo) {
    const v = q.misure?.[String(pezzo)]?.rilevato;
    return v ? `resta ${testo_valore(String(v))}` : "resta vuoto";
}

function testo_rimasto(q, pezzo, voce) {
    const scritto = voce.campi.rilevato || "";
    return `«${scritto}» non è stato salvato (${consiglio_rifiuto(scritto, "non è un numero")}): ${salvato_testo(q, pezzo)}`;
}

export class GrigliaMisure {
    constructor(lavoro) {
        this.lavoro = lavoro;
        this.righe = new Map();
        this.pezzi_mostrati = 0;
        // Rows are blocks of their own, not table rows: typing in one cell
        // then lays out and paints that row only, however long the list.
        this.testa = el("div.riga.intestazione", { role: "row" });
        this.corpo = el("div.corpo-misure", { role: "rowgroup" });
        this.campo_pezzi = el("input.pezzi", {
            type: "number",
            min: 1,
            max: MAX_PEZZI,
            inputmode: "numeric",
            "aria-label": "Numero di pezzi",
        });
        this.campo_pezzi.addEventListener("change", () => this.imposta_pezzi(Number(this.campo_pezzi.value)));
        this.riepilogo = el("span.riepilogo");
        this.vuota = el("p.nota.vuota", {}, "Nessuna quota da misurare.");
        this.grafici = new GraficiMisure(lavoro);
        this.radice = el(
            "div.vista-misure",
            { role: "tabpanel" },
            el(
                "div.testa-misure",
                {},
                el(
                    "label.pezzi-etichetta",
                    {},
                    "Pezzi ",
                    el(
                        "button.icona",
                        {
                            type: "button",
                            title: "Un pezzo in meno",
                            onclick: () => this.imposta_pezzi(this.lavoro.n_pezzi - 1),
                        },
                        "−",
                    ),
                    this.campo_pezzi,
                    el(
                        "button.icona",
                        {
                            type: "button",
                            title: "Un pezzo in più",
                            onclick: () => this.imposta_pezzi(this.lavoro.n_pezzi + 1),
                        },
                        "+",
                    ),
                ),
                this.riepilogo,
            ),
            colonne_ferme(
                el("div.scorrimento"),
                el("div.misure", { role: "table", "aria-label": "Misure" }, this.testa, this.corpo),
            ),
            this.vuota,
            this.grafici.pannello,
            el(
                "p.nota",
                {},
                "Scrivi il valore con la virgola o il punto. Invio passa alla quota sotto, Tab al pezzo accanto. OK e NOK danno l'esito a mano.",
            ),
        );
        lavoro.addEventListener("dati", () => this.disegna());
        lavoro.addEventListener("selezione", (e) => this.al_cambio_selezione(e.detail));
        lavoro.coda.addEventListener("cella", (e) => {
            const { qid, pezzo, stato } = e.detail;
            this.aggiorna_cella(qid, pezzo);
            const c = this.righe.get(qid)?.celle[pezzo - 1];
            if (stato === "rifiutata" && c && document.activeElement !== c.input) this.di_rifiuto(qid, pezzo);
        });
        this.disegna();
    }

    disegna() {
        const n = this.lavoro.n_pezzi;
        if (document.activeElement !== this.campo_pezzi) this.campo_pezzi.value = String(n);
        if (n !== this.pezzi_mostrati) {
            svuota(this.testa).append(
                el("div.n", { role: "columnheader" }, "N°"),
                el("div.quota-testa", { role: "columnheader" }, "Quota"),
                el("div", { role: "columnheader" }, "Min / max"),
                el("div", { role: "columnheader" }, "Esito"),
            );
            for (let p = 1; p <= n; p++) this.testa.append(el("div.pezzo", { role: "columnheader" }, `Pezzo ${p}`));
            this.radice.style.setProperty("--pezzi", String(n));
        }
        const quote = this.lavoro.quote;
        allinea_righe(this, quote, (r, q, i) => {
            this.adatta_celle(r, n);
            this.riempi(r, q, i + 1);
        });
        this.pezzi_mostrati = n;
        this.vuota.hidden = quote.length > 0;
        this.aggiorna_riepilogo();
        this.al_cambio_selezione({ qid: this.lavoro.selezionata, fonte: "ridisegno" });
    }

    crea_riga(qid) {
        const r = {
            qid,
            numero: el("button.numero-quota", {
                type: "button",
                title: "Mostra il pallone sul disegno",
                onclick: () => this.lavoro.seleziona(qid, "misure"),
            }),
            quota: el("div.descrizione-quota", { role: "cell" }),
            limiti_testo: el("span.limiti-testo"),
            mini: el("span.mini-grafico", {
                onclick: () => this.lavoro.seleziona(qid, "misure"),
            }),
            esito: el("div.esito", { role: "cell" }),
            celle: [],
        };
        r.tr = el(
            "div.riga",
            { role: "row", dataset: { qid } },
            el("div.n", { role: "cell" }, r.numero),
            r.quota,
            el("div.limiti", { role: "cell" }, r.limiti_testo),
            r.esito,
            r.mini,
        );
        r.tr.addEventListener("focusin", () => this.lavoro.selezionata !== qid && this.lavoro.seleziona(qid, "misure"));
        return r;
    }

    // Adds or removes piece cells; the existing cells (and the one being
    // typed in) stay where they are.
    adatta_celle(r, n) {
        while (r.celle.length > n) r.celle.pop().td.remove();
        while (r.celle.length < n) {
            const c = this.crea_cella(r.qid, r.celle.length + 1);
            r.celle.push(c);
            r.tr.append(c.td);
        }
    }

    crea_cella(qid, pezzo) {
        const input = segui_modifiche(
            el("input.valore", {
                type: "text",
                inputmode: "decimal",
                enterkeyhint: "next",
                autocomplete: "off",
                spellcheck: false,
                dataset: { qid, pezzo: String(pezzo) },
            }),
        );
        const ok = el(
            "button.manuale.ok",
            { type: "button", tabindex: "-1", title: "Esito OK dato a mano", "aria-pressed": "false" },
            "OK",
        );
        const no = el(
            "button.manuale.no",
            { type: "button", tabindex: "-1", title: "Esito NOK dato a mano", "aria-pressed": "false" },
            "NOK",
        );
        const stato = el("span.stato-cella");
        const td = el("div.cella", { role: "cell" }, input, ok, no, stato);
        input.addEventListener("input", () => {
            this.lavoro.dimentica_sovrascritta(qid, pezzo);
            this.lavoro.coda.scrivi(qid, pezzo, { rilevato: input.value.trim() });
        });
        input.addEventListener("change", () => this.lavoro.coda.conferma(qid, pezzo));
        // leaving a cell whose text was refused: said once, with the value
        // the server still holds
        input.addEventListener("blur", () => this.di_rifiuto(qid, pezzo));
        input.addEventListener("keydown", (e) => this.tasto(e, qid, pezzo));
        const manuale = (valore) => {
            const q = this.lavoro.quota(qid);
            if (!q) return;
            const attuale = this.lavoro.misura(q, pezzo).esito_manuale ?? null;
            this.lavoro.coda.scrivi(qid, pezzo, { esito_manuale: attuale === valore ? null : valore }, true);
        };
        ok.addEventListener("click", () => manuale("OK"));
        no.addEventListener("click", () => manuale("NOK"));
        const c = { td, input, ok, no, stato };
        input.setAttribute("aria-label", `Pezzo ${pezzo}`);
        return c;
    }

    // The server kept its value: the cell says which, and a message tells.
    di_rifiuto(qid, pezzo) {
        const voce = this.lavoro.coda.voce(qid, pezzo);
        const q = this.lavoro.quota(qid);
        if (voce?.stato !== "rifiutata" || !q || voce.avvisata === voce.versione) return;
        voce.avvisata = voce.versione;
        avviso(`Quota ${this.lavoro.numero(qid)}, pezzo ${pezzo}: ${testo_rimasto(q, pezzo, voce)}.`, "errore");
    }

    tasto(e, qid, pezzo) {
        if (e.key !== "Enter") return;
        e.preventDefault();
        this.lavoro.coda.conferma(qid, pezzo);
        const quote = this.lavoro.quote;
        let i = quote.findIndex((q) => q.id === qid) + (e.shiftKey ? -1 : 1);
        let p = pezzo;
        if (i >= quote.length) {
            i = 0;
            p = pezzo < this.lavoro.n_pezzi ? pezzo + 1 : 1;
        } else if (i < 0) {
            i = quote.length - 1;
            p = pezzo > 1 ? pezzo - 1 : this.lavoro.n_pezzi;
        }
        const cella = this.righe.get(quote[i].id)?.celle[p - 1];
        if (cella) {
            cella.input.focus();
            cella.input.select();
        }
    }

    riempi(r, q, n) {
        r.numero.textContent = String(n);
        svuota(r.quota).append(
            el(TIPI_OVVI.has(q.tipo) ? "span.tipo.ovvio" : "span.tipo", {}, q.tipo || ""),
            " ",
            el("strong", {}, descrivi_quota(q)),
            ...marche(q)
                .filter(Boolean)
                .map((m) => [" ", m])
                .flat(),
            // append() would write a null as the text "null"
            ...(q.testo_originale ? [el("span.testo-originale", {}, q.testo_originale)] : []),
        );
        r.quota.title = [q.tipo, descrivi_quota(q), q.testo_originale, q.descrizione].filter(Boolean).join(" · ");
        testo(r.limiti_testo, limiti_testo(q));
        r.celle.forEach((_, i) => this.aggiorna_cella(q.id, i + 1));
        this.aggiorna_esito(r, q);
        this.grafici.aggiorna(r, q, n);
    }

    aggiorna_cella(qid, pezzo) {
        const r = this.righe.get(qid);
        const q = this.lavoro.quota(qid);
        const c = r?.celle[pezzo - 1];
        if (!c || !q) return;
        const m = this.lavoro.misura(q, pezzo);
        const valore = m.rilevato ? testo_valore(String(m.rilevato)) : "";
        if (!in_modifica(c.input) && c.input.value !== valore) c.input.value = valore;
        const esito = esito_misura(q, m);
        const voce = this.lavoro.coda.voce(qid, pezzo);
        c.td.classList.toggle("esito-ok", esito === "OK");
        c.td.classList.toggle("esito-nok", esito === "NOK");
        c.td.classList.toggle("non-salvato", !!voce && voce.stato !== "rifiutata");
        c.td.classList.toggle("rifiutato", voce?.stato === "rifiutata");
        const sovrascritta = this.lavoro.sovrascritta(qid, pezzo);
        c.td.classList.toggle("sovrascritta", !!sovrascritta);
        attributo(c.td, "title", sovrascritta);
        r.tr.classList.toggle(
            "con-avviso",
            r.celle.some((x) => x.td.classList.contains("rifiutato")),
        );
        attributo(c.ok, "aria-pressed", String(m.esito_manuale === "OK"));
        attributo(c.no, "aria-pressed", String(m.esito_manuale === "NOK"));
        testo(
            c.stato,
            voce
                ? voce.stato === "rifiutata"
                    ? consiglio_rifiuto(voce.campi.rilevato || "", voce.messaggio)
                    : voce.stato === "rete" || voce.stato === "accesso"
                      ? "non salvato"
                      : "…"
                : esito || "",
        );
        attributo(c.stato, "title", voce?.messaggio || "");
        this.aggiorna_esito(r, q);
        this.grafici.aggiorna(r, q, Number(r.numero.textContent));
        this.aggiorna_riepilogo();
    }

    aggiorna_esito(r, q) {
        const { esito, nok } = this.lavoro.esito(q);
        const senza = !esito && !ha_tolleranza(q);
        testo(
            r.esito,
            esito === "NOK" && this.lavoro.n_pezzi > 1
                ? `NOK (${nok.join(", ")})`
                : esito || (senza ? "senza tolleranza" : ""),
        );
        classe(
            r.esito,
            `esito ${esito === "OK" ? "esito-ok" : esito === "NOK" ? "esito-nok" : senza ? "senza-tolleranza" : ""}`,
        );
        r.tr.classList.toggle("riga-nok", esito === "NOK");
    }

    aggiorna_riepilogo() {
        const quote = this.lavoro.quote;
        let fatte = 0;
        let nok = 0;
        for (const q of quote) {
            for (let p = 1; p <= this.lavoro.n_pezzi; p++) {
                const m = this.lavoro.misura(q, p);
                const e = esito_misura(q, m);
                if (misurata(q, m)) fatte++;
                if (e === "NOK") nok++;
            }
        }
        testo(this.riepilogo, `${fatte} di ${quote.length * this.lavoro.n_pezzi} misure · ${nok} NOK`);
        this.riepilogo.classList.toggle("con-nok", nok > 0);
    }

    async imposta_pezzi(n) {
        if (!Number.isInteger(n) || n < 1 || n > MAX_PEZZI) {
            avviso(`Il numero di pezzi va da 1 a ${MAX_PEZZI}.`, "errore");
            this.campo_pezzi.value = String(this.lavoro.n_pezzi);
            return;
        }
        if (n === this.lavoro.n_pezzi) return;
        if (
            n < this.lavoro.n_pezzi &&
            this.misure_oltre(n) &&
            !confirm(`Con ${n} pezzi si cancellano le misure dei pezzi da ${n + 1} in poi. Continuare?`)
        ) {
            this.campo_pezzi.value = String(this.lavoro.n_pezzi);
            return;
        }
        try {
            const r = await post(`/api/lavori/${this.lavoro.id}/pezzi`, { n_pezzi: n });
            this.lavoro.applica({ n_pezzi: r.n_pezzi, quote: r.quote }, "pezzi");
        } catch (e) {
            if (!(e instanceof ErroreApi)) throw e;
            avviso(e.message, "errore");
            this.campo_pezzi.value = String(this.lavoro.n_pezzi);
        }
    }

    misure_oltre(n) {
        return this.lavoro.quote.some((q) => Object.keys(q.misure || {}).some((p) => Number(p) > n));
    }

    // The chosen row is marked and its chart opens below the grid, which
    // makes the grid shorter: the row chosen on the drawing, and the cell
    // the user is typing in, are then brought back into view.
    al_cambio_selezione({ qid, fonte }) {
        for (const [id, r] of this.righe) r.tr.classList.toggle("scelta", id === qid);
        this.grafici.scegli(qid);
        const riga = qid ? this.righe.get(qid)?.tr : null;
        if (!riga || fonte === "ridisegno") return;
        const attivo = document.activeElement;
        if (riga.contains(attivo)) attivo.scrollIntoView({ block: "nearest", inline: "nearest" });
        else if (fonte === "visore") riga.scrollIntoView({ block: "nearest" });
    }

    mostrata() {
        this.disegna();
    }
}
