// Navigation between the screens: the address bar is the place that
// remembers what is open (#lavoro/<id> for a job, nothing for the start).
// Screens register here and import only this module to move between each
// other, so that no screen imports another.
import { avviso } from "./dom.js";

const schermi = {};

// `schermo` is { mostra(parametri) , chiudi() }; parametri of a job screen
// are { id, dati }.
export function registra_schermo(nome, schermo) {
    schermi[nome] = schermo;
}

function dal_percorso() {
    const m = /^#lavoro\/([0-9a-f]+)$/.exec(location.hash);
    if (m) return { nome: "lavoro", id: m[1] };
    // Screens without an id are named by the address alone: #accesso, #utenti.
    const s = /^#([a-z_]+)$/.exec(location.hash);
    return s && s[1] !== "lavoro" && schermi[s[1]] ? { nome: s[1] } : { nome: "inizio" };
}

// Opens a screen without an id (registered under `nome`).
export async function vai_a(nome) {
    if (location.hash !== `#${nome}`) history.pushState(null, "", `#${nome}`);
    await mostra();
}

// Opens a job screen with a payload already at hand (upload, opening) or
// by loading it.
export async function vai_al_lavoro(id, dati = null) {
    if (dal_percorso().id !== id) history.pushState(null, "", `#lavoro/${id}`);
    await mostra(dati);
}

export function vai_all_inizio(messaggio = null) {
    if (location.hash) history.pushState(null, "", location.pathname);
    mostra();
    if (messaggio) avviso(messaggio, "errore");
}

// Shows the screen the address names; the others are closed and hidden.
export async function mostra(dati = null) {
    const { nome, id } = dal_percorso();
    for (const [k, s] of Object.entries(schermi)) {
        s.radice.hidden = k !== nome;
        if (k !== nome) s.chiudi?.();
    }
    await schermi[nome]?.mostra({ id, dati });
}

window.addEventListener("popstate", () => mostra());
