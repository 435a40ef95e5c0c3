// The drawing viewer: the job image with every balloon and its leader, zoom
// and pan by mouse, wheel and fingers, fit to width or page, the sheets of a
// multi-sheet job, and dragging a balloon (the leader follows the finger;
// the move is stored when the balloon is let go).
import { post, ErroreApi } from "./api.js";
import { el, svg, svuota, avviso, a_tocco } from "./dom.js";
import { inizio_linea, area_pallone, foglio_di } from "./palloni.js";

const SOGLIA_TRASCINAMENTO_PX = 5;
const ZOOM_MAX = 4;
const PRESA_MIN_PX = 22; // smallest grip radius on screen, for fingers
// Smallest balloon diameter on screen: balloons are drawn at print size,
// which at a whole-sheet view is too small to read. Only the screen drawing
// grows; the stored positions and the printed image stay as they are.
const PALLONE_MIN_PX = 22;

export class Visore {
    constructor(radice, lavoro) {
        this.lavoro = lavoro;
        this.W = lavoro.dati.width;
        this.H = lavoro.dati.height;
        this.fogli = lavoro.dati.fogli || null;
        this.vista = { s: 1, tx: 0, ty: 0 };
        this.puntatori = new Map();
        this.gesto = null;
        this.gruppi = new Map();
        this.in_volo = new Map(); // qid -> balloon centre sent and not yet confirmed
        this.segna = null;
        this.trascinando = false;

        this.immagine = el("img.disegno", {
            alt: "Disegno del lavoro",
            draggable: "false",
            width: this.W,
            height: this.H,
            decoding: "async",
        });
        this.strato = svg("svg", {
            class: "strato-palloni",
            viewBox: `0 0 ${this.W} ${this.H}`,
            width: this.W,
            height: this.H,
        });
        this.piano = el(
            "div.piano",
            { style: { width: `${this.W}px`, height: `${this.H}px` } },
            this.immagine,
            this.strato,
        );
        this.superficie = el(
            "div.superficie",
            { tabindex: "0", "aria-label": "Disegno: trascina per spostarti, rotella o due dita per lo zoom" },
            this.piano,
        );
        this.attesa = el("div.attesa-immagine", {}, "Carico il disegno…");
        this.banner = el("div.banner-segna", { hidden: true });
        this.comandi = this.barra_comandi();
        radice.append(this.superficie, this.attesa, this.banner, this.comandi);
        this.ascolta();
        this.ridisegna();
        lavoro.addEventListener("dati", () => this.ridisegna());
        lavoro.addEventListener("selezione", (e) => this.al_cambio_selezione(e.detail));
        lavoro.coda.addEventListener("cella", (e) => this.colora(e.detail.qid));
        this.osservatore = new ResizeObserver(() => this.al_ridimensiona());
        this.osservatore.observe(this.superficie);
    }

    chiudi() {
        this.osservatore.disconnect();
    }

    // Shows the job image; the balloons and the panel are already on screen.
    async carica(base64) {
        this.adatta("pagina", 0);
        if (!base64) return;
        this.immagine.src = `data:image/png;base64,${base64}`;
        try {
            await this.immagine.decode();
        } catch {
            // decode() refuses for images it shows anyway; the load event stands
        }
        this.attesa.hidden = true;
    }

    // --- commands --------------------------------------------------------------

    barra_comandi() {
        const b = (testo, titolo, azione, classe = "") =>
            el(
                `button.comando${classe}`,
                { type: "button", title: titolo, "aria-label": titolo, onclick: azione },
                testo,
            );
        this.etichetta_foglio = el("span.etichetta-foglio");
        this.pulsante_auto = b(
            "Posizione automatica",
            "Il pallone scelto è stato spostato a mano: rimettilo dove lo mette il programma, accanto alla sua quota senza coprire il disegno",
            () => this.automatico(),
            ".auto",
        );
        this.pulsante_auto.hidden = true;
        this.spiega_auto = el(
            "span.spiega-comando",
            { hidden: true },
            "Pallone spostato a mano: «Posizione automatica» lo rimette dove lo mette il programma.",
        );
        const fogli = this.fogli && this.fogli.length > 1;
        return el(
            "div.comandi-visore",
            {},
            b("−", "Riduci", () => this.zoom_centro(1 / 1.4)),
            b("+", "Ingrandisci", () => this.zoom_centro(1.4)),
            b("Larghezza", "Adatta alla larghezza", () => this.adatta("larghezza")),
            b("Pagina", "Mostra tutto il foglio", () => this.adatta("pagina")),
            fogli ? b("‹", "Foglio precedente", () => this.vai_foglio(this.foglio_corrente() - 1)) : null,
            fogli ? this.etichetta_foglio : null,
            fogli ? b("›", "Foglio successivo", () => this.vai_foglio(this.foglio_corrente() + 1)) : null,
            this.pulsante_auto,
            this.spiega_auto,
        );
    }

    rettangolo_foglio(i) {
        if (!this.fogli || !this.fogli.length) return { x: 0, y: 0, w: this.W, h: this.H };
        const f = this.fogli[Math.max(0, Math.min(this.fogli.length - 1, i))];
        return { x: 0, y: f.y, w: f.w, h: f.h };
    }

    foglio_corrente() {
        if (!this.fogli || !this.fogli.length) return 0;
        const r = this.superficie.getBoundingClientRect();
        return foglio_di(this.fogli, (r.height / 2 - this.vista.ty) / this.vista.s);
    }

    vai_foglio(i) {
        if (!this.fogli) return;
        this.adatta("pagina", Math.max(0, Math.min(this.fogli.length - 1, i)));
    }

    adatta(modo, foglio = this.foglio_corrente()) {
        const r = this.superficie.getBoundingClientRect();
        if (!r.width || !r.height) return;
        const f = this.rettangolo_foglio(foglio);
        const margine = 8;
        const sx = (r.width - 2 * margine) / f.w;
        const s = modo === "larghezza" ? sx : Math.min(sx, (r.height - 2 * margine) / f.h);
        const tx = (r.width - f.w * s) / 2 - f.x * s;
        const ty = modo === "larghezza" ? margine - f.y * s : (r.height - f.h * s) / 2 - f.y * s;
        this.imposta_vista(s, tx, ty);
    }

    scala_minima() {
        const r = this.superficie.getBoundingClientRect();
        return Math.min(r.width / this.W, r.height / this.H, 1) * 0.5;
    }

    imposta_vista(s, tx, ty) {
        s = Math.max(this.scala_minima(), Math.min(ZOOM_MAX, s));
        this.vista = { s, tx, ty };
        this.piano.style.transform = `translate(${tx}px, ${ty}px) scale(${s})`;
        if (this.etichetta_foglio && this.fogli)
            this.etichetta_foglio.textContent = `Foglio ${this.foglio_corrente() + 1} di ${this.fogli.length}`;
        clearTimeout(this.timer_presa);
        this.timer_presa = setTimeout(() => this.aggiorna_prese(), 120);
    }

    // How much the balloons are enlarged on screen at the current zoom.
    get ingrandimento() {
        return Math.max(1, PALLONE_MIN_PX / 2 / ((this.lavoro.rb - this.lavoro.spessore / 2) * this.vista.s));
    }

    zoom_in(px, py, fattore) {
        const { s, tx, ty } = this.vista;
        const nuovo = Math.max(this.scala_minima(), Math.min(ZOOM_MAX, s * fattore));
        const k = nuovo / s;
        this.imposta_vista(nuovo, px - (px - tx) * k, py - (py - ty) * k);
    }

    zoom_centro(fattore) {
        const r = this.superficie.getBoundingClientRect();
        this.zoom_in(r.width / 2, r.height / 2, fattore);
    }

    al_ridimensiona() {
        if (!this.vista_iniziale) {
            this.vista_iniziale = true;
            this.adatta("pagina", 0);
        }
    }

    // Screen point (relative to the surface) to image pixels.
    in_immagine(px, py) {
        return { x: (px - this.vista.tx) / this.vista.s, y: (py - this.vista.ty) / this.vista.s };
    }

    punto_locale(e) {
        const r = this.superficie.getBoundingClientRect();
        return { x: e.clientX - r.left, y: e.clientY - r.top };
    }

    // --- balloons --------------------------------------------------------------

    ridisegna() {
        const vivi = new Set();
        this.lavoro.quote.forEach((q, i) => {
            if (!q.id || q.x_rel === null || q.x_rel === undefined || q.b_x_rel === undefined || q.b_x_rel === null)
                return;
            vivi.add(q.id);
            let g = this.gruppi.get(q.id);
            if (!g) {
                g = this.crea_gruppo(q.id);
                this.gruppi.set(q.id, g);
            }
            g.numero.textContent = String(i + 1);
            const corpo = this.lavoro.rb * (i + 1 < 10 ? 1.1 : i + 1 < 100 ? 0.95 : 0.75);
            if (g.corpo !== corpo) {
                g.corpo = corpo;
                g.numero.setAttribute("font-size", String(corpo * g.k));
            }
            if (this.gesto?.qid === q.id) return;
            const volo = this.in_volo.get(q.id);
            this.posiziona(g, q, volo ? volo.x : q.b_x_rel * this.W, volo ? volo.y : q.b_y_rel * this.H);
            this.colora(q.id);
        });
        for (const [qid, g] of this.gruppi) {
            if (!vivi.has(qid)) {
                g.nodo.remove();
                this.gruppi.delete(qid);
            }
        }
        // keep list order, so that later balloons cover earlier ones as in print
        let precedente = null;
        for (const q of this.lavoro.quote) {
            const g = this.gruppi.get(q.id);
            if (!g) continue;
            if (g.nodo.previousSibling !== precedente || g.nodo.parentNode !== this.strato)
                this.strato.insertBefore(g.nodo, precedente ? precedente.nextSibling : this.strato.firstChild);
            precedente = g.nodo;
        }
        this.al_cambio_selezione({ qid: this.lavoro.selezionata, fonte: "ridisegno" });
    }

    crea_gruppo(qid) {
        const { ra, spessore } = this.lavoro;
        const g = {
            linea: svg("line", { class: "linea", "stroke-width": spessore }),
            punto: svg("circle", { class: "punto", r: ra }),
            anello: svg("circle", { class: "anello" }),
            presa: svg("circle", { class: "presa" }),
            disco: svg("circle", { class: "disco" }),
            numero: svg("text", { class: "numero", "text-anchor": "middle", "dominant-baseline": "central" }),
            centro: { x: 0, y: 0 },
            corpo: 0,
        };
        g.nodo = svg(
            "g",
            { class: "pallone", "data-qid": qid },
            g.linea,
            g.punto,
            g.anello,
            g.presa,
            g.disco,
            g.numero,
        );
        this.dimensiona(g, this.ingrandimento, String(this.raggio_presa()));
        return g;
    }

    // The balloon's own sizes, enlarged k times on screen; the leader stays
    // at print size. Set only when the zoom changes, not while dragging.
    dimensiona(g, k, presa) {
        const { rb, spessore } = this.lavoro;
        g.k = k;
        g.anello.setAttribute("r", String((rb + spessore * 2) * k));
        g.anello.setAttribute("stroke-width", String(spessore * 1.5 * k));
        g.disco.setAttribute("r", String((rb - spessore / 2) * k));
        g.disco.setAttribute("stroke-width", String(spessore * k));
        g.presa.setAttribute("r", presa);
        if (g.corpo) g.numero.setAttribute("font-size", String(g.corpo * k));
    }

    posiziona(g, q, bx, by) {
        const inizio = inizio_linea(q, bx, by, this.W, this.H, this.lavoro.rb);
        g.linea.setAttribute("x1", inizio.x);
        g.linea.setAttribute("y1", inizio.y);
        g.linea.setAttribute("x2", bx);
        g.linea.setAttribute("y2", by);
        g.punto.setAttribute("cx", inizio.x);
        g.punto.setAttribute("cy", inizio.y);
        for (const c of [g.anello, g.presa, g.disco]) {
            c.setAttribute("cx", bx);
            c.setAttribute("cy", by);
        }
        g.numero.setAttribute("x", bx);
        g.numero.setAttribute("y", by);
        g.centro = { x: bx, y: by };
    }

    raggio_presa() {
        const k = this.ingrandimento;
        return Math.max(this.lavoro.rb * k, PRESA_MIN_PX / this.vista.s);
    }

    colora(qid) {
        const g = this.gruppi.get(qid);
        const q = this.lavoro.quota(qid);
        if (!g || !q) return;
        const { esito } = this.lavoro.esito(q);
        g.nodo.classList.toggle("esito-ok", esito === "OK");
        g.nodo.classList.toggle("esito-nok", esito === "NOK");
        g.nodo.classList.toggle("manuale", !!q.pallone_manuale);
    }

    aggiorna_prese() {
        const r = String(this.raggio_presa());
        const k = this.ingrandimento;
        for (const g of this.gruppi.values()) {
            if (g.k !== k) this.dimensiona(g, k, r);
            else g.presa.setAttribute("r", r);
        }
    }

    al_cambio_selezione({ qid, fonte }) {
        for (const [id, g] of this.gruppi) g.nodo.classList.toggle("scelto", id === qid);
        const q = qid ? this.lavoro.quota(qid) : null;
        this.pulsante_auto.hidden = !(q && q.pallone_manuale);
        this.spiega_auto.hidden = this.pulsante_auto.hidden;
        if (q && fonte !== "visore" && fonte !== "ridisegno") this.mostra_punto(q);
    }

    // Brings a balloon into view when it lies outside, without changing zoom.
    mostra_punto(q) {
        if (q.b_x_rel === undefined || q.b_x_rel === null) return;
        const r = this.superficie.getBoundingClientRect();
        const { s, tx, ty } = this.vista;
        const px = q.b_x_rel * this.W * s + tx;
        const py = q.b_y_rel * this.H * s + ty;
        const m = 40;
        if (px > m && px < r.width - m && py > m && py < r.height - m) return;
        this.imposta_vista(s, r.width / 2 - q.b_x_rel * this.W * s, r.height / 2 - q.b_y_rel * this.H * s);
    }

    // --- gestures --------------------------------------------------------------

    ascolta() {
        const sup = this.superficie;
        sup.addEventListener("pointerdown", (e) => this.giu(e));
        sup.addEventListener("pointermove", (e) => this.muovi(e));
        sup.addEventListener("pointerup", (e) => this.su(e));
        sup.addEventListener("pointercancel", (e) => this.su(e, true));
        sup.addEventListener("lostpointercapture", (e) => this.su(e, true));
        sup.addEventListener(
            "wheel",
            (e) => {
                e.preventDefault();
                const p = this.punto_locale(e);
                const passo = e.deltaMode === 1 ? e.deltaY * 16 : e.deltaY;
                this.zoom_in(p.x, p.y, Math.exp(-passo * 0.0015));
            },
            { passive: false },
        );
        sup.addEventListener("keydown", (e) => {
            const passi = { ArrowLeft: [60, 0], ArrowRight: [-60, 0], ArrowUp: [0, 60], ArrowDown: [0, -60] };
            if (passi[e.key]) {
                e.preventDefault();
                const [dx, dy] = passi[e.key];
                this.imposta_vista(this.vista.s, this.vista.tx + dx, this.vista.ty + dy);
            } else if (e.key === "+" || e.key === "=") this.zoom_centro(1.25);
            else if (e.key === "-") this.zoom_centro(0.8);
        });
    }

    giu(e) {
        if (e.pointerType === "mouse" && e.button !== 0) return;
        // the first finger of a new touch starts afresh, whatever a lost
        // pointer of an earlier gesture left behind
        if (e.isPrimary) {
            this.puntatori.clear();
            this.gesto = null;
        }
        this.superficie.setPointerCapture(e.pointerId);
        this.puntatori.set(e.pointerId, this.punto_locale(e));
        if (this.puntatori.size === 2) {
            this.annulla_trascinamento();
            const [a, b] = [...this.puntatori.values()];
            this.gesto = {
                tipo: "pizzico",
                d0: Math.hypot(a.x - b.x, a.y - b.y) || 1,
                m0: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 },
                vista0: { ...this.vista },
            };
            return;
        }
        if (this.puntatori.size > 2) return;
        const p = this.punto_locale(e);
        const nodo = e.target.closest?.(".pallone");
        const qid = nodo?.dataset.qid;
        if (qid && !this.segna) {
            const q = this.lavoro.quota(qid);
            const centro = { ...(this.gruppi.get(qid)?.centro || this.in_immagine(p.x, p.y)) };
            const im = this.in_immagine(p.x, p.y);
            this.gesto = {
                tipo: "pallone",
                qid,
                q,
                p0: p,
                scarto: { x: centro.x - im.x, y: centro.y - im.y },
                centro0: centro,
                mosso: false,
                pos: centro,
            };
        } else {
            this.gesto = { tipo: "sposta", p0: p, vista0: { ...this.vista }, mosso: false };
        }
    }

    muovi(e) {
        if (!this.puntatori.has(e.pointerId)) return;
        const p = this.punto_locale(e);
        this.puntatori.set(e.pointerId, p);
        const g = this.gesto;
        if (!g) return;
        if (g.tipo === "pizzico" && this.puntatori.size === 2) {
            const [a, b] = [...this.puntatori.values()];
            const d = Math.hypot(a.x - b.x, a.y - b.y) || 1;
            const m = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
            const v = g.vista0;
            const s = Math.max(this.scala_minima(), Math.min(ZOOM_MAX, (v.s * d) / g.d0));
            const k = s / v.s;
            this.imposta_vista(s, m.x - (g.m0.x - v.tx) * k, m.y - (g.m0.y - v.ty) * k);
            return;
        }
        const spostamento = Math.hypot(p.x - g.p0.x, p.y - g.p0.y);
        if (!g.mosso && spostamento < SOGLIA_TRASCINAMENTO_PX) return;
        g.mosso = true;
        if (g.tipo === "sposta") {
            this.imposta_vista(g.vista0.s, g.vista0.tx + p.x - g.p0.x, g.vista0.ty + p.y - g.p0.y);
        } else if (g.tipo === "pallone") {
            // a closed job is read only: its balloons stay where they are
            if (this.lavoro.concluso) return;
            this.trascinando = true;
            const im = this.in_immagine(p.x, p.y);
            g.pos = this.dentro_foglio(g.q, im.x + g.scarto.x, im.y + g.scarto.y);
            if (!g.fotogramma) {
                g.fotogramma = requestAnimationFrame(() => {
                    g.fotogramma = null;
                    const gr = this.gruppi.get(g.qid);
                    if (gr && this.gesto === g) this.posiziona(gr, g.q, g.pos.x, g.pos.y);
                });
            }
        }
    }

    su(e, annullato = false) {
        if (!this.puntatori.has(e.pointerId)) return;
        this.puntatori.delete(e.pointerId);
        const g = this.gesto;
        if (!g) return;
        if (g.tipo === "pizzico") {
            if (this.puntatori.size === 0) this.gesto = null;
            return;
        }
        this.gesto = null;
        this.trascinando = false;
        if (annullato) return this.ridisegna();
        if (g.tipo === "pallone") {
            if (g.mosso && g.pos) this.salva_posizione(g.q, g.pos);
            else this.lavoro.seleziona(g.qid, "visore");
        } else if (!g.mosso && this.segna) {
            const p = this.in_immagine(g.p0.x, g.p0.y);
            if (p.x >= 0 && p.y >= 0 && p.x <= this.W && p.y <= this.H) this.completa_segna(p);
        }
    }

    annulla_trascinamento() {
        if (this.gesto?.tipo === "pallone") {
            const g = this.gesto;
            this.gesto = null;
            this.trascinando = false;
            const gr = this.gruppi.get(g.qid);
            if (gr) this.posiziona(gr, g.q, g.centro0.x, g.centro0.y);
        }
    }

    // The balloon stays whole on its callout's sheet, as the server requires.
    dentro_foglio(q, x, y) {
        const a = area_pallone(q, this.W, this.H, this.fogli);
        const rb = this.lavoro.rb;
        return { x: Math.min(Math.max(x, a.x0 + rb), a.x1 - rb), y: Math.min(Math.max(y, a.y0 + rb), a.y1 - rb) };
    }

    async salva_posizione(q, pos) {
        this.lavoro.seleziona(q.id, "visore");
        this.in_volo.set(q.id, pos);
        try {
            const r = await post(`/api/pallone/${this.lavoro.id}`, {
                qid: q.id,
                b_x_rel: pos.x / this.W,
                b_y_rel: pos.y / this.H,
            });
            this.in_volo.delete(q.id);
            this.prendi_palloni(r.quote);
        } catch (e) {
            this.in_volo.delete(q.id);
            if (!(e instanceof ErroreApi)) throw e;
            avviso(`Pallone non spostato: ${e.message}`, "errore");
            this.ridisegna();
        }
    }

    async automatico() {
        const qid = this.lavoro.selezionata;
        if (!qid) return;
        try {
            const r = await post(`/api/pallone/${this.lavoro.id}`, { qid, automatico: true });
            this.prendi_palloni(r.quote);
        } catch (e) {
            if (!(e instanceof ErroreApi)) throw e;
            avviso(e.message, "errore");
        }
    }

    prendi_palloni(quote) {
        if (this.lavoro.ha_modifiche) this.lavoro.applica_palloni(quote);
        else this.lavoro.applica({ quote }, "palloni");
    }

    // --- marking a new dimension's place -----------------------------------------

    // The next tap on the drawing gives the dimension its place.
    chiedi_posizione(qid, al_termine) {
        this.segna = { qid, al_termine };
        this.superficie.classList.add("segna");
        this.banner.hidden = false;
        svuota(this.banner).append(
            `${a_tocco() ? "Tocca il disegno" : "Fai clic sul disegno"} dove si trova la quota ${this.lavoro.numero(qid)}`,
            el("button", { type: "button", onclick: () => this.annulla_segna() }, "Annulla"),
        );
    }

    annulla_segna() {
        this.segna = null;
        this.superficie.classList.remove("segna");
        this.banner.hidden = true;
    }

    completa_segna(p) {
        const { qid, al_termine } = this.segna;
        this.annulla_segna();
        al_termine(qid, p.x / this.W, p.y / this.H);
    }
}
