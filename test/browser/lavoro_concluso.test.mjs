// A closed job as the other devices meet it, the start screen that follows
// the archive without reloading it whole and whose drawing folder is chosen
// by browsing the server's disks.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { banco, pagina, schermata, disegno, lavoro_letto, apri_misure } from "./aiuti.mjs";

const TAGLIE = [
    ["1920", { viewport: { width: 1920, height: 1080 } }],
    ["1280", { viewport: { width: 1280, height: 800 }, hasTouch: true, isMobile: true }],
    ["800", { viewport: { width: 800, height: 1280 }, hasTouch: true, isMobile: true }],
];
const PC = TAGLIE[0][1];
const DISEGNO = "ender3_piastra_y_150dpi.png";
const LETTURA = [
    { tipo: "Lineare", nominale: 50, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "50 ±0,1", x_rel: 0.3, y_rel: 0.3 },
    { tipo: "Lineare", nominale: 30, tol_inf: null, tol_sup: null, testo_originale: "30", x_rel: 0.6, y_rel: 0.4 },
];
const DATA = /\d\d\/\d\d\/\d{4} \d\d:\d\d/;

const s = banco();

// Waits for a condition of this process (requests counted or held here).
async function finche(condizione, descrizione) {
    for (let i = 0; i < 1500; i++) {
        if (condizione()) return;
        await new Promise((ok) => setTimeout(ok, 20));
    }
    throw new Error(`mai avvenuto: ${descrizione}`);
}

test("un lavoro concluso da un altro dispositivo: il valore scritto prima di saperlo è salvato, poi la schermata lo mostra concluso e con la data", async () => {
    for (const [nome, vista] of TAGLIE) {
        const l = await lavoro_letto(s, disegno(DISEGNO), LETTURA);
        const page = await apri_misure(s, await s.contesto(vista), l.id);
        // this device does not learn of the closing from its change check
        // until its value has been saved
        const tenute = [];
        let tieni = true;
        await page.route(`**/api/lavori/${l.id}/quote?*`, (r) => (tieni ? tenute.push(r) : r.continue()));
        await finche(() => tenute.length > 0, "il controllo dei cambiamenti");
        assert.equal((await s.post(`/api/lavori/${l.id}/stato`, { stato: "concluso" })).stato, 200);

        const qid = l.quote[0].id;
        const cella = page.locator(`input.valore[data-qid="${qid}"][data-pezzo="1"]`);
        const salvato = page.waitForResponse(
            (r) => new URL(r.url()).pathname === `/api/rilevato/${l.id}` && r.request().method() === "POST",
        );
        await cella.fill("50,02");
        await cella.press("Tab");
        assert.equal((await salvato).status(), 200);
        tieni = false;
        for (const r of tenute) await r.continue();

        // at the next change check the screen shows the job closed, with
        // the time of the closing, and read only
        await page.waitForSelector(".lavoro-concluso:not([hidden])");
        const avviso = await page.textContent(".lavoro-concluso");
        assert.match(avviso, new RegExp(`Lavoro concluso il ${DATA.source}: si può consultare e stampare`));
        await page.waitForFunction((qid) => document.querySelector(`input.valore[data-qid="${qid}"]`).disabled, qid);
        assert.equal(await cella.inputValue(), "50,02");
        assert.equal(await page.locator(".avviso.errore").count(), 0);
        const sul_server = (await s.get(`/api/lavori/${l.id}/quote?dopo=0`)).json;
        assert.equal(sul_server.quote[0].misure?.["1"]?.rilevato, "50,02");
        assert.equal(sul_server.stato, "concluso");
        await schermata(page, `concluso-con-data-${nome}`);
        assert.deepEqual(page.errori, []);
        await page.context().close();
    }
});

test("la schermata iniziale chiede solo se qualcosa è cambiato, e si aggiorna quando cambia", async () => {
    const l = await lavoro_letto(s, disegno(DISEGNO), LETTURA);
    const page = await pagina(await s.contesto(PC));
    let cruscotti = 0;
    let controlli = 0;
    page.on("request", (r) => {
        const p = new URL(r.url()).pathname;
        if (p === "/api/dashboard") cruscotti++;
        if (p === "/api/dashboard/cambiato") controlli++;
    });
    await page.goto(s.url);
    await page.waitForSelector(`#lavori .riga-lavoro[data-id="${l.id}"]`);
    const diventa = (k, v) =>
        page.waitForFunction(
            ([k, v]) => document.querySelector(`.cifra[data-chiave=${k}] strong`)?.textContent === String(v),
            [k, v],
        );
    const cifra = async (k) => Number(await page.textContent(`.cifra[data-chiave=${k}] strong`));
    // while nothing changes, the checks go on and the figures are not asked again
    const caricati = cruscotti;
    const prima = controlli;
    await finche(() => controlli >= prima + 3, "tre controlli della schermata iniziale");
    assert.equal(cruscotti, caricati);

    // a value out of tolerance typed on another device
    const aperte = await cifra("nc_aperte");
    await s.post(`/api/rilevato/${l.id}`, { qid: l.quote[0].id, pezzo: 1, rilevato: "51" });
    await diventa("nc_aperte", aperte + 1);
    await page.waitForSelector(`.gruppo-nc[data-lavoro="${l.id}"]`);

    // an action on the screen shows at once
    const in_corso = await cifra("n_in_corso");
    await page.locator(`#lavori .riga-lavoro[data-id="${l.id}"] button.cambia-stato`).click();
    await page.click(".finestra.conferma button.pericolo");
    await diventa("n_in_corso", in_corso - 1);
    await diventa("nc_aperte", aperte);
    await schermata(page, "inizio-aggiornato-1920");
    assert.deepEqual(page.errori, []);
    await page.context().close();
});

test("la cartella dei disegni della schermata iniziale si sceglie sfogliando i dischi del server", async () => {
    const cartella = fs.mkdtempSync(path.join(os.tmpdir(), "pentrafil-disegni-"));
    fs.mkdirSync(path.join(cartella, "officina"));
    fs.copyFileSync(disegno(DISEGNO), path.join(cartella, "officina", "piastra.png"));
    for (const [nome, vista] of TAGLIE) {
        const page = await pagina(await s.contesto(vista));
        await page.goto(s.url);
        const campo = page.locator("#cartella input[aria-label='Percorso della cartella dei disegni']");
        await campo.waitFor();
        await campo.fill(cartella);
        await page.click("#cartella button.sfoglia-cartella");
        const finestra = page.locator(".finestra.scegli-cartella");
        await finestra.locator(".percorso", { hasText: cartella }).waitFor();
        await finestra.locator("button.cartella", { hasText: "officina" }).click();
        await finestra.locator(".percorso", { hasText: path.join(cartella, "officina") }).waitFor();
        await schermata(page, `inizio-sfoglia-cartella-${nome}`);
        await finestra.locator("button.scegli-questa").click();
        assert.equal(await campo.inputValue(), path.join(cartella, "officina"));
        assert.deepEqual(page.errori, []);
        await page.context().close();
    }
    // the folder chosen is the one set
    const page = await pagina(await s.contesto(PC));
    await page.goto(s.url);
    const campo = page.locator("#cartella input[aria-label='Percorso della cartella dei disegni']");
    await campo.fill(path.join(cartella, "officina"));
    await page.click("#cartella button.primario");
    await page.locator("#cartella", { hasText: "piastra.png" }).waitFor();
    assert.deepEqual(page.errori, []);
    await page.context().close();
});

test("nella riga di misura il testo della quota non finisce sotto il piccolo grafico", async () => {
    const l = await lavoro_letto(s, disegno(DISEGNO), [
        ...LETTURA,
        {
            tipo: "Diametro",
            nominale: 12,
            tol_inf: -0.05,
            tol_sup: 0.05,
            testo_originale: "Ø12 ±0,05",
            x_rel: 0.5,
            y_rel: 0.7,
        },
    ]);
    await s.post(`/api/lavori/${l.id}/pezzi`, { n_pezzi: 3 });
    for (const [i, v] of [
        [0, "50,05"],
        [2, "12,01"],
    ])
        for (const pezzo of [1, 2, 3])
            await s.post(`/api/rilevato/${l.id}`, { qid: l.quote[i].id, pezzo, rilevato: v });
    for (const [nome, vista] of TAGLIE) {
        const page = await apri_misure(s, await s.contesto(vista), l.id);
        await page.waitForSelector(".misure .riga .mini-grafico svg");
        for (const i of [0, 2]) {
            const riga = page.locator(`.misure .riga[data-qid="${l.quote[i].id}"]`);
            const misura = await riga.evaluate((r) => {
                const d = r.querySelector(".descrizione-quota");
                const testo = d.querySelector("strong").getBoundingClientRect();
                const mini = r.querySelector(".mini-grafico").getBoundingClientRect();
                return { fine: testo.right, grafico: mini.left, intero: d.scrollWidth <= d.clientWidth };
            });
            assert.ok(misura.fine <= misura.grafico + 0.5, `${nome}, quota ${i + 1}: ${JSON.stringify(misura)}`);
            assert.ok(misura.intero, `${nome}, quota ${i + 1}: testo tagliato`);
        }
        await schermata(page, `misure-testo-e-grafico-${nome}`);
        assert.deepEqual(page.errori, []);
        await page.context().close();
    }
});

test("la scheda Rapporto di un lavoro concluso stampa ma non cambia nulla, nemmeno con le proposte del cartiglio", async () => {
    const l = await lavoro_letto(s, disegno("ender3_piastra_y_a4.pdf"), LETTURA);
    assert.equal((await s.post(`/api/lavori/${l.id}/stato`, { stato: "concluso" })).stato, 200);
    const page = await pagina(await s.contesto(PC));
    const scritture = [];
    let controlli = 0;
    page.on("request", (r) => {
        const p = new URL(r.url()).pathname;
        if (r.method() === "POST") scritture.push(p);
        if (p === `/api/lavori/${l.id}/quote`) controlli++;
    });
    await page.goto(`${s.url}/#lavoro/${l.id}`);
    await page.waitForSelector(".pallone");
    await page.click("[data-scheda=rapporto]");
    await page.waitForSelector(".lavoro-concluso:not([hidden])");
    const prima = controlli;
    await finche(() => controlli >= prima + 2, "due controlli del lavoro");
    for (const campo of ["input[name=cliente]", ".pannello-fai input[name=materiale]"])
        assert.ok(await page.locator(campo).isDisabled(), `${campo} is disabled`);
    assert.equal(await page.inputValue(".pannello-fai input[name=materiale]"), "");
    assert.ok(await page.locator(".vista-rapporto button.certificato").isEnabled());
    assert.deepEqual(scritture, []);
    assert.equal(await page.locator(".avviso.errore").count(), 0);
    await schermata(page, "concluso-rapporto-1920");
    assert.deepEqual(page.errori, []);
    await page.context().close();
});

test("la cella in cui si scrive resta in vista quando si apre il grafico della sua quota", async () => {
    const molte = Array.from({ length: 14 }, (_, i) => ({
        tipo: "Lineare",
        nominale: 10 + i,
        tol_inf: -0.1,
        tol_sup: 0.1,
        testo_originale: `${10 + i} ±0,1`,
        x_rel: 0.1 + 0.05 * i,
        y_rel: 0.2 + 0.04 * i,
    }));
    const l = await lavoro_letto(s, disegno(DISEGNO), molte);
    await s.post(`/api/lavori/${l.id}/pezzi`, { n_pezzi: 2 });
    // the focused cell is what the screen shows at its centre
    const in_vista = (page) =>
        page.evaluate(() => {
            const a = document.activeElement;
            const b = a.getBoundingClientRect();
            const x = b.left + b.width / 2;
            const y = b.top + b.height / 2;
            const sopra = document.elementFromPoint(x, y);
            return { qid: a.dataset.qid, pezzo: a.dataset.pezzo, visibile: sopra === a || a.contains(sopra) };
        });
    for (const [nome, vista] of TAGLIE) {
        const page = await apri_misure(s, await s.contesto(vista), l.id);
        for (const i of [5, 9]) {
            await page.locator(`input.valore[data-qid="${l.quote[i].id}"][data-pezzo="1"]`).click();
            await page.waitForSelector(".grafico-aperto:not([hidden])");
            await page.waitForFunction(
                (n) => document.querySelector(".titolo-grafico").textContent.startsWith(`Quota ${n}:`),
                i + 1,
            );
            const dopo_clic = await in_vista(page);
            assert.deepEqual(dopo_clic, { qid: l.quote[i].id, pezzo: "1", visibile: true }, `${nome}, quota ${i + 1}`);
            // Enter goes to the dimension below, which is shown too
            await page.keyboard.press("Enter");
            await page.waitForFunction(
                (n) => document.querySelector(".titolo-grafico").textContent.startsWith(`Quota ${n}:`),
                i + 2,
            );
            const dopo_invio = await in_vista(page);
            assert.deepEqual(
                dopo_invio,
                { qid: l.quote[i + 1].id, pezzo: "1", visibile: true },
                `${nome}, invio dopo ${i + 1}`,
            );
        }
        await schermata(page, `cella-in-vista-${nome}`);
        assert.deepEqual(page.errori, []);
        await page.context().close();
    }
});
