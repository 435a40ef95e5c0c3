// The first-article part of the report tab: the drawing's identity and the
// fields of forms 1 and 2 (saved in the job as they are typed), the class
// and gauge of every characteristic, the forms as a workbook, a print and a
// PDF, the characteristics CSV and the trend of the drawing over its jobs.
import { get, post, ErroreApi } from "./api.js";
import { el, svuota } from "./dom.js";
import { SchermoAndamento } from "./andamento.js";

// [key, label, kind]; kind "scelta" takes its options from SCELTE.
const CAMPI_IDENTITA = [
    ["numero_disegno", "N° disegno (Drawing Number)"],
    ["revisione", "Revisione (Revision Level)"],
    ["nome_parte", "Denominazione (Part Name)"],
    ["materiale", "Materiale (Material)"],
];
const CAMPI_MODULO_1 = [
    ["numero_parte", "Codice parte (Part Number)"],
    ["numero_serie", "Matricola o lotto (Serial Number)"],
    ["ordine", "Ordine d'acquisto (P.O. Number)"],
    ["codice_fornitore", "Codice fornitore (Supplier Code)"],
    ["processo", "Ciclo di lavoro (Manufacturing Process Reference)"],
    ["modifiche", "Modifiche aggiuntive (Additional Changes)"],
    ["fai_assieme", "Particolare o assieme (Detail / Assembly FAI)", "scelta"],
    ["fai_tipo", "FAI completo o parziale (Full / Partial FAI)", "scelta"],
    ["fai_base", "Parte di riferimento (Baseline Part Number)"],
    ["fai_motivo", "Motivo del FAI parziale (Reason for Partial FAI)"],
    ["firma", "Firma (Signature)"],
    ["data_firma", "Data firma (Date)"],
    ["verificato", "Verificato da (Reviewed By)"],
    ["data_verifica", "Data verifica (Date)"],
    ["approvazione_cliente", "Approvazione del cliente (Customer Approval)"],
    ["data_approvazione", "Data approvazione (Date)"],
];
const SCELTE = {
    fai_assieme: ["Detail FAI / Particolare", "Assembly FAI / Assieme"],
    fai_tipo: ["Full FAI / Completo", "Partial FAI / Parziale"],
};
const COLONNE_PRODOTTO = [
    ["categoria", "Categoria"],
    ["nome", "Materiale o processo"],
    ["norma_tecnica", "Norma tecnica"],
    ["codice", "Codice"],
    ["fornitore", "Fornitore"],
    ["approvazione", "Approv. cliente"],
    ["certificato", "N° certificato"],
];
const CATEGORIE = ["Materiale", "Processo speciale", "Prova funzionale"];
const CLASSI = [
    ["", "—"],
    ["chiave", "Chiave (Key)"],
    ["critica", "Critica (Critical)"],
];
const ATTESA_SALVATAGGIO_MS = 600;

function scarica(blob, nome) {
    const url = URL.createObjectURL(blob);
    const a = el("a", { href: url, download: nome, hidden: true });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

export class PannelloFai {
    // `esegui(fare)` runs one action of the tab with its progress and status;
    // `grezzo(percorso, corpo)` posts and answers the raw response.
    constructor(lavoro, esegui, grezzo) {
        this.lavoro = lavoro;
        this.esegui = esegui;
        this.grezzo = grezzo;
        this.campi = {};
        this.attesa = null;
        const meta = lavoro.dati.meta || {};
        const campo = ([k, etichetta, tipo]) => {
            let c;
            if (tipo === "scelta") {
                c = el("select", { name: k }, ...SCELTE[k].map((v) => el("option", { value: v }, v)));
                c.value = meta[k] || SCELTE[k][0];
            } else c = el("input", { type: "text", name: k, value: meta[k] || "", autocomplete: "off" });
            c.addEventListener("input", () => this.salva_presto());
            this.campi[k] = c;
            return el("label.campo-rapporto", {}, el("span", {}, etichetta), c);
        };
        this.tolleranza_libere = el("input", {
            type: "checkbox",
            name: "tolleranza_libere",
            checked: !!meta.tolleranza_libere,
        });
        this.tolleranza_libere.addEventListener("change", () => this.salva_presto());
        this.righe_prodotto = el("tbody");
        for (const r of meta.fai_prodotto || []) this.aggiungi_riga(r);
        if (!this.righe_prodotto.children.length) this.aggiungi_riga({});
        this.note_prodotto = el("input", { type: "text", name: "note_prodotto", value: meta.note_prodotto || "" });
        this.note_prodotto.addEventListener("input", () => this.salva_presto());
        this.caratteristiche = el("tbody");
        this.andamento = new SchermoAndamento(lavoro);
        const azione = (classe, testo, fare) =>
            el(`button.${classe}`, { type: "button", onclick: () => this.esegui(fare) }, testo);
        this.radice = el(
            "section.pannello-fai",
            { "aria-label": "Primo articolo" },
            el("h3", {}, "Identità del disegno"),
            el("div.dettagli-rapporto", {}, ...CAMPI_IDENTITA.map(campo)),
            el(
                "label.spunta",
                {},
                this.tolleranza_libere,
                el("span", {}, "Stampa la tolleranza generale e i limiti anche sulle quote libere"),
            ),
            el(
                "details.fai",
                {},
                el("summary", {}, "Primo articolo (FAI): moduli 1, 2 e 3"),
                el("h4", {}, "Modulo 1: identificazione della parte"),
                el("div.dettagli-rapporto", {}, ...CAMPI_MODULO_1.map(campo)),
                el("h4", {}, "Modulo 2: materiali, processi speciali, prove funzionali"),
                el(
                    "div.scorrimento-tabella",
                    {},
                    el(
                        "table.prodotto-fai",
                        {},
                        el("thead", {}, el("tr", {}, ...COLONNE_PRODOTTO.map(([, t]) => el("th", {}, t)), el("th"))),
                        this.righe_prodotto,
                    ),
                ),
                el(
                    "button.aggiungi-riga",
                    { type: "button", onclick: () => (this.aggiungi_riga({}), this.salva_presto()) },
                    "Aggiungi riga",
                ),
                el("label.campo-rapporto", {}, el("span", {}, "Note (Comments)"), this.note_prodotto),
                el("h4", {}, "Modulo 3: classe e strumento di ogni caratteristica"),
                el(
                    "div.scorrimento-tabella",
                    {},
                    el(
                        "table.caratteristiche-fai",
                        {},
                        el(
                            "thead",
                            {},
                            el(
                                "tr",
                                {},
                                el("th", {}, "N°"),
                                el("th", {}, "Quota"),
                                el("th", {}, "Classe"),
                                el("th", {}, "Strumento"),
                            ),
                        ),
                        this.caratteristiche,
                    ),
                ),
            ),
            el(
                "div.azioni-rapporto",
                {},
                azione("moduli-fai", "Moduli FAI (Excel)", () => this.moduli()),
                azione("stampa-fai", "Stampa FAI", () => this.stampa()),
                azione("certificato-fai", "Certificato FAI PDF", () => this.certificato()),
                azione("csv-caratteristiche", "Caratteristiche CSV", () => this.csv()),
                azione("andamento", "Andamento dei lotti", () => this.andamento.apri()),
            ),
            this.andamento.radice,
        );
        this.disegna_caratteristiche();
        lavoro.addEventListener("dati", () => this.disegna_caratteristiche());
        this.proponi_identita();
    }

    // Fields of the drawing's identity still empty take what the title
    // block says; they stay editable and are saved like typed ones.
    async proponi_identita() {
        // a closed job is not changed, not even by a proposal
        if (this.lavoro.concluso) return;
        const vuoti = CAMPI_IDENTITA.map(([k]) => k).filter((k) => !this.campi[k].value);
        if (!vuoti.length) return;
        let proposte;
        try {
            proposte = await get(`/api/lavori/${this.lavoro.id}/cartiglio`);
        } catch (e) {
            if (!(e instanceof ErroreApi)) throw e;
            return;
        }
        let cambiati = false;
        for (const k of vuoti)
            if (proposte[k] && !this.campi[k].value) {
                this.campi[k].value = proposte[k];
                this.campi[k].classList.add("dal-cartiglio");
                this.campi[k].title = "Letto dal cartiglio: controlla";
                cambiati = true;
            }
        if (cambiati) this.salva_presto();
    }

    aggiungi_riga(r) {
        const tr = el("tr");
        for (const [k] of COLONNE_PRODOTTO) {
            const c =
                k === "categoria"
                    ? el("select", { dataset: { campo: k } }, ...CATEGORIE.map((v) => el("option", { value: v }, v)))
                    : el("input", { type: "text", dataset: { campo: k }, value: r[k] || "", autocomplete: "off" });
            if (k === "categoria") c.value = r[k] || CATEGORIE[0];
            c.addEventListener("input", () => this.salva_presto());
            tr.append(el("td", {}, c));
        }
        tr.append(
            el(
                "td",
                {},
                el(
                    "button.icona",
                    { type: "button", title: "Togli la riga", onclick: () => (tr.remove(), this.salva_presto()) },
                    "×",
                ),
            ),
        );
        this.righe_prodotto.append(tr);
    }

    dati() {
        const d = {};
        for (const [k, c] of Object.entries(this.campi)) d[k] = c.value;
        d.tolleranza_libere = this.tolleranza_libere.checked;
        d.note_prodotto = this.note_prodotto.value;
        d.fai_prodotto = [...this.righe_prodotto.children].map((tr) =>
            Object.fromEntries([...tr.querySelectorAll("[data-campo]")].map((c) => [c.dataset.campo, c.value])),
        );
        return d;
    }

    // Saved a moment after the last key, so that a field typed on one device
    // is there for the forms printed on another.
    salva_presto() {
        clearTimeout(this.attesa);
        this.attesa = setTimeout(() => this.salva(), ATTESA_SALVATAGGIO_MS);
    }

    async salva() {
        clearTimeout(this.attesa);
        this.attesa = null;
        try {
            const r = await post(`/api/lavori/${this.lavoro.id}/fai`, this.dati());
            this.lavoro.dati.meta = r.meta;
        } catch (e) {
            if (!(e instanceof ErroreApi)) throw e;
        }
    }

    disegna_caratteristiche() {
        // Not while a field of it is being typed in.
        if (this.caratteristiche.contains(document.activeElement)) return;
        svuota(this.caratteristiche);
        this.lavoro.quote.forEach((q, i) => {
            const classe = el(
                "select",
                { name: "designatore" },
                ...CLASSI.map(([v, t]) => el("option", { value: v }, t)),
            );
            classe.value = q.designatore || "";
            const strumento = el("input", { type: "text", name: "attrezzatura", value: q.attrezzatura || "" });
            const salva = (campi) =>
                post(`/api/lavori/${this.lavoro.id}/caratteristica`, { qid: q.id, ...campi })
                    .then((r) =>
                        Object.assign(q, { designatore: r.quota.designatore, attrezzatura: r.quota.attrezzatura }),
                    )
                    .catch((e) => {
                        if (!(e instanceof ErroreApi)) throw e;
                    });
            classe.addEventListener("change", () => salva({ designatore: classe.value }));
            strumento.addEventListener("change", () => salva({ attrezzatura: strumento.value }));
            this.caratteristiche.append(
                el(
                    "tr",
                    { dataset: { qid: q.id } },
                    el("td", {}, String(i + 1)),
                    el("td", {}, [q.tipo, q.testo_originale].filter(Boolean).join(" · ")),
                    el("td", {}, classe),
                    el("td", {}, strumento),
                ),
            );
        });
    }

    async moduli() {
        const r = await this.grezzo(`/api/fai/${this.lavoro.id}`, this.dati());
        const nome = /filename="?([^";]+)"?/i.exec(r.headers.get("Content-Disposition") || "")?.[1] || "FAI.xlsx";
        scarica(await r.blob(), nome);
        return `Scaricato ${nome}`;
    }

    async stampa() {
        const r = await this.grezzo(`/api/fai/${this.lavoro.id}/stampa`, this.dati());
        const html = await r.text();
        document.getElementById("stampa-fai")?.remove();
        const url = URL.createObjectURL(new Blob([html], { type: "text/html" }));
        const cornice = el("iframe", { id: "stampa-fai", title: "Moduli FAI da stampare", src: url });
        cornice.addEventListener("load", () => {
            cornice.dataset.pronto = "1";
            cornice.contentWindow?.focus();
            cornice.contentWindow?.print();
        });
        document.body.append(cornice);
        return "Moduli FAI pronti per la stampa.";
    }

    async certificato() {
        const r = await post(`/api/fai/${this.lavoro.id}/certificato`, this.dati());
        return `Certificato FAI salvato: ${r.file} in ${r.cartella}`;
    }

    async csv() {
        const r = await fetch(`/api/caratteristiche/${this.lavoro.id}.csv`, { cache: "no-store" });
        if (!r.ok) throw new ErroreApi(r.status, "CSV non creato");
        const nome =
            /filename="?([^";]+)"?/i.exec(r.headers.get("Content-Disposition") || "")?.[1] || "caratteristiche.csv";
        scarica(await r.blob(), nome);
        return `Scaricato ${nome}`;
    }
}
