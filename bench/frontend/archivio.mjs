// Browser figures of the start screen over a large archive, against the
// real server of a build folder (first argument, default build-bench) on
// the data folder of bench_genera_archivio (second argument):
//   1. first paint and the job list usable (the page's own mark after the
//      rows are laid out), with the previews asked for on the way;
//   2. typing in the search box: from each key to the next painted frame,
//      and from the last key to the filtered list painted.
// Figures go to standard output; nothing here asserts on time.
import path from "node:path";

const build = path.resolve(process.argv[2] || "build-bench");
const archivio = path.resolve(process.argv[3] || path.join(build, "archivio"));
process.env.PENTRAFIL_BUILD = build;
const { avvia, browser } = await import("../../test/browser/aiuti.mjs");

const mediana = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const massimo = (v) => Math.max(...v);
const ms = (x) => `${x.toFixed(1)} ms`;

const s = await avvia({ ambiente: { MORVELLA_DATI: archivio } });
const chrome = await browser();
try {
    const totale = (await s.get("/api/lavori?stato=tutti&limite=0")).json.totale;
    const contesto = await chrome.newContext({ viewport: { width: 1920, height: 1080 } });
    const prime = [];
    for (let giro = 0; giro < 5; giro++) {
        const page = await contesto.newPage();
        let anteprime = 0;
        page.on("request", (r) => /\/api\/lavori\/[0-9a-f]+\/anteprima/.test(r.url()) && anteprime++);
        await page.goto(s.url);
        await page.waitForFunction(() => performance.getEntriesByName("pentrafil:archivio-mostrato").length > 0);
        const t = await page.evaluate(() => ({
            pittura: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
            elenco: performance.getEntriesByName("pentrafil:archivio-mostrato")[0].startTime,
            righe: document.querySelectorAll("#lavori .riga-lavoro").length,
        }));
        prime.push({ ...t, anteprime });
        await page.close();
    }
    console.log(`archivio: ${totale} lavori`);
    console.log(`prima pittura: mediana ${ms(mediana(prime.map((p) => p.pittura)))}`);
    console.log(
        `elenco usabile (${prime[0].righe} righe): mediana ${ms(mediana(prime.map((p) => p.elenco)))}, peggiore ${ms(massimo(prime.map((p) => p.elenco)))}`,
    );
    console.log(`anteprime chieste al primo caricamento: ${prime[0].anteprime}`);

    // typing: the archive of every state, so that every search runs on all jobs
    const page = await contesto.newPage();
    await page.goto(s.url);
    await page.waitForFunction(() => performance.getEntriesByName("pentrafil:archivio-mostrato").length > 0);
    await page.selectOption("#lavori select[aria-label=Stato]", "tutti");
    await page.waitForFunction(() => performance.getEntriesByName("pentrafil:archivio-mostrato").length > 1);
    await page.evaluate(() => {
        window.__tasti = [];
        document.querySelector("#lavori input.cerca").addEventListener("keydown", (e) => {
            const t0 = e.timeStamp;
            requestAnimationFrame(() => setTimeout(() => window.__tasti.push(performance.now() - t0), 0));
        });
    });
    await page.click("#lavori input.cerca");
    const segni = await page.evaluate(() => performance.getEntriesByName("pentrafil:archivio-mostrato").length);
    await page.keyboard.type("disegno_12", { delay: 40 });
    const dopo = await page.evaluate(() => performance.now());
    await page.waitForFunction(
        (n) =>
            performance.getEntriesByName("pentrafil:archivio-mostrato").length > n &&
            document.querySelector("#lavori .nota").textContent !== "Caricamento…",
        segni,
    );
    const risultato = await page.evaluate(() => {
        const segni = performance.getEntriesByName("pentrafil:archivio-mostrato");
        return { t: segni[segni.length - 1].startTime, nota: document.querySelector("#lavori .nota").textContent };
    });
    const tasti = await page.evaluate(() => window.__tasti);
    console.log(
        `tasto → pittura (${tasti.length} tasti): mediana ${ms(mediana(tasti))}, peggiore ${ms(massimo(tasti))}`,
    );
    console.log(
        `ultimo tasto → elenco filtrato dipinto: ${ms(risultato.t - dopo)} (attesa di 150 ms dopo l'ultimo tasto compresa; ${risultato.nota})`,
    );
} finally {
    await chrome.close();
    await s.ferma();
}
