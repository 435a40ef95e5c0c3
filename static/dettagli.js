// The report details (cliente, commessa, codice, versione) saved while they
// are typed, as measurements are: each changed field is sent a moment after
// the last keystroke, at once when the field is left or the job is closed,
// and kept in this device's storage until the server has it. What another
// device saved shows in every field that is not being typed in.
import { post } from "./api.js";
import { avviso } from "./dom.js";

const ATTESA_DIGITAZIONE_MS = 700;
const RIPROVA_MS = 3000;

export class DettagliRapporto {
    // campi: { cliente: <input>, commessa: ..., codice: ..., versione: ... }
    constructor(lavoro, campi) {
        this.lavoro = lavoro;
        this.campi = campi;
        this.chiave_memoria = `pentrafil:dettagli:${lavoro.id}`;
        this.da_inviare = {};
        this.timer = null;
        this.in_volo = false;
        for (const [k, campo] of Object.entries(campi)) {
            campo.addEventListener("input", () => this.scrivi(k, campo.value));
            campo.addEventListener("change", () => this.invia());
        }
        lavoro.addEventListener("dati", () => this.mostra());
        lavoro.addEventListener("chiusura", () => this.invia());
        this.recupera();
    }

    scrivi(k, valore) {
        this.da_inviare[k] = valore;
        this.memorizza();
        clearTimeout(this.timer);
        this.timer = setTimeout(() => this.invia(), ATTESA_DIGITAZIONE_MS);
    }

    async invia() {
        clearTimeout(this.timer);
        if (this.in_volo || !Object.keys(this.da_inviare).length) return;
        const inviati = { ...this.da_inviare };
        this.in_volo = true;
        try {
            const r = await post(`/api/lavori/${this.lavoro.id}/meta`, inviati);
            for (const [k, v] of Object.entries(inviati)) if (this.da_inviare[k] === v) delete this.da_inviare[k];
            this.memorizza();
            this.lavoro.conferma_meta(r.meta);
            // typed while the request was on its way: sent next
            if (Object.keys(this.da_inviare).length) this.timer = setTimeout(() => this.invia(), 0);
        } catch (e) {
            if (e.di_rete || e.stato >= 500) this.timer = setTimeout(() => this.invia(), RIPROVA_MS);
            else if (e.stato !== 401) {
                // the job is gone: nothing left to save it in
                this.da_inviare = {};
                this.memorizza();
                avviso(`Dati del rapporto non salvati: ${e.message}`, "errore");
            }
        } finally {
            this.in_volo = false;
        }
    }

    // The stored details in every field the user is not typing in and has
    // no unsent text of.
    mostra() {
        const meta = this.lavoro.dati.meta || {};
        for (const [k, campo] of Object.entries(this.campi)) {
            if (document.activeElement === campo || k in this.da_inviare) continue;
            const v = meta[k] || "";
            if (campo.value !== v) campo.value = v;
        }
    }

    memorizza() {
        try {
            if (Object.keys(this.da_inviare).length)
                localStorage.setItem(this.chiave_memoria, JSON.stringify(this.da_inviare));
            else localStorage.removeItem(this.chiave_memoria);
        } catch {
            // storage full or disabled: the text stays in memory
        }
    }

    recupera() {
        try {
            this.da_inviare = JSON.parse(localStorage.getItem(this.chiave_memoria) || "{}") || {};
        } catch {
            this.da_inviare = {};
        }
        for (const [k, v] of Object.entries(this.da_inviare)) if (this.campi[k]) this.campi[k].value = v;
        if (Object.keys(this.da_inviare).length) setTimeout(() => this.invia(), 0);
    }
}
