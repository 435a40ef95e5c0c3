// The change check of an open job: every few seconds the browser asks
// whether the job changed since the copy it holds, and takes the new data
// when it did. A job deleted elsewhere sends the user back to the start.
import { get } from "./api.js";

const OGNI_MS = 3000;

export class Sincronia {
    constructor(lavoro, al_cambio, alla_sparizione, stato_rete) {
        this.lavoro = lavoro;
        this.al_cambio = al_cambio;
        this.alla_sparizione = alla_sparizione;
        this.stato_rete = stato_rete;
        this.attivo = true;
        this.timer = null;
        this.pianifica();
    }

    ferma() {
        this.attivo = false;
        clearTimeout(this.timer);
    }

    pianifica(ms = OGNI_MS) {
        clearTimeout(this.timer);
        if (this.attivo) this.timer = setTimeout(() => this.controlla(), ms);
    }

    // Checks now; also called after a change made here, so that the screen
    // soon shows the server's copy.
    async controlla() {
        clearTimeout(this.timer);
        const dopo = this.lavoro.aggiornato;
        const scritture = this.lavoro.scritture;
        try {
            const r = await get(`/api/lavori/${this.lavoro.id}/quote?dopo=${encodeURIComponent(String(dopo))}`);
            this.stato_rete(true);
            if (this.attivo && r.cambiato) this.al_cambio(r, scritture);
        } catch (e) {
            if (e.stato === 404 && e.message.includes("lavoro non trovato")) {
                this.ferma();
                this.alla_sparizione();
                return;
            }
            this.stato_rete(false);
        }
        this.pianifica();
    }
}
