// The open non-conformities on the start screen, grouped by job: each row
// opens its job on the measuring tab with the cell of that dimension and
// piece in focus.
import { get } from "./api.js";
import { el, svuota, plurale, avviso } from "./dom.js";
import { vai_al_lavoro } from "./navigazione.js";
import { dopo_elenco, al_cambio_archivio } from "./archivio.js";

// The numbers of a dimension's text with the decimal comma and the minus
// sign, as every other number of the screen: "+0.007 / -0.007" becomes
// "+0,007 / −0,007".
function virgola(testo) {
    return String(testo ?? "")
        .replace(/(\d)\.(\d)/g, "$1,$2")
        .replace(/-(?=[\d,.])/g, "\u2212");
}

// Jobs shown, the most recently changed first.
const GRUPPI = 20;

// Waits until `trova()` answers a node (the job screen builds its grid
// while the drawing loads), at most `ms` milliseconds.
function attendi_nodo(trova, ms = 5000) {
    return new Promise((risolvi) => {
        const inizio = performance.now();
        const prova = () => {
            const n = trova();
            if (n || performance.now() - inizio > ms) return risolvi(n);
            requestAnimationFrame(prova);
        };
        prova();
    });
}

// Opens the job of a row with its cell chosen: the measuring tab, the row
// whose balloon number is `n`, the field of piece `pezzo`.
export async function apri_non_conformita(r) {
    await vai_al_lavoro(r.lavoro_id);
    const scheda = await attendi_nodo(() => document.querySelector("#schermo-lavoro [data-scheda=misure]"));
    scheda?.click();
    const riga = await attendi_nodo(() =>
        [...document.querySelectorAll("#schermo-lavoro .misure .riga[data-qid]")].find(
            (t) => t.querySelector(".numero-quota")?.textContent.trim() === String(r.n),
        ),
    );
    if (!riga) return avviso(`Quota ${r.n} non trovata nel lavoro.`, "errore");
    riga.querySelector(".numero-quota")?.click();
    const campo = riga.querySelector(`input.valore[data-pezzo="${r.pezzo}"]`);
    campo?.scrollIntoView({ block: "center", inline: "center" });
    campo?.focus();
}

export function sezione_non_conformita() {
    const gruppi = el("div.gruppi-nc");
    const nota = el("p.nota", { role: "status" }, "Caricamento…");
    const attesa = dopo_elenco;
    const carica = async () => {
        await attesa;
        try {
            const { nc } = await get("/api/nc");
            svuota(gruppi);
            nota.className = "nota";
            const per_lavoro = new Map();
            for (const r of nc) {
                if (!per_lavoro.has(r.lavoro_id)) per_lavoro.set(r.lavoro_id, []);
                per_lavoro.get(r.lavoro_id).push(r);
            }
            for (const righe of [...per_lavoro.values()].slice(0, GRUPPI)) {
                const l = righe[0];
                gruppi.append(
                    el(
                        "div.gruppo-nc",
                        { dataset: { lavoro: l.lavoro_id } },
                        el(
                            "h3",
                            {},
                            el("span.nome", {}, l.lavoro),
                            el(
                                "span.dettaglio",
                                {},
                                [l.cliente, l.commessa, plurale(righe.length, "NOK", "NOK")]
                                    .filter(Boolean)
                                    .join(" · "),
                            ),
                        ),
                        el(
                            "ul.elenco-nc",
                            {},
                            ...righe.map((r) =>
                                el(
                                    "li",
                                    {},
                                    el(
                                        "button.voce-nc",
                                        {
                                            type: "button",
                                            dataset: { n: String(r.n), pezzo: String(r.pezzo) },
                                            onclick: () =>
                                                apri_non_conformita(r).catch((e) => avviso(e.message, "errore")),
                                        },
                                        el("span.numero-quota.esito-nok", {}, String(r.n)),
                                        el(
                                            "span.testo",
                                            {},
                                            `${[r.tipo, r.descrizione].filter(Boolean).join(" · ")} ${virgola(r.nominale)} ${virgola(r.tolleranza)}`.trim(),
                                        ),
                                        el(
                                            "span.dettaglio",
                                            {},
                                            `pezzo ${r.pezzo}/${r.n_pezzi}: ${r.rilevato}${r.manuale ? " (esito manuale)" : ""}`,
                                        ),
                                    ),
                                ),
                            ),
                        ),
                    ),
                );
            }
            nota.textContent = nc.length
                ? `${plurale(nc.length, "non conformità", "non conformità")} in ${plurale(per_lavoro.size, "lavoro", "lavori")}` +
                  (per_lavoro.size > GRUPPI ? ` (i ${GRUPPI} lavori cambiati per ultimi)` : "")
                : "Nessuna non conformità aperta.";
        } catch (e) {
            nota.textContent = e.message;
            nota.className = "nota errore";
        }
    };
    carica();
    const sezione = el("section.scheda", { id: "non-conformita" }, el("h2", {}, "Non conformità aperte"), gruppi, nota);
    al_cambio_archivio(sezione, carica);
    return sezione;
}
