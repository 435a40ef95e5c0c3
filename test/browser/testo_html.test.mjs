// Texts that come from the drawing, the model or the user are shown as
// text: HTML in a callout, a note or a file name is never interpreted.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { banco, pagina, schermata, disegno, risposta_modello } from "./aiuti.mjs";

const TESTO = '<img src="x" onerror="window.__iniettato=1">Ø10';
const NOTA = "<script>window.__iniettato=2</script> VERIFICARE ±";
const NOME = "<b onmouseover=window.__iniettato=3>piastra<b>.png";

const s = banco();

test("testi con HTML restano testo", async () => {
    await s.post("/api/config", { provider: "anthropic", api_key: "chiave-di-prova" });
    await s.copione({
        anthropic: [
            {
                stato: 200,
                testo: risposta_modello([
                    {
                        tipo: "Diametro",
                        nominale: 10,
                        tol_inf: -0.1,
                        tol_sup: 0.1,
                        testo_originale: TESTO,
                        note: NOTA,
                        descrizione: "<i>foro</i>",
                        x_rel: 0.4,
                        y_rel: 0.4,
                    },
                ]),
            },
        ],
    });
    const contesto = await s.contesto({ viewport: { width: 1280, height: 800 } });
    const page = await pagina(contesto);
    await page.goto(s.url);
    await page.setInputFiles("#file-disegno", {
        name: NOME,
        mimeType: "image/png",
        buffer: fs.readFileSync(disegno("ender3_piastra_y_150dpi.png")),
    });
    await page.waitForSelector(".vista-lettura:not([hidden])");
    await page.click("text=Leggi le quote dal disegno");
    await page.waitForSelector(".riuscita");
    await page.click("[data-scheda=misure]");
    await schermata(page, "12-testo-html");

    assert.equal(await page.textContent(".nome-lavoro"), NOME);
    assert.equal(await page.textContent(".descrizione-quota .testo-originale"), TESTO);
    assert.equal(await page.locator(".descrizione-quota .marca.verificare").count(), 1);
    await page.click("[data-scheda=quote]");
    assert.equal(await page.inputValue("input[data-campo=note]"), NOTA);
    assert.equal(await page.inputValue("input[data-campo=descrizione]"), "<i>foro</i>");
    // nothing from the texts became an element or ran
    assert.equal(await page.locator('img[src="x"], b[onmouseover], i:text("foro")').count(), 0);
    await page.hover(".nome-lavoro");
    assert.equal(await page.evaluate(() => window.__iniettato), undefined);
    assert.deepEqual(page.errori, []);
});
