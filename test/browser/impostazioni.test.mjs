// The guided first run on an empty data folder, step by step with each
// refusal on its field, and the settings page that shows what it saved.
import assert from "node:assert/strict";
import { test } from "node:test";
import jsQR from "jsqr";
import fs from "node:fs";
import path from "node:path";
import { banco, pagina, schermata, DISEGNI, SORGENTI } from "./aiuti.mjs";

// Updates and support switched on, with a manifest address nobody answers,
// and the test key that a development run accepts for manifests.
const s = banco({
    configurato: false,
    ambiente: {
        MORVELLA_AGGIORNAMENTI: "http://127.0.0.1:9/aggiornamenti/aggiornamento.json",
        MORVELLA_CHIAVE_AGGIORNAMENTI: fs
            .readFileSync(path.join(SORGENTI, "test/aggiornamenti/chiave_pubblica_di_prova.hex"), "utf8")
            .trim(),
    },
});

const AZIENDA = "Officina <i>Rossi</i> & figli";

async function avanti(page) {
    await page.click(".primo-avvio button[type=submit]");
}

async function errore_su(page, nome, testo) {
    await page.waitForFunction(
        ([nome, testo]) => {
            const i = document.querySelector(`[name=${nome}]`);
            return (
                i &&
                i.classList.contains("non-valido") &&
                i.parentNode.querySelector(".errore-campo").textContent.includes(testo)
            );
        },
        [nome, testo],
    );
}

// The modules of a QR symbol as pixels, read back by an independent decoder.
function leggi_qr(moduli, scala = 4) {
    const n = (moduli.length + 8) * scala;
    const px = new Uint8ClampedArray(n * n * 4).fill(255);
    moduli.forEach((riga, y) =>
        riga.forEach((scuro, x) => {
            if (!scuro) return;
            for (let dy = 0; dy < scala; dy++)
                for (let dx = 0; dx < scala; dx++)
                    px.fill(
                        0,
                        (((y + 4) * scala + dy) * n + (x + 4) * scala + dx) * 4,
                        (((y + 4) * scala + dy) * n + (x + 4) * scala + dx) * 4 + 3,
                    );
        }),
    );
    return jsQR(px, n, n)?.data ?? null;
}

test("first run, then the settings page", async () => {
    const ctx = await s.contesto({ viewport: { width: 1920, height: 1080 } });
    const page = await pagina(ctx);
    await page.goto(s.url);
    await page.waitForSelector(".primo-avvio [name=azienda_nome]");
    assert.equal(new URL(page.url()).hash, "#primo_avvio");

    // Step 1: the company, refused while its name is empty; the logo.
    await avanti(page);
    await errore_su(page, "azienda_nome", "scrivi il nome dell'azienda");
    await schermata(page, "primo-avvio-errore-1920");
    await page.fill("[name=azienda_nome]", AZIENDA);
    await page.fill("[name=azienda_dettagli]", "Via Roma 1");
    // A file that is no image: the server's message, and still no logo.
    await page.setInputFiles("[name=logo]", {
        name: "logo.png",
        mimeType: "image/png",
        buffer: Buffer.from("non sono un'immagine"),
    });
    await page.waitForSelector(".sezione-impostazioni .stato-riga.errore");
    assert.equal(await page.locator(".anteprima-logo").isHidden(), true);
    const png = await page.screenshot({ clip: { x: 0, y: 0, width: 300, height: 80 } });
    await page.setInputFiles("[name=logo]", { name: "logo.png", mimeType: "image/png", buffer: png });
    await page.waitForSelector(".sezione-impostazioni .stato-riga:has-text('Logo salvato.')");
    await page.waitForFunction(() => document.querySelector(".anteprima-logo").naturalWidth > 0);
    await avanti(page);

    // Step 2: the key can wait ("Più tardi"), no key is asked again here.
    await page.waitForSelector(".primo-avvio [name=api_key]");
    await avanti(page);
    await errore_su(page, "api_key", "incolla la chiave API");
    await page.click(".primo-avvio button:has-text('Più tardi')");

    // Step 3: a folder that is not there is refused on its field.
    await page.waitForSelector(".primo-avvio [name=cartella_disegni]");
    await page.fill("[name=cartella_disegni]", "/non/esiste/proprio");
    await avanti(page);
    await errore_su(page, "cartella_disegni", "cartella dei disegni non trovata");
    await page.fill("[name=cartella_disegni]", `"${DISEGNI}"`);
    await avanti(page);

    // Step 4: the suggested certificate folder; "Fine" leads to the start.
    await page.waitForSelector(".primo-avvio [name=cartella_certificati]");
    await schermata(page, "primo-avvio-certificati-1920");
    await avanti(page);
    await page.waitForSelector("#schermo-inizio:not([hidden])");
    const config = (await s.get("/api/config")).json;
    assert.equal(config.configurato, true);
    assert.equal(config.has_key, false);
    const imp = (await s.get("/api/impostazioni")).json;
    assert.equal(imp.azienda.nome, AZIENDA);
    assert.equal(imp.cartella_disegni, DISEGNI, "the quotes of a pasted path are cut");
    assert.equal(imp.logo, true);

    // The settings page at three sizes: what was saved, markup as text.
    for (const [nome, vista] of [
        ["1920", null],
        ["1280", { width: 1280, height: 800 }],
        ["800", { width: 800, height: 1280 }],
    ]) {
        if (vista) await page.setViewportSize(vista);
        await page.goto(`${s.url}/#impostazioni`);
        await page.waitForSelector(".impostazioni-modulo [name=azienda_nome]");
        assert.equal(await page.inputValue("[name=azienda_nome]"), AZIENDA);
        assert.equal(await page.locator(".impostazioni i").count(), 0);
        await page.waitForFunction(() => document.querySelector(".anteprima-logo").naturalWidth > 0);
        assert.equal(await page.inputValue("[name=api_key]"), "");
        assert.equal(await page.textContent(".versione-programma"), imp.versione);
        await schermata(page, `impostazioni-${nome}`);
    }

    // The address for tablets as a QR code, read back: every version the
    // encoder offers, and the address the page shows when there is one.
    const testi = [
        "A",
        "http://192.168.1.20:5000",
        "http://192.168.1.20:5000/" + "y".repeat(15),
        "http://10.0.0.5:5000/" + "x".repeat(30),
        "è".repeat(40),
        "http://192.168.100.200:65535/" + "a".repeat(60),
    ];
    const simboli = await page.evaluate(async (testi) => {
        const { codifica_qr } = await import("/static/qr.js");
        return testi.map(codifica_qr);
    }, testi);
    assert.deepEqual(
        simboli.map((m) => m.length),
        [21, 25, 29, 33, 37, 41],
    );
    assert.deepEqual(
        simboli.map((m) => leggi_qr(m)),
        testi,
    );
    if (imp.indirizzo_rete) {
        const m = await page.evaluate(async (t) => (await import("/static/qr.js")).codifica_qr(t), imp.indirizzo_rete);
        assert.equal(await page.locator(".codice-qr").count(), 1);
        assert.equal(leggi_qr(m), imp.indirizzo_rete);
        await page.locator("[data-sezione=programma]").scrollIntoViewIfNeeded();
        await schermata(page, "impostazioni-rete-800");
    }

    // A refusal on save shows on its field and saves nothing.
    await page.fill("[name=azienda_nome]", "Nuova ragione sociale");
    await page.fill("[name=cartella_disegni]", "/non/esiste/proprio");
    await page.click(".impostazioni-modulo button[type=submit]");
    await errore_su(page, "cartella_disegni", "cartella dei disegni non trovata");
    assert.equal((await s.get("/api/impostazioni")).json.azienda.nome, AZIENDA);
    await page.fill("[name=cartella_disegni]", "");
    await page.fill("[name=api_key]", "chiave-nuova");
    await page.click(".impostazioni-modulo button[type=submit]");
    await page.waitForSelector(".avviso:has-text('Impostazioni salvate.')");
    assert.equal(await page.inputValue("[name=api_key]"), "", "the key leaves the page once saved");
    const dopo = (await s.get("/api/impostazioni")).json;
    assert.equal(dopo.azienda.nome, "Nuova ragione sociale");
    assert.equal(dopo.chiavi.anthropic, true);
    assert.equal(dopo.cartella_disegni, "");

    // Updates: the check that cannot reach the server says so.
    await page.click("[data-sezione=aggiornamenti] button:has-text('Cerca aggiornamenti')");
    await page.waitForSelector("[data-sezione=aggiornamenti] .errore");
    // Support: too short a description is refused, then the package is made.
    await page.fill("[name=descrizione]", "no");
    await page.click("[data-sezione=assistenza] button[type=submit]");
    await page.waitForSelector("[data-sezione=assistenza] .errore:has-text('descrivi il problema in qualche parola')");
    await page.fill("[name=descrizione]", "Il rapporto non si stampa <b>mai</b>");
    await page.click("[data-sezione=assistenza] button[type=submit]");
    await page.waitForSelector("[data-sezione=assistenza] a:has-text('Scarica il pacchetto')");
    const pacchetto = await page.getAttribute("[data-sezione=assistenza] a[download]", "href");
    assert.equal((await s.get(pacchetto)).stato, 200);
    assert.match(await page.getAttribute("[data-sezione=assistenza] a[href^=mailto]", "href"), /^mailto:/);
    await schermata(page, "impostazioni-assistenza-800");

    // The logo taken away.
    await page.click("button:has-text('Togli il logo')");
    await page.waitForSelector(".anteprima-logo[hidden]", { state: "attached" });
    assert.equal((await s.get("/api/logo")).stato, 404);
    assert.deepEqual(page.errori, []);
    await ctx.close();
});
