// Small DOM helpers. Every text goes in through textContent or an attribute,
// never through innerHTML, so that texts from drawings, the model or users
// are always shown as text.

// el("button.primario", { onclick, title }, "Apri", child...)
export function el(descrizione, attributi = {}, ...figli) {
    const [tag, ...classi] = descrizione.split(".");
    const nodo = document.createElement(tag || "div");
    if (classi.length) nodo.className = classi.join(" ");
    imposta(nodo, attributi);
    aggiungi(nodo, figli);
    return nodo;
}

const SVG_NS = "http://www.w3.org/2000/svg";

export function svg(tag, attributi = {}, ...figli) {
    const nodo = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attributi)) nodo.setAttribute(k, v);
    aggiungi(nodo, figli);
    return nodo;
}

function imposta(nodo, attributi) {
    for (const [k, v] of Object.entries(attributi || {})) {
        if (v === undefined || v === null || v === false) continue;
        if (k.startsWith("on") && typeof v === "function") nodo.addEventListener(k.slice(2), v);
        else if (k === "dataset") Object.assign(nodo.dataset, v);
        else if (k === "style" && typeof v === "object") Object.assign(nodo.style, v);
        else if (k in nodo && typeof v !== "string") nodo[k] = v;
        else if (k === "value" || k === "checked" || k === "disabled" || k === "hidden") nodo[k] = v;
        else nodo.setAttribute(k, v === true ? "" : String(v));
    }
}

function aggiungi(nodo, figli) {
    for (const f of figli.flat()) {
        if (f === null || f === undefined || f === false) continue;
        nodo.append(f instanceof Node ? f : document.createTextNode(String(f)));
    }
}

export function svuota(nodo) {
    while (nodo.firstChild) nodo.firstChild.remove();
    return nodo;
}

export function $(selettore, radice = document) {
    return radice.querySelector(selettore);
}

// Italian number text for display: decimal comma, the minus sign as typed.
export function numero_testo(v, cifre = null) {
    if (v === null || v === undefined || v === "") return "";
    const n = Number(v);
    if (!Number.isFinite(n)) return String(v);
    const t = cifre === null ? String(Math.round(n * 1e6) / 1e6) : n.toFixed(cifre);
    return t.replace(".", ",").replace("-", "\u2212");
}

// A tolerance deviation with its sign: +0,1 / −0,2 / 0.
export function scostamento_testo(v) {
    if (v === null || v === undefined) return "";
    const n = Number(v);
    if (n > 0) return "+" + numero_testo(n);
    return numero_testo(n);
}

// "2:05" from seconds.
export function durata_testo(secondi) {
    const s = Math.max(0, Math.floor(secondi));
    const m = Math.floor(s / 60);
    return `${m}:${String(s % 60).padStart(2, "0")}`;
}

export function data_testo(secondi) {
    if (!secondi) return "";
    const d = new Date(secondi * 1000);
    const due = (n) => String(n).padStart(2, "0");
    return `${due(d.getDate())}/${due(d.getMonth() + 1)}/${d.getFullYear()} ${due(d.getHours())}:${due(d.getMinutes())}`;
}

// A short message at the bottom of the screen. `resta`: the message stays
// until the user closes it (something the user must not miss).
export function avviso(testo, tipo = "info", { resta = false } = {}) {
    const zona = document.getElementById("avvisi");
    if (!zona) return null;
    const nodo = el(`div.avviso.${tipo}`, { role: tipo === "errore" ? "alert" : "status" }, testo);
    if (resta) {
        nodo.classList.add("resta");
        nodo.append(
            el(
                "button.chiudi-avviso",
                { type: "button", title: "Chiudi il messaggio", "aria-label": "Chiudi", onclick: () => nodo.remove() },
                "✕",
            ),
        );
    } else setTimeout(() => nodo.remove(), tipo === "errore" ? 9000 : 4000);
    zona.append(nodo);
    return nodo;
}

// A field counts as being edited from its first keystroke until it loses
// focus: only then are values from other devices kept out of it.
export function segui_modifiche(campo) {
    campo.addEventListener("focus", () => delete campo.dataset.toccato);
    campo.addEventListener("input", () => (campo.dataset.toccato = "1"));
    campo.addEventListener("blur", () => delete campo.dataset.toccato);
    return campo;
}

export function in_modifica(campo) {
    return document.activeElement === campo && campo.dataset.toccato === "1";
}

// Writes a text only when it differs: an unchanged cell then costs the page
// no new layout (a long table lays out again for every changed text).
export function testo(nodo, valore) {
    if (nodo.textContent !== valore) nodo.textContent = valore;
}

export function classe(nodo, valore) {
    if (nodo.className !== valore) nodo.className = valore;
}

export function attributo(nodo, nome, valore) {
    if (nodo.getAttribute(nome) !== valore) nodo.setAttribute(nome, valore);
}

// Keeps the table `vista` showing one row per record of `elenco`, in its
// order: vista.corpo holds the rows, vista.righe maps a record's id to its
// row ({ tr, ... }). Rows of records gone are removed, missing ones made by
// vista.crea_riga(id); every row then goes to aggiorna(riga, record,
// indice). Rows already in place are not moved, so a field being typed in
// keeps its focus.
export function allinea_righe(vista, elenco, aggiorna) {
    const { corpo, righe } = vista;
    const vive = new Set(elenco.map((r) => r.id));
    for (const [id, r] of righe) {
        if (!vive.has(id)) {
            r.tr.remove();
            righe.delete(id);
        }
    }
    elenco.forEach((record, i) => {
        let r = righe.get(record.id);
        if (!r) {
            r = vista.crea_riga(record.id);
            righe.set(record.id, r);
        }
        if (corpo.children[i] !== r.tr) corpo.insertBefore(r.tr, corpo.children[i] || null);
        aggiorna(r, record, i);
    });
}

// "1 disegno", "3 disegni".
export function plurale(n, uno, molti) {
    return `${n} ${n === 1 ? uno : molti}`;
}

// Whether the main pointer is a finger: texts say "tocca" there, "fai clic"
// with a mouse.
export function a_tocco() {
    return window.matchMedia("(pointer: coarse)").matches;
}

// The crosshair icon of "mark on the drawing", drawn here so that it shows
// on systems without a symbol font.
export function icona_mirino() {
    return svg(
        "svg",
        { class: "icona-svg", viewBox: "0 0 24 24", width: "20", height: "20", "aria-hidden": "true" },
        svg("circle", { cx: "12", cy: "12", r: "7", fill: "none", stroke: "currentColor", "stroke-width": "2" }),
        svg("path", {
            d: "M12 1v6M12 17v6M1 12h6M17 12h6",
            stroke: "currentColor",
            "stroke-width": "2",
            "stroke-linecap": "round",
        }),
        svg("circle", { cx: "12", cy: "12", r: "1.6", fill: "currentColor" }),
    );
}

// A short sentence with the raw text behind a "Dettagli" toggle.
export function con_dettagli(frase, grezzo) {
    return el(
        "div.con-dettagli",
        {},
        el("p.frase", {}, frase),
        grezzo ? el("details.dettagli", {}, el("summary", {}, "Dettagli"), el("p.grezzo", {}, grezzo)) : null,
    );
}

// A scrolling table whose first columns stay in view: the horizontal scroll
// goes to the table as --sx, by which those cells are moved back, and the
// class "scorsa" while it is not 0.
export function colonne_ferme(scorrimento, tabella) {
    scorrimento.append(tabella);
    let ultimo = 0;
    scorrimento.addEventListener(
        "scroll",
        () => {
            const x = scorrimento.scrollLeft;
            if (x === ultimo) return;
            ultimo = x;
            tabella.style.setProperty("--sx", `${x}px`);
            tabella.classList.toggle("scorsa", x > 0);
        },
        { passive: true },
    );
    return scorrimento;
}
