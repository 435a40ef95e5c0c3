// What a new user lost or got stuck on, each case in the real browser
// against the real server and the fake provider, at the screen sizes where
// it matters: a PC (1920×1080), a tablet (1280×800, touch) and a portrait
// tablet (800×1280, touch).
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
    banco,
    pagina,
    schermata,
    disegno,
    lavoro_letto,
    apri_misure,
    tutto_salvato,
    browser_di_stampa_finto,
} from "./aiuti.mjs";

// The stand-in for the browser the server prints certificates with.
browser_di_stampa_finto();
const CERTIFICATI = fs.mkdtempSync(path.join(os.tmpdir(), "pentrafil-certificati-"));

const TAGLIE = [
    ["1920", { viewport: { width: 1920, height: 1080 } }],
    ["1280", { viewport: { width: 1280, height: 800 }, hasTouch: true, isMobile: true }],
    ["800", { viewport: { width: 800, height: 1280 }, hasTouch: true, isMobile: true }],
];
const PC = TAGLIE[0][1];
const TABLET = TAGLIE[1][1];
const DISEGNO = "ender3_piastra_y_150dpi.png";
const LETTURA = [
    { tipo: "Lineare", nominale: 50, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "50 ±0,1", x_rel: 0.3, y_rel: 0.3 },
    { tipo: "Diametro", nominale: 10, tol_inf: 0, tol_sup: 0.05, testo_originale: "Ø10", x_rel: 0.6, y_rel: 0.4 },
];

const s = banco({
    prepara: async (s) => {
        const r = await s.post("/api/impostazioni", { cartella_certificati: CERTIFICATI });
        assert.equal(r.stato, 200, r.testo);
    },
});

// Waits for a condition of this process (requests held by a route).
async function finche(condizione, descrizione) {
    for (let i = 0; i < 1000; i++) {
        if (condizione()) return;
        await new Promise((ok) => setTimeout(ok, 20));
    }
    throw new Error(`mai avvenuto: ${descrizione}`);
}

// Waits until the server's copy of a job satisfies `prova`.
async function sul_server(id, prova, descrizione) {
    for (let i = 0; i < 500; i++) {
        const l = (await s.get(`/api/lavori/${id}/quote?dopo=0`)).json;
        if (prova(l)) return l;
        await new Promise((ok) => setTimeout(ok, 20));
    }
    throw new Error(`il server non ha mai avuto: ${descrizione}`);
}

const salvato = (page) =>
    page.waitForFunction(() => !document.querySelector("#barra-lavoro .salvataggio")?.textContent);

test("una tolleranza scritta a mano non è sostituita dalla risposta del server", async () => {
    for (const [nome, vista] of TAGLIE) {
        const l = await lavoro_letto(s, disegno(DISEGNO), [LETTURA[0]]);
        assert.equal((await s.post(`/api/lavori/${l.id}/norma`, { norma: "ISO2768-m" })).stato, 200);
        const page = await pagina(await s.contesto(vista));
        // the list's saves are held until the test lets them go, so that the
        // reply of the nominal lands while the next field has the focus
        const trattenute = [];
        await page.route(`**/api/quote/${l.id}`, (route) => trattenute.push(route));
        await page.goto(`${s.url}/#lavoro/${l.id}`);
        await page.waitForSelector(".pallone");
        await page.click("[data-scheda=quote]");
        await page.click(".vista-quote .azioni-tabella button.primario");
        const riga = page.locator(".quote .corpo-quote .riga").last();
        const campo = (k) => riga.locator(`input[data-campo=${k}]`);
        await campo("nominale").focus();
        await page.keyboard.type("16");
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.dataset.campo), "tol_sup");
        await finche(() => trattenute.length >= 1, "il primo salvataggio");
        await trattenute[0].continue();
        await finche(() => trattenute.length >= 2, "il salvataggio del nominale");
        await trattenute[1].continue();
        await page.unroute(`**/api/quote/${l.id}`);
        await salvato(page);
        // the computed ±0,2 came back, but not into the field being typed in
        assert.equal(await campo("tol_sup").inputValue(), "");
        await page.keyboard.type("0,05");
        await page.keyboard.press("Tab");
        await salvato(page);
        assert.equal(await campo("tol_sup").inputValue(), "0,05");
        await sul_server(l.id, (d) => d.quote[1]?.tol_sup === 0.05, "tol_sup 0,05");

        // a text that is not a number: said, kept, not saved; once mended
        // the field is no longer red and the value is saved
        await campo("tol_inf").fill("0,1,5");
        await campo("tol_inf").press("Tab");
        await page.waitForSelector(".avviso.errore:has-text('non è un numero')");
        assert.match(await page.textContent(".avviso.errore"), /Quota 2, tolleranza inferiore: «0,1,5»/);
        assert.equal(await campo("tol_inf").inputValue(), "0,1,5");
        assert.ok(await campo("tol_inf").evaluate((c) => c.classList.contains("non-valido")));
        await schermata(page, `tolleranza-rifiutata-${nome}`);
        await campo("tol_inf").fill("-0,1");
        assert.ok(!(await campo("tol_inf").evaluate((c) => c.classList.contains("non-valido"))));
        await campo("tol_inf").press("Tab");
        await sul_server(l.id, (d) => d.quote[1]?.tol_inf === -0.1, "tol_inf -0,1");
        assert.deepEqual(page.errori, []);
        await page.context().close();
    }
});

test("i dati del rapporto si salvano mentre si scrivono e li vede ogni dispositivo", async () => {
    const l = await lavoro_letto(s, disegno(DISEGNO), LETTURA);
    const a = await pagina(await s.contesto(PC));
    await a.goto(`${s.url}/#lavoro/${l.id}`);
    await a.waitForSelector(".pallone");
    await a.click("[data-scheda=rapporto]");
    const campo = (page, k) => page.locator(`.vista-rapporto input[name=${k}]`);
    await campo(a, "cliente").fill("Officina Rossi");
    await campo(a, "commessa").fill("C-5");
    await campo(a, "codice").click();
    await a.keyboard.type("PZ-9");
    // leaving the job at once, without printing or exporting
    await a.click("#barra-lavoro button.indietro");
    await a.waitForSelector("#schermo-inizio:not([hidden])");
    await sul_server(
        l.id,
        (d) => d.meta.cliente === "Officina Rossi" && d.meta.commessa === "C-5" && d.meta.codice === "PZ-9",
        "i dati del rapporto",
    );

    // another device shows them, and what it types shows on the first
    const b = await pagina(await s.contesto(TABLET));
    await b.goto(`${s.url}/#lavoro/${l.id}`);
    await b.waitForSelector(".pallone");
    await b.click("[data-scheda=rapporto]");
    assert.equal(await campo(b, "cliente").inputValue(), "Officina Rossi");
    assert.equal(await campo(b, "codice").inputValue(), "PZ-9");
    await a.goto(`${s.url}/#lavoro/${l.id}`);
    await a.waitForSelector(".pallone");
    await a.click("[data-scheda=rapporto]");
    await campo(b, "versione").fill("C");
    await a.waitForFunction(() => document.querySelector(".vista-rapporto input[name=versione]").value === "C");
    assert.equal(await campo(a, "commessa").inputValue(), "C-5");
    await schermata(b, "rapporto-dati-1280");
    assert.deepEqual([...a.errori, ...b.errori], []);
    await a.context().close();
    await b.context().close();
});

test("lo stesso valore scritto su due dispositivi: chi è stato sostituito lo sa", async () => {
    const l = await lavoro_letto(s, disegno(DISEGNO), LETTURA);
    const [q1] = l.quote.map((q) => q.id);
    const a = await apri_misure(s, await s.contesto(PC), l.id);
    const b = await apri_misure(s, await s.contesto(TABLET), l.id);
    const cella = (page) => page.locator(`input.valore[data-qid="${q1}"][data-pezzo="1"]`);
    await cella(a).fill("50,01");
    await cella(a).press("Enter");
    await tutto_salvato(a);
    await b.waitForFunction((qid) => document.querySelector(`input.valore[data-qid="${qid}"]`).value === "50,01", q1);
    await cella(b).fill("50,03");
    await cella(b).press("Enter");
    await tutto_salvato(b);
    // the first device shows the other value, with a notice that stays
    // and the cell marked until it is typed in again
    await a.waitForFunction((qid) => document.querySelector(`input.valore[data-qid="${qid}"]`).value === "50,03", q1);
    await a.waitForSelector(`.cella.sovrascritta input[data-qid="${q1}"]`);
    const avviso = a.locator(".avviso.attenzione.resta");
    assert.match(
        await avviso.textContent(),
        /Pezzo 1, quota 1: un altro dispositivo ha scritto 50,03 al posto di 50,01/,
    );
    await schermata(a, "valore-sostituito-1920");
    await cella(a).click();
    await a.keyboard.type("1");
    assert.equal(await a.locator(".cella.sovrascritta").count(), 0);
    assert.equal(await avviso.count(), 0);
    assert.equal(await b.locator(".cella.sovrascritta").count(), 0, "the device that wrote last was not replaced");
    assert.deepEqual([...a.errori, ...b.errori], []);
    await a.context().close();
    await b.context().close();
});

test("concludere chiede conferma; un lavoro concluso si vede chiuso e non si modifica", async () => {
    const l = await lavoro_letto(s, disegno(DISEGNO), LETTURA);
    // one NOK and one value missing
    await s.post(`/api/rilevato/${l.id}`, { qid: l.quote[0].id, pezzo: 1, rilevato: "50,5" });
    const page = await pagina(await s.contesto(PC));
    await page.goto(s.url);
    const riga = page.locator(`#lavori .riga-lavoro[data-id="${l.id}"]`);
    await riga.locator("button.cambia-stato").click();
    const domanda = page.locator(".finestra.conferma");
    assert.match(await domanda.textContent(), /1 misura NOK.*non conformità aperte.*1 di 2 misure ancora da fare/);
    await schermata(page, "concludi-conferma-1920");
    await page.click(".finestra.conferma button.annulla");
    assert.equal((await s.get(`/api/lavori/${l.id}/quote?dopo=0`)).json.stato, "in_corso");
    await riga.locator("button.cambia-stato").click();
    await page.click(".finestra.conferma button.pericolo");
    await sul_server(l.id, (d) => d.stato === "concluso", "il lavoro concluso");
    await page.context().close();

    for (const [nome, vista] of TAGLIE) {
        const p = await pagina(await s.contesto(vista));
        await p.goto(`${s.url}/#lavoro/${l.id}`);
        await p.waitForSelector(".pallone");
        await p.click("[data-scheda=misure]");
        await p.waitForSelector(".lavoro-concluso:not([hidden])");
        assert.match(
            await p.textContent(".lavoro-concluso"),
            /Lavoro concluso il \d\d\/\d\d\/\d{4} \d\d:\d\d: si può consultare e stampare/,
        );
        for (const sel of ["input.valore", ".cella button.ok", ".misure-testa button, .testa-misure button"])
            assert.ok(await p.locator(sel).first().isDisabled(), `${sel} is disabled`);
        await p.click("[data-scheda=quote]");
        assert.ok(await p.locator(".quote input[data-campo=nominale]").first().isDisabled());
        assert.ok(await p.locator(".vista-quote .azioni-tabella button").first().isDisabled());
        await schermata(p, `lavoro-concluso-${nome}`);
        if (nome === "800") {
            // reopening is the explicit way back to editing
            await p.click(".lavoro-concluso button.riapri");
            await p.waitForSelector(".lavoro-concluso", { state: "hidden" });
            assert.ok(!(await p.locator(".quote input[data-campo=nominale]").first().isDisabled()));
            await sul_server(l.id, (d) => d.stato === "in_corso", "il lavoro riaperto");
        }
        assert.deepEqual(p.errori, []);
        await p.context().close();
    }
});

test("un certificato di un lavoro incompleto si crea solo dopo una domanda, e si dice incompleto", async () => {
    const l = await lavoro_letto(s, disegno(DISEGNO), LETTURA);
    const page = await pagina(await s.contesto(PC));
    await page.goto(`${s.url}/#lavoro/${l.id}`);
    await page.waitForSelector(".pallone");
    await page.click("[data-scheda=rapporto]");
    await page.fill(".vista-rapporto input[name=cliente]", "Cliente Incompleto");
    const prima = fs.readdirSync(CERTIFICATI, { recursive: true }).length;
    await page.click(".vista-rapporto button.certificato");
    assert.match(await page.textContent(".finestra.conferma"), /Mancano 2 di 2 misure.*DA COMPLETARE/);
    await page.click(".finestra.conferma button.annulla");
    await page.waitForSelector(".vista-rapporto .stato-riga:has-text('Certificato non creato')");
    assert.equal(fs.readdirSync(CERTIFICATI, { recursive: true }).length, prima);
    await page.click(".vista-rapporto button.certificato");
    await page.click(".finestra.conferma button.pericolo");
    await page.waitForSelector(".certificato-fatto:not([hidden]) .certificato-incompleto");
    assert.match(await page.textContent(".certificato-incompleto"), /Incompleto: 0 di 2 misure/);
    const cartella = await page.textContent(".nome-cartella");
    assert.ok(fs.existsSync(path.join(cartella, await page.textContent(".nome-file"))));
    await schermata(page, "certificato-incompleto-1920");
    assert.deepEqual(page.errori, []);
    await page.context().close();
});

test("la schermata iniziale segue ogni cambiamento senza ricaricare", async () => {
    const l = await lavoro_letto(s, disegno(DISEGNO), LETTURA);
    await s.post(`/api/rilevato/${l.id}`, { qid: l.quote[1].id, pezzo: 1, rilevato: "10.07" });
    const page = await pagina(await s.contesto(PC));
    await page.goto(s.url);
    const cifra = async (k) => Number(await page.textContent(`.cifra[data-chiave=${k}] strong`));
    const diventa = (k, v) =>
        page.waitForFunction(
            ([k, v]) => document.querySelector(`.cifra[data-chiave=${k}] strong`)?.textContent === String(v),
            [k, v],
        );
    await page.waitForSelector(`.gruppo-nc[data-lavoro="${l.id}"]`);
    // the numbers of the non-conformity list have the decimal comma
    const nc = await page.textContent(`.gruppo-nc[data-lavoro="${l.id}"]`);
    assert.match(nc, /10 \+0,05/);
    assert.match(nc, /10,07/);
    assert.doesNotMatch(nc, /\d\.\d/);
    const aperte = await cifra("nc_aperte");
    const in_corso = await cifra("n_in_corso");
    const clienti = await cifra("n_clienti");

    await page.locator(`#lavori .riga-lavoro[data-id="${l.id}"] button.cambia-stato`).click();
    await page.click(".finestra.conferma button.pericolo");
    await diventa("nc_aperte", aperte - 1);
    await diventa("n_in_corso", in_corso - 1);
    await page.waitForSelector(`.gruppo-nc[data-lavoro="${l.id}"]`, { state: "detached" });

    await page.click("#clienti button.nuovo-cliente");
    await page.fill(".modulo-cliente input[name=nome]", "Cliente Nuovo Spa");
    await page.click(".modulo-cliente button.primario");
    await diventa("n_clienti", clienti + 1);

    // a change made elsewhere reaches the screen by its own check
    assert.equal((await s.post(`/api/lavori/${l.id}/stato`, { stato: "in_corso" })).stato, 200);
    await diventa("n_in_corso", in_corso);
    await page.waitForSelector(`#lavori .riga-lavoro[data-id="${l.id}"]`);
    assert.deepEqual(page.errori, []);
    await page.context().close();
});

test("dopo una lettura dal testo del PDF si dice di controllare tipi e simboli", async () => {
    const l = await s.carica(disegno("odri_puleggia_gdt_a4.pdf"));
    const page = await pagina(await s.contesto(TABLET));
    await page.goto(`${s.url}/#lavoro/${l.id}`);
    await page.waitForSelector(".scelta-fonte:not([hidden])");
    await page.check(".scelta-fonte input[value=testo]");
    // with no model, the standard is not said to be read by one
    const auto = page.locator(".norma-lettura label.casella");
    assert.match(await auto.textContent(), /usala \(cercata nel testo del PDF\)$/);
    await page.check(".scelta-fonte input[value=ai]");
    assert.match(await auto.textContent(), /usala \(la legge il modello\)$/);
    await page.check(".scelta-fonte input[value=testo]");
    await page.click(".vista-lettura button:has-text('Leggi le quote dal disegno')");
    await page.waitForSelector(".riuscita:has-text('Letto dal testo del PDF')");
    assert.match(await page.textContent(".riuscita .avviso-testo"), /controlla il tipo e i simboli/);
    await page.click(".riuscita button.vai-revisione");
    await schermata(page, "lettura-testo-controlla-1280");
    assert.deepEqual(page.errori, []);
    await page.context().close();
});

test("il cestino: i lavori eliminati si vedono, si ripristinano, si svuota", async () => {
    const l = await lavoro_letto(s, disegno(DISEGNO), LETTURA);
    for (const [nome, vista] of TAGLIE) {
        const page = await pagina(await s.contesto(vista));
        await page.goto(s.url);
        const riga = page.locator(`#lavori .riga-lavoro[data-id="${l.id}"]`);
        await riga.locator("button.elimina").click();
        assert.match(await page.textContent(".finestra.conferma"), /sarà spostato nel cestino/);
        await page.click(".finestra.conferma button.pericolo");
        const nel_cestino = page.locator(`#cestino .voce-cestino[data-id="${l.id}"]`);
        await nel_cestino.waitFor();
        assert.match(await nel_cestino.textContent(), /eliminato il \d\d\/\d\d\/\d{4}.*tolto per sempre dal/);
        await nel_cestino.scrollIntoViewIfNeeded();
        await schermata(page, `cestino-${nome}`);
        await nel_cestino.locator("button.ripristina").click();
        await riga.waitFor();
        await nel_cestino.waitFor({ state: "detached" });
        assert.equal((await s.get(`/api/lavori/${l.id}/quote?dopo=0`)).json.quote.length, 2);
        if (nome === "800") {
            await riga.locator("button.elimina").click();
            await page.click(".finestra.conferma button.pericolo");
            await nel_cestino.waitFor();
            await page.click("#cestino button.svuota-cestino");
            assert.match(await page.textContent(".finestra.conferma"), /cancellati per sempre/);
            await page.click(".finestra.conferma button.pericolo");
            await page.waitForSelector("#cestino .nota:has-text('Il cestino è vuoto')");
            assert.equal((await s.get("/api/cestino")).json.cestino.length, 0);
        }
        assert.deepEqual(page.errori, []);
        await page.context().close();
    }
});

// Whether the element's centre is inside the grid's scrolling area and the
// element itself is what a finger there touches (nothing fixed above it).
function libero(nodo) {
    const area = nodo.closest(".scorrimento").getBoundingClientRect();
    const r = nodo.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (x < area.left || x > area.right || y < area.top || y > area.bottom) return false;
    const sopra = document.elementFromPoint(x, y);
    return !!sopra && (sopra === nodo || nodo.contains(sopra));
}

test("la griglia delle misure: ogni pezzo, OK, NOK ed esito raggiungibili fino a 6 pezzi", async () => {
    const quote = [1, 2, 3, 4].map((i) => ({
        tipo: i === 2 ? "Diametro" : "Lineare",
        nominale: 10 * i,
        tol_inf: -0.1,
        tol_sup: 0.1,
        testo_originale: `${10 * i} ±0,1`,
        x_rel: 0.15 * i,
        y_rel: 0.3,
    }));
    const l = await lavoro_letto(s, disegno(DISEGNO), quote);
    for (const [nome, vista] of TAGLIE) {
        const page = await pagina(await s.contesto(vista));
        for (const pezzi of [3, 4, 6]) {
            assert.equal((await s.post(`/api/lavori/${l.id}/pezzi`, { n_pezzi: pezzi })).stato, 200);
            // the first row has an outcome to be seen
            for (let p = 1; p <= pezzi; p++)
                await s.post(`/api/rilevato/${l.id}`, { qid: l.quote[0].id, pezzo: p, rilevato: "10,2" });
            await page.goto(`${s.url}/#lavoro/${l.id}`);
            await page.waitForSelector(".pallone");
            await page.click("[data-scheda=misure]");
            await page.waitForSelector(`.misure .intestazione .pezzo:nth-of-type(${4 + pezzi})`);
            const coperti = await page.evaluate(
                async ([pezzi, libero]) => {
                    const libera = new Function(`return (${libero})`)();
                    const fotogramma = () =>
                        new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
                    const male = [];
                    const riga = document.querySelector(".misure .corpo-misure .riga");
                    for (let p = 1; p <= pezzi; p++) {
                        const cella = riga.querySelectorAll(".cella")[p - 1];
                        for (const nodo of [
                            cella.querySelector("input"),
                            cella.querySelector(".ok"),
                            cella.querySelector(".no"),
                        ]) {
                            nodo.focus();
                            nodo.scrollIntoView({ block: "nearest", inline: "nearest" });
                            await fotogramma();
                            if (!libera(nodo)) male.push(`pezzo ${p} ${nodo.className}`);
                            // the limits and the outcome stay in view beside it
                            for (const k of [".limiti", ".esito", ".descrizione-quota strong"])
                                if (!libera(riga.querySelector(k))) male.push(`${k} con il pezzo ${p}`);
                        }
                    }
                    return male;
                },
                [pezzi, libero.toString()],
            );
            assert.deepEqual(coperti, [], `${nome}, ${pezzi} pezzi`);
            if (pezzi === 4) await schermata(page, `griglia-4-pezzi-${nome}`);
        }
        assert.deepEqual(page.errori, []);
        await page.context().close();
    }
});

test("rinominare un cliente porta con sé i suoi lavori e dice dei certificati", async () => {
    const l = await lavoro_letto(s, disegno(DISEGNO), LETTURA);
    const cliente = (await s.post("/api/clienti", { nome: "Meccanica Gialli", email: "m@g.it" })).json.cliente;
    await s.post(`/api/lavori/${l.id}/meta`, { cliente: "MECCANICA  gialli" });
    for (const [nome, vista] of TAGLIE) {
        const page = await pagina(await s.contesto(vista));
        await page.goto(s.url);
        await page.click(`#clienti .voce-cliente[data-id="${cliente.id}"] .modifica-cliente`);
        const modulo = page.locator(".modulo-cliente");
        // the e-mail and telephone fields look like every other field
        const stile = (k) =>
            modulo
                .locator(`input[name=${k}]`)
                .evaluate((i) =>
                    ["borderRadius", "minHeight", "paddingLeft"].map((p) => getComputedStyle(i)[p]).join(),
                );
        assert.equal(await stile("email"), await stile("nome"));
        assert.equal(await stile("telefono"), await stile("nome"));
        assert.ok(await modulo.locator(".rinomina-cliente").isHidden());
        if (nome !== "800") {
            await schermata(page, `cliente-${nome}`);
            await page.context().close();
            continue;
        }
        await modulo.locator("input[name=nome]").fill("Gialli Meccanica srl");
        assert.match(
            await modulo.locator(".rinomina-cliente").textContent(),
            /restano nella cartella «Meccanica Gialli»/,
        );
        await schermata(page, `cliente-rinomina-${nome}`);
        await modulo.locator("button.primario").click();
        await page.waitForSelector(".avviso:has-text('1 lavoro passa a «Gialli Meccanica srl»')");
        assert.match(
            await page.textContent(".avviso.resta"),
            /certificati già archiviati restano nella cartella «Meccanica Gialli»/,
        );
        assert.equal((await s.get(`/api/lavori/${l.id}/quote?dopo=0`)).json.meta.cliente, "Gialli Meccanica srl");
        assert.deepEqual(page.errori, []);
        await page.context().close();
    }
});

test("un campo delle impostazioni segnato in rosso torna normale appena si scrive, e il motivo è in italiano", async () => {
    const file = path.join(CERTIFICATI, "un-file.txt");
    fs.writeFileSync(file, "x");
    const page = await pagina(await s.contesto(TABLET));
    await page.goto(`${s.url}/#impostazioni`);
    await page.fill("[name=azienda_nome]", "Officina di prova");
    const campo = page.locator("[name=cartella_certificati]");
    await campo.fill(path.join(file, "sotto"));
    await page.click(".impostazioni-modulo button[type=submit]");
    await page.waitForSelector("[name=cartella_certificati].non-valido");
    const errore = page.locator("[data-sezione=cartella_certificati] .errore-campo");
    assert.match(await errore.textContent(), /\(non è una cartella\)$/);
    await schermata(page, "impostazioni-errore-1280");
    await campo.fill(CERTIFICATI);
    assert.ok(!(await campo.evaluate((c) => c.classList.contains("non-valido"))));
    assert.equal(await errore.textContent(), "");
    await page.click(".impostazioni-modulo button[type=submit]");
    await page.waitForSelector(".avviso:has-text('Impostazioni salvate')");
    assert.deepEqual(page.errori, []);
    await page.context().close();
});

test("nelle impostazioni le cartelle si sfogliano e la chiave si prova", async () => {
    fs.mkdirSync(path.join(CERTIFICATI, "archivio"), { recursive: true });
    for (const [nome, vista] of TAGLIE) {
        const page = await pagina(await s.contesto(vista));
        await page.goto(`${s.url}/#impostazioni`);
        const campo = page.locator("[name=cartella_certificati]");
        await campo.fill(CERTIFICATI);
        await page.click("[data-sezione=cartella_certificati] button.sfoglia-cartella");
        const finestra = page.locator(".finestra.scegli-cartella");
        await finestra.locator(".percorso", { hasText: CERTIFICATI }).waitFor();
        await finestra.locator("button.cartella", { hasText: "archivio" }).click();
        await finestra.locator(".percorso", { hasText: path.join(CERTIFICATI, "archivio") }).waitFor();
        await schermata(page, `sfoglia-cartella-${nome}`);
        await finestra.locator("button.scegli-questa").click();
        assert.equal(await campo.inputValue(), path.join(CERTIFICATI, "archivio"));
        assert.equal(await page.locator("[data-sezione=cartella_disegni] button.sfoglia-cartella").count(), 1);

        // the key: refused, then accepted, each said in Italian
        await page.fill("[name=api_key]", "sk-di-prova");
        for (const [voce, atteso] of [
            [{ stato: 401 }, /La chiave non è valida.*\(risposta 401\)/],
            [{ stato: 200, testo: "ok" }, /La chiave funziona: Anthropic \(Claude\) ha risposto/],
        ]) {
            await s.copione({ anthropic: [voce] });
            await page.click("button.prova-chiave");
            await page.waitForFunction(
                () => !/Provo la chiave/.test(document.querySelector(".esito-prova").textContent),
            );
            assert.match(await page.textContent(".esito-prova"), atteso);
        }
        await schermata(page, `prova-chiave-${nome}`);
        assert.deepEqual(page.errori, []);
        await page.context().close();
    }
});

test("un testo rifiutato in una cella di misura: lasciando la cella si dice che resta il valore salvato", async () => {
    const l = await lavoro_letto(s, disegno(DISEGNO), LETTURA);
    await s.post(`/api/rilevato/${l.id}`, { qid: l.quote[0].id, pezzo: 1, rilevato: "50,02" });
    const page = await apri_misure(s, await s.contesto(TABLET), l.id);
    const cella = page.locator(`input.valore[data-qid="${l.quote[0].id}"]`);
    await cella.fill("50,05 mm");
    await page.waitForSelector(".cella.rifiutato");
    await cella.press("Tab");
    await page.waitForSelector(".avviso.errore:has-text('non è stato salvato')");
    assert.match(
        await page.textContent(".avviso.errore"),
        /Quota 1, pezzo 1: «50,05 mm» non è stato salvato \(scrivi solo il numero, senza unità\): resta 50,02/,
    );
    await schermata(page, "cella-rifiutata-1280");
    assert.equal((await s.get(`/api/lavori/${l.id}/quote?dopo=0`)).json.quote[0].misure["1"].rilevato, "50,02");
    assert.deepEqual(page.errori, []);
    await page.context().close();
});

test("sul tablet l'elenco dei lavori si vede senza scorrere", async () => {
    // jobs of several customers, as a workshop has: the dashboard lists them
    for (const cliente of ["Alfa", "Beta", "Gamma", "Delta", "Epsilon"]) {
        const l = await lavoro_letto(s, disegno(DISEGNO), LETTURA);
        await s.post(`/api/lavori/${l.id}/meta`, { cliente: `Officina ${cliente}` });
    }
    for (const [nome, vista] of TAGLIE) {
        const page = await pagina(await s.contesto(vista));
        await page.goto(s.url);
        const riga = page.locator("#lavori .riga-lavoro").first();
        await riga.waitFor();
        const r = await riga.boundingBox();
        const alto = vista.viewport.height;
        assert.ok(r.y + Math.min(r.height, 60) <= alto, `${nome}: the first job starts at ${r.y}px of ${alto}`);
        await schermata(page, `inizio-${nome}`);
        assert.deepEqual(page.errori, []);
        await page.context().close();
    }
});
