// Entry of the browser interface: the two screens (start and job), the
// address bar as the place that remembers the open job, and the catalogues
// (types, standards) loaded once.
import { get, ErroreApi } from "./api.js";
import { avviso } from "./dom.js";
import { mostra_inizio } from "./inizio.js";
import { apri_lavoro, chiudi_lavoro } from "./lavoro.js";

const cataloghi = { tipi: null, norme: null };

// Types and standards change only with a new program version.
export async function catalogo() {
    if (!cataloghi.tipi) {
        const [tipi, norme] = await Promise.all([get("/api/tipi"), get("/api/norme")]);
        cataloghi.tipi = tipi.gruppi || [];
        cataloghi.norme = norme;
    }
    return cataloghi;
}

function id_dal_percorso() {
    const m = /^#lavoro\/([0-9a-f]+)$/.exec(location.hash);
    return m ? m[1] : null;
}

// Opens a job screen with a payload already at hand (upload, opening) or
// by loading it.
export async function vai_al_lavoro(id, dati = null) {
    if (id_dal_percorso() !== id) history.pushState(null, "", `#lavoro/${id}`);
    await mostra(dati);
}

export function vai_all_inizio(messaggio = null) {
    if (location.hash) history.pushState(null, "", location.pathname);
    mostra();
    if (messaggio) avviso(messaggio, "errore");
}

async function mostra(dati = null) {
    const id = id_dal_percorso();
    document.getElementById("schermo-inizio").hidden = !!id;
    document.getElementById("schermo-lavoro").hidden = !id;
    if (!id) {
        chiudi_lavoro();
        mostra_inizio(document.getElementById("schermo-inizio"));
        return;
    }
    try {
        const cat = await catalogo();
        const radice = document.getElementById("schermo-lavoro");
        if (dati) return await apri_lavoro(radice, dati, cat);
        // the small copy of the job comes first, the payload with the
        // drawing's bytes follows: the panel does not wait for them
        const completo = get(`/api/lavori/${id}`);
        completo.catch(() => {});
        const rapido = await get(`/api/lavori/${id}/quote?dopo=0`);
        await apri_lavoro(radice, { id, ...rapido }, cat, completo);
    } catch (e) {
        if (!(e instanceof ErroreApi)) throw e;
        if (e.stato === 404) vai_all_inizio("Questo lavoro non esiste più (forse è stato eliminato).");
        else vai_all_inizio(`Impossibile aprire il lavoro: ${e.message}`);
    }
}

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

window.addEventListener("popstate", () => mostra());
document.querySelector(".marchio").addEventListener("click", (e) => {
    e.preventDefault();
    vai_all_inizio();
});
const versione = {};
controlla_versione(versione);
setInterval(() => controlla_versione(versione), 30000);
mostra();
