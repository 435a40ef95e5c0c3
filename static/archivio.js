// The start screen's archive: the dashboard figures with the open NOKs per
// customer, and the job list with its filters (search, customer, period,
// state) and the actions on a job (open, close, reopen, delete).
import { get, post, elimina, query } from "./api.js";
import { el, svuota, data_testo, avviso, plurale, a_tocco } from "./dom.js";
import { vai_al_lavoro } from "./navigazione.js";

// Jobs shown per page: only these rows, and so only their previews, are
// made until "Mostra altri" is pressed.
export const PAGINA = 30;

// Resolved once the job list of the start screen has been painted (or has
// failed): the other sections of the screen load after it, so that the
// list is usable first.
let elenco_pronto;
export let dopo_elenco = new Promise((r) => (elenco_pronto = r));
function elenco_dipinto() {
    requestAnimationFrame(() => {
        // a mark on the browser's timeline, read by the performance measurements
        performance.mark("pentrafil:archivio-mostrato");
        elenco_pronto();
    });
}

// Whether the reserved actions may be offered: with no users everyone is
// an administrator; the server checks anyway and answers 403 otherwise.
let amministratore_promessa = null;
export function amministratore() {
    amministratore_promessa ??= get("/api/accesso")
        .then((r) => !r.attivi || r.utente?.ruolo === "admin")
        .catch(() => false);
    return amministratore_promessa;
}

// A yes/no question in the page's own dialog; answers true on confirmation.
export function conferma(titolo, testo, azione) {
    return new Promise((risolvi) => {
        const chiudi = (v) => {
            finestra.remove();
            risolvi(v);
        };
        const finestra = el(
            "div.finestra-sfondo",
            { role: "dialog", "aria-modal": "true", "aria-label": titolo },
            el(
                "div.finestra.conferma",
                {},
                el("h2", {}, titolo),
                el("p", {}, testo),
                el(
                    "div.azioni",
                    {},
                    el("button.annulla", { type: "button", onclick: () => chiudi(false) }, "Annulla"),
                    el("button.pericolo", { type: "button", onclick: () => chiudi(true) }, azione),
                ),
            ),
        );
        finestra.addEventListener("keydown", (e) => e.key === "Escape" && chiudi(false));
        document.body.append(finestra);
        finestra.querySelector("button.annulla").focus();
    });
}

// --- changes seen by the start screen ------------------------------------------

// Every change made on the start screen (a job closed, reopened or deleted,
// a customer added, changed or deleted), and every change that the start
// screen's check finds made elsewhere, is announced once; each section that
// shows figures or lists then loads them again.
const EVENTO_ARCHIVIO = "pentrafil:archivio-cambiato";
const CONTROLLO_ARCHIVIO_MS = 3000;

export function segnala_archivio() {
    window.dispatchEvent(new CustomEvent(EVENTO_ARCHIVIO));
}

// ricarica() runs at every announced change while `sezione` is on the page.
export function al_cambio_archivio(sezione, ricarica) {
    const ascolta = () => {
        if (!sezione.isConnected) return window.removeEventListener(EVENTO_ARCHIVIO, ascolta);
        ricarica();
    };
    window.addEventListener(EVENTO_ARCHIVIO, ascolta);
}

// The start screen's change check: the server's mark of the archive (it
// moves with every job saved, created, deleted or restored and with the
// customer register) is asked every few seconds with the one the figures
// came with, and a new one reloads every section. The reply to an unchanged
// mark is one key: no job is read.
function controlla_archivio(sezione, segno) {
    const controlla = async () => {
        if (!sezione.isConnected) return;
        try {
            const r = await get(`/api/dashboard/cambiato?dopo=${encodeURIComponent(segno.valore)}`);
            if (r.cambiato) {
                segno.valore = r.versione;
                segnala_archivio();
            }
        } catch {
            // the next check tries again
        }
        setTimeout(controlla, CONTROLLO_ARCHIVIO_MS);
    };
    setTimeout(controlla, CONTROLLO_ARCHIVIO_MS);
}

// --- dashboard ---------------------------------------------------------------

export function sezione_cruscotto() {
    const cifre = el("div.cifre");
    const clienti = el("ul.clienti-nok");
    const stato = el("p.nota", { role: "status" });
    const sezione = el("section.scheda", { id: "cruscotto" }, el("h2", {}, "Situazione"), cifre, clienti, stato);
    // the archive's mark of the figures shown
    let segno = null;
    const carica = async () => {
        try {
            // the mark before the figures: a change made meanwhile moves it on
            const { versione } = await get("/api/dashboard/cambiato");
            const d = await get("/api/dashboard");
            if (!segno) controlla_archivio(sezione, (segno = { valore: versione }));
            else segno.valore = versione;
            svuota(cifre);
            svuota(clienti);
            stato.textContent = "";
            const cifra = (valore, testo, chiave) =>
                el("div.cifra", { dataset: { chiave } }, el("strong", {}, String(valore)), el("span", {}, testo));
            cifre.append(
                cifra(d.n_in_corso, "lavori in corso", "n_in_corso"),
                cifra(d.misure_da_fare, "misure da fare", "misure_da_fare"),
                cifra(d.nc_aperte, "non conformità aperte", "nc_aperte"),
                cifra(d.conclusi_mese, "conclusi questo mese", "conclusi_mese"),
                cifra(d.n_clienti, "clienti", "n_clienti"),
            );
            const massimo = Math.max(1, ...d.clienti.map((c) => c.nok));
            // on a tablet fewer rows, so that the job list stays in sight
            const righe = a_tocco() ? 4 : 12;
            for (const c of d.clienti.slice(0, righe)) {
                clienti.append(
                    el(
                        "li.cliente-riga",
                        {},
                        el("span.nome", {}, c.nome),
                        el(
                            "span.dettaglio",
                            {},
                            `${plurale(c.in_corso, "in corso", "in corso")} · ${plurale(c.lavori, "lavoro", "lavori")}`,
                        ),
                        el(
                            "span.barra-nok",
                            { title: `${c.nok} NOK aperti`, role: "img", "aria-label": `${c.nok} NOK aperti` },
                            el("span.riempimento", { style: { width: `${(100 * c.nok) / massimo}%` } }),
                        ),
                        el("span.conta-nok", {}, `${c.nok} NOK`),
                    ),
                );
            }
            if (d.clienti.length > righe)
                clienti.append(
                    el(
                        "li.nota.altri-clienti",
                        {},
                        `e ${plurale(d.clienti.length - righe, "altro cliente", "altri clienti")}`,
                    ),
                );
        } catch (e) {
            stato.textContent = e.message;
        }
    };
    carica();
    al_cambio_archivio(sezione, carica);
    return sezione;
}

// --- job list -------------------------------------------------------------------

const STATI = [
    ["in_corso", "In corso"],
    ["concluso", "Conclusi"],
    ["tutti", "Tutti"],
];

export function sezione_archivio() {
    dopo_elenco = new Promise((r) => (elenco_pronto = r));
    const cerca = el("input.cerca", {
        type: "search",
        placeholder: "Cerca per nome, cliente, commessa, codice…",
        autocomplete: "off",
        "aria-label": "Cerca nei lavori",
    });
    const cliente = el("select", { "aria-label": "Cliente" }, el("option", { value: "" }, "Tutti i clienti"));
    const stato_filtro = el(
        "select",
        { "aria-label": "Stato" },
        ...STATI.map(([v, t]) => el("option", { value: v }, t)),
    );
    const dal = el("input", { type: "date", "aria-label": "Dal giorno" });
    const al = el("input", { type: "date", "aria-label": "Al giorno" });
    const filtri = el(
        "div.filtri-archivio",
        {},
        cerca,
        el("label", {}, el("span", {}, "Cliente"), cliente),
        el("label", {}, el("span", {}, "Stato"), stato_filtro),
        el("label", {}, el("span", {}, "Dal"), dal),
        el("label", {}, el("span", {}, "Al"), al),
    );
    const elenco = el("ul.elenco-lavori");
    const nota = el("p.nota", { role: "status" });
    const altri = el("button.altri", { type: "button", hidden: true }, "Mostra altri");
    let limite = PAGINA;
    let sequenza = 0;
    let controllo = null;
    let ritardo = null;
    let admin = false;

    async function carica() {
        const mia = ++sequenza;
        controllo?.abort();
        controllo = new AbortController();
        nota.textContent = "Caricamento…";
        try {
            const q = {
                limite,
                stato: stato_filtro.value,
                q: cerca.value.trim() || null,
                cliente: cliente.value || null,
                dal: dal.value || null,
                al: al.value || null,
            };
            const [r, a] = await Promise.all([
                get(`/api/lavori?${query(q)}`, { signal: controllo.signal }),
                amministratore(),
            ]);
            if (mia !== sequenza) return;
            admin = a;
            mostra(r);
        } catch (e) {
            if (e.name === "AbortError" || mia !== sequenza) return;
            nota.textContent = e.message;
            nota.className = "nota errore";
            elenco_pronto();
        }
    }

    function mostra(r) {
        svuota(elenco);
        nota.className = "nota";
        for (const l of r.lavori) elenco.append(voce_lavoro(l, admin));
        const filtrato = cerca.value.trim() || cliente.value || dal.value || al.value;
        if (!r.lavori.length)
            nota.textContent = filtrato
                ? "Nessun lavoro corrisponde alla ricerca."
                : stato_filtro.value === "in_corso"
                  ? "Nessun lavoro aperto."
                  : "Nessun lavoro.";
        else if (r.totale > r.lavori.length)
            nota.textContent = `${r.lavori.length} di ${plurale(r.totale, "lavoro", "lavori")}.`;
        else nota.textContent = plurale(r.totale, "lavoro", "lavori") + ".";
        altri.hidden = r.totale <= r.lavori.length;
        elenco_dipinto();
    }

    const da_capo = () => {
        limite = PAGINA;
        carica();
    };
    cerca.addEventListener("input", () => {
        clearTimeout(ritardo);
        ritardo = setTimeout(da_capo, 150);
    });
    for (const c of [cliente, stato_filtro, dal, al]) c.addEventListener("change", da_capo);
    altri.addEventListener("click", () => {
        limite += PAGINA;
        carica();
    });

    (async () => {
        // the register's customers and those of the jobs, once each
        const [registro, cruscotto] = await Promise.all([
            get("/api/clienti").catch(() => ({})),
            get("/api/dashboard").catch(() => ({})),
        ]);
        const visti = new Map();
        for (const c of [...(registro.clienti || []), ...(cruscotto.clienti || [])]) {
            const chiave = c.nome.trim().toLowerCase();
            if (chiave && !visti.has(chiave)) visti.set(chiave, c.nome);
        }
        for (const nome of [...visti.values()].sort((a, b) => a.localeCompare(b, "it")))
            cliente.append(el("option", { value: nome }, nome));
    })();
    carica();
    const sezione = el("section.scheda", { id: "lavori" }, el("h2", {}, "Lavori"), filtri, elenco, nota, altri);
    al_cambio_archivio(sezione, carica);
    return sezione;
}

// Closing a job whose values are not all in, or that has NOK values, is
// asked first: its non-conformities leave the list of open ones.
export function conferma_chiusura(l) {
    const mancano = l.n_misure - l.n_rilevate;
    if (!l.n_nok && mancano <= 0) return Promise.resolve(true);
    const parti = [];
    if (l.n_nok)
        parti.push(`${plurale(l.n_nok, "misura NOK", "misure NOK")}, che non saranno più tra le non conformità aperte`);
    if (mancano > 0)
        parti.push(`${mancano} di ${plurale(l.n_misure, "misura ancora da fare", "misure ancora da fare")}`);
    return conferma("Concludere il lavoro?", `«${l.nome}» ha ${parti.join(" e ")}. Concluderlo lo stesso?`, "Concludi");
}

function voce_lavoro(l, admin) {
    const conteggi = [
        plurale(l.n_quote, "quota", "quote"),
        `${l.n_rilevate}/${l.n_misure} ${l.n_misure === 1 ? "misura" : "misure"}`,
    ];
    const nok = l.n_nok ? el("span.marca.nok", {}, `${l.n_nok} NOK`) : null;
    const concluso = l.stato === "concluso";
    const apri = () => vai_al_lavoro(l.id).catch((e) => avviso(e.message, "errore"));

    async function cambia_stato(bottone) {
        if (!concluso && !(await conferma_chiusura(l))) return;
        bottone.disabled = true;
        try {
            await post(`/api/lavori/${l.id}/stato`, { stato: concluso ? "in_corso" : "concluso" });
            avviso(concluso ? "Lavoro riaperto." : "Lavoro concluso.");
            segnala_archivio();
        } catch (e) {
            avviso(e.message, "errore");
            bottone.disabled = false;
        }
    }

    async function cancella(bottone) {
        if (!(await conferma("Eliminare il lavoro?", `«${l.nome}» sarà spostato nel cestino.`, "Elimina"))) return;
        bottone.disabled = true;
        try {
            await elimina(`/api/lavori/${l.id}`);
            avviso("Lavoro eliminato.");
            segnala_archivio();
        } catch (e) {
            avviso(e.message, "errore");
            bottone.disabled = false;
        }
    }

    const azioni = el(
        "div.azioni-lavoro",
        {},
        el(
            "button.cambia-stato",
            { type: "button", onclick: (e) => cambia_stato(e.currentTarget) },
            concluso ? "Riapri" : "Concludi",
        ),
        admin
            ? el("button.elimina.pericolo", { type: "button", onclick: (e) => cancella(e.currentTarget) }, "Elimina")
            : null,
    );
    return el(
        "li.riga-lavoro",
        { dataset: { id: l.id, stato: l.stato || "in_corso" } },
        el(
            "button.voce-lavoro",
            { type: "button", onclick: apri },
            el("img.anteprima", { src: `/api/lavori/${l.id}/anteprima`, alt: "", width: 96, height: 68 }),
            el(
                "span.testo",
                {},
                el("span.nome", {}, l.nome),
                el("span.dettaglio", {}, [l.cliente, l.commessa, l.codice].filter(Boolean).join(" · ")),
                el(
                    "span.dettaglio",
                    {},
                    [
                        concluso ? `Concluso ${data_testo(l.concluso_il)}` : data_testo(l.aggiornato),
                        conteggi.join(" · "),
                    ]
                        .filter(Boolean)
                        .join(" · "),
                    " ",
                    nok,
                ),
            ),
        ),
        azioni,
    );
}
