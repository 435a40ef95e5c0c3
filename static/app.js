// Entry of the browser interface: the screens registered with the
// navigation, the brand link back to the start, and the page-version check.
import { get } from "./api.js";
import { registra_schermo, mostra, vai_all_inizio, vai_a } from "./navigazione.js";
import { schermo_inizio } from "./inizio.js";
import { schermo_lavoro } from "./lavoro.js";
import { schermo_accesso, aggiorna_accesso, serve_accesso, chiedi_accesso, e_admin } from "./accesso.js";
import { schermo_utenti } from "./utenti.js";
import { schermo_impostazioni } from "./impostazioni.js";
import { schermo_primo_avvio } from "./primo_avvio.js";

registra_schermo("inizio", schermo_inizio(document.getElementById("schermo-inizio")));
registra_schermo("lavoro", schermo_lavoro(document.getElementById("schermo-lavoro")));
registra_schermo("accesso", schermo_accesso(document.getElementById("schermo-accesso")));
registra_schermo("utenti", schermo_utenti(document.getElementById("schermo-utenti")));
registra_schermo("impostazioni", schermo_impostazioni(document.getElementById("schermo-impostazioni")));
registra_schermo("primo_avvio", schermo_primo_avvio(document.getElementById("schermo-primo-avvio")));

// A newer program version on the server reloads the page; unsaved values
// survive the reload (they are kept in the browser's storage).
async function controlla_versione(iniziale) {
    try {
        const { v } = await get("/api/versione-pagina");
        if (iniziale.v === undefined) iniziale.v = v;
        else if (v !== iniziale.v && !document.querySelector("input:focus, textarea:focus")) location.reload();
    } catch {
        // the network check of the job screen reports an unreachable server
    }
}

document.querySelector(".marchio").addEventListener("click", (e) => {
    e.preventDefault();
    vai_all_inizio();
});
const versione = {};
controlla_versione(versione);
setInterval(() => controlla_versione(versione), 30000);
// With logins on and nobody logged in, the login screen comes before any
// other, which would only be refused; a server not configured yet opens the
// guided first run for whoever may configure it.
async function avvia() {
    await aggiorna_accesso().catch(() => null);
    if (serve_accesso() && location.hash !== "#accesso") return chiedi_accesso();
    if (e_admin() && !location.hash) {
        const config = await get("/api/config").catch(() => null);
        if (config && !config.configurato) return vai_a("primo_avvio");
    }
    return mostra();
}
avvia();
