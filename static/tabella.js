// The dimension table: every field editable, the type menu from the
// catalogue, the tolerance preview of a computed tolerance, adding,
// deleting and reordering; the whole list is saved after each change.
import { get, query } from "./api.js";
import { el, svuota, segui_modifiche, allinea_righe, icona_mirino, colonne_ferme, avviso } from "./dom.js";
import { numero_rilevato, TIPI_SENZA_NOMINALE } from "./esiti.js";
import { marche, segni_nota, testo_tolleranza } from "./testi_quota.js";

// 10 lower-case hexadecimal digits, made here so that a new dimension keeps
// its identity through every save (the server stores ids as sent).
function nuovo_id() {
    const b = new Uint8Array(5);
    crypto.getRandomValues(b);
    return [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
}

// The number and the callout as written on the drawing come first and stay
// in view while the other columns scroll sideways.
const COLONNE = [
    "N°",
    "Testo sul disegno",
    "Tipo",
    "Nominale",
    "Toll. sup.",
    "Toll. inf.",
    "Accopp.",
    "Origine",
    "Descrizione",
    "Note",
    "",
];

export class TabellaQuote {
    constructor(lavoro, visore) {
        this.lavoro = lavoro;
        this.visore = visore; // the viewer, once the drawing is there
        this.righe = new Map();
        // Rows are blocks of their own, as in the measuring grid: typing in a
        // field lays out that row only.
        this.corpo = el("div.corpo-quote", { role: "rowgroup" });
        this.vuota = el(
            "p.nota.vuota",
            {},
            "Nessuna quota: falle leggere dal disegno (scheda Lettura) o aggiungile a mano.",
        );
        const tabella = el(
            "div.quote",
            { role: "table", "aria-label": "Quote" },
            el(
                "div.riga.intestazione",
                { role: "row" },
                COLONNE.map((c, i) =>
                    el(["div.n", "div.testo-cella", "div"][Math.min(i, 2)], { role: "columnheader" }, c),
                ),
            ),
            this.corpo,
        );
        this.radice = el(
            "div.vista-quote",
            { role: "tabpanel" },
            colonne_ferme(el("div.scorrimento"), tabella),
            this.vuota,
            el(
                "div.azioni-tabella",
                {},
                el("button.primario", { type: "button", onclick: () => this.aggiungi() }, "+ Aggiungi quota"),
            ),
        );
        lavoro.addEventListener("dati", () => this.disegna());
        lavoro.addEventListener("selezione", (e) => this.al_cambio_selezione(e.detail));
        this.disegna();
    }

    disegna() {
        const quote = this.lavoro.quote;
        allinea_righe(this, quote, (r, q, i) => this.riempi(r, q, i + 1));
        this.vuota.hidden = quote.length > 0;
        this.al_cambio_selezione({ qid: this.lavoro.selezionata, fonte: "ridisegno" });
    }

    crea_riga(qid) {
        const campo = (nome, attributi = {}) => {
            const input = segui_modifiche(
                el("input", { type: "text", autocomplete: "off", dataset: { campo: nome }, ...attributi }),
            );
            // Typed since the last save: the field is the user's until the
            // save that carries it has come back (or its text is refused).
            input.addEventListener("input", () => {
                input.dataset.sporco = "1";
                if (input.classList.contains("non-valido") && this.valido(nome, input.value)) segna_valido(input);
            });
            input.addEventListener("change", () => this.cambia(qid, nome, input));
            return input;
        };
        const tipo = el("select", { dataset: { campo: "tipo" }, "aria-label": "Tipo" });
        for (const g of this.lavoro.cataloghi.tipi)
            tipo.append(
                el(
                    "optgroup",
                    { label: g.nome },
                    g.tipi.map((t) => el("option", { value: t }, t)),
                ),
            );
        tipo.addEventListener("change", () => this.cambia(qid, "tipo", tipo));
        const r = {
            numero: el("button.numero-quota", {
                type: "button",
                title: "Mostra il pallone sul disegno",
                onclick: () => this.lavoro.seleziona(qid, "tabella"),
            }),
            segni: el("span.segni"),
            tipo,
            nominale: campo("nominale", { inputmode: "decimal", "aria-label": "Nominale", size: 6 }),
            tol_sup: campo("tol_sup", { inputmode: "decimal", "aria-label": "Tolleranza superiore", size: 6 }),
            tol_inf: campo("tol_inf", { inputmode: "decimal", "aria-label": "Tolleranza inferiore", size: 6 }),
            accoppiamento: campo("accoppiamento", { "aria-label": "Accoppiamento ISO 286", size: 4 }),
            origine: el("span.origine"),
            testo_originale: campo("testo_originale", { "aria-label": "Testo sul disegno" }),
            descrizione: campo("descrizione", { "aria-label": "Descrizione" }),
            note: campo("note", { "aria-label": "Note" }),
            segna: el(
                "button.icona.segna",
                {
                    type: "button",
                    title: "Segna la posizione sul disegno",
                    "aria-label": "Segna la posizione sul disegno",
                    onclick: () => this.segna(qid),
                },
                icona_mirino(),
            ),
        };
        for (const k of ["nominale", "accoppiamento"]) r[k].addEventListener("input", () => this.anteprima(qid));
        const azioni = el(
            "div.azioni",
            { role: "cell" },
            el("button.icona", { type: "button", title: "Sposta su", onclick: () => this.sposta(qid, -1) }, "▲"),
            el("button.icona", { type: "button", title: "Sposta giù", onclick: () => this.sposta(qid, 1) }, "▼"),
            // operators may not drop dimensions (the server keeps them)
            el(
                "button.icona.pericolo.solo-admin",
                { type: "button", title: "Elimina la quota", onclick: () => this.elimina(qid) },
                "✕",
            ),
        );
        const cella = (classe, ...figli) => el(`div${classe}`, { role: "cell" }, ...figli);
        r.tr = el(
            "div.riga",
            { role: "row", dataset: { qid } },
            cella(".n", r.numero),
            cella(".testo-cella", r.segna, r.testo_originale),
            cella(".tipo-cella", r.tipo, r.segni),
            cella("", r.nominale),
            cella("", r.tol_sup),
            cella("", r.tol_inf),
            cella("", r.accoppiamento),
            cella(".origine-cella", r.origine),
            cella("", r.descrizione),
            cella("", r.note),
            azioni,
        );
        r.tr.addEventListener(
            "focusin",
            () => this.lavoro.selezionata !== qid && this.lavoro.seleziona(qid, "tabella"),
        );
        return r;
    }

    // Fills a row from the record; the field being edited is left alone.
    riempi(r, q, n) {
        r.numero.textContent = String(n);
        const { esito } = this.lavoro.esito(q);
        r.numero.classList.toggle("esito-ok", esito === "OK");
        r.numero.classList.toggle("esito-nok", esito === "NOK");
        svuota(r.segni).append(...marche(q).filter(Boolean));
        if (![...r.tipo.options].some((o) => o.value === q.tipo))
            r.tipo.prepend(el("option", { value: q.tipo || "" }, q.tipo || "—"));
        const valori = {
            tipo: q.tipo || "",
            nominale: numero_campo(q.nominale),
            tol_sup: numero_campo(q.tol_sup),
            tol_inf: numero_campo(q.tol_inf),
            accoppiamento: q.accoppiamento || "",
            testo_originale: q.testo_originale || "",
            descrizione: q.descrizione || "",
            note: q.note || "",
        };
        // A reply never writes into the field the user is in, nor into one
        // typed since the last save or holding a refused text.
        const salvando = this.lavoro.ha_modifiche;
        for (const [k, v] of Object.entries(valori)) {
            const campo = r[k];
            if (document.activeElement === campo || campo.classList.contains("non-valido")) continue;
            if (campo.dataset.sporco && salvando) continue;
            delete campo.dataset.sporco;
            if (campo.value !== v) campo.value = v;
        }
        const calcolata = !!q.tol_origine;
        r.tol_sup.classList.toggle("calcolata", calcolata);
        r.tol_inf.classList.toggle("calcolata", calcolata);
        r.origine.textContent = calcolata
            ? q.tol_origine
            : q.tol_sup !== null && q.tol_sup !== undefined
              ? "scritta"
              : "";
        r.origine.title = calcolata ? "Tolleranza calcolata dalla norma: scrivine una per fissarla a mano" : "";
        r.tr.classList.toggle("da-verificare", segni_nota(q).verificare || segni_nota(q).illeggibile);
        r.tr.classList.toggle("senza-posizione", q.x_rel === null || q.x_rel === undefined);
        r.segna.hidden = q.x_rel !== null && q.x_rel !== undefined;
        r.tol_inf.disabled = TIPI_SENZA_NOMINALE.has(q.tipo);
        r.nominale.disabled = TIPI_SENZA_NOMINALE.has(q.tipo);
    }

    cambia(qid, campo, input) {
        const q = this.lavoro.quota(qid);
        if (!q) return;
        const testo = input.value.trim();
        if (["nominale", "tol_sup", "tol_inf"].includes(campo)) {
            const n = numero_rilevato(testo);
            if (testo !== "" && n === null) {
                input.classList.add("non-valido");
                input.title = /[a-zµ°"]/i.test(testo)
                    ? "Scrivi solo il numero, senza unità"
                    : "Scrivi un numero, con la virgola o il punto";
                avviso(
                    `Quota ${this.lavoro.numero(qid)}, ${NOMI_CAMPO[campo]}: «${testo}» non è un numero e non è stato salvato. ${input.title}.`,
                    "errore",
                );
                return;
            }
            segna_valido(input);
            q[campo] = n;
            // a tolerance typed by hand is kept as typed: it must not carry
            // the mark of a computed one, or the standard would overwrite it
            if (campo !== "nominale") delete q.tol_origine;
        } else if (campo === "accoppiamento") {
            q.accoppiamento = testo || null;
        } else if (campo === "tipo") {
            q.tipo = input.value;
            if (TIPI_SENZA_NOMINALE.has(q.tipo)) {
                q.nominale = null;
                q.tol_inf = null;
            }
        } else {
            q[campo] = input.value;
        }
        this.lavoro.salva_quote();
    }

    valido(campo, testo) {
        if (!["nominale", "tol_sup", "tol_inf"].includes(campo)) return true;
        return testo.trim() === "" || numero_rilevato(testo) !== null;
    }

    async anteprima(qid) {
        const r = this.righe.get(qid);
        const q = this.lavoro.quota(qid);
        if (!r || !q || (q.tol_sup !== null && q.tol_sup !== undefined && !q.tol_origine)) return;
        clearTimeout(r.timer_anteprima);
        r.timer_anteprima = setTimeout(async () => {
            const parametri = {
                nominale: r.nominale.value,
                tipo: r.tipo.value,
                accoppiamento: r.accoppiamento.value,
                norma: this.lavoro.dati.norma_generale || "",
                lavoro: this.lavoro.id,
            };
            try {
                const { tol } = await get(`/api/tolleranza?${query(parametri)}`);
                if (document.activeElement !== r.nominale && document.activeElement !== r.accoppiamento) return;
                r.origine.textContent = tol
                    ? `${testo_tolleranza(tol.tol_inf, tol.tol_sup)} ${tol.origine}`
                    : "nessuna tolleranza dalla norma";
                r.origine.classList.add("anteprima");
            } catch {
                // the preview is a help only
            }
        }, 200);
    }

    aggiungi() {
        const tipo = this.lavoro.cataloghi.tipi[0]?.tipi[0] || "Lineare";
        const q = {
            id: nuovo_id(),
            tipo,
            nominale: null,
            tol_inf: null,
            tol_sup: null,
            accoppiamento: null,
            testo_originale: "",
            note: "",
            descrizione: "",
            zona: "",
            x_rel: null,
            y_rel: null,
        };
        this.lavoro.quote.push(q);
        this.lavoro.applica({}, "locale");
        this.lavoro.seleziona(q.id, "tabella");
        this.righe.get(q.id)?.nominale.focus();
        this.lavoro.salva_quote();
    }

    sposta(qid, verso) {
        const quote = this.lavoro.quote;
        const i = quote.findIndex((q) => q.id === qid);
        const j = i + verso;
        if (i < 0 || j < 0 || j >= quote.length) return;
        [quote[i], quote[j]] = [quote[j], quote[i]];
        this.lavoro.applica({}, "locale");
        this.lavoro.salva_quote();
    }

    elimina(qid) {
        const n = this.lavoro.numero(qid);
        const q = this.lavoro.quota(qid);
        const misure = q?.misure && Object.keys(q.misure).length ? " Le sue misure andranno perse." : "";
        if (!confirm(`Eliminare la quota ${n}?${misure}`)) return;
        this.lavoro.dati.quote = this.lavoro.quote.filter((x) => x.id !== qid);
        this.lavoro.applica({}, "locale");
        this.lavoro.salva_quote();
    }

    segna(qid) {
        const visore = this.visore();
        if (!visore) return;
        visore.chiedi_posizione(qid, (id, x_rel, y_rel) => {
            const q = this.lavoro.quota(id);
            if (!q) return;
            q.x_rel = x_rel;
            q.y_rel = y_rel;
            this.lavoro.salva_quote();
        });
    }

    al_cambio_selezione({ qid, fonte }) {
        for (const [id, r] of this.righe) r.tr.classList.toggle("scelta", id === qid);
        if (fonte === "visore" && qid) this.righe.get(qid)?.tr.scrollIntoView({ block: "nearest" });
    }
}

const NOMI_CAMPO = { nominale: "nominale", tol_sup: "tolleranza superiore", tol_inf: "tolleranza inferiore" };

function segna_valido(input) {
    input.classList.remove("non-valido");
    input.title = "";
}

function numero_campo(v) {
    return v === null || v === undefined ? "" : String(v).replace(".", ",");
}
