// Typing never waits for the network, and a typed value is never lost:
// unsaved values are shown as such, survive a reload, and are sent when the
// server can be reached again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, apri_misure, schermata, disegno, lavoro_letto, tutto_salvato } from "./aiuti.mjs";

const LETTURA = [
    { tipo: "Lineare", nominale: 20, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "20 ±0,1", x_rel: 0.3, y_rel: 0.3 },
    { tipo: "Lineare", nominale: 30, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "30 ±0,1", x_rel: 0.6, y_rel: 0.5 },
];

const s = banco();

test("si scrive mentre il server non ha ancora risposto", async () => {
    const l = await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), LETTURA);
    const [q1, q2] = l.quote.map((q) => q.id);
    const contesto = await s.contesto({ viewport: { width: 1280, height: 800 } });
    const page = await apri_misure(s, contesto, l.id);
    // hold every measurement save until released
    const trattenute = [];
    await page.route("**/api/rilevato/**", (route) => trattenute.push(route));
    await page.click(`input.valore[data-qid="${q1}"]`);
    await page.keyboard.type("20,05");
    await page.keyboard.press("Enter");
    await page.keyboard.type("30,5");
    // outcomes and focus moved on while the first save is still held
    assert.equal(await page.evaluate(() => document.activeElement.dataset.qid), q2);
    assert.ok(
        await page
            .locator(`.cella:has(input[data-qid="${q1}"])`)
            .evaluate((td) => td.classList.contains("esito-ok") && td.classList.contains("non-salvato")),
    );
    assert.ok(
        await page.locator(`.cella:has(input[data-qid="${q2}"])`).evaluate((td) => td.classList.contains("esito-nok")),
    );
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll(".cella.non-salvato").length === 2);
    while (trattenute.length < 2) await page.waitForTimeout(50);
    for (const r of trattenute) await r.continue();
    await page.unroute("**/api/rilevato/**");
    await tutto_salvato(page);
    const q = (await s.get(`/api/lavori/${l.id}`)).json.quote;
    assert.equal(q[0].misure["1"].rilevato, "20,05");
    assert.equal(q[1].misure["1"].rilevato, "30,5");
    await contesto.close();
});

test("un valore scritto senza rete resta, anche ricaricando, e parte al ritorno", async () => {
    const l = await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), LETTURA);
    const [q1] = l.quote.map((q) => q.id);
    const contesto = await s.contesto({ viewport: { width: 1280, height: 800 } });
    let page = await apri_misure(s, contesto, l.id);

    // the server cannot be reached: the value waits, marked as unsaved
    await page.route("**/api/rilevato/**", (route) => route.abort("internetdisconnected"));
    await page.fill(`input.valore[data-qid="${q1}"]`, "19,95");
    await page.press(`input.valore[data-qid="${q1}"]`, "Enter");
    await page.waitForSelector(".cella.non-salvato >> text=non salvato");
    await page.waitForSelector("#stato-rete:not([hidden])");
    await schermata(page, "30-non-salvato");

    // reloaded while still cut off: the value is still there, still unsaved
    await page.reload();
    await page.waitForSelector(".pallone");
    await page.click("[data-scheda=misure]");
    assert.equal(await page.inputValue(`input.valore[data-qid="${q1}"]`), "19,95");
    await page.waitForSelector(".cella.non-salvato");
    assert.equal((await s.get(`/api/lavori/${l.id}`)).json.quote[0].misure, undefined);

    // the network comes back: it is sent
    await page.unroute("**/api/rilevato/**");
    await contesto.setOffline(true);
    await contesto.setOffline(false);
    await tutto_salvato(page);
    assert.equal((await s.get(`/api/lavori/${l.id}`)).json.quote[0].misure["1"].rilevato, "19,95");
    assert.deepEqual(page.errori, []);
    await contesto.close();
});

test("un valore che il server rifiuta resta visibile col messaggio", async () => {
    const l = await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), LETTURA);
    const [q1] = l.quote.map((q) => q.id);
    const contesto = await s.contesto({ viewport: { width: 1280, height: 800 } });
    const page = await apri_misure(s, contesto, l.id);
    await page.fill(`input.valore[data-qid="${q1}"]`, "12,5 mm");
    await page.press(`input.valore[data-qid="${q1}"]`, "Enter");
    await page.waitForSelector(".cella.rifiutato");
    // the user is told what to change; the server's message stays as its tooltip
    assert.equal(await page.textContent(".cella.rifiutato .stato-cella"), "scrivi solo il numero, senza unità");
    assert.equal(await page.getAttribute(".cella.rifiutato .stato-cella", "title"), "valore non valido: 12,5 mm");
    assert.equal(await page.inputValue(`input.valore[data-qid="${q1}"]`), "12,5 mm");
    await contesto.close();
});
