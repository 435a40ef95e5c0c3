// A 10-inch tablet held landscape, driven by touch only: large targets,
// tapping a cell and typing, pinching to zoom, one finger to pan, and a
// balloon dragged with a finger.
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, pagina, schermata, disegno, lavoro_letto, tutto_salvato } from "./aiuti.mjs";

const LETTURA = [
    { tipo: "Lineare", nominale: 50, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "50 ±0,1", x_rel: 0.3, y_rel: 0.3 },
    { tipo: "Planarità", tol_sup: 0.05, testo_originale: "⏥ 0,05", x_rel: 0.6, y_rel: 0.5 },
];
const DITO_MIN_PX = 40;

const s = banco();

// Touch gestures through the browser's own input pipeline. The fingers rest
// a moment before lifting, as a user's do, so that no fling follows that
// would swallow the next tap.
async function tocchi(page, passi) {
    const cdp = await page.context().newCDPSession(page);
    let tempo = Date.now() / 1000;
    const invia = (tipo, punti) =>
        cdp.send("Input.dispatchTouchEvent", {
            type: tipo,
            timestamp: (tempo += 0.016),
            touchPoints: punti.map(([x, y], id) => ({ x, y, id })),
        });
    let ultimi = [];
    for (const [tipo, punti] of passi) {
        if (tipo === "touchEnd") {
            tempo += 0.3;
            await invia("touchMove", ultimi);
        }
        await invia(tipo, punti);
        ultimi = punti;
    }
}

async function scala(page) {
    return page.$eval(".piano", (p) => new DOMMatrix(getComputedStyle(p).transform).a);
}

test("sul tablet si misura e si muove il disegno con le dita", async () => {
    const l = await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), LETTURA);
    const contesto = await s.contesto({
        viewport: { width: 1280, height: 800 },
        hasTouch: true,
        isMobile: true,
        deviceScaleFactor: 1.5,
    });
    const page = await pagina(contesto);
    await page.goto(`${s.url}/#lavoro/${l.id}`);
    await page.waitForSelector(".pallone");
    await page.tap("[data-scheda=misure]");
    await schermata(page, "20-tablet-misure");

    // every target the fingers use is large enough
    for (const sel of ["input.valore", ".cella button.ok", ".cella button.no", ".scheda-pulsante", ".comando"]) {
        const b = await page.locator(sel).first().boundingBox();
        assert.ok(b.height >= DITO_MIN_PX, `${sel} alto ${b.height}px`);
    }

    // tap, type with the decimal comma, outcome shown, saved
    const [q1, q2] = l.quote.map((q) => q.id);
    await page.tap(`input.valore[data-qid="${q1}"]`);
    await page.keyboard.type("50,2");
    assert.ok(
        await page.locator(`.cella:has(input[data-qid="${q1}"])`).evaluate((td) => td.classList.contains("esito-nok")),
    );
    await page.tap(`.cella:has(input[data-qid="${q2}"]) button.ok`);
    await tutto_salvato(page);
    const salvate = (await s.get(`/api/lavori/${l.id}`)).json.quote;
    assert.equal(salvate[0].misure["1"].rilevato, "50,2");
    assert.equal(salvate[1].misure["1"].esito_manuale, "OK");

    // pinch: two fingers apart zoom in
    const area = await page.locator(".superficie").boundingBox();
    const cx = area.x + area.width / 2;
    const cy = area.y + area.height / 2;
    const prima = await scala(page);
    const passi = [
        [
            "touchStart",
            [
                [cx - 40, cy],
                [cx + 40, cy],
            ],
        ],
    ];
    for (let i = 1; i <= 8; i++)
        passi.push([
            "touchMove",
            [
                [cx - 40 - 15 * i, cy],
                [cx + 40 + 15 * i, cy],
            ],
        ]);
    passi.push(["touchEnd", []]);
    await tocchi(page, passi);
    const dopo = await scala(page);
    assert.ok(dopo > prima * 2, `scala da ${prima} a ${dopo}`);

    // one finger on the drawing pans it
    const tx = await page.$eval(".piano", (p) => new DOMMatrix(getComputedStyle(p).transform).e);
    await tocchi(page, [
        ["touchStart", [[cx, cy + 100]]],
        ["touchMove", [[cx + 30, cy + 100]]],
        ["touchMove", [[cx + 90, cy + 100]]],
        ["touchEnd", []],
    ]);
    const tx2 = await page.$eval(".piano", (p) => new DOMMatrix(getComputedStyle(p).transform).e);
    assert.ok(Math.abs(tx2 - tx - 90) < 1, `spostamento ${tx2 - tx}`);

    // a finger drags balloon 1
    await page.tap("button[title='Mostra tutto il foglio']");
    await page.waitForFunction((qid) => {
        const b = document.querySelector(`.pallone[data-qid="${qid}"] .disco`).getBoundingClientRect();
        const a = document.querySelector(".superficie").getBoundingClientRect();
        return b.left > a.left && b.right < a.right && b.top > a.top && b.bottom < a.bottom;
    }, q1);
    const disco = await page.locator(`.pallone[data-qid="${q1}"] .disco`).boundingBox();
    const x = disco.x + disco.width / 2;
    const y = disco.y + disco.height / 2;
    const risposta = page.waitForResponse((r) => r.url().includes(`/api/pallone/${l.id}`));
    await tocchi(page, [
        ["touchStart", [[x, y]]],
        ...[1, 2, 3, 4, 5].map((i) => ["touchMove", [[x + 12 * i, y + 8 * i]]]),
        ["touchEnd", []],
    ]);
    assert.equal((await risposta).status(), 200);
    const spostata = (await s.get(`/api/lavori/${l.id}`)).json.quote[0];
    assert.equal(spostata.pallone_manuale, true);
    await schermata(page, "21-tablet-pallone");

    // hand it back to automatic placement
    await page.tap("button.comando.auto");
    await page.waitForFunction((qid) => document.querySelector(".comando.auto").hidden, q1);
    assert.ok(!(await s.get(`/api/lavori/${l.id}`)).json.quote[0].pallone_manuale);
    assert.deepEqual(page.errori, []);
});
