// Reading the drawing with the AI model: the types to look for, the
// standard, the key of the provider when none is set yet, and the reading
// itself, which can take minutes.
import { get, post, ErroreApi } from "./api.js";
import { el, svuota, durata_testo } from "./dom.js";
import { testo_tabella, vai_alla_norma, NORMA_AUTO } from "./norma.js";
import { ListaRevisione } from "./revisione.js";
import { stato_accesso, e_admin } from "./accesso.js";

export const NOMI_PROVIDER = { anthropic: "Anthropic (Claude)", google: "Google (Gemini)" };
const nome_provider = (p) => NOMI_PROVIDER[p] || p;

// One Italian sentence for each class of provider failure, found in the
// raw text the server passes on; the raw text stays behind "Dettagli".
const CLASSI_ERRORE = [
    [
        /error code: 40[13]\b|chiave api|api key|api_key|unauthori[sz]ed|permission/i,
        "Il servizio ha rifiutato la chiave API: controlla di averla copiata intera, o cambiala.",
        true,
    ],
    [
        /error code: 429\b|quota|rate.?limit|resource_exhausted|credit|billing/i,
        "Hai esaurito la quota o il credito del servizio: riprova più tardi o controlla il tuo account.",
        false,
    ],
    [
        /error code: 5(29|03|00|02)\b|overloaded|unavailable|sovraccaric/i,
        "Il servizio è sovraccarico in questo momento: riprova fra qualche minuto.",
        false,
    ],
    [
        /connection error|couldn't connect|could not resolve|resolve host|network|rete/i,
        "Il server non riesce a raggiungere il servizio: controlla la connessione internet del PC del server.",
        false,
    ],
    [
        /timed out|timeout|non ha risposto entro/i,
        "Il servizio non ha risposto in tempo: riprova, o leggi meno tipi di quote alla volta.",
        false,
    ],
];

export function classe_errore(messaggio) {
    for (const [re, frase, chiave] of CLASSI_ERRORE) if (re.test(messaggio)) return { frase, chiave };
    return null;
}

function nome_norma(norme, codice) {
    if (codice === norme.cartiglio) return norme.nome_cartiglio;
    for (const g of norme.gruppi || [])
        for (const n of g.norme || []) if (n.codice === codice) return n.nome.replace(/\s+/g, " ");
    return codice;
}

// "Norma del lavoro: ISO 2768-m (letta dal disegno)."
export function testo_norma_lavoro(norme, d) {
    if (!d.norma_generale) return "Norma del lavoro: nessuna (valgono solo le tolleranze scritte).";
    const come = d.norma_letta ? "letta dal disegno" : "scelta a mano";
    return `Norma del lavoro: ${nome_norma(norme, d.norma_generale)} (${come}).`;
}

// The way to the one menu of the job's standard, in the job's bar.
function pulsante_norma() {
    return el("button.vai-norma", { type: "button", onclick: () => vai_alla_norma() }, "Cambia la norma…");
}

export class PannelloLettura {
    constructor(lavoro, dopo_lettura) {
        this.lavoro = lavoro;
        this.dopo_lettura = dopo_lettura;
        this.chiave = el("div.zona-chiave");
        this.tipi = el("div.tipi");
        // The job's standard is chosen in one place, the bar's menu: here it
        // is shown, with a way there, and with whether the reading may take
        // the one the drawing states (by default when the job has none of
        // its own, or the drawing's).
        this.testo_norma = el("p.norma-del-lavoro");
        this.nota_tabella = el("p.nota");
        this.casella_auto = el("input", { type: "checkbox", name: "norma-dal-disegno" });
        this.casella_auto.addEventListener("change", () => (this.auto_scelta = true));
        this.etichetta_casella = el("span");
        this.auto_scelta = false;
        this.avvia = el(
            "button.primario.grande",
            { type: "button", onclick: () => this.leggi() },
            "Leggi le quote dal disegno",
        );
        this.esito = el("div.esito-lettura", { role: "status" });
        this.in_corso = el("div.lettura-altrove", { role: "status", hidden: true });
        this.revisione = new ListaRevisione(lavoro);
        // With a text layer the job may be read from the PDF's own words,
        // with no service and no key; hidden for drawings without one.
        const nome_scelta = `fonte-lettura-${lavoro.id}`;
        this.scelta_ai = el("input", { type: "radio", name: nome_scelta, value: "ai", checked: true });
        this.scelta_testo = el("input", { type: "radio", name: nome_scelta, value: "testo" });
        for (const r of [this.scelta_ai, this.scelta_testo])
            r.addEventListener("change", () => {
                this.controlla_chiave();
                this.etichetta_auto();
            });
        // A scan's words are recognised on the image by the server itself.
        this.etichetta_testo = el("span", {}, " Senza motore: dal testo");
        this.fonte = el(
            "fieldset.scelta-fonte",
            { hidden: true },
            el("legend", {}, "Come leggere"),
            el("label.casella", {}, this.scelta_ai, " Con il motore di lettura (AI)"),
            (this.etichetta_fonte = el(
                "label.casella",
                { title: "Legge il testo del PDF: nessuna chiave, nulla esce dal PC" },
                this.scelta_testo,
                this.etichetta_testo,
            )),
        );
        this.radice = el(
            "div.vista-lettura",
            { role: "tabpanel" },
            this.chiave,
            this.esito,
            this.in_corso,
            this.revisione.radice,
            this.fonte,
            el("h3", {}, "Cosa cercare"),
            this.tipi,
            el("h3", {}, "Tolleranze generali"),
            el(
                "div.norma-lettura",
                {},
                this.testo_norma,
                this.nota_tabella,
                el("label.casella", {}, this.casella_auto, this.etichetta_casella),
                pulsante_norma(),
            ),
            el("div.azione-principale", {}, this.avvia),
        );
        this.disegna_tipi();
        this.mostra_norma();
        lavoro.addEventListener("dati", () => this.mostra_norma());
        this.controlla_in_corso();
        this.controlla_testo();
    }

    get dal_testo() {
        return !this.fonte.hidden && this.scelta_testo.checked;
    }

    // Whether the reading asks for the drawing's own standard.
    get dal_disegno() {
        return this.casella_auto.checked;
    }

    // "From the drawing" says who finds the standard: the model, or the
    // reading of the PDF's text when no model is used.
    etichetta_auto() {
        this.etichetta_casella.textContent = this.dal_testo
            ? " Se il disegno scrive la sua norma, usala (cercata nel testo del PDF)"
            : " Se il disegno scrive la sua norma, usala (la legge il modello)";
    }

    async controlla_testo() {
        try {
            const r = await get(`/api/lavori/${this.lavoro.id}/testo`);
            this.fonte.hidden = !(r.parole && r.parole.length);
            if (r.fonte === "ocr") {
                this.etichetta_testo.textContent = " Senza motore: riconoscimento del testo";
                this.etichetta_fonte.title =
                    "Riconosce il testo della scansione su questo PC: nessuna chiave, nulla esce dal PC";
            }
        } catch {
            this.fonte.hidden = true;
        }
        this.controlla_chiave();
    }

    mostrata() {
        this.controlla_chiave();
        this.controlla_in_corso();
    }

    // The job's standard as the bar's menu has it; the box "use the
    // drawing's" follows it until the user ticks or clears it.
    mostra_norma() {
        const d = this.lavoro.dati;
        const norme = this.lavoro.cataloghi.norme;
        this.testo_norma.textContent = testo_norma_lavoro(norme, d);
        this.nota_tabella.textContent =
            d.norma_generale === norme.cartiglio ? `Tabella: ${testo_tabella(d.tabella_generale)}` : "";
        if (!this.auto_scelta) this.casella_auto.checked = !d.norma_generale || !!d.norma_letta;
        this.etichetta_auto();
    }

    // --- a reading started elsewhere --------------------------------------------

    // A reading of this job running on the server (from this or another
    // device, maybe from a tab closed since): shown with its time and who
    // started it, and no second one can start until it ends.
    async controlla_in_corso() {
        if (this.mia_lettura) return;
        let r;
        try {
            r = await get(`/api/lavori/${this.lavoro.id}/lettura`);
        } catch {
            return;
        }
        clearInterval(this.orologio_altrove);
        clearTimeout(this.attesa_altrove);
        if (!r.in_corso) {
            if (!this.in_corso.hidden) {
                this.in_corso.hidden = true;
                this.avvia.disabled = false;
            }
            return;
        }
        const inizio = performance.now() - r.secondi * 1000;
        const tempo = el("strong");
        const aggiorna = () => (tempo.textContent = durata_testo((performance.now() - inizio) / 1000));
        aggiorna();
        svuota(this.in_corso).append(
            el(
                "div.in-corso",
                {},
                el("span.rotella", { "aria-hidden": "true" }),
                el("span", {}, "Lettura in corso da ", tempo, r.utente ? `, avviata da ${r.utente}` : ""),
            ),
            el("p.nota", {}, "Le quote compaiono qui appena la lettura finisce: non serve avviarne un'altra."),
        );
        this.in_corso.hidden = false;
        this.avvia.disabled = true;
        this.orologio_altrove = setInterval(aggiorna, 500);
        this.attesa_altrove = setTimeout(() => this.controlla_in_corso(), 2000);
    }

    disegna_tipi() {
        svuota(this.tipi);
        for (const g of this.lavoro.cataloghi.tipi) {
            const caselle = g.tipi.map((t) => el("input", { type: "checkbox", value: t, checked: true }));
            const tutto = el("input", { type: "checkbox", checked: true });
            tutto.addEventListener("change", () => caselle.forEach((c) => (c.checked = tutto.checked)));
            const aggiorna = () => {
                const n = caselle.filter((c) => c.checked).length;
                tutto.checked = n === caselle.length;
                tutto.indeterminate = n > 0 && n < caselle.length;
            };
            caselle.forEach((c) => c.addEventListener("change", aggiorna));
            this.tipi.append(
                el(
                    "fieldset.gruppo-tipi",
                    {},
                    el("legend", {}, el("label", {}, tutto, ` ${g.nome}`)),
                    el(
                        "div.caselle",
                        {},
                        caselle.map((c) => el("label.casella", {}, c, ` ${c.value}`)),
                    ),
                ),
            );
        }
    }

    tipi_scelti() {
        return [...this.tipi.querySelectorAll(".caselle input:checked")].map((c) => c.value);
    }

    // --- provider key ----------------------------------------------------------

    // `cambia`: the form is shown even when a key is set (after a refused key).
    async controlla_chiave(cambia = false) {
        let config;
        try {
            config = await get("/api/config");
        } catch {
            return;
        }
        svuota(this.chiave);
        if ((config.has_key && !cambia) || this.dal_testo) return;
        const provider = el(
            "select",
            { "aria-label": "Motore" },
            Object.entries(NOMI_PROVIDER).map(([k, v]) => el("option", { value: k }, v)),
        );
        provider.value = config.provider in NOMI_PROVIDER ? config.provider : "anthropic";
        const chiave = el("input", {
            type: "password",
            autocomplete: "off",
            placeholder: "Incolla qui la chiave API",
            "aria-label": "Chiave API",
        });
        const errore = el("p.stato-riga.errore");
        const modulo = el(
            "form.modulo-chiave.solo-admin",
            {},
            el(
                "h3",
                {},
                config.has_key ? "Cambia la chiave del motore di lettura" : "Serve la chiave del motore di lettura",
            ),
            el(
                "p.nota",
                {},
                "Per leggere i disegni Pentrafil usa un servizio esterno. Scegli il servizio e incolla la chiave API del tuo account.",
            ),
            el("label.riga", {}, "Motore ", provider),
            el("label.riga", {}, "Chiave ", chiave),
            el(
                "div.azioni",
                {},
                el("button.primario", { type: "submit" }, "Salva la chiave"),
                config.has_key ? el("button", { type: "button", onclick: () => svuota(this.chiave) }, "Annulla") : null,
            ),
            errore,
        );
        modulo.addEventListener("submit", async (e) => {
            e.preventDefault();
            try {
                await post("/api/config", { provider: provider.value, api_key: chiave.value });
                chiave.value = "";
                this.controlla_chiave();
                this.esito.querySelector(".errore-lettura")?.remove();
            } catch (err) {
                errore.textContent = err.message;
            }
        });
        this.chiave.append(modulo);
        if (cambia) chiave.focus();
    }

    // --- reading ---------------------------------------------------------------

    async leggi() {
        const tipi = this.tipi_scelti();
        if (!tipi.length) return this.mostra_errore("Scegli almeno un tipo di quota da cercare.");
        const misure = this.lavoro.quote.some((q) => q.misure && Object.keys(q.misure).length);
        // A new reading drops every measurement: those made by others are
        // an administrator's call.
        const altrui = misure_di_altri(this.lavoro.quote, stato_accesso.utente?.nome);
        if (altrui && !e_admin())
            return this.mostra_errore(
                `Una nuova lettura cancellerebbe ${altrui === 1 ? "1 misura scritta" : `${altrui} misure scritte`} da altri: chiedi a un amministratore.`,
            );
        if (
            altrui &&
            !confirm(
                `Attenzione: ${altrui === 1 ? "1 misura è stata scritta" : `${altrui} misure sono state scritte`} da altri utenti e la nuova lettura le cancella. Continuare?`,
            )
        )
            return;
        if (
            !altrui &&
            this.lavoro.quote.length &&
            !confirm(
                `La nuova lettura sostituisce le ${this.lavoro.quote.length} quote di adesso${misure ? " e cancella le misure già scritte" : ""}. Continuare?`,
            )
        )
            return;
        const norma = this.dal_disegno ? NORMA_AUTO : this.lavoro.dati.norma_generale || "";
        this.avvia.disabled = true;
        this.mia_lettura = true;
        const inizio = performance.now();
        const tempo = el("strong");
        svuota(this.esito).append(
            el(
                "div.in-corso",
                {},
                el("span.rotella", { "aria-hidden": "true" }),
                el("span", {}, "Lettura in corso… ", tempo),
            ),
            el(
                "p.nota",
                {},
                "Il modello guarda ogni foglio: può servire qualche minuto. Puoi intanto guardare il disegno.",
            ),
        );
        this.esito.scrollIntoView({ block: "nearest" });
        const orologio = setInterval(
            () => (tempo.textContent = durata_testo((performance.now() - inizio) / 1000)),
            500,
        );
        tempo.textContent = "0:00";
        try {
            const r = await post(`/api/${this.dal_testo ? "rileva-testo" : "rileva"}/${this.lavoro.id}`, {
                tipi,
                norma,
            });
            this.auto_scelta = false;
            this.lavoro.applica(r, "lettura");
            this.mostra_riuscita(r, (performance.now() - inizio) / 1000);
        } catch (e) {
            if (!(e instanceof ErroreApi)) throw e;
            this.mostra_errore(e.message, e.stato);
            if (e.message.startsWith("chiave API")) this.controlla_chiave();
        } finally {
            clearInterval(orologio);
            this.avvia.disabled = false;
            this.mia_lettura = false;
        }
        if (this.esito.firstChild?.classList.contains("errore-lettura") && /già in corso/.test(this.esito.textContent))
            this.controlla_in_corso();
    }

    mostra_riuscita(r, secondi) {
        const n = r.quote.length;
        const chi =
            r.parole_usate !== undefined
                ? `${r.fonte === "ocr" ? "Letto dal riconoscimento del testo" : "Letto dal testo del PDF"}: ${r.parole_usate} parole usate, ${r.parole_escluse} lasciate da parte.`
                : `Ha letto ${nome_provider(r.provider_usato)}.`;
        const righe = [
            el(
                "p",
                {},
                el("strong", {}, n === 1 ? "Trovata 1 quota" : `Trovate ${n} quote`),
                ` in ${durata_testo(secondi)}. ${chi}`,
            ),
        ];
        if (r.fallback)
            righe.push(
                el(
                    "p.avviso-fallback",
                    {},
                    `Il motore scelto non ha risposto: la lettura l'ha fatta ${nome_provider(r.provider_usato)}.`,
                ),
            );
        const dal_testo = r.parole_usate !== undefined;
        if (dal_testo && n)
            righe.push(
                el(
                    "p.avviso-testo",
                    {},
                    "Il testo del PDF dà i numeri ma non sempre che cosa misurano: controlla il tipo e i simboli (Ø, R, M, ⌀, tolleranze geometriche) di ogni quota prima di misurare.",
                ),
            );
        righe.push(this.riga_norma(r));
        righe.push(
            el(
                "div.azioni",
                {},
                dal_testo && n
                    ? el(
                          "button.primario.vai-revisione",
                          {
                              type: "button",
                              onclick: () => this.revisione.radice.scrollIntoView({ block: "start" }),
                          },
                          "Vai alla lista da controllare",
                      )
                    : null,
                el(
                    dal_testo && n ? "button" : "button.primario",
                    { type: "button", onclick: () => this.dopo_lettura("quote") },
                    "Controlla le quote",
                ),
                // with nothing found there is nothing to measure yet
                n
                    ? el("button", { type: "button", onclick: () => this.dopo_lettura("misure") }, "Inizia a misurare")
                    : null,
            ),
        );
        svuota(this.esito).append(el("div.riuscita", {}, righe));
        this.radice.scrollTop = 0;
    }

    // Which standard the reading left the job with, and the way to the
    // bar's menu, where it is changed.
    riga_norma(r) {
        const norme = this.lavoro.cataloghi.norme;
        const testo = el("p");
        const aggiorna = () => {
            const d = this.lavoro.dati;
            testo.textContent =
                d.norma_letta && d.norma_generale
                    ? `Norma dal disegno: ${nome_norma(norme, d.norma_generale)}.`
                    : d.norma_generale
                      ? `Norma scelta: ${nome_norma(norme, d.norma_generale)}.`
                      : r.norma_generale
                        ? "Nessuna norma: le quote hanno solo le tolleranze scritte."
                        : "Nessuna norma trovata sul disegno: sceglila nella barra in alto.";
        };
        aggiorna();
        this.lavoro.addEventListener("dati", aggiorna);
        return el("div.norma-letta", {}, testo, pulsante_norma());
    }

    // 502 texts name each provider's failure between brackets, separated by
    // semicolons: they are shown one a line.
    mostra_errore(messaggio, stato = 0) {
        const corpo = [el("strong", {}, stato === 502 ? "Lettura non riuscita" : "Impossibile leggere")];
        const classe = stato === 502 ? classe_errore(messaggio) : null;
        const testo = [];
        const m = /^(.*?)\((.*)\)\.(.*)$/s.exec(messaggio);
        if (stato === 502 && m && m[2].includes(": ")) {
            testo.push(el("p", {}, m[1].trim() + "."));
            testo.push(
                el(
                    "ul",
                    {},
                    m[2].split("; ").map((parte) => {
                        const [p, ...resto] = parte.split(": ");
                        return el("li", {}, el("strong", {}, nome_provider(p)), `: ${resto.join(": ")}`);
                    }),
                ),
            );
            if (m[3].trim()) testo.push(el("p", {}, m[3].trim()));
        } else {
            testo.push(el("p", {}, messaggio));
        }
        // a known failure is said in one sentence, the server's text behind it
        if (classe)
            corpo.push(
                el("p.frase", {}, classe.frase),
                el("details.dettagli", {}, el("summary", {}, "Dettagli"), testo),
            );
        else corpo.push(...testo);
        if (classe?.chiave)
            corpo.push(
                el(
                    "div.azioni",
                    {},
                    el(
                        "button.primario",
                        { type: "button", onclick: () => this.controlla_chiave(true) },
                        "Cambia chiave",
                    ),
                ),
            );
        svuota(this.esito).append(el("div.errore-lettura", { role: "alert" }, corpo));
    }
}

// How many measurements of the list were saved by someone other than
// `utente` (with logins off nobody is another).
function misure_di_altri(quote, utente) {
    if (!utente) return 0;
    let n = 0;
    for (const q of quote) for (const m of Object.values(q.misure || {})) if (m.da && m.da !== utente) n++;
    return n;
}
