// The job's general-tolerance standard: a menu in the job's bar, and the
// small editor of the title-block table (rows from, to, ±tolerance in mm).
import { post, ErroreApi } from "./api.js";
import { el, svuota, avviso, numero_testo } from "./dom.js";
import { numero_rilevato } from "./esiti.js";

export const NORMA_AUTO = "__auto";

// Options of the standard menu: none, the general standards by group, and
// the title-block table.
export function opzioni_norma(select, norme) {
    svuota(select);
    select.append(el("option", { value: "" }, "Nessuna norma"));
    for (const g of norme.gruppi || [])
        select.append(
            el(
                "optgroup",
                { label: g.gruppo },
                (g.norme || []).map((n) => el("option", { value: n.codice }, n.nome)),
            ),
        );
    select.append(el("option", { value: norme.cartiglio }, `${norme.nome_cartiglio}…`));
}

// Edits a title-block table; answers the rows or null when given up. An
// empty `iniziale` opens empty rows showing `esempio` as placeholder text.
export function modifica_tabella(iniziale, esempio = []) {
    return new Promise((risolvi) => {
        const corpo = el("tbody");
        const errore = el("p.stato-riga.errore");
        const riga = (valori = ["", "", ""], guida = ["", "", ""]) => {
            const celle = valori.map((v, i) =>
                el("input", {
                    type: "text",
                    inputmode: "decimal",
                    value: v === "" ? "" : String(v).replace(".", ","),
                    placeholder: guida[i] === "" ? "" : String(guida[i]).replace(".", ","),
                    "aria-label": ["Da mm", "A mm", "Tolleranza ± mm"][i],
                    size: 6,
                }),
            );
            const tr = el(
                "tr",
                {},
                celle.map((c) => el("td", {}, c)),
                el(
                    "td",
                    {},
                    el(
                        "button.icona.pericolo",
                        { type: "button", title: "Togli la riga", onclick: () => tr.remove() },
                        "✕",
                    ),
                ),
            );
            corpo.append(tr);
        };
        if (iniziale.length) for (const r of iniziale) riga(r);
        else for (const r of esempio.length ? esempio : [["", "", ""]]) riga(undefined, r);
        const leggi = () =>
            [...corpo.children]
                .map((tr) => [...tr.querySelectorAll("input")].map((i) => numero_rilevato(i.value)))
                .filter((r) => r.some((v) => v !== null));
        const salva = () => {
            const righe = leggi();
            if (
                !righe.length ||
                righe.some((r) => r.some((v) => v === null) || r[0] < 0 || r[1] <= r[0] || r[2] <= 0)
            ) {
                errore.textContent =
                    "Ogni riga vuole tre numeri: da, a (più grande di da) e la tolleranza (più di zero).";
                return;
            }
            chiudi(righe.sort((a, b) => a[0] - b[0]));
        };
        const finestra = el(
            "div.finestra-sfondo",
            { role: "dialog", "aria-modal": "true", "aria-label": "Tabella del cartiglio" },
            el(
                "div.finestra",
                {},
                el("h2", {}, "Tabella delle tolleranze del cartiglio"),
                el("p.nota", {}, "Copia le righe dal cartiglio: per le misure da … a … mm vale ± la tolleranza."),
                el(
                    "table.tabella-cartiglio",
                    {},
                    el(
                        "thead",
                        {},
                        el("tr", {}, el("th", {}, "da mm"), el("th", {}, "a mm"), el("th", {}, "± mm"), el("th")),
                    ),
                    corpo,
                ),
                el("button", { type: "button", onclick: () => riga() }, "+ Riga"),
                errore,
                el(
                    "div.azioni",
                    {},
                    el("button", { type: "button", onclick: () => chiudi(null) }, "Annulla"),
                    el("button.primario", { type: "button", onclick: salva }, "Usa questa tabella"),
                ),
            ),
        );
        function chiudi(v) {
            finestra.remove();
            risolvi(v);
        }
        document.body.append(finestra);
    });
}

// The standard menu of the job's bar: the one place where the job's
// standard is chosen (the reading panel shows it and leads here).
export class SceltaNorma {
    constructor(lavoro) {
        this.lavoro = lavoro;
        this.select = el("select.norma", { "aria-label": "Norma delle tolleranze generali" });
        opzioni_norma(this.select, lavoro.cataloghi.norme);
        this.letta = el("span.marca.letta", { title: "La norma è stata letta dal disegno" }, "dal disegno");
        this.modifica = el(
            "button.piccolo",
            {
                type: "button",
                title: "Modifica la tabella del cartiglio",
                onclick: () => this.scegli(lavoro.cataloghi.norme.cartiglio, true),
            },
            "Tabella…",
        );
        this.radice = el("label.scelta-norma", {}, "Norma ", this.select, this.letta, this.modifica);
        this.select.addEventListener("change", () =>
            this.scegli(this.select.value, this.select.value === lavoro.cataloghi.norme.cartiglio),
        );
        lavoro.addEventListener("dati", () => this.mostra());
        this.mostra();
    }

    mostra() {
        const d = this.lavoro.dati;
        if (document.activeElement !== this.select) this.select.value = d.norma_generale || "";
        this.letta.hidden = !d.norma_letta || !d.norma_generale;
        this.modifica.hidden = d.norma_generale !== this.lavoro.cataloghi.norme.cartiglio;
    }

    async scegli(norma, chiedi_tabella) {
        if (!(await scegli_norma(this.lavoro, norma, chiedi_tabella))) this.mostra();
    }
}

// Leads the user to the bar's menu, the one place where the job's standard
// is chosen: it gets the focus, is marked for a moment and opens where the
// browser allows it.
export function vai_alla_norma() {
    const select = document.querySelector("#barra-lavoro select.norma");
    if (!select) return;
    select.scrollIntoView({ block: "nearest" });
    select.focus();
    const scelta = select.closest(".scelta-norma");
    scelta?.classList.remove("richiamata");
    void scelta?.offsetWidth;
    scelta?.classList.add("richiamata");
    try {
        select.showPicker?.();
    } catch {
        // not every browser opens a menu from a script
    }
}

// Sets the job's standard (asking for the title-block table when it is
// that one); answers whether the job changed.
export async function scegli_norma(lavoro, norma, chiedi_tabella) {
    const corpo = { norma };
    if (chiedi_tabella) {
        const d = lavoro.dati;
        const tabella = await modifica_tabella(
            d.tabella_generale?.length ? d.tabella_generale : [],
            lavoro.cataloghi.norme.tabella_esempio || [],
        );
        if (!tabella) {
            lavoro.dispatchEvent(new CustomEvent("dati", { detail: { motivo: "norma" } }));
            return false;
        }
        corpo.tabella = tabella;
    }
    try {
        const r = await post(`/api/lavori/${lavoro.id}/norma`, corpo);
        lavoro.applica(r, "norma");
        avviso(norma ? "Norma cambiata: tolleranze ricalcolate." : "Norma tolta: restano solo le tolleranze scritte.");
        return true;
    } catch (e) {
        if (!(e instanceof ErroreApi)) throw e;
        avviso(e.message, "errore");
        lavoro.dispatchEvent(new CustomEvent("dati", { detail: { motivo: "norma" } }));
        return false;
    }
}

export function testo_tabella(tabella) {
    return (tabella || []).map(([da, a, t]) => `${numero_testo(da)}–${numero_testo(a)} ±${numero_testo(t)}`).join(", ");
}
