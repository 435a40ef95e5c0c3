// Browser figures of the job screen, against the real server of a build
// folder (first argument, default build-bench) and the fake AI provider:
//   1. first paint of a job whose drawing is a 25 MB PNG,
//   2. how long a keystroke in a measurement cell takes while every save
//      is held by a network that does not answer,
//   3. frame times while a balloon is dragged on a drawing with 150 balloons.
// Figures go to standard output; nothing here asserts on time.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

const build = path.resolve(process.argv[2] || "build-bench");
process.env.PENTRAFIL_BUILD = build;
const { avvia, browser, disegno, risposta_modello } = await import("../../test/browser/aiuti.mjs");

// --- a PNG of about 25 MB: noise does not compress ---------------------------

const TABELLA_CRC = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});
function crc32(b) {
    let c = 0xffffffff;
    for (const x of b) c = TABELLA_CRC[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}
function blocco(tipo, dati) {
    const t = Buffer.concat([Buffer.from(tipo, "ascii"), dati]);
    const lunghezza = Buffer.alloc(4);
    lunghezza.writeUInt32BE(dati.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(t));
    return Buffer.concat([lunghezza, t, crc]);
}
function png_rumore(w, h) {
    const righe = Buffer.alloc((w * 3 + 1) * h);
    let seme = 12345;
    for (let i = 0; i < righe.length; i++) {
        seme = (Math.imul(seme, 1103515245) + 12345) >>> 0;
        righe[i] = i % (w * 3 + 1) === 0 ? 0 : 128 + ((seme >>> 16) & 0x7f);
    }
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(w, 0);
    ihdr.writeUInt32BE(h, 4);
    ihdr.set([8, 2, 0, 0, 0], 8);
    return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), blocco("IHDR", ihdr), blocco("IDAT", zlib.deflateSync(righe, { level: 1 })), blocco("IEND", Buffer.alloc(0))]);
}

const mediana = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const percentile = (v, p) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * p))];
const ms = (x) => `${x.toFixed(1)} ms`;

const s = await avvia();
const chrome = await browser();
try {
    await s.post("/api/config", { provider: "anthropic", api_key: "chiave-di-prova" });

    // 1. first paint with a 25 MB drawing
    const file = path.join(os.tmpdir(), "pentrafil-25mb.png");
    fs.writeFileSync(file, png_rumore(4200, 2250));
    const grande = await s.carica(file, "grande.png");
    const byte = fs.statSync(path.join(s.dati, "instance", "uploads", `${grande.id}.png`)).size;
    await s.copione({ anthropic: [{ stato: 200, testo: risposta_modello([{ tipo: "Lineare", nominale: 10, tol_inf: -0.1, tol_sup: 0.1, x_rel: 0.5, y_rel: 0.5 }]) }] });
    await s.post(`/api/rileva/${grande.id}`, {});
    const tempi = [];
    for (let i = 0; i < 5; i++) {
        const ctx = await chrome.newContext({ viewport: { width: 1440, height: 900 } });
        const page = await ctx.newPage();
        await page.goto(`${s.url}/#lavoro/${grande.id}`);
        await page.waitForFunction(() => performance.getEntriesByName("pentrafil:disegno-mostrato").length, null, { timeout: 600000 });
        tempi.push(await page.evaluate(() => ["pentrafil:lavoro-mostrato", "pentrafil:disegno-mostrato"].map((n) => performance.getEntriesByName(n)[0].startTime)));
        await ctx.close();
    }
    console.log(`apertura di un lavoro con un disegno di ${(byte / 1e6).toFixed(1)} MB (5 volte, dall'inizio della navigazione):`);
    console.log(`  schermata del lavoro dipinta (tabella, misure): mediana ${ms(mediana(tempi.map((t) => t[0])))}, massimo ${ms(Math.max(...tempi.map((t) => t[0])))}`);
    console.log(`  disegno decodificato e mostrato:                mediana ${ms(mediana(tempi.map((t) => t[1])))}, massimo ${ms(Math.max(...tempi.map((t) => t[1])))}`);

    // 3 before 2: a job with 150 balloons on a real A3 drawing
    const elementi = [];
    for (let i = 0; i < 150; i++) elementi.push({ tipo: "Lineare", nominale: 10 + i, tol_inf: -0.1, tol_sup: 0.1, testo_originale: String(10 + i), x_rel: 0.06 + 0.88 * ((i % 15) / 14), y_rel: 0.08 + 0.84 * (Math.floor(i / 15) / 9) });
    const l = await s.carica(disegno("bcn3d_morsetto_estrusore_a3.pdf"));
    await s.copione({ anthropic: [{ stato: 200, testo: risposta_modello(elementi) }] });
    const letto = await s.post(`/api/rileva/${l.id}`, {});
    const ctx = await chrome.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await ctx.newPage();
    await page.goto(`${s.url}/#lavoro/${l.id}`);
    await page.waitForFunction(() => performance.getEntriesByName("pentrafil:disegno-mostrato").length);
    const n_palloni = await page.locator(".pallone").count();
    await page.click("[data-scheda=misure]");
    await page.click("button[title='Ingrandisci']");
    const b = await page.locator(".pallone .disco").nth(70).boundingBox();
    const x = b.x + b.width / 2;
    const y = b.y + b.height / 2;
    await page.evaluate(() => {
        window.__fotogrammi = [];
        const giro = (t) => {
            window.__fotogrammi.push(t);
            if (window.__fotogrammi.length < 100000) window.__giro = requestAnimationFrame(giro);
        };
        window.__giro = requestAnimationFrame(giro);
    });
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 180; i++) {
        await page.mouse.move(x + 200 * Math.sin(i / 20), y + 120 * (1 - Math.cos(i / 20)));
    }
    await page.mouse.up();
    const fotogrammi = await page.evaluate(() => {
        cancelAnimationFrame(window.__giro);
        return window.__fotogrammi;
    });
    const intervalli = fotogrammi.slice(1).map((t, i) => t - fotogrammi[i]);
    console.log(`trascinamento di un pallone su un disegno con ${n_palloni} palloni (${letto.json.quote.length} quote), 180 movimenti del mouse:`);
    console.log(`  ${intervalli.length} fotogrammi; intervallo mediano ${ms(mediana(intervalli))}, 95° percentile ${ms(percentile(intervalli, 0.95))}, massimo ${ms(Math.max(...intervalli))}; oltre 50 ms: ${intervalli.filter((d) => d > 50).length}`);

    // 2. keystrokes while saves are held
    await page.route("**/api/rilevato/**", () => {});
    await page.evaluate(() => {
        window.__eventi = [];
        new PerformanceObserver((lista) => window.__eventi.push(...lista.getEntries().map((e) => ({ nome: e.name, durata: e.duration, attesa: e.processingStart - e.startTime, lavoro: e.processingEnd - e.processingStart })))).observe({ type: "event", durationThreshold: 16, buffered: true });
    });
    await page.locator("input.valore").first().click();
    await page.evaluate(() => (window.__eventi = []));
    const inizio = Date.now();
    for (let i = 0; i < 20; i++) {
        await page.keyboard.type("10,05");
        await page.keyboard.press("Enter");
    }
    const durata_digitazione = Date.now() - inizio;
    const lavoro_js = await page.evaluate(async () => {
        await new Promise((ok) => setTimeout(ok, 200));
        return window.__eventi.filter((e) => /^key|input$/.test(e.nome));
    });
    const in_sospeso = await page.locator(".cella.non-salvato").count();
    console.log(`digitazione di 20 valori (100 tasti e 20 Invio) con ogni salvataggio trattenuto dalla rete (${in_sospeso} celle in attesa alla fine), ${durata_digitazione} ms in tutto:`);
    console.log(`  eventi di tastiera/input sopra 16 ms (durata fino al fotogramma dipinto, in passi di 8 ms): ${lavoro_js.length}${lavoro_js.length ? `, il più lungo ${ms(Math.max(...lavoro_js.map((e) => e.durata)))}; attesa prima del gestore al massimo ${ms(Math.max(...lavoro_js.map((e) => e.attesa)))}, gestore al massimo ${ms(Math.max(...lavoro_js.map((e) => e.lavoro)))}` : ""}`);
    await ctx.close();
} finally {
    await chrome.close();
    await s.ferma();
}
