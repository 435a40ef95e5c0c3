// The measurements typed on this device and not yet confirmed by the server.
// Each (dimension, piece) cell is sent on its own; a value that cannot be
// sent stays here, is shown as unsaved, is kept in the browser's storage
// across reloads and logins, and is sent again when the network comes back
// or the job is opened again after a new login.
import { post } from "./api.js";
import { avviso } from "./dom.js";

const ATTESA_DIGITAZIONE_MS = 700;
const RIPROVA_MS = [1000, 2000, 4000, 8000, 15000];
const PREFISSO_MEMORIA = "pentrafil:misure:";

// How many values of any job wait in this device's storage to be sent.
export function valori_in_attesa() {
    let n = 0;
    try {
        for (const k of Object.keys(localStorage))
            if (k.startsWith(PREFISSO_MEMORIA)) n += JSON.parse(localStorage.getItem(k) || "[]").length;
    } catch {
        // storage disabled or unreadable: nothing is kept there
    }
    return n;
}

export class Coda extends EventTarget {
    constructor(lavoro) {
        super();
        this.lavoro = lavoro;
        this.voci = new Map();
        this.timer = new Map();
        this.tentativi = 0;
        this.riprova_timer = null;
        this.chiave_memoria = `${PREFISSO_MEMORIA}${lavoro.id}`;
        this.al_ritorno_rete = () => this.riprova_tutte();
        window.addEventListener("online", this.al_ritorno_rete);
        this.recupera();
    }

    chiudi() {
        window.removeEventListener("online", this.al_ritorno_rete);
        for (const t of this.timer.values()) clearTimeout(t);
        clearTimeout(this.riprova_timer);
    }

    static chiave(qid, pezzo) {
        return `${qid}|${pezzo}`;
    }

    voce(qid, pezzo) {
        return this.voci.get(Coda.chiave(qid, pezzo));
    }

    get in_attesa() {
        return [...this.voci.values()].filter((v) => v.stato !== "rifiutata").length;
    }

    get senza_rete() {
        return [...this.voci.values()].some((v) => v.stato === "rete");
    }

    // Records what the user typed or pressed. campi holds rilevato and/or
    // esito_manuale. subito: send now (Enter, leaving the cell, a button).
    scrivi(qid, pezzo, campi, subito = false) {
        const k = Coda.chiave(qid, pezzo);
        const v = this.voci.get(k) || { qid, pezzo, campi: {}, versione: 0, stato: "bozza", in_volo: false };
        Object.assign(v.campi, campi);
        v.versione++;
        if (v.stato === "rifiutata") v.stato = "bozza";
        v.messaggio = "";
        this.voci.set(k, v);
        this.memorizza();
        this.avvisa(v);
        clearTimeout(this.timer.get(k));
        this.timer.set(
            k,
            setTimeout(() => this.invia(k), subito ? 0 : ATTESA_DIGITAZIONE_MS),
        );
    }

    // Sends now whatever the cell holds (leaving a cell).
    conferma(qid, pezzo) {
        const k = Coda.chiave(qid, pezzo);
        if (!this.voci.has(k)) return;
        clearTimeout(this.timer.get(k));
        this.invia(k);
    }

    async invia(k) {
        const v = this.voci.get(k);
        if (!v || v.in_volo || v.stato === "rifiutata") return;
        v.in_volo = true;
        const versione = v.versione;
        const campi = { ...v.campi };
        if (v.stato !== "rete") v.stato = "invio";
        try {
            await post(`/api/rilevato/${this.lavoro.id}`, { qid: v.qid, pezzo: v.pezzo, ...campi });
            v.in_volo = false;
            this.tentativi = 0;
            this.lavoro.conferma_misura(v.qid, v.pezzo, campi);
            if (v.versione === versione) this.voci.delete(k);
            else this.invia(k);
        } catch (e) {
            v.in_volo = false;
            this.errore(k, v, e);
        }
        this.memorizza();
        this.avvisa(v);
    }

    errore(k, v, e) {
        if (e.di_rete || e.stato >= 500) {
            v.stato = "rete";
            v.messaggio = e.message;
            this.pianifica_riprova();
        } else if (e.stato === 401) {
            // The session lapsed: the login opens; the value stays in this
            // device's storage and is sent when the job is open again.
            v.stato = "accesso";
            v.messaggio = "non salvato: accedi di nuovo, il valore sarà inviato dopo l'accesso";
        } else if (e.stato === 400 && e.message.startsWith("valore non valido")) {
            v.stato = "rifiutata";
            v.messaggio = e.message;
        } else {
            // the dimension or the piece is gone (another device): the user
            // is told which value was not saved
            this.voci.delete(k);
            const n = this.lavoro.numero(v.qid);
            const dove = n > 0 ? `Quota ${n}, pezzo ${v.pezzo}` : `Pezzo ${v.pezzo}`;
            avviso(`${dove}: valore non salvato (${e.message}).`, "errore");
        }
    }

    pianifica_riprova() {
        if (this.riprova_timer) return;
        const attesa = RIPROVA_MS[Math.min(this.tentativi, RIPROVA_MS.length - 1)];
        this.tentativi++;
        this.riprova_timer = setTimeout(() => {
            this.riprova_timer = null;
            this.riprova_tutte();
        }, attesa);
    }

    riprova_tutte() {
        for (const [k, v] of this.voci) if (v.stato === "rete" || v.stato === "bozza") this.invia(k);
    }

    // Drops the cells whose dimension or piece no longer exists.
    pulisci(esiste) {
        for (const [k, v] of this.voci) if (!esiste(v.qid, v.pezzo)) this.voci.delete(k);
        this.memorizza();
    }

    memorizza() {
        try {
            const voci = [...this.voci.values()].map(({ qid, pezzo, campi }) => ({ qid, pezzo, campi }));
            if (voci.length) localStorage.setItem(this.chiave_memoria, JSON.stringify(voci));
            else localStorage.removeItem(this.chiave_memoria);
        } catch {
            // storage full or disabled: the values stay in memory
        }
    }

    recupera() {
        let voci = [];
        try {
            voci = JSON.parse(localStorage.getItem(this.chiave_memoria) || "[]");
        } catch {
            voci = [];
        }
        for (const { qid, pezzo, campi } of voci) {
            const k = Coda.chiave(qid, pezzo);
            this.voci.set(k, { qid, pezzo, campi, versione: 1, stato: "rete", in_volo: false });
        }
        if (this.voci.size) setTimeout(() => this.riprova_tutte(), 0);
    }

    avvisa(v) {
        this.dispatchEvent(new CustomEvent("cella", { detail: v }));
    }
}
