// The review list after a reading of a vector PDF: the model's reply has a
// right dimension and a wrong one placed on real words of the drawing, and
// one the model itself marked; the list shows the doubtful ones, each leading
// to its balloon. Then the same job read from the PDF's text, with no key.
import assert from "node:assert/strict";
import { test } from "node:test";
import { banco, pagina, schermata, disegno, risposta_modello } from "./aiuti.mjs";

const s = banco();

function centro(parole, testo) {
    const p = parole.find((w) => w.testo === testo);
    assert.ok(p, `the drawing has the word ${testo}`);
    return { x_rel: p.x_rel + p.w_rel / 2, y_rel: p.y_rel + p.h_rel / 2 };
}

test("review list, then a reading from the text", async () => {
    const l = await s.carica(disegno("odri_puleggia_gdt_a4.pdf"));
    const { parole } = (await s.get(`/api/lavori/${l.id}/testo`)).json;
    assert.ok(parole.length > 0);

    const ctx = await s.contesto({ viewport: { width: 1920, height: 1080 } });
    const page = await pagina(ctx);
    await page.goto(`${s.url}/#lavoro/${l.id}`);
    // A text layer: the choice is offered, and reading from it asks no key.
    await page.waitForSelector(".scelta-fonte:not([hidden])");
    await page.waitForSelector(".scelta-fonte label:has(input[value=testo]):has-text('Senza motore: dal testo')");
    await page.waitForSelector(".modulo-chiave");
    await page.check(".scelta-fonte input[value=testo]");
    await page.waitForSelector(".modulo-chiave", { state: "detached" });
    await page.check(".scelta-fonte input[value=ai]");
    await page.waitForSelector(".modulo-chiave");

    await s.post("/api/config", { provider: "anthropic", api_key: "chiave-di-prova" });
    await s.copione({
        anthropic: [
            {
                stato: 200,
                testo: risposta_modello([
                    {
                        tipo: "Lineare",
                        nominale: 19,
                        tol_inf: null,
                        tol_sup: null,
                        testo_originale: "19",
                        ...centro(parole, "19"),
                    },
                    {
                        tipo: "Lineare",
                        nominale: 2.6,
                        tol_inf: null,
                        tol_sup: null,
                        testo_originale: "2,60",
                        ...centro(parole, "2,40"),
                    },
                    {
                        tipo: "Lineare",
                        nominale: 5.5,
                        tol_inf: -0.1,
                        tol_sup: 0.1,
                        testo_originale: "5,50",
                        note: "VERIFICARE ±",
                        ...centro(parole, "5,50"),
                    },
                ]),
            },
        ],
    });
    await page.click(".vista-lettura button:has-text('Leggi le quote dal disegno')");
    await page.waitForSelector(".riuscita");
    await page.click("[data-scheda=lettura]");
    await page.waitForSelector(".lista-revisione:not([hidden]) .voce-revisione");
    const voci = await page.locator(".voce-revisione").allTextContents();
    assert.equal(voci.length, 2, voci.join(" | "));
    assert.match(voci[0], /^2.*2,60.*Diversa dal testo del PDF/);
    assert.match(voci[1], /^3.*VERIFICARE ±/);
    assert.doesNotMatch(voci.join(" "), /19/, "the confirmed one is not listed");
    await schermata(page, "revisione-1920");

    // One click: the balloon of that dimension is the chosen one.
    const qid = await page.getAttribute(".voce-revisione >> nth=0", "data-qid");
    await page.click(".voce-revisione >> nth=0");
    await page.waitForSelector(`.pallone.scelto[data-qid="${qid}"]`);
    assert.equal(await page.locator(".pallone.scelto").count(), 1);

    // Reading from the text: no key, the words used and left aside.
    await page.check(".scelta-fonte input[value=testo]");
    await page.click(".vista-lettura button:has-text('Leggi le quote dal disegno')");
    await page.waitForSelector(".riuscita:has-text('Letto dal testo del PDF')");
    assert.match(await page.textContent(".riuscita"), /\d+ parole usate, \d+ lasciate da parte/);
    assert.equal((await s.ricevute()).length, 1, "the text reading sent nothing to the provider");
    for (const [nome, vista] of [
        ["1280", { width: 1280, height: 800 }],
        ["800", { width: 800, height: 1280 }],
    ]) {
        await page.setViewportSize(vista);
        await page.click("[data-scheda=lettura]");
        await schermata(page, `lettura-testo-${nome}`);
    }
    assert.deepEqual(page.errori, []);
    await ctx.close();
});
