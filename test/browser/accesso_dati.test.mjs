// Logins and data: a user row saved without a new password keeps the
// password, a value typed while the session lapses is sent after the new
// login, and an operator is not offered what only an administrator may do
// (dropping a dimension, a new reading over other people's measurements).
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, pagina, schermata, disegno, lavoro_letto, risposta_modello } from "./aiuti.mjs";

const LETTURA = [
    { tipo: "Lineare", nominale: 50, tol_inf: -0.1, tol_sup: 0.1, testo_originale: "50 ±0,1", x_rel: 0.3, y_rel: 0.3 },
    { tipo: "Diametro", nominale: 10, tol_inf: 0, tol_sup: 0.05, testo_originale: "Ø10", x_rel: 0.6, y_rel: 0.4 },
];
const PC = { viewport: { width: 1920, height: 1080 } };
const TABLET = { viewport: { width: 1280, height: 800 }, hasTouch: true, isMobile: true };
const VERTICALE = { viewport: { width: 800, height: 1280 }, hasTouch: true, isMobile: true };

const s = banco();

async function entra(page, nome, password) {
    await page.waitForSelector("#accesso-nome");
    await page.selectOption("#accesso-nome", { label: nome });
    await page.fill("#accesso-password", password);
    await page.click(".modulo-accesso button[type=submit]");
}

// A browser context logged in as `nome`; its `request` shares the session.
async function collegato(vista, nome, password, dove = "") {
    const ctx = await s.contesto(vista);
    const page = await pagina(ctx);
    await page.goto(`${s.url}/${dove}`);
    await entra(page, nome, password);
    // present once logged in (hidden by design on a narrow job screen)
    await page.waitForSelector("#barra-utente .nome-utente", { state: "attached" });
    return page;
}

async function api(page, metodo, percorso, dati) {
    const r = await page.context().request.fetch(s.url + percorso, { method: metodo, data: dati });
    return { stato: r.status(), json: await r.json().catch(() => null) };
}

let lavoro;
// closed by the operator in the last case
let chiuso;
let admin;
let bruno;

test("prima: un lavoro letto, un amministratore e un operatore", async () => {
    lavoro = await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), LETTURA);
    chiuso = await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), LETTURA);
    assert.equal((await s.post("/api/utenti", { nome: "Anna", password: "anna1234" })).stato, 200);
    admin = await collegato(PC, "Anna", "anna1234");
    const r = await api(admin, "POST", "/api/utenti", { nome: "Bruno", password: "bruno123", ruolo: "operatore" });
    assert.equal(r.stato, 200, JSON.stringify(r.json));
    bruno = r.json.utente.id;
});

test("salvare un utente senza nuova password non manda la password", async () => {
    await admin.click("#barra-utente [data-azione=utenti]");
    const riga = admin.locator(`.tabella-utenti tr[data-uid="${bruno}"]`);
    await riga.waitFor();
    for (const [nome, password, attesa] of [
        ["Bruno Bianchi", "", false],
        ["Bruno", "nuova123", true],
    ]) {
        await riga.locator("input[name=nome]").fill(nome);
        await riga.locator("input[name=password]").fill(password);
        const [richiesta] = await Promise.all([
            admin.waitForRequest((r) => r.method() === "POST" && /\/api\/utenti\/[^/]+$/.test(r.url())),
            riga.locator("button.primario").click(),
        ]);
        assert.equal("password" in richiesta.postDataJSON(), attesa, `${nome}: ${richiesta.postData()}`);
        await admin.waitForSelector(".avviso:has-text('Utente salvato')");
        await admin.waitForFunction(
            (n) => [...document.querySelectorAll(".tabella-utenti input[name=nome]")].some((i) => i.value === n),
            nome,
        );
    }
    await schermata(admin, "utenti-salvato-1920");
    // the password typed last is the one that works
    const op = await collegato(TABLET, "Bruno", "nuova123");
    await op.context().close();
});

test("un valore scritto quando la sessione scade è inviato dopo il nuovo accesso", async () => {
    for (const [nome, vista] of [
        ["1280", TABLET],
        ["800", VERTICALE],
    ]) {
        const page = await collegato(vista, "Bruno", "nuova123", `#lavoro/${lavoro.id}`);
        await page.waitForSelector(".pallone");
        await page.click("[data-scheda=misure]");
        const qid = lavoro.quote[nome === "1280" ? 0 : 1].id;
        const valore = nome === "1280" ? "50,02" : "10,01";
        // the session lapses (cookie gone, as after a password change)
        await page.context().clearCookies();
        await page.fill(`input.valore[data-qid="${qid}"]`, valore);
        await page.press(`input.valore[data-qid="${qid}"]`, "Enter");
        await page.waitForSelector("#accesso-nome");
        assert.match(await page.textContent(".valori-in-attesa"), /1 valore non ancora salvato.*appena entri/);
        await schermata(page, `accesso-valore-in-attesa-${nome}`);
        await entra(page, "Bruno", "nuova123");
        await page.waitForSelector(".pallone");
        // back on the job, the value reaches the server
        for (let i = 0; ; i++) {
            const q = (await api(admin, "GET", `/api/lavori/${lavoro.id}/quote?dopo=0`)).json.quote.find(
                (x) => x.id === qid,
            );
            if (q.misure?.["1"]?.rilevato === valore) {
                assert.equal(q.misure["1"].da, "Bruno");
                break;
            }
            assert.ok(i < 500, `il valore ${valore} non è mai arrivato`);
            await new Promise((ok) => setTimeout(ok, 20));
        }
        assert.deepEqual(page.errori, []);
        await page.context().close();
    }
});

test("l'operatore non vede ciò che non può fare", async () => {
    // a measurement by the administrator
    assert.equal(
        (await api(admin, "POST", `/api/rilevato/${lavoro.id}`, { qid: lavoro.quote[0].id, rilevato: "50" })).stato,
        200,
    );
    for (const [nome, vista] of [
        ["1920", PC],
        ["1280", TABLET],
    ]) {
        const op = await collegato(vista, "Bruno", "nuova123", `#lavoro/${lavoro.id}`);
        await op.waitForSelector(".pallone");
        await op.click("[data-scheda=quote]");
        await op.waitForSelector(".quote .corpo-quote .riga");
        assert.equal(await op.locator(".quote button[title='Elimina la quota']:visible").count(), 0);
        // a new reading would drop Anna's measurement: refused, nothing sent
        await op.click("[data-scheda=lettura]");
        const prima = (await s.ricevute()).length;
        await op.click(".vista-lettura button:has-text('Leggi le quote dal disegno')");
        await op.waitForSelector(".vista-lettura :text('chiedi a un amministratore')");
        assert.match(await op.textContent(".vista-lettura"), /cancellerebbe 1 misura scritta da altri/);
        assert.equal((await s.ricevute()).length, prima);
        await schermata(op, `operatore-lettura-rifiutata-${nome}`);
        assert.deepEqual(op.errori, []);
        await op.context().close();
    }
    // the administrator is asked, and may go on
    await admin.goto(`${s.url}/#lavoro/${lavoro.id}`);
    await admin.waitForSelector(".pallone");
    await admin.click("[data-scheda=quote]");
    assert.ok((await admin.locator(".quote button[title='Elimina la quota']:visible").count()) > 0);
    await admin.click("[data-scheda=lettura]");
    const domande = [];
    admin.on("dialog", (d) => domande.push(d.message()));
    await s.copione({ anthropic: [{ stato: 200, testo: risposta_modello(LETTURA) }] });
    await admin.click(".vista-lettura button:has-text('Leggi le quote dal disegno')");
    await admin.waitForSelector(".riuscita");
    assert.match(domande.join(" "), /1 misura è stata scritta da altri utenti/);
    assert.deepEqual(admin.errori, []);
});

test("un lavoro concluso dall'operatore dice a tutti quando e da chi; la cartella dei disegni la sceglie un amministratore", async () => {
    const op = await collegato(TABLET, "Bruno", "nuova123");
    // no drawing folder yet: the operator is told whom to ask, not offered
    // a setting the server would refuse
    const cartella = op.locator("#cartella");
    await cartella.locator(":text('chiedi a un amministratore')").waitFor();
    assert.equal(
        await cartella.locator("input, button.primario, button.sfoglia-cartella").filter({ visible: true }).count(),
        0,
    );
    await schermata(op, "operatore-cartella-1280");
    const riga = op.locator(`#lavori .riga-lavoro[data-id="${chiuso.id}"]`);
    await riga.locator("button.cambia-stato").click();
    await op.click(".finestra.conferma button.pericolo");
    await riga.waitFor({ state: "detached" });
    await op.context().close();
    for (const [vista, nome] of [
        [PC, "1920"],
        [VERTICALE, "800"],
    ]) {
        const page = nome === "1920" ? admin : await collegato(vista, "Anna", "anna1234");
        if (page !== admin) {
            await page.locator("#cartella button.sfoglia-cartella").waitFor();
            assert.equal(await page.locator("#cartella :text('chiedi a un amministratore')").isVisible(), false);
        }
        await page.goto(`${s.url}/#lavoro/${chiuso.id}`);
        await page.waitForSelector(".lavoro-concluso:not([hidden])");
        assert.match(
            await page.textContent(".lavoro-concluso"),
            /Lavoro concluso il \d\d\/\d\d\/\d{4} \d\d:\d\d da Bruno: si può consultare e stampare/,
        );
        await schermata(page, `concluso-da-bruno-${nome}`);
        assert.deepEqual(page.errori, []);
        if (page !== admin) await page.context().close();
    }
});
