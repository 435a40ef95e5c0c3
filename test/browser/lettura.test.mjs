// Reading failures and fallbacks reach the user in readable form: which
// engine failed and why, and which one read the drawing in the end.
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, pagina, schermata, disegno, risposta_modello } from "./aiuti.mjs";

const UNA_QUOTA = risposta_modello([
    { tipo: "Lineare", nominale: 10, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "10 ±0,1", x_rel: 0.5, y_rel: 0.5 },
]);

let page;
let id;
const s = banco({
    prepara: async (s) => {
        await s.post("/api/config", { provider: "anthropic", api_key: "chiave-di-prova" });
        id = (await s.carica(disegno("ender3_piastra_y_150dpi.png"))).id;
        page = await pagina(await s.contesto({ viewport: { width: 1280, height: 800 } }));
        await page.goto(`${s.url}/#lavoro/${id}`);
        await page.waitForSelector(".vista-lettura:not([hidden])");
    },
});

async function leggi() {
    await page.click("text=Leggi le quote dal disegno");
    await page.waitForSelector(".esito-lettura .errore-lettura, .esito-lettura .riuscita");
    return page.textContent(".esito-lettura");
}

test("una chiave rifiutata dice che la chiamata è fallita", async () => {
    await s.copione({ anthropic: [{ stato: 401 }] });
    const testo = await leggi();
    assert.match(testo, /Lettura non riuscita/);
    assert.match(testo, /chiamata al modello fallita: /);
});

test("un motore sovraccarico, unico configurato, è nominato nell'elenco", async () => {
    await s.copione({ anthropic: [{ stato: 529 }, { stato: 529 }, { stato: 529 }] });
    const testo = await leggi();
    await schermata(page, "40-lettura-fallita");
    assert.match(testo, /nessun motore configurato è riuscito a leggere il disegno/);
    assert.equal(await page.locator(".errore-lettura li").count(), 1);
    assert.match(await page.textContent(".errore-lettura li"), /^Anthropic \(Claude\): /);
    assert.match(testo, /Configura anche un altro motore/);
});

test("con due motori, se il primo risponde male legge il secondo", async () => {
    await s.post("/api/config", { provider: "google", api_key: "altra-chiave" });
    await s.post("/api/config", { provider: "anthropic", api_key: "chiave-di-prova" });
    await s.copione({
        anthropic: [{ stato: 200, testo: "non è un elenco" }],
        google: [{ stato: 200, testo: UNA_QUOTA }],
    });
    const testo = await leggi();
    await schermata(page, "41-lettura-fallback");
    assert.match(testo, /Trovata 1 quota/);
    assert.match(await page.textContent(".avviso-fallback"), /Google \(Gemini\)/);
    assert.equal(await page.locator(".pallone").count(), 1);
    assert.deepEqual(page.errori, []);
});

test("la tabella del cartiglio si scrive a mano partendo dall'esempio", async () => {
    await page.click("[data-scheda=quote]");
    await page.selectOption("select.norma", "CARTIGLIO");
    await page.waitForSelector(".tabella-cartiglio");
    // the rows start empty, the example only as placeholder text
    assert.equal(await page.locator(".tabella-cartiglio tbody tr").count(), 7);
    const prima = page.locator(".tabella-cartiglio tbody tr").first().locator("input");
    assert.deepEqual(await prima.evaluateAll((c) => c.map((i) => [i.value, i.placeholder])), [
        ["", "0,5"],
        ["", "6"],
        ["", "0,1"],
    ]);
    for (const [i, v] of ["0,5", "6", "0,05"].entries()) await prima.nth(i).fill(v);
    await schermata(page, "42-tabella-cartiglio");
    const risposta = page.waitForResponse((r) => r.url().includes(`/api/lavori/${id}/norma`));
    await page.click("text=Usa questa tabella");
    assert.equal((await risposta).status(), 200);
    const l = (await s.get(`/api/lavori/${id}`)).json;
    assert.equal(l.norma_generale, "CARTIGLIO");
    assert.deepEqual(l.tabella_generale[0], [0.5, 6, 0.05]);
    // a tolerance written on the drawing stays as written under the table
    assert.equal(l.quote[0].tol_sup, 0.1);
    assert.equal(l.quote[0].tol_origine, undefined);
    await page.waitForSelector("button.piccolo:has-text('Tabella…')");
    assert.deepEqual(page.errori, []);
});
