// The first-article part of the report tab in a real browser: the drawing's
// identity and the form fields saved in the job as they are typed, the class
// and gauge of a characteristic, the forms workbook and the characteristics
// CSV downloaded, and the trend of a drawing measured in two batches, at the
// three screen sizes.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { banco, pagina, schermata, disegno, lavoro_letto } from "./aiuti.mjs";

const LETTURA = [
    { tipo: "Lineare", nominale: 20, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "20 ±0,1", x_rel: 0.3, y_rel: 0.3 },
    { tipo: "Diametro", nominale: 8, tol_inf: 0, tol_sup: 0.015, testo_originale: "Ø8 H7", x_rel: 0.6, y_rel: 0.5 },
];
const LOTTI = [
    ["20.01", "20.02", "8.004"],
    ["20.06", "20.09", "8.012"],
];

const SCHERMI = [
    ["1920", { viewport: { width: 1920, height: 1080 }, acceptDownloads: true }],
    ["1280", { viewport: { width: 1280, height: 800 }, hasTouch: true, isMobile: true, acceptDownloads: true }],
    ["800", { viewport: { width: 800, height: 1280 }, hasTouch: true, isMobile: true, acceptDownloads: true }],
];

const s = banco();

async function lotto(valori) {
    const l = await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), LETTURA);
    await s.post(`/api/lavori/${l.id}/pezzi`, { n_pezzi: 2 });
    const [a, b, c] = valori;
    for (const [qid, pezzo, v] of [
        [l.quote[0].id, 1, a],
        [l.quote[0].id, 2, b],
        [l.quote[1].id, 1, c],
    ])
        assert.equal((await s.post(`/api/rilevato/${l.id}`, { qid, pezzo, rilevato: v })).stato, 200);
    return l;
}

test("moduli FAI, CSV e andamento dei lotti dalla scheda del rapporto", async () => {
    await lotto(LOTTI[0]);
    const l = await lotto(LOTTI[1]);
    for (const [nome, opzioni] of SCHERMI) {
        const contesto = await s.contesto(opzioni);
        const page = await pagina(contesto);
        await page.goto(`${s.url}/#lavoro/${l.id}`);
        await page.waitForSelector(".pallone");
        await page.click("[data-scheda=rapporto]");
        const fai = page.locator(".pannello-fai");
        await fai.locator("input[name=numero_disegno]").fill(`DIS-${nome}`);
        await fai.locator("input[name=materiale]").fill("AISI 304");
        await fai.locator("details.fai summary").click();
        await fai.locator("input[name=numero_serie]").fill("L-77");
        await fai.locator(".prodotto-fai input[data-campo=nome]").first().fill("Passivazione");
        // Saved as typed: the job holds the fields without any button pressed.
        const atteso = `DIS-${nome}`;
        for (;;) {
            const meta = (await s.get(`/api/lavori/${l.id}`)).json.meta || {};
            if (meta.numero_disegno === atteso && meta.fai_prodotto?.[0]?.nome === "Passivazione") break;
            await page.waitForTimeout(50);
        }
        const classe = fai.locator(".caratteristiche-fai select[name=designatore]").first();
        await classe.selectOption("critica");
        for (;;) {
            const q = (await s.get(`/api/lavori/${l.id}`)).json.quote[0];
            if (q.designatore === "critica") break;
            await page.waitForTimeout(50);
        }

        const [xlsx] = await Promise.all([page.waitForEvent("download"), fai.locator("button.moduli-fai").click()]);
        assert.match(xlsx.suggestedFilename(), /_FAI\.xlsx$/);
        const [csv] = await Promise.all([
            page.waitForEvent("download"),
            fai.locator("button.csv-caratteristiche").click(),
        ]);
        assert.match(csv.suggestedFilename(), /_caratteristiche\.csv$/);
        const righe = fs
            .readFileSync(await csv.path(), "utf8")
            .replace(/^\uFEFF/, "")
            .trim()
            .split(/\r\n/);
        assert.equal(righe[0], "pallone;zona;tipo;requisito;minimo;massimo;pezzo;valore;esito;utente;ora");
        assert.equal(righe.length, 1 + 2 * 2, nome);

        await fai.locator("button.andamento").click();
        const schermo = page.locator(".schermo-andamento");
        await schermo.waitFor({ state: "visible" });
        await page.waitForFunction(() => document.querySelectorAll(".grafico-andamento").length === 2);
        // Pallone 1: four values over the two batches, one line between them.
        const primo = schermo.locator(".grafico-andamento").first();
        assert.equal(await primo.locator("circle").count(), 4, nome);
        assert.equal(await primo.locator("line.gruppo").count(), 1, nome);
        assert.equal(await primo.locator("line.limite").count(), 2, nome);
        await schermata(page, `41-andamento-${nome}`);
        await fai.locator("details.fai summary").scrollIntoViewIfNeeded();
        await schermata(page, `42-fai-${nome}`);
        assert.deepEqual(page.errori, []);
        await contesto.close();
    }
});

test("l'identità del disegno viene proposta dal cartiglio", async () => {
    const l = await lavoro_letto(s, disegno("ender3_piastra_y_a4.pdf"), LETTURA);
    const contesto = await s.contesto(SCHERMI[0][1]);
    const page = await pagina(contesto);
    await page.goto(`${s.url}/#lavoro/${l.id}`);
    await page.waitForSelector(".pallone");
    await page.click("[data-scheda=rapporto]");
    const fai = page.locator(".pannello-fai");
    await page.waitForFunction(() => document.querySelector(".pannello-fai input[name=materiale]")?.value === "6061");
    assert.equal(await fai.locator("input[name=numero_disegno]").inputValue(), "Y plate");
    assert.equal(await fai.locator("input[name=revisione]").inputValue(), "A");
    // Proposed fields are saved like typed ones.
    for (;;) {
        const meta = (await s.get(`/api/lavori/${l.id}`)).json.meta || {};
        if (meta.materiale === "6061" && meta.numero_disegno === "Y plate") break;
        await page.waitForTimeout(50);
    }
    assert.deepEqual(page.errori, []);
    await contesto.close();
});
