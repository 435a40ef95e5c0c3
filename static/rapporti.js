// The report tab of the job screen: the report details (customer completed
// from the register, order, code, version), the Excel download, the print
// of the report page or of the blank form, the PDF certificate filed in
// the certificates folder, and saving the drawing in the library.
import { get, post, ErroreApi } from "./api.js";
import { el, svuota } from "./dom.js";
import { DettagliRapporto } from "./dettagli.js";
import { conferma } from "./archivio.js";
import { misurata } from "./esiti.js";
import { PannelloFai } from "./fai.js";

const CAMPI = [
    ["cliente", "Cliente"],
    ["commessa", "Commessa"],
    ["codice", "Codice"],
    ["versione", "Versione"],
];

let prossimo_elenco = 0;

// The file name of a Content-Disposition header (RFC 5987 form first).
function nome_allegato(intestazione, riserva) {
    const esteso = /filename\*=UTF-8''([^;]+)/i.exec(intestazione || "");
    if (esteso) {
        try {
            return decodeURIComponent(esteso[1]);
        } catch {
            // the plain form below
        }
    }
    const semplice = /filename="?([^";]+)"?/i.exec(intestazione || "");
    return semplice ? semplice[1] : riserva;
}

// A POST whose answer is not JSON: the response on success, an ErroreApi
// with the server's message otherwise.
async function post_grezzo(percorso, corpo) {
    let r;
    try {
        r = await fetch(percorso, {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify(corpo),
            cache: "no-store",
        });
    } catch {
        throw new ErroreApi(0, "Il server non risponde: controlla la rete.");
    }
    if (r.ok) return r;
    const testo = await r.text();
    let messaggio = testo.trim() || `errore del server (${r.status})`;
    try {
        messaggio = JSON.parse(testo).error || messaggio;
    } catch {
        // not JSON: the text as it is
    }
    throw new ErroreApi(r.status, messaggio);
}

export class PannelloRapporto {
    constructor(lavoro) {
        this.lavoro = lavoro;
        const meta = lavoro.dati.meta || {};
        const elenco_id = `clienti-registro-${++prossimo_elenco}`;
        this.elenco_clienti = el("datalist", { id: elenco_id });
        this.campi = {};
        const righe = CAMPI.map(([k, etichetta]) => {
            const campo = el("input", {
                type: "text",
                name: k,
                value: meta[k] || "",
                autocomplete: "off",
                ...(k === "cliente" ? { list: elenco_id } : {}),
            });
            this.campi[k] = campo;
            return el("label.campo-rapporto", {}, el("span", {}, etichetta), campo);
        });
        this.dettagli_salvati = new DettagliRapporto(lavoro, this.campi);
        this.salva_cliente = el("input", { type: "checkbox", name: "salva_cliente" });
        this.stato = el("p.stato-riga", { role: "status" });
        this.barra = el("progress", { hidden: true });
        this.file = el("div.certificato-fatto", { hidden: true });
        const azione = (classe, testo, fare) =>
            el(`button.${classe}`, { type: "button", onclick: () => this.esegui(fare) }, testo);
        const modulo = el(
            "form.dettagli-rapporto",
            { onsubmit: (e) => e.preventDefault() },
            ...righe,
            el("label.spunta", {}, this.salva_cliente, el("span", {}, "Salva il cliente nel registro")),
        );
        this.nome_libreria = el("input", {
            type: "text",
            name: "nome_libreria",
            value: lavoro.dati.nome || "",
            autocomplete: "off",
            "aria-label": "Nome nella libreria",
        });
        const libreria = el(
            "form.salva-libreria",
            {
                onsubmit: (e) => {
                    e.preventDefault();
                    this.esegui(() => this.salva_in_libreria());
                },
            },
            el("h3", {}, "Libreria dei disegni"),
            el(
                "div.riga",
                {},
                this.nome_libreria,
                el("button.salva-in-libreria", { type: "submit" }, "Salva nella libreria"),
            ),
        );
        this.radice = el(
            "div.vista-rapporto",
            {},
            el("h3", {}, "Dati del rapporto"),
            modulo,
            this.elenco_clienti,
            el(
                "div.azioni-rapporto",
                {},
                azione("esporta.primario", "Scarica Excel", () => this.esporta()),
                azione("stampa", "Stampa", () => this.stampa(false)),
                azione("in-bianco", "Modulo in bianco", () => this.stampa(true)),
                azione("certificato", "Certificato PDF", () => this.certificato()),
            ),
            this.barra,
            this.stato,
            this.file,
            libreria,
        );
        this.fai = new PannelloFai(lavoro, (fare) => this.esegui(fare), post_grezzo);
        libreria.before(this.fai.radice);
        this.in_corso = false;
    }

    // Called by the job screen each time the tab is shown.
    async mostrata() {
        if (!this.nome_libreria.value) this.nome_libreria.value = this.lavoro.dati.nome || "";
        try {
            const r = await get("/api/clienti");
            svuota(this.elenco_clienti);
            for (const c of r.clienti || []) this.elenco_clienti.append(el("option", { value: c.nome }));
        } catch {
            // the field still takes any name
        }
    }

    dettagli() {
        const d = {};
        for (const [k] of CAMPI) d[k] = this.campi[k].value;
        d.salva_cliente = this.salva_cliente.checked;
        return d;
    }

    imposta_stato(testo, tipo = "") {
        this.stato.textContent = testo;
        this.stato.className = `stato-riga ${tipo}`;
    }

    // One action at a time, with the progress bar running meanwhile.
    async esegui(fare) {
        if (this.in_corso) return;
        this.in_corso = true;
        this.barra.hidden = false;
        for (const b of this.radice.querySelectorAll("button")) b.disabled = true;
        this.imposta_stato("Operazione in corso…");
        try {
            const fatto = await fare();
            this.imposta_stato(fatto || "", "");
        } catch (e) {
            if (!(e instanceof ErroreApi)) throw e;
            this.imposta_stato(e.message, "errore");
        } finally {
            this.in_corso = false;
            this.barra.hidden = true;
            for (const b of this.radice.querySelectorAll("button")) b.disabled = false;
        }
    }

    async esporta() {
        const r = await post_grezzo(`/api/export/${this.lavoro.id}`, this.dettagli());
        const nome = nome_allegato(r.headers.get("Content-Disposition"), "rapporto.xlsx");
        const url = URL.createObjectURL(await r.blob());
        const a = el("a", { href: url, download: nome, hidden: true });
        document.body.append(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(url), 60000);
        return `Scaricato ${nome}`;
    }

    // The report page, printed from a frame of this page: the browser's
    // print dialog opens on it.
    async stampa(in_bianco) {
        const r = await post_grezzo(`/api/stampa/${this.lavoro.id}`, { ...this.dettagli(), in_bianco });
        const html = await r.text();
        document.getElementById("stampa-rapporto")?.remove();
        const url = URL.createObjectURL(new Blob([html], { type: "text/html" }));
        const cornice = el("iframe", {
            id: "stampa-rapporto",
            title: "Rapporto da stampare",
            src: url,
            dataset: { in_bianco: in_bianco ? "1" : "0" },
        });
        cornice.addEventListener("load", () => {
            cornice.dataset.pronto = "1";
            cornice.contentWindow?.focus();
            cornice.contentWindow?.print();
        });
        document.body.append(cornice);
        return in_bianco ? "Modulo in bianco pronto per la stampa." : "Rapporto pronto per la stampa.";
    }

    // The certificate is made from the stored details: they are saved first
    // (the print page saves them as the export does).
    // A job whose values are not all in is certified only when the user
    // says so, and its file is listed as incomplete.
    async certificato() {
        const { fatte, totale } = this.conteggio();
        const incompleto = fatte < totale;
        if (
            incompleto &&
            !(await conferma(
                "Certificato di un lavoro incompleto?",
                `Mancano ${totale - fatte} di ${totale} misure: il certificato porterà «DA COMPLETARE» e sarà archiviato nella cartella del cliente. Crearlo lo stesso?`,
                "Crea il certificato",
            ))
        )
            return "Certificato non creato.";
        await post_grezzo(`/api/stampa/${this.lavoro.id}`, this.dettagli());
        const r = await post(`/api/certificato/${this.lavoro.id}`, {});
        svuota(this.file).append(
            el("p", {}, el("strong", {}, "File: "), el("span.nome-file", {}, r.file)),
            el("p", {}, el("strong", {}, "Cartella: "), el("span.nome-cartella", {}, r.cartella)),
            incompleto
                ? el("p.certificato-incompleto", {}, `Incompleto: ${fatte} di ${totale} misure fatte (DA COMPLETARE).`)
                : null,
        );
        this.file.hidden = false;
        return incompleto ? "Certificato salvato, incompleto." : "Certificato salvato.";
    }

    // Pieces × dimensions measured so far, of how many.
    conteggio() {
        let fatte = 0;
        for (const q of this.lavoro.quote)
            for (let p = 1; p <= this.lavoro.n_pezzi; p++) if (misurata(q, this.lavoro.misura(q, p))) fatte++;
        return { fatte, totale: this.lavoro.quote.length * this.lavoro.n_pezzi };
    }

    async salva_in_libreria() {
        const r = await post(`/api/libreria/salva/${this.lavoro.id}`, { nome: this.nome_libreria.value });
        return r.ok ? `Disegno salvato nella libreria come «${this.nome_libreria.value.trim()}».` : "";
    }
}
