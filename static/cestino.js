// The trash on the start screen, for administrators: the deleted jobs with
// the day they were deleted and the day the trash may drop them, restoring
// one, and emptying the trash after a question.
import { get, post, elimina } from "./api.js";
import { el, svuota, avviso, data_testo, plurale } from "./dom.js";
import { amministratore, conferma, segnala_archivio, al_cambio_archivio } from "./archivio.js";

export function sezione_cestino() {
    const elenco = el("ul.elenco-file.elenco-cestino");
    const nota = el("p.nota", { role: "status" });
    const svuota_tutto = el("button.piccolo.pericolo.svuota-cestino", { type: "button", hidden: true }, "Svuota");
    const sezione = el(
        "section.scheda",
        { id: "cestino", hidden: true },
        el("div.titolo-riga", {}, el("h2", {}, "Cestino"), svuota_tutto),
        elenco,
        nota,
    );

    async function carica() {
        if (!(await amministratore())) return;
        sezione.hidden = false;
        try {
            const r = await get("/api/cestino");
            svuota(elenco);
            for (const l of r.cestino) {
                const dettaglio = [
                    l.cliente,
                    plurale(l.n_quote, "quota", "quote"),
                    `eliminato il ${data_testo(l.eliminato)}`,
                    `tolto per sempre dal ${data_testo(l.scade).slice(0, 10)}`,
                ]
                    .filter(Boolean)
                    .join(" · ");
                elenco.append(
                    el(
                        "li.voce-cestino",
                        { dataset: { id: l.id } },
                        el("span.testo", {}, el("span.nome", {}, l.nome), el("span.dettaglio", {}, dettaglio)),
                        el("button.ripristina", { type: "button", onclick: () => ripristina(l) }, "Ripristina"),
                    ),
                );
            }
            svuota_tutto.hidden = !r.cestino.length;
            nota.className = "nota";
            nota.textContent = r.cestino.length
                ? `${plurale(r.cestino.length, "lavoro eliminato", "lavori eliminati")}: restano qui ${r.giorni} giorni.`
                : "Il cestino è vuoto.";
        } catch (e) {
            nota.textContent = e.message;
            nota.className = "nota errore";
        }
    }

    async function ripristina(l) {
        try {
            await post(`/api/cestino/${l.id}/ripristina`);
            avviso(`«${l.nome}» è di nuovo tra i lavori.`);
            segnala_archivio();
        } catch (e) {
            avviso(e.message, "errore");
        }
    }

    svuota_tutto.addEventListener("click", async () => {
        if (
            !(await conferma(
                "Svuotare il cestino?",
                "I lavori nel cestino saranno cancellati per sempre, con i loro disegni e le loro misure.",
                "Svuota",
            ))
        )
            return;
        try {
            const r = await elimina("/api/cestino");
            avviso(`${plurale(r.tolti, "lavoro cancellato", "lavori cancellati")} per sempre.`);
            segnala_archivio();
        } catch (e) {
            avviso(e.message, "errore");
        }
    });
    carica();
    al_cambio_archivio(sezione, carica);
    return sezione;
}
