// Calls to the server's JSON interface. Every failure becomes an ErroreApi
// with the HTTP status (0 when the network is down) and the server's Italian
// message, so that screens show it as it is.

export class ErroreApi extends Error {
    constructor(stato, messaggio, dati = null) {
        super(messaggio);
        this.stato = stato;
        this.dati = dati;
    }
    get di_rete() {
        return this.stato === 0;
    }
}

const TESTO_RETE = "Il server non risponde: controlla la rete.";

// A refusal of the access check carries the header X-Pentrafil-Accesso:
// "entra" (401, log in first) or "admin" (403, reserved to administrators).
// Every call made here or by carica_file announces it to the page as the
// event "pentrafil:accesso" with detail { tipo, messaggio }, so that the
// login screen opens, or the notice shows, whatever screen made the call.
function segnala_accesso(stato, intestazione, messaggio) {
    const tipo = (intestazione || "").trim();
    if (!((stato === 401 && tipo === "entra") || (stato === 403 && tipo === "admin"))) return;
    window.dispatchEvent(new CustomEvent("pentrafil:accesso", { detail: { tipo, messaggio } }));
}

async function leggi_risposta(r) {
    const testo = await r.text();
    let dati = null;
    try {
        dati = testo ? JSON.parse(testo) : {};
    } catch {
        dati = null;
    }
    if (!r.ok) {
        const messaggio = (dati && dati.error) || testo.trim() || `errore del server (${r.status})`;
        segnala_accesso(r.status, r.headers.get("X-Pentrafil-Accesso"), messaggio);
        throw new ErroreApi(r.status, messaggio, dati);
    }
    if (dati === null) throw new ErroreApi(r.status, "risposta del server non leggibile");
    return dati;
}

export async function chiama(metodo, percorso, corpo, opzioni = {}) {
    const init = { method: metodo, headers: {}, signal: opzioni.signal, cache: "no-store" };
    if (corpo !== undefined) {
        init.headers["Content-Type"] = "application/json";
        init.body = JSON.stringify(corpo);
    }
    let r;
    try {
        r = await fetch(percorso, init);
    } catch (e) {
        if (e.name === "AbortError") throw e;
        throw new ErroreApi(0, TESTO_RETE);
    }
    return leggi_risposta(r);
}

export const get = (percorso, opzioni) => chiama("GET", percorso, undefined, opzioni);
export const post = (percorso, corpo = {}, opzioni) => chiama("POST", percorso, corpo, opzioni);
export const elimina = (percorso) => chiama("DELETE", percorso);

export function query(parametri) {
    const q = new URLSearchParams();
    for (const [k, v] of Object.entries(parametri)) if (v !== undefined && v !== null) q.set(k, String(v));
    return q.toString();
}

// Multipart upload with progress: avanzamento(frazione) while the bytes go,
// avanzamento(null) once they are all sent and the server is working.
export function carica_file(percorso, campi, avanzamento) {
    return new Promise((risolvi, rifiuta) => {
        const dati = new FormData();
        for (const [k, v] of Object.entries(campi)) {
            if (v instanceof Blob) dati.append(k, v, v.name || "disegno");
            else if (v !== undefined && v !== null) dati.append(k, v);
        }
        const xhr = new XMLHttpRequest();
        xhr.open("POST", percorso);
        xhr.upload.onprogress = (e) => e.lengthComputable && avanzamento(e.loaded / e.total);
        xhr.upload.onload = () => avanzamento(null);
        xhr.onerror = () => rifiuta(new ErroreApi(0, TESTO_RETE));
        xhr.onload = () => {
            let d = null;
            try {
                d = JSON.parse(xhr.responseText);
            } catch {
                d = null;
            }
            if (xhr.status >= 200 && xhr.status < 300 && d) risolvi(d);
            else {
                const messaggio = (d && d.error) || `errore del server (${xhr.status})`;
                segnala_accesso(xhr.status, xhr.getResponseHeader("X-Pentrafil-Accesso"), messaggio);
                rifiuta(new ErroreApi(xhr.status, messaggio, d));
            }
        };
        xhr.send(dati);
    });
}
