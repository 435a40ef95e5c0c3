// The start screen's archive and the job's report tab in a real browser
// against the real server: dashboard figures, the archive filters, close,
// reopen and delete; a report exported (the workbook opened), printed, a
// certificate filed (by a stand-in browser on PATH), the drawing saved in
// the library and loaded again as a new job. Names with markup are shown
// as text throughout.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { banco, pagina, schermata, disegno, lavoro_letto, browser_di_stampa_finto } from "./aiuti.mjs";

// The stand-in for the browser the server prints certificates with.
browser_di_stampa_finto();

const CLIENTE_MARCATO = "<b>Officina</b> & Figli";
const LETTURA = [
    { tipo: "Lineare", nominale: 40, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "40 ±0,1", x_rel: 0.3, y_rel: 0.3 },
    { tipo: "Diametro", nominale: 12, tol_inf: 0, tol_sup: 0.05, testo_originale: "Ø12", x_rel: 0.6, y_rel: 0.5 },
];

const lavori = {};
const CERTIFICATI = fs.mkdtempSync(path.join(os.tmpdir(), "pentrafil-certificati-"));

const s = banco({
    prepara: async (s) => {
        lavori.staffa = (await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), LETTURA)).id;
        // piece 1 of dimension 2 (Ø12 0/+0,05) out of tolerance
        const quote = (await s.get(`/api/lavori/${lavori.staffa}`)).json.quote;
        lavori.qid_nok = quote[1].id;
        const misura = await s.post(`/api/rilevato/${lavori.staffa}`, {
            qid: lavori.qid_nok,
            pezzo: 1,
            rilevato: "12.2",
        });
        assert.equal(misura.json?.esito, "NOK", misura.testo);
        lavori.puleggia = (await s.carica(disegno("odri_puleggia_scan200.png"))).id;
        lavori.albero = (await s.carica(disegno("amr_albero_motore_scan200.jpg"))).id;
        // details saved the way the report does it
        await s.post(`/api/stampa/${lavori.staffa}`, {
            cliente: CLIENTE_MARCATO,
            commessa: "C-771",
            salva_cliente: true,
        });
        await s.post(`/api/stampa/${lavori.puleggia}`, { cliente: "Bianchi Srl", commessa: "P-12" });
        assert.equal((await s.post(`/api/lavori/${lavori.albero}/stato`, { stato: "concluso" })).stato, 200);
        const config = await s.post("/api/impostazioni", { cartella_certificati: CERTIFICATI });
        assert.equal(config.stato, 200, config.testo);
    },
});

let page;
async function pagina_unica() {
    if (page) return page;
    const contesto = await s.contesto({ viewport: { width: 1920, height: 1080 }, acceptDownloads: true });
    // print() of every frame is counted instead of opening a dialog
    await contesto.addInitScript(() => {
        window.print = () => {
            window.top.__stampe = (window.top.__stampe || 0) + 1;
        };
    });
    page = await pagina(contesto);
    return page;
}

async function nomi_in_elenco(page) {
    await page.waitForFunction(() => document.querySelector("#lavori .nota")?.textContent !== "Caricamento…");
    return page.locator("#lavori .riga-lavoro .voce-lavoro .nome").allTextContents();
}

test("l'inizio: cifre, filtri dell'archivio, conclusione, riapertura ed eliminazione", async () => {
    const page = await pagina_unica();
    await page.goto(s.url);
    await page.waitForSelector("#cruscotto .cifra");
    const cifra = (k) => page.locator(`#cruscotto .cifra[data-chiave=${k}] strong`).textContent();
    assert.equal(await cifra("n_in_corso"), "2");
    assert.equal(await cifra("conclusi_mese"), "1");
    // the customer's name is text, markup included
    await page.waitForSelector("#cruscotto .cliente-riga");
    assert.ok((await page.locator("#cruscotto .cliente-riga .nome").allTextContents()).includes(CLIENTE_MARCATO));
    assert.equal(await page.locator("#cruscotto b, #lavori b").count(), 0);

    // open jobs by default, newest first
    assert.deepEqual((await nomi_in_elenco(page)).sort(), ["ender3_piastra_y_150dpi.png", "odri_puleggia_scan200.png"]);
    for (const [azione, attesi] of [
        [() => page.fill("#lavori input.cerca", "puleggia"), ["odri_puleggia_scan200.png"]],
        [() => page.fill("#lavori input.cerca", "C-771"), ["ender3_piastra_y_150dpi.png"]],
        [() => page.fill("#lavori input.cerca", "nessunacosa"), []],
        [() => page.fill("#lavori input.cerca", ""), ["ender3_piastra_y_150dpi.png", "odri_puleggia_scan200.png"]],
        [
            () => page.selectOption("#lavori select[aria-label=Cliente]", CLIENTE_MARCATO),
            ["ender3_piastra_y_150dpi.png"],
        ],
        // not in the register, but the customer of a job
        [() => page.selectOption("#lavori select[aria-label=Cliente]", "Bianchi Srl"), ["odri_puleggia_scan200.png"]],
        [
            () => page.selectOption("#lavori select[aria-label=Cliente]", ""),
            ["ender3_piastra_y_150dpi.png", "odri_puleggia_scan200.png"],
        ],
        [() => page.selectOption("#lavori select[aria-label=Stato]", "concluso"), ["amr_albero_motore_scan200.jpg"]],
        [
            () => page.selectOption("#lavori select[aria-label=Stato]", "tutti"),
            ["amr_albero_motore_scan200.jpg", "ender3_piastra_y_150dpi.png", "odri_puleggia_scan200.png"],
        ],
        [() => page.fill("#lavori input[aria-label='Al giorno']", "2001-01-01"), []],
        [
            () => page.fill("#lavori input[aria-label='Al giorno']", ""),
            ["amr_albero_motore_scan200.jpg", "ender3_piastra_y_150dpi.png", "odri_puleggia_scan200.png"],
        ],
    ]) {
        await azione();
        const elenco = () =>
            [...document.querySelectorAll("#lavori .riga-lavoro .voce-lavoro .nome")]
                .map((n) => n.textContent)
                .sort()
                .join("|");
        const visti = await page
            .waitForFunction(
                ([f, atteso]) =>
                    new Function(`return (${f})()`)() === atteso &&
                    document.querySelector("#lavori .nota").textContent !== "Caricamento…",
                [elenco.toString(), attesi.join("|")],
                { timeout: 5000 },
            )
            .then(() => attesi)
            .catch(async () => (await nomi_in_elenco(page)).sort());
        assert.deepEqual(visti, attesi, `dopo ${azione}`);
    }
    await schermata(page, "archivio-1920");

    // reopen the closed job, close another
    const riga = (id) => page.locator(`#lavori .riga-lavoro[data-id="${id}"]`);
    await riga(lavori.albero).locator("button.cambia-stato", { hasText: "Riapri" }).click();
    await page.waitForSelector(`#lavori .riga-lavoro[data-id="${lavori.albero}"][data-stato=in_corso]`);
    assert.equal((await s.get(`/api/lavori?stato=in_corso`)).json.totale, 3);
    await riga(lavori.puleggia).locator("button.cambia-stato", { hasText: "Concludi" }).click();
    await page.waitForSelector(`#lavori .riga-lavoro[data-id="${lavori.puleggia}"][data-stato=concluso]`);

    // delete asks first; "Annulla" keeps the job
    await riga(lavori.puleggia).locator("button.elimina").click();
    await page.click(".finestra.conferma button.annulla");
    assert.equal((await s.get(`/api/lavori/${lavori.puleggia}`)).stato, 200);
    await riga(lavori.puleggia).locator("button.elimina").click();
    await schermata(page, "archivio-conferma");
    await page.click(".finestra.conferma button.pericolo");
    await page.waitForFunction(
        (id) => !document.querySelector(`#lavori .riga-lavoro[data-id="${id}"]`),
        lavori.puleggia,
    );
    assert.equal((await s.get(`/api/lavori/${lavori.puleggia}`)).stato, 404);

    // the job opens from its row
    await riga(lavori.staffa).locator(".voce-lavoro").click();
    await page.waitForSelector(".pallone");
    assert.equal(page.errori.length, 0, page.errori.join("\n"));
});

test("il rapporto: Excel scaricato e aperto, stampa, modulo in bianco, certificato", async () => {
    const page = await pagina_unica();
    await page.goto(`${s.url}/#lavoro/${lavori.staffa}`);
    await page.waitForSelector(".pallone");
    await page.click("[data-scheda=rapporto]");
    const vista = page.locator(".vista-rapporto");
    // the saved details are there, the register completes the customer
    assert.equal(await vista.locator("input[name=cliente]").inputValue(), CLIENTE_MARCATO);
    assert.equal(await vista.locator("input[name=commessa]").inputValue(), "C-771");
    await page.waitForFunction(
        (n) => [...document.querySelectorAll(".vista-rapporto datalist option")].some((o) => o.value === n),
        CLIENTE_MARCATO,
    );
    await vista.locator("input[name=codice]").fill("PZ-0042");
    await vista.locator("input[name=versione]").fill("B");

    const [scaricato] = await Promise.all([page.waitForEvent("download"), vista.locator("button.esporta").click()]);
    assert.match(scaricato.suggestedFilename(), /\.xlsx$/);
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "pentrafil-xlsx-")), "rapporto.xlsx");
    await scaricato.saveAs(file);
    // the workbook's shared strings and sheets hold the details typed
    const testo = execFileSync("python3", [
        "-c",
        "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(''.join(z.read(n).decode() for n in z.namelist() if n.startswith('xl/') and n.endswith('.xml')))",
        file,
    ]).toString();
    for (const atteso of ["PZ-0042", "C-771", "&lt;b&gt;Officina&lt;/b&gt;"])
        assert.ok(testo.includes(atteso), `manca ${atteso} nel foglio`);
    await page.waitForSelector(".vista-rapporto .stato-riga:has-text('Scaricato')");
    // the details went to the job
    assert.equal((await s.get(`/api/lavori/${lavori.staffa}`)).json.meta.codice, "PZ-0042");

    for (const [bottone, in_bianco, stampe] of [
        ["button.stampa", "0", 1],
        ["button.in-bianco", "1", 2],
    ]) {
        await vista.locator(bottone).click();
        await page.waitForSelector(`#stampa-rapporto[data-pronto="1"][data-in_bianco="${in_bianco}"]`, {
            state: "attached",
        });
        await page.waitForFunction((n) => window.__stampe === n, stampe);
        const corpo = await page.frameLocator("#stampa-rapporto").locator("body").textContent();
        assert.ok(
            corpo.includes(in_bianco === "0" ? "PZ-0042" : "ender3_piastra_y_150dpi"),
            `pagina stampata: ${corpo.slice(0, 200)}`,
        );
    }

    // one of the two values is still missing: the certificate is asked for
    await vista.locator("button.certificato").click();
    await page.click(".finestra.conferma button.pericolo");
    await page.waitForSelector(".certificato-fatto:not([hidden]) .nome-file, .vista-rapporto .stato-riga.errore");
    assert.equal(
        await vista.locator(".stato-riga.errore").count(),
        0,
        await vista.locator(".stato-riga").textContent(),
    );
    const nome = await vista.locator(".nome-file").textContent();
    const cartella = await vista.locator(".nome-cartella").textContent();
    assert.ok(cartella.startsWith(CERTIFICATI), cartella);
    assert.ok(fs.existsSync(path.join(cartella, nome)), `${nome} non è in ${cartella}`);
    await schermata(page, "rapporto-1920");

    // a failure shows the server's message
    await s.post("/api/impostazioni", { cartella_certificati: "" });
    await vista.locator("button.certificato").click();
    await page.click(".finestra.conferma button.pericolo");
    await page.waitForSelector(".vista-rapporto .stato-riga.errore");
    assert.match(await vista.locator(".stato-riga").textContent(), /cartella dei certificati non impostata/);
    await s.post("/api/impostazioni", { cartella_certificati: CERTIFICATI });
    assert.equal(page.errori.length, 0, page.errori.join("\n"));
});

test("le non conformità, raggruppate per lavoro, portano alla loro cella", async () => {
    const page = await pagina_unica();
    await page.goto(s.url);
    await page.waitForSelector("#non-conformita .gruppo-nc");
    assert.equal(await page.locator("#non-conformita .gruppo-nc").count(), 1);
    const gruppo = page.locator(`#non-conformita .gruppo-nc[data-lavoro="${lavori.staffa}"]`);
    assert.equal(await gruppo.locator("h3 .nome").textContent(), "ender3_piastra_y_150dpi.png");
    assert.match(await gruppo.locator("h3 .dettaglio").textContent(), /<b>Officina<\/b> & Figli/);
    assert.match(await gruppo.locator(".voce-nc").textContent(), /pezzo 1\/1: 12,2/);
    await gruppo.locator(".voce-nc").click();
    await page.waitForFunction(() => document.activeElement?.matches?.("input.valore"));
    const cella = await page.evaluate(() => ({
        qid: document.activeElement.dataset.qid,
        pezzo: document.activeElement.dataset.pezzo,
        valore: document.activeElement.value,
    }));
    assert.deepEqual(cella, { qid: lavori.qid_nok, pezzo: "1", valore: "12,2" });
    assert.equal(await page.locator("[data-scheda=misure]").getAttribute("aria-selected"), "true");
    await schermata(page, "non-conformita-cella");
    assert.equal(page.errori.length, 0, page.errori.join("\n"));
});

test("i clienti: aggiunta, doppione rifiutato, modifica, eliminazione; nomi con markup come testo", async () => {
    const page = await pagina_unica();
    await page.goto(s.url);
    await page.waitForSelector("#clienti .voce-cliente");
    assert.deepEqual(await page.locator("#clienti .voce-cliente .nome").allTextContents(), [CLIENTE_MARCATO]);
    const modulo = page.locator(".modulo-cliente");
    const errore = modulo.locator(".stato-riga.errore");

    await page.click("#clienti button.nuovo-cliente");
    await modulo.locator("input[name=nome]").press("Enter");
    await page.waitForSelector(".modulo-cliente .stato-riga.errore:has-text('la ragione sociale è obbligatoria')");
    // the same name as a registered customer, in another case
    await modulo.locator("input[name=nome]").fill("<B>officina</B> & figli");
    await modulo.locator("input[name=nome]").press("Enter");
    await page.waitForFunction(
        () =>
            !["", "Salvataggio…", "la ragione sociale è obbligatoria"].includes(
                document.querySelector(".modulo-cliente .stato-riga.errore").textContent,
            ),
    );
    assert.ok((await errore.textContent()).length > 0);
    // keyboard only: the fields in order, Enter saves
    await modulo.locator("input[name=nome]").fill("Verdi <script>x</script> SpA");
    await page.keyboard.press("Tab");
    await page.keyboard.type("V-01");
    await modulo.locator("input[name=email]").fill("uff@verdi.example");
    await modulo.locator("input[name=email]").press("Enter");
    await page.waitForFunction(() => !document.querySelector(".modulo-cliente"));
    await page.waitForSelector("#clienti .voce-cliente:has-text('Verdi')");
    assert.equal(await page.locator("#clienti script").count(), 0);
    let registro = (await s.get("/api/clienti")).json.clienti;
    const verdi = registro.find((c) => c.nome === "Verdi <script>x</script> SpA");
    assert.equal(verdi?.codice, "V-01");

    await page.locator(`#clienti .voce-cliente[data-id="${verdi.id}"] .modifica-cliente`).click();
    assert.equal(await modulo.locator("input[name=email]").inputValue(), "uff@verdi.example");
    await modulo.locator("input[name=telefono]").fill("011 555 1234");
    await schermata(page, "cliente-modifica");
    await modulo.locator("button.primario").click();
    await page.waitForFunction(() => !document.querySelector(".modulo-cliente"));
    registro = (await s.get("/api/clienti")).json.clienti;
    assert.equal(registro.find((c) => c.id === verdi.id)?.telefono, "011 555 1234");
    assert.equal(registro.length, 2);

    await page.fill("#clienti input.cerca", "verdi 555");
    await page.waitForFunction(() => document.querySelectorAll("#clienti .voce-cliente").length === 1);
    await page.locator(`#clienti .voce-cliente[data-id="${verdi.id}"] button.elimina`).click();
    await page.click(".finestra.conferma button.pericolo");
    await page.waitForFunction((id) => !document.querySelector(`#clienti .voce-cliente[data-id="${id}"]`), verdi.id);
    assert.deepEqual((await s.get("/api/clienti")).json.clienti.map((c) => c.id).includes(verdi.id), false);
    assert.equal(page.errori.length, 0, page.errori.join("\n"));
});

test("la libreria: salvato con un nome, cercato, caricato come nuovo lavoro, eliminato", async () => {
    const page = await pagina_unica();
    await page.goto(`${s.url}/#lavoro/${lavori.staffa}`);
    await page.waitForSelector(".pallone");
    await page.click("[data-scheda=rapporto]");
    const vista = page.locator(".vista-rapporto");
    // no name: the server's message
    await vista.locator("input[name=nome_libreria]").fill("   ");
    await vista.locator("input[name=nome_libreria]").press("Enter");
    await page.waitForSelector(".vista-rapporto .stato-riga.errore:has-text('inserisci un nome per il disegno')");
    const nome = "<i>Piastra</i> Y rev.2";
    await vista.locator("input[name=nome_libreria]").fill(nome);
    await vista.locator("button.salva-in-libreria").click();
    await page.waitForSelector(".vista-rapporto .stato-riga:has-text('salvato nella libreria')");

    await page.click(".marchio");
    await page.waitForSelector("#libreria .voce-libreria");
    assert.deepEqual(await page.locator("#libreria .voce-libreria .nome").allTextContents(), [nome]);
    assert.equal(await page.locator("#libreria i").count(), 0);
    await page.fill("#libreria input.cerca", "piastra rev");
    assert.equal(await page.locator("#libreria .voce-libreria").count(), 1);
    await page.fill("#libreria input.cerca", "albero");
    assert.equal(await page.locator("#libreria .voce-libreria").count(), 0);
    await page.fill("#libreria input.cerca", "");

    await page.click("#libreria .carica-libreria");
    await page.waitForSelector(".pallone");
    const id = /#lavoro\/([0-9a-f]+)$/.exec(page.url())[1];
    assert.notEqual(id, lavori.staffa);
    const nuovo = (await s.get(`/api/lavori/${id}`)).json;
    assert.equal(nuovo.quote.length, LETTURA.length);

    await page.click(".marchio");
    await page.click("#libreria button.elimina");
    await page.click(".finestra.conferma button.pericolo");
    await page.waitForSelector("#libreria .nota:has-text('Nessun disegno nella libreria')");
    assert.equal((await s.get("/api/libreria")).json.disegni.length, 0);
    assert.equal(page.errori.length, 0, page.errori.join("\n"));
});

test("schermate dell'inizio e del rapporto a 1280×800 al tocco e 800×1280 in verticale", async () => {
    for (const [nome, viewport] of [
        ["1280x800", { width: 1280, height: 800 }],
        ["800x1280", { width: 800, height: 1280 }],
    ]) {
        const contesto = await s.contesto({ viewport, hasTouch: true, isMobile: true });
        const p = await pagina(contesto);
        await p.goto(s.url);
        await p.waitForSelector("#lavori .riga-lavoro");
        await p.waitForSelector("#cruscotto .cifra");
        // touch targets of the archive are at least 44 px high
        for (const b of await p.locator("#lavori button, #lavori select, #lavori input").all()) {
            if (!(await b.isVisible())) continue;
            const r = await b.boundingBox();
            assert.ok(r.height >= 44, `${await b.evaluate((n) => n.outerHTML.slice(0, 80))}: ${r.height} px`);
        }
        await schermata(p, `archivio-${nome}`);
        await p.waitForSelector("#clienti .voce-cliente");
        await p.locator("#clienti").scrollIntoViewIfNeeded();
        await schermata(p, `clienti-${nome}`);
        await p.goto(`${s.url}/#lavoro/${lavori.staffa}`);
        await p.waitForSelector(".pallone");
        await p.click("[data-scheda=rapporto]");
        await schermata(p, `rapporto-${nome}`);
        assert.equal(p.errori.length, 0, p.errori.join("\n"));
        await contesto.close();
    }
});

// Last: it switches login on for this server.
test("un operatore non vede le eliminazioni riservate agli amministratori", async () => {
    const contesto = await s.contesto({ viewport: { width: 1280, height: 800 } });
    const p = await pagina(contesto);
    await p.goto(s.url);
    await p.waitForSelector("#lavori .riga-lavoro button.elimina");
    const risposte = await p.evaluate(async () => {
        const invia = async (metodo, percorso, corpo) => {
            const r = await fetch(percorso, {
                method: metodo,
                headers: { "Content-Type": "application/json" },
                body: corpo ? JSON.stringify(corpo) : undefined,
            });
            return { stato: r.status, json: await r.json() };
        };
        await invia("POST", "/api/utenti", { nome: "Capo", password: "segreta-1" });
        const op = await invia("POST", "/api/utenti", { nome: "Operaio", ruolo: "operatore", password: "segreta-2" });
        const entra = await invia("POST", "/api/accesso", { id: op.json.utente.id, password: "segreta-2" });
        return { op: op.stato, entra: entra.stato, accesso: (await invia("GET", "/api/accesso")).json };
    });
    assert.deepEqual([risposte.op, risposte.entra, risposte.accesso.utente?.ruolo], [200, 200, "operatore"]);
    await p.reload();
    await p.waitForSelector("#lavori .riga-lavoro button.cambia-stato");
    await p.waitForSelector("#clienti .voce-cliente");
    assert.equal(
        await p.locator("#lavori button.elimina, #clienti button.elimina, #libreria button.elimina").count(),
        0,
    );
    await contesto.close();
});
