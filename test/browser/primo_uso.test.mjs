// The road of one job as a new user walks it, at the three screens of the
// workshop: a desktop, a landscape tablet and a portrait tablet. Each test
// holds one thing a first user stopped at (a dead end, a reading that
// cannot be judged, a layout or a text) and runs at every size.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { banco, pagina, schermata, disegno, lavoro_letto, risposta_modello, tutto_salvato } from "./aiuti.mjs";

const MISURE = {
    desktop: { viewport: { width: 1920, height: 1080 } },
    tablet: { viewport: { width: 1280, height: 800 }, hasTouch: true, isMobile: true },
    verticale: { viewport: { width: 800, height: 1280 }, hasTouch: true, isMobile: true },
};
const A_TOCCO = new Set(["tablet", "verticale"]);
const DITO_PX = 44;
const PNG = disegno("ender3_piastra_y_150dpi.png");

const LETTURA = [
    { tipo: "Lineare", nominale: 20, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "20 ±0,1", x_rel: 0.3, y_rel: 0.3 },
    { tipo: "Lineare", nominale: 30, tol_inf: null, tol_sup: null, testo_originale: "30", x_rel: 0.5, y_rel: 0.4 },
    { tipo: "Planarità", tol_sup: 0.05, testo_originale: "⏥ 0,05", x_rel: 0.6, y_rel: 0.5 },
];
const MOLTE = Array.from({ length: 24 }, (_, i) => ({
    tipo: "Lineare",
    nominale: 10 + i,
    tol_inf: -0.1,
    tol_sup: 0.1,
    testo_originale: `${10 + i} ±0,1`,
    x_rel: 0.1 + 0.03 * i,
    y_rel: 0.2 + 0.025 * i,
}));

const s = banco();
const pagine = {};

// One page per size, kept for the whole file.
async function pagina_di(nome) {
    if (!pagine[nome]) pagine[nome] = await pagina(await s.contesto(MISURE[nome]));
    return pagine[nome];
}

async function per_ogni_misura(prova) {
    for (const nome of Object.keys(MISURE)) await prova(await pagina_di(nome), nome);
}

async function apri(page, id, scheda = null) {
    await page.goto(`${s.url}/#lavoro/${id}`);
    await page.waitForSelector(".scheda-pulsante");
    if (scheda) await page.click(`[data-scheda=${scheda}]`);
}

// The box of a node, and whether it lies whole inside another box.
const dentro = (b, c) =>
    b &&
    c &&
    b.x >= c.x - 0.5 &&
    b.y >= c.y - 0.5 &&
    b.x + b.width <= c.x + c.width + 0.5 &&
    b.y + b.height <= c.y + c.height + 0.5;
async function schermo(page) {
    const { width, height } = page.viewportSize();
    return { x: 0, y: 0, width, height };
}

function copia_temporanea(file, nome) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "pentrafil-primo-uso-"));
    const dest = path.join(dir, nome);
    fs.copyFileSync(file, dest);
    return dest;
}

function file_temporaneo(nome, contenuto) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "pentrafil-primo-uso-"));
    const dest = path.join(dir, nome);
    fs.writeFileSync(dest, contenuto);
    return dest;
}

test("1. una chiave rifiutata si spiega in italiano e si cambia lì", async () => {
    await per_ogni_misura(async (page, nome) => {
        await s.post("/api/config", { provider: "anthropic", api_key: "chiave-sbagliata" });
        const l = await s.carica(PNG);
        await apri(page, l.id);
        await s.copione({ anthropic: [{ stato: 401 }] });
        await page.click("text=Leggi le quote dal disegno");
        await page.waitForSelector(".errore-lettura");
        const errore = page.locator(".errore-lettura");
        assert.match(await errore.locator(".frase").textContent(), /rifiutato la chiave API/);
        // the provider's raw text is there, behind "Dettagli"
        assert.equal(await errore.locator("details").evaluate((d) => d.open), false);
        assert.match(await errore.locator("details").textContent(), /Error code: 401/);
        assert.ok(!(await errore.locator("details p").first().isVisible()));
        await schermata(page, `50-chiave-rifiutata-${nome}`);
        await page.click("button:has-text('Cambia chiave')");
        await page.fill(".modulo-chiave input[type=password]", "chiave-giusta");
        await page.click(".modulo-chiave button[type=submit]");
        await page.waitForSelector(".modulo-chiave", { state: "detached" });
        assert.equal((await s.get("/api/config")).json.has_key, true);
        assert.deepEqual(page.errori, []);
    });
});

test("2. una lettura in corso si vede da ogni dispositivo e non se ne avvia un'altra", async () => {
    await per_ogni_misura(async (page, nome) => {
        await s.post("/api/config", { provider: "anthropic", api_key: "chiave-di-prova" });
        const l = await s.carica(PNG);
        // The model's reply is held back until the test lets it go (well
        // inside the server's own time limit), so that the reading is still
        // running however slowly the steps below go.
        await s.copione({ anthropic: [{ stato: 200, testo: risposta_modello(LETTURA), ritardo_ms: 120000 }] });
        await apri(page, l.id);
        await page.click("text=Leggi le quote dal disegno");
        await page.waitForSelector(".esito-lettura .in-corso");
        // the tab is closed and opened again, and a second device opens the job
        await page.reload();
        const altra = await pagina(page.context());
        for (const p of [page, altra]) {
            if (p === altra) await apri(p, l.id);
            await p.waitForSelector(".lettura-altrove:not([hidden])");
            assert.match(await p.textContent(".lettura-altrove"), /Lettura in corso da \d+:\d\d/);
            assert.ok(await p.locator("text=Leggi le quote dal disegno").isDisabled());
        }
        await schermata(altra, `51-lettura-altrove-${nome}`);
        const seconda = await s.post(`/api/rileva/${l.id}`, {});
        assert.equal(seconda.stato, 409, seconda.testo);
        assert.equal((await s.get(`/api/lavori/${l.id}/lettura`)).json.in_corso, true);
        // the reading ends on the server; both show its dimensions
        assert.ok(await s.azzera());
        for (const p of [page, altra]) {
            await p.waitForSelector(".lettura-altrove", { state: "hidden" });
            await p.waitForFunction(() => document.querySelectorAll(".pallone").length === 3);
            assert.ok(!(await p.locator("text=Leggi le quote dal disegno").isDisabled()));
        }
        await altra.close();
        assert.deepEqual(page.errori, []);
    });
});

test("3. un valore scritto da un altro dispositivo sulla stessa cella si segnala", async () => {
    await per_ogni_misura(async (page, nome) => {
        const l = await lavoro_letto(s, PNG, LETTURA);
        const q = l.quote[0].id;
        await apri(page, l.id, "misure");
        const cella = page.locator(`input.valore[data-qid="${q}"][data-pezzo="1"]`);
        await cella.fill("20,01");
        await cella.press("Enter");
        await tutto_salvato(page);
        // another device saves its value for the same cell
        assert.equal((await s.post(`/api/rilevato/${l.id}`, { qid: q, pezzo: 1, rilevato: "20,03" })).stato, 200);
        await page.waitForSelector(".avviso:has-text('Pezzo 1, quota 1')");
        assert.match(
            await page.textContent(".avviso.attenzione"),
            /un altro dispositivo ha scritto 20,03 al posto di 20,01/,
        );
        assert.equal(await cella.inputValue(), "20,03");
        await schermata(page, `52-valore-altrove-${nome}`);
        assert.deepEqual(page.errori, []);
    });
});

test("4. riaprire lo stesso disegno chiede se aprire il lavoro che c'è", async () => {
    await per_ogni_misura(async (page, nome) => {
        const file = copia_temporanea(PNG, `piastra-${nome}.png`);
        await page.goto(s.url);
        await page.setInputFiles("#file-disegno", file);
        await page.waitForURL(/#lavoro\//);
        const primo = new URL(page.url()).hash;
        const quanti = async () => (await s.get("/api/lavori?limite=1000")).json.totale;
        const prima = await quanti();

        await page.goto(s.url);
        await page.setInputFiles("#file-disegno", file);
        await page.waitForSelector(".stesso-disegno");
        assert.match(await page.textContent(".stesso-disegno"), new RegExp(`piastra-${nome}\\.png`));
        await schermata(page, `53-stesso-disegno-${nome}`);
        await page.click("text=Apri il lavoro esistente");
        await page.waitForURL((u) => u.hash === primo);
        assert.equal(await quanti(), prima);

        await page.goto(s.url);
        await page.setInputFiles("#file-disegno", file);
        await page.click(".stesso-disegno >> text=Nuovo lavoro");
        await page.waitForURL((u) => u.hash.startsWith("#lavoro/") && u.hash !== primo);
        assert.equal(await quanti(), prima + 1);
        assert.deepEqual(page.errori, []);
    });
});

test("5. una quota senza tolleranza lo dice, e ogni quota mostra min e max", async () => {
    const l = await lavoro_letto(s, PNG, LETTURA);
    await per_ogni_misura(async (page, nome) => {
        await apri(page, l.id, "misure");
        const riga = (i) => page.locator(`.misure .riga[data-qid="${l.quote[i].id}"]`);
        assert.equal(await riga(1).locator(".esito").textContent(), "senza tolleranza");
        assert.equal(await riga(0).locator(".esito").textContent(), "");
        assert.equal(await riga(0).locator(".limiti").textContent(), "19,9 / 20,1");
        assert.equal(await riga(2).locator(".limiti").textContent(), "≤ 0,05");
        assert.ok(await riga(0).locator(".limiti").isVisible());
        await schermata(page, `54-limiti-${nome}`);
    });
});

test("6. dopo la lettura si dice quale norma vale, e la si sceglie in un posto solo", async () => {
    await per_ogni_misura(async (page, nome) => {
        await s.post("/api/config", { provider: "anthropic", api_key: "chiave-di-prova" });
        // one menu of the standard on the whole job screen: the bar's
        const menu = () =>
            page.$$eval("select", (s) => s.filter((x) => x.querySelector("option[value='ISO2768-m']")).length);
        // a drawing without a standard
        const senza = await s.carica(PNG);
        await apri(page, senza.id);
        assert.match(await page.textContent(".norma-lettura"), /Norma del lavoro: nessuna/);
        assert.ok(await page.isChecked(".norma-lettura input[name=norma-dal-disegno]"));
        await s.copione({ anthropic: [{ stato: 200, testo: risposta_modello(LETTURA) }] });
        await page.click("text=Leggi le quote dal disegno");
        await page.waitForSelector(".riuscita");
        assert.match(await page.textContent(".norma-letta"), /Nessuna norma trovata sul disegno: sceglila nella barra/);
        assert.equal(await menu(), 1);
        // the way from the reading's result leads to the bar's menu
        await page.click(".norma-letta button.vai-norma");
        assert.ok(
            await page.evaluate(() => document.activeElement === document.querySelector("#barra-lavoro select.norma")),
        );
        await page.keyboard.press("Escape");
        const risposta = page.waitForResponse((r) => r.url().endsWith(`/api/lavori/${senza.id}/norma`));
        await page.selectOption("#barra-lavoro select.norma", "ISO2768-f");
        await risposta;
        await page.waitForFunction(() => /ISO 2768-f/.test(document.querySelector(".norma-letta").textContent));
        assert.match(await page.textContent(".norma-letta"), /Norma scelta: ISO 2768-f/);
        assert.match(await page.textContent(".norma-lettura"), /Norma del lavoro: ISO 2768-f[^(]*\(scelta a mano\)/);
        // a standard chosen by hand is kept by a new reading unless asked
        assert.ok(!(await page.isChecked(".norma-lettura input[name=norma-dal-disegno]")));
        assert.equal((await s.get(`/api/lavori/${senza.id}`)).json.norma_generale, "ISO2768-f");

        // a drawing that names its standard
        const con = await s.carica(PNG);
        await apri(page, con.id);
        await s.copione({
            anthropic: [
                {
                    stato: 200,
                    testo: risposta_modello([
                        ...LETTURA,
                        { tipo: "TolleranzeGenerali", testo_originale: "ISO 2768-m" },
                    ]),
                },
            ],
        });
        await page.click("text=Leggi le quote dal disegno");
        await page.waitForSelector(".riuscita");
        assert.match(await page.textContent(".norma-letta"), /Norma dal disegno: ISO 2768-m/);
        assert.match(
            await page.textContent(".norma-lettura"),
            /Norma del lavoro: ISO 2768-m[^(]*\(letta dal disegno\)/,
        );
        assert.equal(await page.inputValue("#barra-lavoro select.norma"), "ISO2768-m");
        assert.equal(await menu(), 1);
        await schermata(page, `55-norma-letta-${nome}`);
        assert.deepEqual(page.errori, []);
    });
});

test("7. la tabella del cartiglio si apre vuota, con l'esempio come suggerimento", async () => {
    const l = await lavoro_letto(s, PNG, LETTURA);
    await per_ogni_misura(async (page, nome) => {
        await apri(page, l.id, "quote");
        await page.selectOption("select.norma", "CARTIGLIO");
        await page.waitForSelector(".tabella-cartiglio");
        const celle = page.locator(".tabella-cartiglio tbody input");
        assert.ok((await celle.count()) >= 3);
        assert.ok((await celle.evaluateAll((c) => c.map((i) => i.value))).every((v) => v === ""));
        assert.deepEqual(await celle.evaluateAll((c) => c.slice(0, 3).map((i) => i.placeholder)), ["0,5", "6", "0,1"]);
        await schermata(page, `56-cartiglio-${nome}`);
        await page.click(".finestra >> text=Annulla");
        await page.waitForFunction(() => document.querySelector("select.norma").value === "");
    });
});

test("8. i palloni sullo schermo sono larghi almeno 22 px a ogni zoom", async () => {
    const l = await lavoro_letto(s, PNG, MOLTE);
    const prima = (await s.get(`/api/lavori/${l.id}`)).json.quote.map((q) => [q.b_x_rel, q.b_y_rel]);
    await per_ogni_misura(async (page, nome) => {
        await apri(page, l.id);
        await page.waitForSelector(".pallone");
        await page.click("button[title='Mostra tutto il foglio']");
        const diametri = async () =>
            page.$$eval(".pallone .disco", (d) => d.map((c) => c.getBoundingClientRect().width));
        await page.waitForFunction(() =>
            [...document.querySelectorAll(".pallone .disco")].every((c) => c.getBoundingClientRect().width >= 21.99),
        );
        assert.ok(
            (await diametri()).every((w) => w >= 21.99),
            `${nome}: ${Math.min(...(await diametri()))}`,
        );
        await schermata(page, `57-palloni-${nome}`);
        // zoomed in, they grow with the drawing
        for (let i = 0; i < 5; i++) await page.click("button[title='Ingrandisci']");
        await page.waitForFunction(
            () =>
                Math.min(
                    ...[...document.querySelectorAll(".pallone .disco")].map((c) => c.getBoundingClientRect().width),
                ) > 30,
        );
    });
    assert.deepEqual(
        (await s.get(`/api/lavori/${l.id}`)).json.quote.map((q) => [q.b_x_rel, q.b_y_rel]),
        prima,
    );
});

test("9. righe basse, numero e quota fermi, intestazione in vista, divisione trascinabile", async () => {
    const l = await lavoro_letto(s, PNG, MOLTE);
    await s.post(`/api/lavori/${l.id}/pezzi`, { n_pezzi: 3 });
    await per_ogni_misura(async (page, nome) => {
        await apri(page, l.id, "misure");
        const alte = await page.$$eval(".misure .corpo-misure .riga", (r) =>
            r.slice(0, 5).map((x) => x.getBoundingClientRect().height),
        );
        assert.ok(
            alte.every((h) => h <= 44.5),
            `${nome}: righe alte ${alte}`,
        );
        const scorre = page.locator(".vista-misure .scorrimento");
        await scorre.evaluate((e) => (e.scrollTop = e.scrollHeight));
        await page.waitForFunction(() => document.querySelector(".vista-misure .scorrimento").scrollTop > 0);
        const [testa, vista] = [await page.locator(".misure .intestazione").boundingBox(), await scorre.boundingBox()];
        assert.ok(
            testa.y >= vista.y - 0.5 && testa.y + testa.height <= vista.y + vista.height,
            `${nome}: intestazione fuori vista`,
        );
        await schermata(page, `58-misure-in-fondo-${nome}`);

        // the dimension table scrolled sideways keeps the number and the callout
        await page.click("[data-scheda=quote]");
        const tabella = page.locator(".vista-quote .scorrimento");
        await tabella.evaluate((e) => (e.scrollLeft = e.scrollWidth));
        await page.waitForFunction(() => {
            const s = document.querySelector(".vista-quote .scorrimento");
            return (
                s.scrollLeft > 0 &&
                document.querySelector(".quote .corpo-quote .riga .n").getBoundingClientRect().left >=
                    s.getBoundingClientRect().left
            );
        });
        const riquadro = await tabella.boundingBox();
        const prima_riga = page.locator(".quote .corpo-quote .riga").first();
        assert.ok(
            dentro(await prima_riga.locator(".numero-quota").boundingBox(), riquadro),
            `${nome}: numero fuori vista`,
        );
        assert.ok(
            dentro(await prima_riga.locator("input[data-campo=testo_originale]").boundingBox(), riquadro),
            `${nome}: quota fuori vista`,
        );
        const alte_quote = await page.$$eval(".quote .corpo-quote .riga", (r) =>
            r.slice(0, 5).map((x) => x.getBoundingClientRect().height),
        );
        assert.ok(
            alte_quote.every((h) => h <= 44.5),
            `${nome}: righe alte ${alte_quote}`,
        );
        await schermata(page, `59-quote-di-lato-${nome}`);

        // the split between drawing and panel follows the finger and is kept
        const pannello = async () => page.locator(".pannello").boundingBox();
        const b0 = await pannello();
        const d = await page.locator(".divisore").boundingBox();
        const verticale = nome === "verticale";
        const x = d.x + d.width / 2;
        const y = d.y + d.height / 2;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(verticale ? x : x - 120, verticale ? y - 120 : y, { steps: 5 });
        await page.mouse.up();
        const b1 = await pannello();
        if (verticale) assert.ok(b1.height > b0.height + 80, `${b0.height} → ${b1.height}`);
        else assert.ok(b1.width > b0.width + 80, `${b0.width} → ${b1.width}`);
        await page.reload();
        await page.waitForSelector(".pannello");
        const b2 = await pannello();
        assert.ok(Math.abs(verticale ? b2.height - b1.height : b2.width - b1.width) < 2);
        await page.evaluate(() => localStorage.removeItem("pentrafil:divisione"));
        assert.deepEqual(page.errori, []);
    });
});

test("10. l'azione principale di ogni passo resta in vista", async () => {
    await per_ogni_misura(async (page, nome) => {
        await s.post("/api/config", { provider: "anthropic", api_key: "chiave-di-prova" });
        const l = await s.carica(PNG);
        await apri(page, l.id);
        const schermata_intera = await schermo(page);
        assert.ok(
            dentro(await page.locator("text=Leggi le quote dal disegno").boundingBox(), schermata_intera),
            `${nome}: Leggi fuori vista`,
        );
        await schermata(page, `60-leggi-${nome}`);
        await s.copione({ anthropic: [{ stato: 200, testo: risposta_modello(MOLTE) }] });
        await page.click("text=Leggi le quote dal disegno");
        await page.waitForSelector(".riuscita");
        assert.ok(
            dentro(await page.locator("button:has-text('Controlla le quote')").boundingBox(), schermata_intera),
            `${nome}: Controlla le quote fuori vista`,
        );
        await page.click("button:has-text('Controlla le quote')");
        await page.click("text=+ Aggiungi quota");
        const nuova = page.locator(".quote .corpo-quote .riga").last();
        await page.waitForFunction(() => document.querySelectorAll(".quote .corpo-quote .riga").length === 25);
        const segna = nuova.locator("button.segna");
        assert.ok(await segna.isVisible());
        assert.ok(
            dentro(await segna.boundingBox(), await page.locator(".vista-quote .scorrimento").boundingBox()),
            `${nome}: ⌖ fuori vista`,
        );
        await schermata(page, `61-quota-a-mano-${nome}`);
        assert.deepEqual(page.errori, []);
    });
});

test("11. sugli schermi a tocco ogni comando è alto almeno 44 px", async () => {
    const l = await lavoro_letto(s, PNG, LETTURA);
    await s.post(`/api/lavori/${l.id}/pezzi`, { n_pezzi: 3 });
    const bassi = (page) =>
        page.$$eval(
            "button, select, input[type=text], input[type=search], input[type=number], input[type=password], label.casella",
            (nodi) =>
                nodi
                    .filter((n) => n.getClientRects().length && getComputedStyle(n).visibility !== "hidden")
                    .map((n) => [
                        n.textContent.trim() || n.getAttribute("aria-label") || n.className,
                        n.getBoundingClientRect().height,
                    ])
                    .filter(([, h]) => h < 43.5),
        );
    for (const nome of A_TOCCO) {
        const page = await pagina_di(nome);
        await page.goto(s.url);
        await page.waitForSelector("#cartella button");
        assert.deepEqual(await bassi(page), [], `${nome}: inizio`);
        await apri(page, l.id);
        for (const scheda of ["lettura", "quote", "misure"]) {
            await page.tap(`[data-scheda=${scheda}]`);
            assert.deepEqual(await bassi(page), [], `${nome}: scheda ${scheda}`);
        }
        // the last piece's buttons can be brought whole into view
        const nok = page.locator(`.cella:has(input[data-pezzo="3"]) button.no`).first();
        await nok.scrollIntoViewIfNeeded();
        assert.ok(
            dentro(await nok.boundingBox(), await page.locator(".vista-misure .scorrimento").boundingBox()),
            `${nome}: NOK del pezzo 3 tagliato`,
        );
        await schermata(page, `62-tocco-${nome}`);
    }
});

test("12. testi: niente «null», plurali giusti, virgola, icona disegnata, NOK, posizione automatica spiegata", async () => {
    const cartella = fs.mkdtempSync(path.join(os.tmpdir(), "pentrafil-cartella-"));
    fs.copyFileSync(PNG, path.join(cartella, "unico.png"));
    assert.equal((await s.post("/api/cartella", { percorso: cartella })).stato, 200);
    const l = await lavoro_letto(s, PNG, LETTURA);
    await s.post(`/api/rilevato/${l.id}`, { qid: l.quote[0].id, pezzo: 1, rilevato: "8.1" });
    await s.post(`/api/pallone/${l.id}`, { qid: l.quote[0].id, b_x_rel: 0.4, b_y_rel: 0.45 });
    await per_ogni_misura(async (page, nome) => {
        await page.goto(s.url);
        await page.waitForSelector("#cartella .voce-file");
        assert.equal(await page.textContent("#cartella .elenco-file + p.nota"), "1 disegno");
        assert.match(
            await page.textContent("#apri-file"),
            A_TOCCO.has(nome) ? /tocca per scegliere/ : /fai clic per scegliere/,
        );
        await page.waitForSelector("#sfoglia .invito");
        assert.doesNotMatch(
            await page.$eval("#sfoglia .invito", (n) => getComputedStyle(n).fontFamily),
            /mono|Consolas/i,
        );
        await schermata(page, `63-inizio-${nome}`);

        await apri(page, l.id, "quote");
        await page.click("text=+ Aggiungi quota");
        const nuova = page.locator(".quote .corpo-quote .riga").last();
        assert.equal(await nuova.locator("button.segna svg").count(), 1);
        await nuova.locator("input[data-campo=nominale]").fill("25");
        await nuova.locator("input[data-campo=nominale]").press("Tab");
        await nuova.locator("input[data-campo=tol_sup]").fill("0,05");
        await nuova.locator("input[data-campo=tol_sup]").press("Tab");
        await nuova.locator("input[data-campo=tol_inf]").fill("-0,05");
        await nuova.locator("input[data-campo=tol_inf]").press("Tab");
        await page.waitForFunction(
            (n) => document.querySelectorAll(".misure .corpo-misure .riga").length === n,
            LETTURA.length + 1,
        );
        await page.click("[data-scheda=misure]");
        const testo = await page.locator(".misure .corpo-misure .riga").last().textContent();
        assert.match(testo, /Lineare 25 ±0,05/);
        assert.doesNotMatch(await page.textContent(".vista-misure"), /null|undefined/);
        assert.equal(await page.inputValue(`input.valore[data-qid="${l.quote[0].id}"][data-pezzo="1"]`), "8,1");
        assert.deepEqual(
            [...new Set(await page.$$eval(".cella button.manuale", (b) => b.map((x) => x.textContent)))].sort(),
            ["NOK", "OK"],
        );
        assert.match(await page.textContent(".vista-misure .nota:last-child"), /OK e NOK/);

        // a balloon moved by hand: what "Posizione automatica" does is said
        await page.click(`.misure .riga[data-qid="${l.quote[0].id}"] .numero-quota`);
        await page.waitForSelector(".comando.auto:not([hidden])");
        assert.match(await page.getAttribute(".comando.auto", "title"), /dove lo mette il programma/);
        assert.ok(await page.locator(".spiega-comando").isVisible());
        await schermata(page, `64-testi-${nome}`);
        // the dimension added here goes, for the next size
        const quote = (await s.get(`/api/lavori/${l.id}`)).json.quote
            .slice(0, LETTURA.length)
            .map(({ misure, ...q }) => q);
        await s.post(`/api/quote/${l.id}`, { quote });
        assert.deepEqual(page.errori, []);
    });
    fs.rmSync(cartella, { recursive: true, force: true });
});

test("13. un valore con l'unità dice di scrivere solo il numero, accanto alla cella", async () => {
    const l = await lavoro_letto(s, PNG, LETTURA);
    await per_ogni_misura(async (page, nome) => {
        await apri(page, l.id, "misure");
        const cella = page.locator(`input.valore[data-qid="${l.quote[0].id}"][data-pezzo="1"]`);
        await cella.fill("12,5 mm");
        await cella.press("Enter");
        const consiglio = page.locator(".cella.rifiutato .stato-cella");
        await consiglio.waitFor();
        assert.equal(await consiglio.textContent(), "scrivi solo il numero, senza unità");
        assert.ok(dentro(await consiglio.boundingBox(), await schermo(page)));
        await schermata(page, `65-unita-${nome}`);
        await cella.fill("12,5");
        await cella.press("Enter");
        await tutto_salvato(page);
    });
});

test("14. un PDF rotto o finto lo dice in una frase italiana", async () => {
    const finto = file_temporaneo("finto.pdf", "questo è un testo, non un PDF\n");
    const troncato = file_temporaneo(
        "troncato.pdf",
        fs.readFileSync(disegno("ender3_piastra_y_a4.pdf")).subarray(0, 1500),
    );
    await per_ogni_misura(async (page, nome) => {
        for (const file of [finto, troncato]) {
            await page.goto(s.url);
            await page.setInputFiles("#file-disegno", file);
            const stato = page.locator("#apri-file .stato-riga.errore");
            await stato.locator(".frase").waitFor();
            assert.equal(await stato.locator(".frase").textContent(), "Il file non è un PDF valido o è danneggiato.");
            // the server's own message stays, behind "Dettagli"
            assert.match(await stato.locator("details").textContent(), /PDF/);
        }
        await schermata(page, `66-pdf-rotto-${nome}`);
        assert.deepEqual(page.errori, []);
    });
});
