// Logins through the browser: the first user created on the users screen
// switches logins on without locking its creator out; an operator logs in
// from the list of names, comes back to the job it had asked for, sees no
// reserved action and gets the notice when reaching one anyway; a lapsed
// session met by any call leads to the login screen and back; the lock after
// five wrong passwords shows the server's message with the seconds left.
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";
import { banco, pagina, disegno, schermata } from "./aiuti.mjs";

const s = banco({
    prepara: async (s) => {
        // A job made while logins are still off, to come back to later.
        s.lavoro = (await s.carica(disegno("odri_puleggia_gdt_a4.pdf"))).id;
    },
});

const ADMIN = "Anna <b>Capo</b>";

// A relay on a port of its own whose connections reach the server from
// 127.0.0.2: to the server, a device other than the server PC.
async function da_un_altro_dispositivo(url) {
    const porta = Number(new URL(url).port);
    const rele = net.createServer((entrata) => {
        const uscita = net.connect({ host: "127.0.0.1", port: porta, localAddress: "127.0.0.2" });
        entrata.pipe(uscita).pipe(entrata);
        entrata.on("error", () => uscita.destroy());
        uscita.on("error", () => entrata.destroy());
    });
    await new Promise((pronto) => rele.listen(0, "127.0.0.1", pronto));
    return {
        url: `http://127.0.0.1:${rele.address().port}`,
        chiudi: () => new Promise((fatto) => rele.close(fatto)),
    };
}

async function entra(page, nome, password) {
    await page.waitForSelector("#accesso-nome");
    await page.selectOption("#accesso-nome", { label: nome });
    await page.fill("#accesso-password", password);
    await page.click(".modulo-accesso button[type=submit]");
}

async function crea_utente(page, nome, password, ruolo = null) {
    const modulo = page.locator("form.nuovo-utente");
    await modulo.locator("input[name=nome]").fill(nome);
    if (ruolo) await modulo.locator("select[name=ruolo]").selectOption(ruolo);
    await modulo.locator("input[name=password]").fill(password);
    await modulo.locator("button[type=submit]").click();
    await page.waitForFunction(
        (n) => [...document.querySelectorAll(".tabella-utenti input[name=nome]")].some((i) => i.value === n),
        nome,
    );
}

test("login: first user, operator, 401 and 403, the lock", async () => {
    const admin_ctx = await s.contesto({ viewport: { width: 1920, height: 1080 } });
    const admin = await pagina(admin_ctx);
    await admin.goto(s.url);
    // Logins off: anybody may open the users screen to create the first one.
    await admin.click("#barra-utente [data-azione=utenti]");
    await admin.waitForSelector("form.nuovo-utente");
    assert.equal(
        await admin.locator("form.nuovo-utente select[name=ruolo]").count(),
        0,
        "the first user is an administrator",
    );
    await schermata(admin, "utenti-vuoto-1920");

    // Too short a password: the server's message, and nothing created.
    await admin.locator("form.nuovo-utente input[name=nome]").fill(ADMIN);
    await admin.locator("form.nuovo-utente input[name=password]").fill("abc");
    await admin.click("form.nuovo-utente button[type=submit]");
    await admin.waitForSelector("form.nuovo-utente .stato-riga.errore:has-text('la password deve avere almeno')");

    await crea_utente(admin, ADMIN, "segreta1");
    // The creator stays logged in, and its name shows as text.
    await admin.waitForSelector("#barra-utente .nome-utente");
    assert.equal(await admin.textContent("#barra-utente .nome-utente"), ADMIN);
    assert.equal(await admin.locator("#barra-utente b").count(), 0);
    assert.equal(await admin.getAttribute("body", "data-ruolo"), "admin");
    await crea_utente(admin, "Bruno", "bruno123", "operatore");
    await crea_utente(admin, "Carla", "carla123", "operatore");
    assert.equal((await s.get("/api/lavori")).stato, 401, "logins are on for anyone else");
    await schermata(admin, "utenti-1920");

    // An operator on a new device asks for the job: login first, then back.
    for (const [nome, vista] of [
        ["1280", { viewport: { width: 1280, height: 800 }, hasTouch: true, isMobile: true }],
        ["800", { viewport: { width: 800, height: 1280 }, hasTouch: true, isMobile: true }],
    ]) {
        const ctx = await s.contesto(vista);
        const op = await pagina(ctx);
        await op.goto(`${s.url}/#lavoro/${s.lavoro}`);
        await op.waitForSelector("#accesso-nome");
        assert.equal(new URL(op.url()).hash, "#accesso");
        const nomi = await op.locator("#accesso-nome option").allTextContents();
        assert.deepEqual(nomi.sort(), [ADMIN, "Bruno", "Carla"].sort());
        await schermata(op, `accesso-${nome}`);
        await entra(op, "Bruno", "sbagliata");
        await op.waitForSelector(".modulo-accesso .errore:has-text('password sbagliata')");
        await entra(op, "Bruno", "bruno123");
        await op.waitForFunction(
            (id) => location.hash === `#lavoro/${id}` && !document.getElementById("schermo-lavoro").hidden,
            s.lavoro,
        );
        await op.waitForSelector("#barra-utente .nome-utente:has-text('Bruno')");
        assert.equal(await op.getAttribute("body", "data-ruolo"), "operatore");
        assert.equal(
            await op.locator("#barra-utente [data-azione=utenti]").count(),
            0,
            "no users screen for operators",
        );
        await schermata(op, `lavoro-operatore-${nome}`);

        if (nome === "1280") {
            // The users screen reached by address: only one's own password.
            await op.goto(`${s.url}/#utenti`);
            await op.waitForSelector(".sezione-password");
            assert.equal(await op.locator(".sezione-utenti").count(), 0);
            await schermata(op, "password-operatore-1280");
            // A reserved call made anyway: the notice.
            await op.evaluate(async () => {
                const api = await import("/static/api.js");
                await api.get("/api/utenti").catch(() => null);
            });
            await op.waitForSelector(".avviso.errore:has-text('riservata agli amministratori')");

            // The session lapses: the next call of any screen leads to the
            // login screen, and the login back to the job.
            await op.goto(`${s.url}/#lavoro/${s.lavoro}`);
            await op.waitForSelector(".pallone, #schermo-lavoro:not([hidden])");
            await ctx.clearCookies();
            await op.evaluate(async () => {
                const api = await import("/static/api.js");
                await api.get("/api/lavori").catch(() => null);
            });
            await op.waitForSelector("#accesso-nome");
            await entra(op, "Bruno", "bruno123");
            await op.waitForFunction((id) => location.hash === `#lavoro/${id}`, s.lavoro);

            // Logging out leads to the login screen.
            await op.click("#barra-utente [data-azione=esci]");
            await op.waitForSelector("#accesso-nome");
        }
        assert.deepEqual(op.errori, []);
        await ctx.close();
    }

    // Five wrong passwords lock the name on the device that sent them: the
    // message with the seconds left. The server PC itself is never locked
    // out, so this page reaches the server as another device would.
    const tablet = await da_un_altro_dispositivo(s.url);
    const ctx = await s.contesto({ viewport: { width: 1280, height: 800 } });
    const p = await pagina(ctx);
    await p.goto(tablet.url);
    for (let i = 0; i < 5; i++) {
        await entra(p, "Carla", `sbagliata${i}`);
        await p.waitForFunction(() => !document.querySelector(".modulo-accesso button[type=submit]").disabled);
    }
    await entra(p, "Carla", "carla123");
    await p.waitForSelector(".modulo-accesso .errore:has-text('troppi tentativi sbagliati: riprova tra')");
    assert.match(await p.textContent(".modulo-accesso .errore"), /riprova tra \d+ secondi/);
    await schermata(p, "accesso-bloccato-1280");
    await ctx.close();
    await tablet.chiudi();

    // The administrator changes its own password.
    await admin.click("#barra-utente [data-azione=password]");
    await admin.locator(".sezione-password input[name=attuale]").fill("segreta1");
    await admin.locator(".sezione-password input[name=nuova]").fill("nuova123");
    await admin.click(".sezione-password button[type=submit]");
    await admin.waitForSelector(".sezione-password .stato-riga:has-text('Password cambiata.')");
    assert.equal(
        await admin.locator("input[type=password]").evaluateAll((l) => l.filter((i) => i.value).length),
        0,
        "no password left in the page",
    );
    assert.deepEqual(admin.errori, []);
    await admin_ctx.close();
});
