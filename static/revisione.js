// The review list of a reading: the dimensions a person should look at
// before measuring, each one click from its balloon (the selection of the
// job, as the table and the viewer make it). A dimension is listed when the
// check against the PDF's text found it different or did not find it, when
// the reading marked it "VERIFICARE ±" or "ILLEGGIBILE", or when it has a
// fit the tables do not know (a fit and no computed tolerance).
import { el, svuota, plurale } from "./dom.js";
import { segni_nota, VERIFICARE, ILLEGGIBILE } from "./testi_quota.js";

const nullo = (v) => v === null || v === undefined;

// The reasons to check `q`, each { classe, testo, dettaglio }.
export function motivi_revisione(q) {
    const motivi = [];
    const v = q.verifica;
    if (v?.stato === "diversa")
        motivi.push({
            classe: "diversa",
            testo: "Diversa dal testo del PDF",
            dettaglio: [v.testo ? `Sul disegno: ${v.testo}` : "", v.motivo || ""].filter(Boolean).join(" — "),
        });
    if (v?.stato === "non trovata")
        motivi.push({ classe: "non-trovata", testo: "Non trovata nel testo del PDF", dettaglio: v.motivo || "" });
    const { verificare, illeggibile } = segni_nota(q);
    if (verificare)
        motivi.push({
            classe: "verificare",
            testo: VERIFICARE,
            dettaglio: "Il segno ± è incerto: controlla sul disegno.",
        });
    if (illeggibile)
        motivi.push({ classe: "illeggibile", testo: ILLEGGIBILE, dettaglio: "Quota non letta con certezza." });
    if (q.accoppiamento && nullo(q.tol_inf) && nullo(q.tol_sup))
        motivi.push({
            classe: "accoppiamento",
            testo: `Accoppiamento ${q.accoppiamento} sconosciuto`,
            dettaglio: "Le tabelle non danno le tolleranze di questo accoppiamento: scrivile a mano.",
        });
    return motivi;
}

export class ListaRevisione {
    constructor(lavoro) {
        this.lavoro = lavoro;
        this.radice = el("section.lista-revisione", { "aria-label": "Quote da controllare", hidden: true });
        lavoro.addEventListener("dati", () => this.aggiorna());
        lavoro.addEventListener("selezione", (e) => this.segna(e.detail.qid));
        this.aggiorna();
    }

    aggiorna() {
        const da_vedere = [];
        this.lavoro.quote.forEach((q, i) => {
            const motivi = motivi_revisione(q);
            if (motivi.length) da_vedere.push({ q, n: i + 1, motivi });
        });
        const verificate = this.lavoro.quote.filter((q) => q.verifica?.stato === "confermata").length;
        svuota(this.radice);
        this.radice.hidden = !this.lavoro.quote.length || (!da_vedere.length && !verificate);
        if (this.radice.hidden) return;
        this.radice.append(
            el(
                "h3",
                {},
                da_vedere.length
                    ? `Da controllare: ${plurale(da_vedere.length, "quota", "quote")}`
                    : "Nessuna quota da controllare",
            ),
        );
        if (verificate)
            this.radice.append(
                el("p.nota", {}, `${plurale(verificate, "quota confermata", "quote confermate")} dal testo del PDF.`),
            );
        const elenco = el("ul.voci-revisione");
        for (const { q, n, motivi } of da_vedere) {
            elenco.append(
                el(
                    "li",
                    {},
                    el(
                        "button.voce-revisione",
                        {
                            type: "button",
                            dataset: { qid: q.id },
                            title: "Mostra il pallone sul disegno",
                            onclick: () => this.lavoro.seleziona(q.id, "revisione"),
                        },
                        el("span.numero-revisione", {}, String(n)),
                        el(
                            "span.testo-revisione",
                            {},
                            el(
                                "span.quota-revisione",
                                {},
                                q.testo_originale || (nullo(q.nominale) ? "—" : String(q.nominale)),
                            ),
                            ...motivi.map((m) => el(`span.marca.motivo-${m.classe}`, { title: m.dettaglio }, m.testo)),
                            ...motivi
                                .filter((m) => m.dettaglio)
                                .map((m) => el("span.nota.dettaglio-revisione", {}, m.dettaglio)),
                        ),
                    ),
                ),
            );
        }
        this.radice.append(elenco);
        this.segna(this.lavoro.selezionata);
    }

    segna(qid) {
        for (const b of this.radice.querySelectorAll(".voce-revisione"))
            b.classList.toggle("scelta", b.dataset.qid === qid);
    }
}
