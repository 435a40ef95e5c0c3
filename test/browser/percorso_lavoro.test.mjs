// The whole road of one job in a real browser against the real server: a
// two-sheet drawing uploaded, both sheets chosen, read by the (fake) model,
// a balloon dragged, a tolerance typed, three pieces measured with one out
// of tolerance, then the page reloaded and everything found again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, pagina, schermata, disegno, risposta_modello, tutto_salvato } from "./aiuti.mjs";

// What the fake model reads on each sheet (positions relative to the sheet).
const LETTURA = [
    {
        tipo: "Lineare",
        nominale: 240,
        tol_inf: -0.5,
        tol_sup: 0.5,
        testo_originale: "240 ±0,5",
        x_rel: 0.3,
        y_rel: 0.2,
        descrizione: "lunghezza totale",
    },
    { tipo: "Diametro", nominale: 20, accoppiamento: "H7", testo_originale: "Ø20 H7", x_rel: 0.5, y_rel: 0.4 },
    { tipo: "Lineare", nominale: 135, testo_originale: "135", x_rel: 0.6, y_rel: 0.6 },
    { tipo: "Rugosità", tol_sup: 3.2, testo_originale: "Ra 3,2", x_rel: 0.7, y_rel: 0.3 },
    { tipo: "TolleranzeGenerali", testo_originale: "ISO 2768-mK" },
];

const s = banco();

async function centro(locator) {
    const b = await locator.boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

test("la strada di un lavoro dal disegno alle misure, ritrovata dopo aver ricaricato", async () => {
    await s.copione({ predefinito: { testo: risposta_modello(LETTURA) } });
    const contesto = await s.contesto({ viewport: { width: 1440, height: 900 } });
    const page = await pagina(contesto);
    await page.goto(s.url);
    await schermata(page, "01-inizio");

    // upload and sheet choice
    await page.setInputFiles("#file-disegno", disegno("amr_staffa_centrale_a2_2fogli.pdf"));
    await page.waitForSelector(".finestra-fogli");
    assert.equal(await page.locator(".finestra-fogli .foglio img").count(), 2);
    await page.locator(".foglio input").nth(0).check();
    await page.locator(".foglio input").nth(1).check();
    await schermata(page, "02-scelta-fogli");
    await page.click("text=Apri i fogli scelti");
    await page.waitForSelector(".vista-lettura:not([hidden])");
    const id = /#lavoro\/([0-9a-f]{32})/.exec(page.url())[1];
    assert.match(await page.textContent(".comandi-visore"), /Foglio 1 di 2/);

    // no key yet: the small form comes first
    await page.waitForSelector(".modulo-chiave");
    await schermata(page, "03-chiave");
    await page.fill(".modulo-chiave input[type=password]", "chiave-di-prova");
    await page.click(".modulo-chiave button[type=submit]");
    await page.waitForSelector(".modulo-chiave", { state: "detached" });

    // reading
    await page.click("text=Leggi le quote dal disegno");
    await page.waitForSelector(".riuscita");
    await schermata(page, "04-letto");
    assert.match(await page.textContent(".riuscita"), /Trovate 8 quote/);
    assert.match(await page.textContent(".riuscita"), /Anthropic/);
    assert.equal(await page.locator(".pallone").count(), 8);

    // drag balloon 1 by mouse
    await page.click("[data-scheda=quote]");
    const pallone = page.locator(".pallone").first();
    const qid = await pallone.getAttribute("data-qid");
    const prima = (await s.get(`/api/lavori/${id}`)).json.quote.find((q) => q.id === qid);
    const da = await centro(pallone.locator(".disco"));
    const risposta = page.waitForResponse((r) => r.url().includes(`/api/pallone/${id}`));
    await page.mouse.move(da.x, da.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(da.x + 6 * i, da.y + 3 * i);
    await page.mouse.up();
    assert.equal((await risposta).status(), 200);
    const spostata = (await s.get(`/api/lavori/${id}`)).json.quote.find((q) => q.id === qid);
    assert.equal(spostata.pallone_manuale, true);
    assert.ok(spostata.b_x_rel > prima.b_x_rel && spostata.b_y_rel > prima.b_y_rel);
    await schermata(page, "05-pallone-spostato");

    // type a tolerance on the third dimension (computed from the standard):
    // it must be sent without the mark of a computed tolerance
    const riga = page.locator(".quote .corpo-quote .riga").nth(2);
    assert.ok(await riga.locator("input[data-campo=tol_sup]").evaluate((i) => i.classList.contains("calcolata")));
    const salvataggio = page.waitForRequest((r) => r.url().includes(`/api/quote/${id}`));
    await riga.locator("input[data-campo=tol_sup]").fill("0,3");
    await riga.locator("input[data-campo=tol_sup]").press("Tab");
    const inviata = (await salvataggio).postDataJSON().quote[2];
    assert.equal(inviata.tol_sup, 0.3);
    assert.ok(!("tol_origine" in inviata));
    await page.waitForFunction(() => !document.querySelector(".salvataggio")?.textContent);
    const modificata = (await s.get(`/api/lavori/${id}`)).json.quote[2];
    assert.equal(modificata.tol_sup, 0.3);
    assert.ok(!modificata.tol_origine);
    await schermata(page, "06-quote");

    // the job's standard changed from the job's bar: computed tolerances follow
    const norma = page.waitForResponse((r) => r.url().includes(`/api/lavori/${id}/norma`));
    await page.selectOption("select.norma", "ISO2768-f");
    assert.equal((await norma).status(), 200);
    await page.waitForFunction(
        () =>
            document.querySelectorAll(".quote .corpo-quote .riga")[6].querySelector(".origine").textContent ===
            "ISO 2768-f",
    );
    assert.equal((await s.get(`/api/lavori/${id}`)).json.norma_generale, "ISO2768-f");

    // three pieces, one out of tolerance; Tab moves along the pieces
    await page.click("[data-scheda=misure]");
    await page.fill("input.pezzi", "3");
    await page.press("input.pezzi", "Enter");
    await page.waitForSelector(".intestazione .pezzo >> text=Pezzo 3");
    const prima_cella = page.locator(`input.valore[data-qid="${qid}"][data-pezzo="1"]`);
    await prima_cella.click();
    await page.keyboard.type("240,1");
    await page.keyboard.press("Tab");
    await page.keyboard.type("239.9");
    await page.keyboard.press("Tab");
    await page.keyboard.type("241");
    await page.keyboard.press("Enter");
    const cella = (p) => page.locator(`.cella:has(input[data-qid="${qid}"][data-pezzo="${p}"])`);
    assert.ok(await cella(3).evaluate((td) => td.classList.contains("esito-nok")));
    assert.ok(await cella(1).evaluate((td) => td.classList.contains("esito-ok")));
    // Enter went to the next dimension, same piece
    const rugosita = (await s.get(`/api/lavori/${id}`)).json.quote[3].id;
    assert.equal(await page.evaluate(() => document.activeElement.dataset.pezzo), "3");
    await page.locator(`.cella:has(input[data-qid="${rugosita}"][data-pezzo="1"]) button.ok`).click();
    await tutto_salvato(page);
    await schermata(page, "07-misure");
    const misure = (await s.get(`/api/lavori/${id}`)).json.quote[0].misure;
    assert.deepEqual(Object.fromEntries(Object.entries(misure).map(([p, m]) => [p, m.rilevato])), {
        1: "240,1",
        2: "239.9",
        3: "241",
    });
    assert.equal((await s.get(`/api/lavori/${id}`)).json.quote[3].misure["1"].esito_manuale, "OK");

    // reload: the same job, balloon, tolerance, values and outcomes
    await page.reload();
    await page.waitForSelector(".pallone");
    const disco = page.locator(`.pallone[data-qid="${qid}"] .disco`);
    const W = spostata.b_x_rel * (await s.get(`/api/lavori/${id}`)).json.width;
    assert.ok(Math.abs(Number(await disco.getAttribute("cx")) - W) < 0.01);
    assert.ok(await page.locator(`.pallone[data-qid="${qid}"]`).evaluate((g) => g.classList.contains("esito-nok")));
    await page.click("[data-scheda=misure]");
    // typed with a point, shown with the comma like every other number
    assert.equal(await page.inputValue(`input.valore[data-qid="${qid}"][data-pezzo="2"]`), "239,9");
    assert.ok(await cella(3).evaluate((td) => td.classList.contains("esito-nok")));
    assert.match(await page.textContent(`.misure .riga[data-qid="${qid}"] .esito`), /NOK \(3\)/);
    await page.click("[data-scheda=quote]");
    assert.equal(await page.inputValue(".quote .corpo-quote .riga:nth-child(3) input[data-campo=tol_sup]"), "0,3");
    await schermata(page, "08-dopo-ricarica");
    assert.deepEqual(page.errori, []);
    await contesto.close();
});
