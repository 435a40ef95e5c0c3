// The guided first run (#primo_avvio), shown to an administrator (or to
// anyone while logins are off) as long as the server is not configured:
// one section a step, each saved on "Avanti" so that a refusal shows on its
// field at once; the last step marks the server configured. The reading key
// may be left for later: PDF drawings with text are read without it.
import { el, svuota, avviso } from "./dom.js";
import { vai_all_inizio } from "./navigazione.js";
import {
    sezione_azienda,
    sezione_motore,
    sezione_cartella_disegni,
    sezione_cartella_certificati,
    salva_sezioni,
    apri_schermo_impostazioni,
} from "./impostazioni.js";

export function schermo_primo_avvio(radice) {
    return { radice, mostra: () => mostra_primo_avvio(radice) };
}

const PASSI = [
    { titolo: "L'azienda", crea: (imp) => sezione_azienda(imp) },
    { titolo: "Il motore di lettura", crea: (imp) => sezione_motore(imp), piu_tardi: true },
    { titolo: "I disegni", crea: (imp) => sezione_cartella_disegni(imp) },
    { titolo: "I certificati", crea: (imp) => sezione_cartella_certificati(imp) },
];

async function mostra_primo_avvio(radice) {
    const imp = await apri_schermo_impostazioni(radice);
    if (!imp) return;
    const passi = PASSI.map((p) => ({ ...p, sezione: p.crea(imp) }));
    const indice = el("ol.passi-primo-avvio");
    const zona = el("div.passo-primo-avvio");
    const stato = el("p.stato-riga", { role: "status" });
    const indietro = el("button", { type: "button" }, "Indietro");
    const piu_tardi = el("button", { type: "button" }, "Più tardi");
    const avanti = el("button.primario", { type: "submit" }, "Avanti");
    let n = 0;

    const disegna = () => {
        svuota(indice);
        passi.forEach((p, i) => indice.append(el(`li${i === n ? ".attuale" : i < n ? ".fatto" : ""}`, {}, p.titolo)));
        svuota(zona).append(passi[n].sezione.nodo);
        stato.textContent = "";
        indietro.hidden = n === 0;
        piu_tardi.hidden = !passi[n].piu_tardi;
        avanti.textContent = n === passi.length - 1 ? "Fine" : "Avanti";
        zona.querySelector("input, select, textarea")?.focus();
    };
    const prosegui = async (extra = {}) => {
        avanti.disabled = true;
        const ultimo = n === passi.length - 1;
        const ok = await salva_sezioni([passi[n].sezione], stato, {
            ...extra,
            ...(ultimo ? { configurato: true } : {}),
        });
        avanti.disabled = false;
        if (!ok) return;
        if (ultimo) {
            avviso("Pentrafil è configurato: puoi aprire il primo disegno.");
            vai_all_inizio();
            return;
        }
        n += 1;
        disegna();
    };
    indietro.addEventListener("click", () => {
        n = Math.max(0, n - 1);
        disegna();
    });
    // "Later" saves the chosen service without a key.
    piu_tardi.addEventListener("click", () => prosegui({ api_key: "", chiave_facoltativa: true }));
    radice.append(
        el(
            "form.scheda.primo-avvio",
            {
                onsubmit: (e) => {
                    e.preventDefault();
                    prosegui();
                },
            },
            el("h1", {}, "Benvenuto in Pentrafil"),
            el(
                "p.nota",
                {},
                "Quattro passi per preparare il programma; tutto si può cambiare più tardi nelle impostazioni.",
            ),
            indice,
            zona,
            stato,
            el("div.azioni", {}, indietro, piu_tardi, avanti),
        ),
    );
    disegna();
}
