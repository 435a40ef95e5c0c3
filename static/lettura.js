// Reading the drawing with the AI model: the types to look for, the
// standard, the key of the provider when none is set yet, and the reading
// itself, which can take minutes.
import { get, post, ErroreApi } from "./api.js";
import { el, svuota, durata_testo } from "./dom.js";
import { opzioni_norma, modifica_tabella, testo_tabella, NORMA_AUTO } from "./norma.js";

export const NOMI_PROVIDER = { anthropic: "Anthropic (Claude)", google: "Google (Gemini)" };
const nome_provider = (p) => NOMI_PROVIDER[p] || p;

function nome_norma(norme, codice) {
    if (codice === norme.cartiglio) return norme.nome_cartiglio;
    for (const g of norme.gruppi || []) for (const n of g.norme || []) if (n.codice === codice) return n.nome.replace(/\s+/g, " ");
    return codice;
}

export class PannelloLettura {
    constructor(lavoro, dopo_lettura) {
        this.lavoro = lavoro;
        this.dopo_lettura = dopo_lettura;
        this.tabella = null;
        this.chiave = el("div.zona-chiave");
        this.tipi = el("div.tipi");
        this.norma = el("select", { "aria-label": "Norma delle tolleranze generali" });
        opzioni_norma(this.norma, lavoro.cataloghi.norme, true);
        this.norma.value = NORMA_AUTO;
        this.nota_tabella = el("p.nota");
        this.norma.addEventListener("change", () => this.al_cambio_norma());
        this.avvia = el("button.primario.grande", { type: "button", onclick: () => this.leggi() }, "Leggi le quote dal disegno");
        this.esito = el("div.esito-lettura", { role: "status" });
        this.radice = el(
            "div.vista-lettura",
            { role: "tabpanel" },
            this.chiave,
            el("h3", {}, "Cosa cercare"),
            this.tipi,
            el("h3", {}, "Tolleranze generali"),
            el("label.riga", {}, this.norma),
            this.nota_tabella,
            this.avvia,
            this.esito,
        );
        this.disegna_tipi();
        this.controlla_chiave();
    }

    mostrata() {
        this.controlla_chiave();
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
                    el("div.caselle", {}, caselle.map((c) => el("label.casella", {}, c, ` ${c.value}`))),
                ),
            );
        }
    }

    tipi_scelti() {
        return [...this.tipi.querySelectorAll(".caselle input:checked")].map((c) => c.value);
    }

    async al_cambio_norma() {
        const norme = this.lavoro.cataloghi.norme;
        this.nota_tabella.textContent = "";
        if (this.norma.value !== norme.cartiglio) return;
        const d = this.lavoro.dati;
        const tabella = await modifica_tabella(this.tabella || (d.tabella_generale?.length ? d.tabella_generale : norme.tabella_esempio || []));
        if (!tabella) {
            this.norma.value = NORMA_AUTO;
            return;
        }
        this.tabella = tabella;
        this.nota_tabella.textContent = `Tabella: ${testo_tabella(tabella)}`;
    }

    // --- provider key ----------------------------------------------------------

    async controlla_chiave() {
        let config;
        try {
            config = await get("/api/config");
        } catch {
            return;
        }
        svuota(this.chiave);
        if (config.has_key) return;
        const provider = el("select", { "aria-label": "Motore" }, Object.entries(NOMI_PROVIDER).map(([k, v]) => el("option", { value: k }, v)));
        provider.value = config.provider in NOMI_PROVIDER ? config.provider : "anthropic";
        const chiave = el("input", { type: "password", autocomplete: "off", placeholder: "Incolla qui la chiave API", "aria-label": "Chiave API" });
        const errore = el("p.stato-riga.errore");
        const modulo = el(
            "form.modulo-chiave",
            {},
            el("h3", {}, "Serve la chiave del motore di lettura"),
            el("p.nota", {}, "Per leggere i disegni Pentrafil usa un servizio esterno. Scegli il servizio e incolla la chiave API del tuo account."),
            el("label.riga", {}, "Motore ", provider),
            el("label.riga", {}, "Chiave ", chiave),
            el("button.primario", { type: "submit" }, "Salva la chiave"),
            errore,
        );
        modulo.addEventListener("submit", async (e) => {
            e.preventDefault();
            try {
                await post("/api/config", { provider: provider.value, api_key: chiave.value });
                chiave.value = "";
                this.controlla_chiave();
            } catch (err) {
                errore.textContent = err.message;
            }
        });
        this.chiave.append(modulo);
    }

    // --- reading ---------------------------------------------------------------

    async leggi() {
        const tipi = this.tipi_scelti();
        if (!tipi.length) return this.mostra_errore("Scegli almeno un tipo di quota da cercare.");
        const misure = this.lavoro.quote.some((q) => q.misure && Object.keys(q.misure).length);
        if (this.lavoro.quote.length && !confirm(`La nuova lettura sostituisce le ${this.lavoro.quote.length} quote di adesso${misure ? " e cancella le misure già scritte" : ""}. Continuare?`)) return;
        let norma = this.norma.value;
        this.avvia.disabled = true;
        const inizio = performance.now();
        const tempo = el("strong");
        svuota(this.esito).append(el("div.in-corso", {}, el("span.rotella", { "aria-hidden": "true" }), el("span", {}, "Lettura in corso… ", tempo)), el("p.nota", {}, "Il modello guarda ogni foglio: può servire qualche minuto. Puoi intanto guardare il disegno."));
        this.esito.scrollIntoView({ block: "nearest" });
        const orologio = setInterval(() => (tempo.textContent = durata_testo((performance.now() - inizio) / 1000)), 500);
        tempo.textContent = "0:00";
        try {
            if (norma === this.lavoro.cataloghi.norme.cartiglio && this.tabella) {
                const r = await post(`/api/lavori/${this.lavoro.id}/norma`, { norma, tabella: this.tabella });
                this.lavoro.applica(r, "norma");
            }
            const r = await post(`/api/rileva/${this.lavoro.id}`, { tipi, norma });
            this.lavoro.applica(r, "lettura");
            this.mostra_riuscita(r, (performance.now() - inizio) / 1000);
        } catch (e) {
            if (!(e instanceof ErroreApi)) throw e;
            this.mostra_errore(e.message, e.stato);
            if (e.message.startsWith("chiave API")) this.controlla_chiave();
        } finally {
            clearInterval(orologio);
            this.avvia.disabled = false;
        }
    }

    mostra_riuscita(r, secondi) {
        const n = r.quote.length;
        const righe = [el("p", {}, el("strong", {}, n === 1 ? "Trovata 1 quota" : `Trovate ${n} quote`), ` in ${durata_testo(secondi)}. Ha letto ${nome_provider(r.provider_usato)}.`)];
        if (r.fallback) righe.push(el("p.avviso-fallback", {}, `Il motore scelto non ha risposto: la lettura l'ha fatta ${nome_provider(r.provider_usato)}.`));
        if (r.norma_letta && r.norma_generale) righe.push(el("p", {}, `Norma letta dal disegno: ${nome_norma(this.lavoro.cataloghi.norme, r.norma_generale)}.`));
        righe.push(el("div.azioni", {}, el("button.primario", { type: "button", onclick: () => this.dopo_lettura("quote") }, "Controlla le quote"), el("button", { type: "button", onclick: () => this.dopo_lettura("misure") }, "Inizia a misurare")));
        svuota(this.esito).append(el("div.riuscita", {}, righe));
    }

    // 502 texts name each provider's failure between brackets, separated by
    // semicolons: they are shown one a line.
    mostra_errore(messaggio, stato = 0) {
        const corpo = [el("strong", {}, stato === 502 ? "Lettura non riuscita" : "Impossibile leggere")];
        const m = /^(.*?)\((.*)\)\.(.*)$/s.exec(messaggio);
        if (stato === 502 && m && m[2].includes(": ")) {
            corpo.push(el("p", {}, m[1].trim() + "."));
            corpo.push(el("ul", {}, m[2].split("; ").map((parte) => {
                const [p, ...resto] = parte.split(": ");
                return el("li", {}, el("strong", {}, nome_provider(p)), `: ${resto.join(": ")}`);
            })));
            if (m[3].trim()) corpo.push(el("p", {}, m[3].trim()));
        } else {
            corpo.push(el("p", {}, messaggio));
        }
        svuota(this.esito).append(el("div.errore-lettura", { role: "alert" }, corpo));
    }
}
