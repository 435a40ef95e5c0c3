// Two devices on the same job at once: what one saves shows up on the other
// without disturbing the cell being typed in, and a job deleted on one
// sends the other back to the start.
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, apri_misure, schermata, disegno, lavoro_letto, tutto_salvato } from "./aiuti.mjs";

const LETTURA = [
    { tipo: "Lineare", nominale: 50, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "50 ±0,1", x_rel: 0.3, y_rel: 0.3 },
    {
        tipo: "Diametro",
        nominale: 10,
        tol_inf: 0,
        tol_sup: 0.05,
        testo_originale: "Ø10 +0,05/0",
        x_rel: 0.6,
        y_rel: 0.4,
    },
    { tipo: "Lineare", nominale: 80, tol_inf: -0.2, tol_sup: 0.2, testo_originale: "80 ±0,2", x_rel: 0.5, y_rel: 0.7 },
];

const s = banco();

async function apri(id) {
    return apri_misure(s, await s.contesto({ viewport: { width: 1280, height: 800 } }), id);
}

test("due dispositivi sullo stesso lavoro", async () => {
    const l = await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), LETTURA);
    const [q1, q2, q3] = l.quote.map((q) => q.id);
    const a = await apri(l.id);
    const b = await apri(l.id);
    const cella = (page, qid, p = 1) => page.locator(`input.valore[data-qid="${qid}"][data-pezzo="${p}"]`);

    // A is in the middle of typing (focus kept, not yet left the cell)
    await cella(a, q2).click();
    await a.keyboard.type("10,0");
    // B saves another cell; A shows it at its next change check
    await cella(b, q1).fill("50,05");
    await cella(b, q1).press("Enter");
    await tutto_salvato(b);
    await a.waitForFunction(
        (qid) => document.querySelector(`input.valore[data-qid="${qid}"][data-pezzo="1"]`).value === "50,05",
        q1,
    );
    assert.equal(await a.evaluate(() => document.activeElement.dataset.qid), q2);
    assert.equal(await cella(a, q2).inputValue(), "10,0");
    await a.keyboard.type("2");
    assert.equal(await cella(a, q2).inputValue(), "10,02");
    await a.keyboard.press("Enter");
    await tutto_salvato(a);
    await b.waitForFunction(
        (qid) => document.querySelector(`input.valore[data-qid="${qid}"][data-pezzo="1"]`).value === "10,02",
        q2,
    );
    await schermata(b, "10-secondo-dispositivo");

    // B edits the list (a nominal) and deletes a dimension: A follows
    await b.click("[data-scheda=quote]");
    await b.fill(`.quote .riga[data-qid="${q3}"] input[data-campo=nominale]`, "81");
    await b.press(`.quote .riga[data-qid="${q3}"] input[data-campo=nominale]`, "Tab");
    await b.waitForFunction(() => !document.querySelector(".salvataggio")?.textContent);
    await a.waitForFunction(
        (qid) =>
            document
                .querySelector(`.misure .riga[data-qid="${qid}"] .descrizione-quota strong`)
                ?.textContent.startsWith("81"),
        q3,
    );
    await b.click(`.quote .riga[data-qid="${q1}"] button[title="Elimina la quota"]`);
    await a.waitForFunction((qid) => !document.querySelector(`[data-qid="${qid}"]`), q1);
    // numbering follows the list: the old second dimension is now balloon 1
    assert.equal(await a.textContent(`.pallone[data-qid="${q2}"] .numero`), "1");

    // the job deleted elsewhere: both go back to the start
    const r = await s.api("DELETE", `/api/lavori/${l.id}`);
    assert.equal(r.stato, 200);
    for (const page of [a, b]) {
        await page.waitForSelector("#schermo-inizio:not([hidden])");
        await page.waitForSelector(".avviso.errore");
        assert.match(await page.textContent(".avvisi"), /eliminato da un altro dispositivo/);
    }
    await schermata(a, "11-lavoro-eliminato");
    assert.deepEqual([...a.errori, ...b.errori], []);
});
