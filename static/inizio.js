// The start screen: open a drawing (upload with progress, the shared
// drawing folder with search as you type, browsing the server's disks) and
// the list of open jobs.
import { get, post, query, carica_file, ErroreApi } from "./api.js";
import { el, svuota, data_testo, plurale, a_tocco, con_dettagli } from "./dom.js";
import { scegli_fogli } from "./fogli.js";
import { vai_al_lavoro } from "./navigazione.js";
import { sezione_cruscotto, sezione_archivio } from "./archivio.js";
import { sezione_libreria } from "./libreria.js";
import { sezione_clienti } from "./clienti.js";
import { sezione_non_conformita } from "./non_conformita.js";
import { sezione_cestino } from "./cestino.js";
import { scegli_cartella, unisci_percorso, voce_sfoglia } from "./scegli_cartella.js";

const ESTENSIONI = [".pdf", ".png", ".jpg", ".jpeg", ".tif", ".tiff"];
let in_apertura = false;

// The start screen for the navigation.
export function schermo_inizio(radice) {
    return { radice, mostra: () => mostra_inizio(radice) };
}

export function mostra_inizio(radice) {
    document.getElementById("barra-lavoro").hidden = true;
    svuota(radice);
    radice.append(
        el("div.colonna", {}, sezione_cruscotto(), sezione_caricamento(), sezione_archivio(), sezione_non_conformita()),
        el(
            "div.colonna",
            {},
            sezione_cartella(),
            sezione_libreria(),
            sezione_clienti(),
            sezione_sfoglia(),
            sezione_cestino(),
        ),
    );
}

// The sentence a shop user understands for an intake error, added to the
// server's own message.
function frase_apertura(messaggio) {
    const m = messaggio.toLowerCase();
    if (m.startsWith("impossibile leggere il pdf") || m === "il pdf non contiene pagine")
        return "Il file non è un PDF valido o è danneggiato.";
    if (m.includes("immagine") && (m.includes("non riconosciuto") || m.includes("leggibile") || m.includes("leggere")))
        return "Il file non è un'immagine valida o è danneggiato.";
    return null;
}

// When open jobs were made from a drawing of the same name and size, asks
// whether to open one of them: answers true when it did, false to go on
// with a new job, null when the user gave up.
async function apri_esistente(nome, misura) {
    let r;
    try {
        r = await get(`/api/lavori-uguali?${query({ nome, ...misura })}`);
    } catch {
        return false;
    }
    if (!r.lavori.length) return false;
    const scelta = await chiedi_stesso_disegno(nome, r.lavori);
    if (scelta === "nuovo") return false;
    if (!scelta) return null;
    await vai_al_lavoro(scelta);
    return true;
}

function chiedi_stesso_disegno(nome, lavori) {
    return new Promise((risolvi) => {
        const l = lavori[0];
        const chiudi = (v) => {
            finestra.remove();
            risolvi(v);
        };
        const finestra = el(
            "div.finestra-sfondo",
            { role: "dialog", "aria-modal": "true", "aria-label": "Disegno già aperto" },
            el(
                "div.finestra.stesso-disegno",
                {},
                el("h2", {}, "Questo disegno è già aperto"),
                el(
                    "p",
                    {},
                    `«${nome}» è già in ${lavori.length === 1 ? "un lavoro in corso" : plurale(lavori.length, "lavoro in corso", "lavori in corso")} (ultimo salvataggio ${data_testo(l.aggiornato)}, ${plurale(l.n_quote, "quota", "quote")}).`,
                ),
                el(
                    "div.azioni",
                    {},
                    el("button", { type: "button", onclick: () => chiudi(null) }, "Annulla"),
                    el("button", { type: "button", onclick: () => chiudi("nuovo") }, "Nuovo lavoro"),
                    el("button.primario", { type: "button", onclick: () => chiudi(l.id) }, "Apri il lavoro esistente"),
                ),
            ),
        );
        document.body.append(finestra);
        finestra.querySelector("button.primario").focus();
    });
}

// Runs one way of opening, with the sheet choice in between when the file
// has several pages. richiesta(pagine) answers the server's reply; `nome`
// and `misura` ({byte} or {kb}) name the drawing for the same-drawing check.
async function apri_con(richiesta, stato, nome, misura) {
    if (in_apertura) return;
    in_apertura = true;
    try {
        const esistente = await apri_esistente(nome, misura);
        if (esistente !== false) return;
        let r = await richiesta(null);
        if (r.scegli_fogli) {
            stato("");
            const pagine = await scegli_fogli(r);
            if (!pagine) return;
            r = await richiesta(pagine);
        }
        stato("");
        await vai_al_lavoro(r.id, r);
    } catch (e) {
        if (!(e instanceof ErroreApi)) throw e;
        const frase = frase_apertura(e.message);
        stato(frase ? con_dettagli(frase, e.message) : e.message, "errore");
    } finally {
        in_apertura = false;
    }
}

function riga_stato() {
    const nodo = el("p.stato-riga", { role: "status" });
    // `testo` is a text or a node (a sentence with its details)
    const imposta = (testo, tipo = "") => {
        svuota(nodo).append(testo);
        nodo.className = `stato-riga ${tipo}`;
    };
    return [nodo, imposta];
}

// --- upload -----------------------------------------------------------------

function sezione_caricamento() {
    const [stato, imposta_stato] = riga_stato();
    const barra = el("progress", { max: 1, value: 0, hidden: true });
    const input = el("input", { type: "file", accept: ESTENSIONI.join(","), hidden: true, id: "file-disegno" });
    const zona = el(
        "label.zona-rilascio",
        { for: "file-disegno" },
        el("strong", {}, "Trascina qui il disegno"),
        el("span", {}, a_tocco() ? "oppure tocca per scegliere il file" : "oppure fai clic per scegliere il file"),
        el("span.nota", {}, "PDF, PNG, JPG o TIFF"),
    );

    function progresso(f) {
        barra.hidden = false;
        if (f === null) {
            barra.removeAttribute("value");
            imposta_stato("File ricevuto: preparo il disegno…");
        } else {
            barra.value = f;
            imposta_stato(`Invio del file… ${Math.round(f * 100)}%`);
        }
    }

    function carica(file) {
        if (!file) return;
        barra.value = 0;
        const richiesta = (pagine) =>
            carica_file("/api/upload", { pdf: file, pagine: pagine ? JSON.stringify(pagine) : null }, progresso);
        apri_con(
            richiesta,
            (t, tipo) => {
                barra.hidden = true;
                imposta_stato(t, tipo);
            },
            file.name,
            { byte: file.size },
        ).finally(() => {
            barra.hidden = true;
            input.value = "";
        });
    }

    input.addEventListener("change", () => carica(input.files[0]));
    zona.addEventListener("dragover", (e) => {
        e.preventDefault();
        zona.classList.add("sopra");
    });
    zona.addEventListener("dragleave", () => zona.classList.remove("sopra"));
    zona.addEventListener("drop", (e) => {
        e.preventDefault();
        zona.classList.remove("sopra");
        carica(e.dataTransfer.files[0]);
    });
    return el("section.scheda", { id: "apri-file" }, el("h2", {}, "Apri un disegno"), zona, input, barra, stato);
}

// --- shared drawing folder -------------------------------------------------

function sezione_cartella() {
    const [stato, imposta_stato] = riga_stato();
    const cerca = el("input.cerca", {
        type: "search",
        placeholder: "Cerca per nome…",
        autocomplete: "off",
        "aria-label": "Cerca nella cartella dei disegni",
    });
    const elenco = el("ul.elenco-file");
    const piede = el("p.nota");
    const intestazione = el("p.percorso");
    const corpo = el("div", {}, intestazione, cerca, elenco, piede);
    let sequenza = 0;
    let controllo = null;
    let ritardo = null;

    async function carica(forza = false) {
        const mia = ++sequenza;
        controllo?.abort();
        controllo = new AbortController();
        try {
            const r = await get(`/api/cartella?${query({ q: cerca.value, aggiorna: forza ? "1" : null })}`, {
                signal: controllo.signal,
            });
            if (mia !== sequenza) return;
            mostra(r);
            if (r.in_lettura && !r.pronto) ritardo = setTimeout(() => carica(), 800);
        } catch (e) {
            if (e.name === "AbortError" || mia !== sequenza) return;
            imposta_stato(e.message, "errore");
        }
    }

    function mostra(r) {
        if (r.nessuna) return mostra_impostazione();
        corpo.hidden = false;
        intestazione.textContent = r.cartella;
        svuota(elenco);
        imposta_stato(
            r.errore || (r.in_lettura && !r.pronto ? "Lettura della cartella in corso…" : ""),
            r.errore ? "errore" : "",
        );
        for (const f of r.file || []) {
            const apri = () =>
                apri_con(
                    (pagine) => post("/api/cartella/apri", { nome: f.nome, ...(pagine ? { pagine } : {}) }),
                    imposta_stato,
                    f.nome,
                    { kb: f.kb },
                );
            elenco.append(
                el(
                    "li",
                    {},
                    el(
                        "button.voce-file",
                        { type: "button", onclick: apri },
                        el("span.nome", {}, f.nome),
                        el("span.dettaglio", {}, `${data_testo(f.data)} · ${f.kb} kB`),
                    ),
                ),
            );
        }
        const mostrati = (r.file || []).length;
        piede.textContent = r.pronto
            ? (cerca.value.trim()
                  ? `${plurale(r.trovati, "trovato", "trovati")} su ${plurale(r.totale, "disegno", "disegni")}`
                  : plurale(r.totale, "disegno", "disegni")) + (r.trovati > mostrati ? ` (i primi ${mostrati})` : "")
            : "";
    }

    const campo_percorso = el("input", {
        type: "text",
        placeholder: "Percorso della cartella, per esempio \\\\server\\disegni",
        "aria-label": "Percorso della cartella dei disegni",
    });
    const impostazione = el(
        "form.impostazione",
        { hidden: true },
        // setting the folder is reserved to administrators: an operator is
        // told whom to ask instead of meeting a refusal
        el(
            "p.solo-admin",
            {},
            "Nessuna cartella dei disegni impostata. Sceglila fra le cartelle del PC del server con «Sfoglia…», o scrivi il percorso della cartella condivisa come lo vede quel PC.",
        ),
        el(
            "p.solo-operatore",
            {},
            "Nessuna cartella dei disegni impostata: chiedi a un amministratore di sceglierla. Intanto puoi aprire un disegno dal tuo dispositivo o sfogliare i dischi del server.",
        ),
        el(
            "div.riga.solo-admin",
            {},
            campo_percorso,
            el(
                "button.sfoglia-cartella",
                {
                    type: "button",
                    onclick: async () => {
                        const scelta = await scegli_cartella(campo_percorso.value.trim());
                        if (scelta === null) return;
                        campo_percorso.value = scelta;
                        campo_percorso.focus();
                    },
                },
                "Sfoglia…",
            ),
            el("button.primario", { type: "submit" }, "Imposta"),
        ),
    );
    impostazione.addEventListener("submit", async (e) => {
        e.preventDefault();
        try {
            await post("/api/cartella", { percorso: campo_percorso.value });
            impostazione.hidden = true;
            imposta_stato("");
            carica(true);
        } catch (err) {
            imposta_stato(err.message, "errore");
        }
    });
    function mostra_impostazione() {
        corpo.hidden = true;
        impostazione.hidden = false;
    }

    cerca.addEventListener("input", () => {
        clearTimeout(ritardo);
        ritardo = setTimeout(() => carica(), 120);
    });
    const aggiorna = el(
        "button.piccolo",
        { type: "button", title: "Rileggi la cartella", onclick: () => carica(true) },
        "Aggiorna",
    );
    carica();
    return el(
        "section.scheda",
        { id: "cartella" },
        el("div.titolo-riga", {}, el("h2", {}, "Cartella disegni"), aggiorna),
        impostazione,
        corpo,
        stato,
    );
}

// --- browsing the server's disks -------------------------------------------

function sezione_sfoglia() {
    const [stato, imposta_stato] = riga_stato();
    const dove = el("p.percorso");
    const elenco = el("ul.elenco-file");
    const piede = el("p.nota");

    async function vai(percorso) {
        try {
            const r = await get(`/api/sfoglia?${query({ percorso })}`);
            mostra(r);
        } catch (e) {
            imposta_stato(e.message, "errore");
        }
    }

    function mostra(r) {
        svuota(elenco);
        imposta_stato(r.errore || "", r.errore ? "errore" : "");
        piede.textContent = "";
        if (!r.percorso) {
            dove.textContent = "Scegli da dove partire";
            dove.className = "invito";
            for (const p of r.posizioni || [])
                elenco.append(voce_sfoglia(p.nome, p.percorso, `tipo-${p.tipo}`, () => vai(p.percorso)));
            return;
        }
        dove.textContent = r.percorso;
        dove.className = "percorso";
        elenco.append(voce_sfoglia("‹ Indietro", null, "su", () => vai(r.su || "")));
        for (const c of r.cartelle || [])
            elenco.append(voce_sfoglia(c.nome, null, "cartella", () => vai(unisci_percorso(r.percorso, c.nome))));
        for (const f of r.pdf || []) {
            const percorso = unisci_percorso(r.percorso, f.nome);
            const apri = () =>
                apri_con(
                    (pagine) => post("/api/sfoglia/apri", { percorso, ...(pagine ? { pagine } : {}) }),
                    imposta_stato,
                    f.nome,
                    { kb: f.kb },
                );
            elenco.append(voce_sfoglia(f.nome, `${data_testo(f.data)} · ${f.kb} kB`, "disegno", apri));
        }
        if (r.totale_pdf !== undefined) {
            const mostrati = (r.pdf || []).length;
            piede.textContent =
                `${plurale(r.cartelle?.length || 0, "cartella", "cartelle")}, ${plurale(r.totale_pdf, "disegno", "disegni")}` +
                (r.totale_pdf > mostrati ? ` (i primi ${mostrati})` : "");
        }
    }

    vai("");
    return el(
        "section.scheda",
        { id: "sfoglia" },
        el("h2", {}, "Sfoglia i dischi del server"),
        dove,
        elenco,
        piede,
        stato,
    );
}
