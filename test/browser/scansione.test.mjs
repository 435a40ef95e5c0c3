// A scan in the reading tab: the reading without a model is offered as the
// recognition of the text, and reads the drawing with no key and nothing sent.
import assert from "node:assert/strict";
import { test } from "node:test";
import { banco, pagina, schermata, disegno } from "./aiuti.mjs";

const s = banco();

test("a scan is read by recognising its text", async () => {
    const l = await s.carica(disegno("amr_albero_motore_scan200.jpg"));
    const ctx = await s.contesto({ viewport: { width: 1280, height: 800 } });
    const page = await pagina(ctx);
    await page.goto(`${s.url}/#lavoro/${l.id}`);
    await page.waitForSelector(".scelta-fonte:not([hidden])");
    assert.match(await page.textContent(".scelta-fonte"), /Senza motore: riconoscimento del testo/);
    await page.check(".scelta-fonte input[value=testo]");
    await page.waitForSelector(".modulo-chiave", { state: "detached" });
    await page.click(".vista-lettura button:has-text('Leggi le quote dal disegno')");
    await page.waitForSelector(".riuscita:has-text('Letto dal riconoscimento del testo')");
    assert.match(await page.textContent(".riuscita"), /Trovate \d+ quote/);
    assert.equal((await s.ricevute()).length, 0, "nothing was sent to a provider");
    await schermata(page, "lettura-scansione-1280");
    assert.deepEqual(page.errori, []);
    await ctx.close();
});
