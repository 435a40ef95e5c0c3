// The statistics of the measuring screen in a real browser: a small chart per
// dimension with its points and NOK marks, the large chart of the opened row
// with the figures the server computes, a Cpk below 1.33 marked, the charts
// following the values as they are typed, at the three screen sizes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, apri_misure, schermata, disegno, lavoro_letto, tutto_salvato } from "./aiuti.mjs";

const LETTURA = [
    { tipo: "Lineare", nominale: 20, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "20 ±0,1", x_rel: 0.3, y_rel: 0.3 },
    { tipo: "Rugosità", tol_sup: 3.2, testo_originale: "Ra 3,2", x_rel: 0.6, y_rel: 0.5 },
    { tipo: "Lineare", nominale: 12.5, testo_originale: "12,5", x_rel: 0.4, y_rel: 0.7 },
];
// Values per dimension and piece; "" leaves the piece unmeasured.
const VALORI = [
    ["20,02", "20.05", "19.97", "20.11", "20.01", ""],
    ["1.6", "1.8", "2.9", "1.7", "2.0", "1.9"],
    ["12.4", "12.5", "", "", "", ""],
];

const SCHERMI = [
    ["1920", { viewport: { width: 1920, height: 1080 } }],
    ["1280", { viewport: { width: 1280, height: 800 }, hasTouch: true, isMobile: true }],
    ["800", { viewport: { width: 800, height: 1280 }, hasTouch: true, isMobile: true }],
];

const s = banco();

async function prepara_lavoro() {
    const l = await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), LETTURA);
    const r = await s.post(`/api/lavori/${l.id}/pezzi`, { n_pezzi: 6 });
    assert.equal(r.stato, 200, r.testo);
    const quote = r.json.quote;
    for (const [i, valori] of VALORI.entries())
        for (const [p, v] of valori.entries())
            if (v) {
                const m = await s.post(`/api/rilevato/${l.id}`, { qid: quote[i].id, pezzo: p + 1, rilevato: v });
                assert.equal(m.stato, 200, m.testo);
            }
    return { id: l.id, quote };
}

const punti = (page, n, classe = "") =>
    page.locator(`.misure .riga:not(.intestazione)`).nth(n).locator(`.mini-grafico circle${classe}`);

test("ogni quota ha il suo grafico e le sue statistiche, a ogni misura di schermo", async () => {
    const { id, quote } = await prepara_lavoro();
    const stat = (await s.get(`/api/lavori/${id}/statistiche`)).json.quote;
    for (const [nome, opzioni] of SCHERMI) {
        const contesto = await s.contesto(opzioni);
        const page = await apri_misure(s, contesto, id);
        await page.waitForSelector(".mini-grafico svg");

        // One point per numeric value; the NOK value (20.11) is marked.
        for (const [i, valori] of VALORI.entries()) {
            await page.waitForFunction(
                ([i, n]) =>
                    document
                        .querySelectorAll(".misure .riga:not(.intestazione)")
                        [i]?.querySelectorAll(".mini-grafico circle").length === n,
                [i, valori.filter(Boolean).length],
            );
        }
        assert.equal(await punti(page, 0, ".nok").count(), 1, nome);
        assert.equal(await punti(page, 1, ".nok").count(), 0, nome);
        // The rugosity has only a maximum: one limit line; the free dimension none.
        const righe = page.locator(".misure .riga:not(.intestazione)");
        assert.equal(await righe.nth(1).locator(".mini-grafico line.limite").count(), 1, nome);
        assert.equal(await righe.nth(2).locator(".mini-grafico line.limite").count(), 0, nome);
        assert.equal(await righe.nth(0).locator(".mini-grafico line.limite").count(), 2, nome);

        // The first row's Cpk is below 1.33: marked in the row and in the
        // large chart, with the server's figures.
        assert.ok(stat[0].cpk < 1.33, `cpk ${stat[0].cpk}`);
        assert.ok(await righe.nth(0).locator(".mini-grafico.cpk-basso").count(), nome);
        await righe.nth(0).locator(".numero-quota").click();
        const aperto = page.locator(".grafico-aperto");
        await aperto.waitFor({ state: "visible" });
        assert.equal(await aperto.locator("svg circle").count(), 5, nome);
        assert.equal(await aperto.locator("svg circle.nok").count(), 1, nome);
        const cifre = Object.fromEntries(
            await aperto
                .locator(".cifre-statistiche div")
                .evaluateAll((ds) =>
                    ds.map((d) => [d.querySelector("dt").textContent, d.querySelector("dd").textContent]),
                ),
        );
        const it = (v, dec) => Number(v.toFixed(dec)).toString().replace(".", ",").replace("-", "−");
        assert.equal(cifre.n, "5", nome);
        assert.equal(cifre.media, it(stat[0].media, 4), nome);
        assert.equal(cifre["dev. std"], it(stat[0].dev_std, 4), nome);
        assert.equal(cifre.Cp, it(stat[0].cp, 2), nome);
        assert.equal(cifre.Cpk, it(stat[0].cpk, 2), nome);
        assert.equal(await aperto.locator("dd.cpk-basso").count(), 1, nome);
        await schermata(page, `40-statistiche-${nome}`);

        // The rugosity: one-sided, Cpk only.
        await righe.nth(1).locator(".numero-quota").click();
        await page.waitForFunction(() => document.querySelector(".titolo-grafico")?.textContent.startsWith("Quota 2"));
        const cp2 = await aperto.locator(".cifre-statistiche div").nth(6).locator("dd").textContent();
        const cpk2 = await aperto.locator(".cifre-statistiche div").nth(7).locator("dd").textContent();
        assert.equal(cp2, "—", nome);
        assert.equal(cpk2, it(stat[1].cpk, 2), nome);
        await contesto.close();
    }

    // Typing a value redraws the chart: the sixth piece of the first row.
    const contesto = await s.contesto(SCHERMI[0][1]);
    const page = await apri_misure(s, contesto, id);
    await page.waitForSelector(".mini-grafico svg");
    await page.fill(`input.valore[data-qid="${quote[0].id}"][data-pezzo="6"]`, "20,2");
    await page.press(`input.valore[data-qid="${quote[0].id}"][data-pezzo="6"]`, "Tab");
    await page.waitForFunction(
        () =>
            document
                .querySelectorAll(".misure .riga:not(.intestazione)")[0]
                .querySelectorAll(".mini-grafico circle.nok").length === 2,
    );
    await tutto_salvato(page);
    const dopo = (await s.get(`/api/lavori/${id}/statistiche`)).json.quote[0];
    assert.equal(dopo.n, 6);
    assert.deepEqual(page.errori, []);
    await contesto.close();
});
