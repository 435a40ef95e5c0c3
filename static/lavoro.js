// The job screen: the job as this device holds it, the drawing viewer, the
// side panel (reading, dimension table, measurements), the job's standard
// and the change check that keeps several devices on the same job together.
import { get, post, ErroreApi } from "./api.js";
import { el, svuota, avviso, data_testo } from "./dom.js";
import { raggio_pallone, misure_pallone } from "./palloni.js";
import { esito_complessivo } from "./esiti.js";
import { Coda } from "./coda.js";
import { Sincronia } from "./sincronia.js";
import { Visore } from "./visore.js";
import { TabellaQuote } from "./tabella.js";
import { GrigliaMisure } from "./misure.js";
import { PannelloLettura } from "./lettura.js";
import { SceltaNorma } from "./norma.js";
import { PannelloRapporto } from "./rapporti.js";
import { vai_all_inizio } from "./navigazione.js";
import { catalogo } from "./cataloghi.js";

const CAMPI_PALLONE = ["b_x_rel", "b_y_rel", "a_x_rel", "a_y_rel", "palloni_v", "pallone_manuale"];
const CAMPI_LAVORO = [
    "quote",
    "n_pezzi",
    "meta",
    "stato",
    "concluso_il",
    "concluso_da",
    "norma_generale",
    "norma_letta",
    "tabella_generale",
];
// How long a value typed here counts as this device's own: another device's
// value for the same cell within this time is pointed out to the user.
const PROPRIA_MS = 5 * 60 * 1000;

// The job as this device holds it. `aggiornato` is the save time of the
// last copy taken from the change check: the device's own saves do not move
// it, so that the next check brings back anything another device saved in
// between.
export class Lavoro extends EventTarget {
    constructor(dati, cataloghi) {
        super();
        this.dati = dati;
        this.cataloghi = cataloghi;
        this.aggiornato = dati.aggiornato;
        this.selezionata = null;
        if (dati.width) this.imposta_geometria(dati);
        this.coda = new Coda(this);
        this.salvataggio = null;
        this.da_salvare = false;
        // counts the replies of this device's own saves: a change check sent
        // before one of them may carry older data and is not applied
        this.scritture = 0;
        // "qid|pezzo" -> { rilevato, quando } of the values confirmed here
        this.digitate = new Map();
        // "qid|pezzo" -> { testo, avviso } of the cells another device overwrote
        this.sovrascritte = new Map();
    }

    // Size of the job image and its sheets: known with the full payload.
    imposta_geometria(d) {
        for (const k of ["nome", "width", "height", "fogli", "pagine_pdf"]) this.dati[k] = d[k];
        this.rb = raggio_pallone(d.width, d.height, d.fogli);
        Object.assign(this, misure_pallone(this.rb));
    }

    get id() {
        return this.dati.id;
    }
    get quote() {
        return this.dati.quote;
    }
    get n_pezzi() {
        return this.dati.n_pezzi || 1;
    }
    // A closed job is shown read only until it is reopened.
    get concluso() {
        return this.dati.stato === "concluso";
    }

    quota(qid) {
        return this.dati.quote.find((q) => q.id === qid);
    }

    numero(qid) {
        return this.dati.quote.findIndex((q) => q.id === qid) + 1;
    }

    // The measurement shown for a cell: the server's, overlaid by what this
    // device typed and has not yet had confirmed.
    misura(q, pezzo) {
        const salvata = q.misure?.[String(pezzo)] || {};
        const locale = this.coda.voce(q.id, pezzo);
        return locale ? { ...salvata, ...locale.campi } : salvata;
    }

    esito(q) {
        return esito_complessivo(q, this.n_pezzi, (p) => this.misura(q, p));
    }

    // The report details as the server saved them from this device.
    conferma_meta(meta) {
        this.scritture++;
        this.dati.meta = { ...(this.dati.meta || {}), ...meta };
    }

    conferma_misura(qid, pezzo, campi) {
        this.scritture++;
        if ("rilevato" in campi) this.digitate.set(`${qid}|${pezzo}`, { rilevato: campi.rilevato, quando: Date.now() });
        const q = this.quota(qid);
        if (!q) return;
        q.misure = q.misure || {};
        q.misure[String(pezzo)] = { ...(q.misure[String(pezzo)] || {}), ...campi };
    }

    // Takes new data from the server. Fields not given stay as they are.
    applica(campi, motivo = "server") {
        if (motivo !== "sondaggio" && motivo !== "locale") this.scritture++;
        if (motivo === "sondaggio" && campi.quote) this.segnala_sovrascritte(campi.quote);
        for (const k of CAMPI_LAVORO) if (k in campi) this.dati[k] = campi[k];
        this.coda.pulisci((qid, p) => p <= this.n_pezzi && !!this.quota(qid));
        if (this.selezionata && !this.quota(this.selezionata)) this.selezionata = null;
        this.dispatchEvent(new CustomEvent("dati", { detail: { motivo } }));
    }

    // Another device's value replacing one typed here in the last minutes:
    // it is shown in place, and the user is told which cell it is.
    segnala_sovrascritte(quote) {
        const ora = Date.now();
        for (const [k, mia] of this.digitate) {
            if (ora - mia.quando > PROPRIA_MS) {
                this.digitate.delete(k);
                continue;
            }
            const [qid, pezzo] = k.split("|");
            const i = quote.findIndex((q) => q.id === qid);
            const nuovo = quote[i]?.misure?.[pezzo];
            if (!nuovo || (nuovo.rilevato ?? "") === (mia.rilevato ?? "")) continue;
            this.digitate.delete(k);
            const chi = nuovo.da ? ` (${nuovo.da})` : "";
            const valore = String(nuovo.rilevato ?? "").replace(".", ",");
            const testo = `Pezzo ${pezzo}, quota ${i + 1}: un altro dispositivo${chi} ha scritto ${valore || "un valore vuoto"} al posto di ${String(mia.rilevato).replace(".", ",")}.`;
            // The message stays until closed and the cell stays marked until
            // it is typed in again: a short notice was easily missed.
            this.sovrascritte.get(k)?.avviso?.remove();
            this.sovrascritte.set(k, { testo, avviso: avviso(testo, "attenzione", { resta: true }) });
        }
    }

    // The text of the notice of a cell overwritten by another device, or "".
    sovrascritta(qid, pezzo) {
        return this.sovrascritte.get(`${qid}|${pezzo}`)?.testo || "";
    }

    // The user typed in the cell again: the mark and its notice go.
    dimentica_sovrascritta(qid, pezzo) {
        const k = `${qid}|${pezzo}`;
        this.sovrascritte.get(k)?.avviso?.remove();
        this.sovrascritte.delete(k);
    }

    // Takes only the balloon fields of a reply, for when the list itself
    // holds edits not yet saved.
    applica_palloni(quote) {
        this.scritture++;
        const per_id = new Map(quote.map((q) => [q.id, q]));
        for (const q of this.dati.quote) {
            const r = per_id.get(q.id);
            if (!r) continue;
            for (const k of CAMPI_PALLONE) {
                if (k in r) q[k] = r[k];
                else delete q[k];
            }
            if ("x_rel" in r) {
                q.x_rel = r.x_rel;
                q.y_rel = r.y_rel;
            }
        }
        this.dispatchEvent(new CustomEvent("dati", { detail: { motivo: "palloni" } }));
    }

    seleziona(qid, fonte) {
        this.selezionata = qid;
        this.dispatchEvent(new CustomEvent("selezione", { detail: { qid, fonte } }));
    }

    // An edit of the list is on its way to the server.
    get ha_modifiche() {
        return !!this.salvataggio;
    }

    // Saves the whole edited list; edits made while a save is on its way
    // are sent with the next one, one save at a time.
    salva_quote() {
        this.da_salvare = true;
        this.dispatchEvent(new CustomEvent("salvataggio", { detail: { in_corso: true } }));
        if (!this.salvataggio) this.salvataggio = this.ciclo_salvataggio().finally(() => (this.salvataggio = null));
        return this.salvataggio;
    }

    async ciclo_salvataggio() {
        let errore = null;
        while (this.da_salvare) {
            this.da_salvare = false;
            const quote = this.dati.quote.map(({ misure, ...resto }) => resto);
            try {
                const r = await post(`/api/quote/${this.id}`, { quote });
                errore = null;
                if (!this.da_salvare) this.applica({ quote: r.quote }, "salvataggio");
            } catch (e) {
                if (!(e instanceof ErroreApi)) throw e;
                errore = e;
                if (!e.di_rete && e.stato < 500) break;
                this.da_salvare = true;
                this.dispatchEvent(new CustomEvent("salvataggio", { detail: { in_corso: true, errore: e } }));
                await new Promise((ok) => setTimeout(ok, 3000));
            }
        }
        this.dispatchEvent(new CustomEvent("salvataggio", { detail: { in_corso: false, errore } }));
        if (errore) avviso(`Modifiche non salvate: ${errore.message}`, "errore");
    }
}

// --- the screen ----------------------------------------------------------------

let attivo = null;

// The job screen for the navigation: the small copy of the job comes first,
// the payload with the drawing's bytes follows, so the panel does not wait
// for them.
//
// The screen can be left while its data is on its way (the login screen
// opened by a refused call, the start, another job): each opening has its
// turn, and an answer that comes back after a later opening or a close is
// dropped, so that it neither opens a hidden job nor leads away from the
// screen now shown.
export function schermo_lavoro(radice) {
    let turno = 0;
    async function mostra({ id, dati }) {
        const mio = ++turno;
        const superato = () => mio !== turno;
        try {
            const cat = await catalogo();
            if (superato()) return;
            if (dati) return await apri_lavoro(radice, dati, cat);
            const completo = get(`/api/lavori/${id}`);
            completo.catch(() => {});
            const rapido = await get(`/api/lavori/${id}/quote?dopo=0`);
            if (superato()) return;
            await apri_lavoro(radice, { id, ...rapido }, cat, completo);
        } catch (e) {
            if (!(e instanceof ErroreApi)) throw e;
            if (superato()) return;
            if (e.stato === 404) vai_all_inizio("Questo lavoro non esiste più (forse è stato eliminato).");
            else vai_all_inizio(`Impossibile aprire il lavoro: ${e.message}`);
        }
    }
    function chiudi() {
        turno += 1;
        chiudi_lavoro();
    }
    return { radice, mostra, chiudi };
}

export function chiudi_lavoro() {
    if (!attivo) return;
    // what is still being typed (report details) is sent now
    attivo.lavoro.dispatchEvent(new CustomEvent("chiusura"));
    attivo.sincronia.ferma();
    attivo.lavoro.coda.chiudi();
    attivo.visore?.chiudi();
    window.removeEventListener("keydown", attivo.tasti);
    attivo = null;
    document.getElementById("barra-lavoro").hidden = true;
    document.getElementById("stato-rete").hidden = true;
}

// Opens the job screen. `dati` is either the whole payload (image included)
// or the small reply of the change check, with `completo` the request of the
// whole payload on its way: the panel is then usable at once and the drawing
// follows when its bytes have arrived.
export async function apri_lavoro(radice, dati, cataloghi, completo = null) {
    chiudi_lavoro();
    let immagine = dati.image;
    delete dati.image;
    const lavoro = new Lavoro(dati, cataloghi);
    svuota(radice);

    const area = el(
        "div.area-disegno",
        {},
        el(
            "div.attesa-immagine",
            {},
            el("img.anteprima-attesa", {
                src: `/api/lavori/${lavoro.id}/anteprima`,
                alt: "",
                onerror: (e) => e.target.remove(),
            }),
            el("span", {}, "Carico il disegno…"),
        ),
    );
    const schede = el("nav.schede", { role: "tablist" });
    const contenuto = el("div.contenuto-pannello");
    const chiuso = el("div.lavoro-concluso", { role: "status", hidden: true });
    const pannello = el("section.pannello", {}, chiuso, schede, contenuto);
    radice.append(area, divisore(radice), pannello);

    let visore = null;
    const viste = {
        lettura: { nome: "Lettura", vista: new PannelloLettura(lavoro, (scheda) => mostra_scheda(scheda)) },
        quote: { nome: "Quote", vista: new TabellaQuote(lavoro, () => visore) },
        misure: { nome: "Misure", vista: new GrigliaMisure(lavoro) },
        rapporto: { nome: "Rapporto", vista: new PannelloRapporto(lavoro) },
    };
    const pulsanti = {};
    function mostra_scheda(nome) {
        for (const [k, v] of Object.entries(viste)) {
            v.vista.radice.hidden = k !== nome;
            pulsanti[k].setAttribute("aria-selected", String(k === nome));
        }
        viste[nome].vista.mostrata?.();
        sola_lettura();
    }
    // A closed job: a notice saying when and by whom it was closed, with
    // "Riapri", and every editing control of the reading, the list, the
    // measuring grid and the report's fields disabled (the report tab still
    // prints and files certificates).
    function sola_lettura() {
        const concluso = lavoro.concluso;
        if (concluso) {
            svuota(chiuso).append(
                el("span", {}, testo_concluso(lavoro.dati)),
                el("button.riapri", { type: "button", onclick: () => riapri(lavoro) }, "Riapri"),
            );
        }
        chiuso.hidden = !concluso;
        radice.classList.toggle("sola-lettura", concluso);
        const zone = [viste.lettura.vista.radice, viste.quote.vista.radice, viste.misure.vista.radice];
        const norma = document.querySelector("#barra-lavoro .scelta-norma");
        if (norma) zone.push(norma);
        const campi_rapporto = [...viste.rapporto.vista.radice.querySelectorAll("input, select, textarea")];
        const controlli = zone.flatMap((z) => [...z.querySelectorAll("input, select, button, textarea")]);
        for (const c of [...controlli, ...campi_rapporto]) {
            if (c.classList.contains("numero-quota")) continue;
            if (concluso && !c.disabled) {
                c.disabled = true;
                c.dataset.chiuso = "1";
            } else if (!concluso && c.dataset.chiuso) {
                c.disabled = false;
                delete c.dataset.chiuso;
            }
        }
    }
    lavoro.addEventListener("dati", sola_lettura);
    for (const [k, v] of Object.entries(viste)) {
        pulsanti[k] = el(
            "button.scheda-pulsante",
            { type: "button", role: "tab", onclick: () => mostra_scheda(k), dataset: { scheda: k } },
            v.nome,
        );
        schede.append(pulsanti[k]);
        contenuto.append(v.vista.radice);
    }
    mostra_scheda(lavoro.quote.length ? (misure_iniziate(lavoro) ? "misure" : "quote") : "lettura");

    const nome = barra_lavoro(lavoro);
    const stato_rete = document.getElementById("stato-rete");
    const mostra_rete = (raggiungibile) => {
        const n = lavoro.coda.in_attesa;
        stato_rete.hidden = raggiungibile && !lavoro.coda.senza_rete;
        stato_rete.textContent = raggiungibile
            ? `${n} ${n === 1 ? "valore" : "valori"} da salvare: riprovo…`
            : `Server non raggiungibile${n ? `: ${n} ${n === 1 ? "valore non salvato" : "valori non salvati"}, li invio appena torna la rete` : ""}`;
    };
    lavoro.coda.addEventListener("cella", () => mostra_rete(!lavoro.coda.senza_rete));

    // The server's copy is taken unless this device holds edits not yet
    // saved, or saved something after the copy was asked for.
    const prendi = (r, scritture) => {
        if (lavoro.ha_modifiche || visore?.trascinando || scritture !== lavoro.scritture) return;
        lavoro.aggiornato = r.aggiornato;
        lavoro.applica(r, "sondaggio");
    };
    const sincronia = new Sincronia(
        lavoro,
        prendi,
        () => vai_all_inizio("Il lavoro è stato eliminato da un altro dispositivo."),
        mostra_rete,
    );
    const tasti = (e) => {
        if (e.key === "Escape") visore?.annulla_segna();
    };
    window.addEventListener("keydown", tasti);
    attivo = { lavoro, sincronia, visore: null, tasti };
    // marks on the browser's timeline, read by the performance measurements
    requestAnimationFrame(() => performance.mark("pentrafil:lavoro-mostrato"));

    if (completo) {
        const scritture = lavoro.scritture;
        let pieno;
        try {
            pieno = await completo;
        } catch (e) {
            if (!(e instanceof ErroreApi)) throw e;
            avviso(`Impossibile caricare il disegno: ${e.message}`, "errore");
            return;
        }
        if (attivo?.lavoro !== lavoro) return;
        immagine = pieno.image;
        delete pieno.image;
        lavoro.imposta_geometria(pieno);
        prendi(pieno, scritture);
    }
    testo_nome(nome, lavoro.dati.nome);
    svuota(area);
    visore = new Visore(area, lavoro);
    attivo.visore = visore;
    await visore.carica(immagine);
    requestAnimationFrame(() => performance.mark("pentrafil:disegno-mostrato"));
}

// The split between drawing and panel, dragged by the user and remembered
// on this device: a fraction of the screen for the panel, one for each
// arrangement (side by side, or one above the other).
const CHIAVE_DIVISIONE = "pentrafil:divisione";

function impilato(radice) {
    return getComputedStyle(radice).gridTemplateRows.split(" ").length > 1;
}

function applica_divisione(radice) {
    let d = {};
    try {
        d = JSON.parse(localStorage.getItem(CHIAVE_DIVISIONE) || "{}");
    } catch {
        d = {};
    }
    radice.style.removeProperty("--pannello");
    radice.style.removeProperty("--disegno");
    if (d.lato) radice.style.setProperty("--pannello", `${(d.lato * 100).toFixed(2)}%`);
    if (d.sopra) radice.style.setProperty("--disegno", `${(d.sopra * 100).toFixed(2)}%`);
}

function divisore(radice) {
    const barra = el("div.divisore", {
        role: "separator",
        title: "Trascina per cambiare lo spazio tra disegno e pannello",
        "aria-label": "Divisione tra disegno e pannello",
    });
    applica_divisione(radice);
    barra.addEventListener("pointerdown", (e) => {
        e.preventDefault();
        barra.setPointerCapture(e.pointerId);
        barra.classList.add("attivo");
    });
    barra.addEventListener("pointermove", (e) => {
        if (!barra.hasPointerCapture(e.pointerId)) return;
        const r = radice.getBoundingClientRect();
        let d = {};
        try {
            d = JSON.parse(localStorage.getItem(CHIAVE_DIVISIONE) || "{}");
        } catch {
            d = {};
        }
        const limita = (f) => Math.min(0.8, Math.max(0.2, f));
        if (impilato(radice)) d.sopra = limita((e.clientY - r.top) / r.height);
        else d.lato = limita((r.right - e.clientX) / r.width);
        try {
            localStorage.setItem(CHIAVE_DIVISIONE, JSON.stringify(d));
        } catch {
            // storage disabled: the split holds until the page is left
        }
        applica_divisione(radice);
    });
    const fine = () => barra.classList.remove("attivo");
    barra.addEventListener("pointerup", fine);
    barra.addEventListener("lostpointercapture", fine);
    return barra;
}

function testo_nome(nodo, nome) {
    nodo.textContent = nome || "…";
    nodo.title = nome || "";
    document.title = nome ? `${nome} · Pentrafil` : "Pentrafil";
}

async function riapri(lavoro) {
    try {
        await post(`/api/lavori/${lavoro.id}/stato`, { stato: "in_corso" });
        lavoro.applica({ stato: "in_corso" }, "server");
        avviso("Lavoro riaperto: si può modificare.");
    } catch (e) {
        if (!(e instanceof ErroreApi)) throw e;
        avviso(e.message, "errore");
    }
}

// "Lavoro concluso il 21/12/2026 12:05 da Anna: …"; the date and the name
// only when the record has them (jobs closed before they were kept).
export function testo_concluso(dati) {
    const quando = dati.concluso_il ? ` il ${data_testo(dati.concluso_il)}` : "";
    const chi = dati.concluso_da ? ` da ${dati.concluso_da}` : "";
    return `Lavoro concluso${quando}${chi}: si può consultare e stampare, non modificare.`;
}

function misure_iniziate(lavoro) {
    return lavoro.quote.some((q) => q.misure && Object.keys(q.misure).length);
}

function barra_lavoro(lavoro) {
    const barra = svuota(document.getElementById("barra-lavoro"));
    barra.hidden = false;
    const salvataggio = el("span.salvataggio");
    lavoro.addEventListener("salvataggio", (e) => {
        const { in_corso, errore } = e.detail;
        salvataggio.textContent = errore ? "Modifiche non salvate" : in_corso ? "Salvataggio…" : "";
        salvataggio.classList.toggle("errore", !!errore);
    });
    const nome = el("h1.nome-lavoro");
    testo_nome(nome, lavoro.dati.nome);
    barra.append(
        el(
            "button.indietro",
            { type: "button", onclick: () => vai_all_inizio(), title: "Torna all'elenco dei lavori" },
            "‹ Lavori",
        ),
        nome,
        new SceltaNorma(lavoro).radice,
        salvataggio,
    );
    return nome;
}
