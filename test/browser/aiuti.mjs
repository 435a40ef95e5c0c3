// Shared fixture of the browser tests: starts the fake AI provider and the
// real server (fresh data folder, free loopback port), launches the system's
// Chromium, and offers small helpers to drive the server's JSON interface.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const SORGENTI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const BUILD = process.env.PENTRAFIL_BUILD
    ? path.resolve(process.env.PENTRAFIL_BUILD)
    : path.join(SORGENTI, "build");
export const DISEGNI = path.resolve(SORGENTI, "../shared/disegni");
export const SCHERMATE = process.env.PENTRAFIL_SCHERMATE || path.join(os.tmpdir(), "pentrafil-schermate");

// A real drawing of ../shared/disegni; a missing folder fails the test by name.
export function disegno(nome) {
    if (!fs.existsSync(DISEGNI))
        throw new Error(
            `the real drawings are missing: no folder ${DISEGNI} (the tests read ../shared/disegni beside the source tree)`,
        );
    return path.join(DISEGNI, nome);
}

// Puts first on PATH a stand-in for the browser the server prints
// certificates with: it writes a small PDF where it is asked to. Answers
// its folder.
export function browser_di_stampa_finto() {
    const cartella = fs.mkdtempSync(path.join(os.tmpdir(), "pentrafil-bin-"));
    fs.writeFileSync(
        path.join(cartella, "msedge"),
        `#!/bin/sh
for a in "$@"; do
  case "$a" in --print-to-pdf=*) printf '%%PDF-1.4 finto\\n' > "\${a#--print-to-pdf=}";; esac
done
exit 0
`,
        { mode: 0o755 },
    );
    process.env.PATH = `${cartella}${path.delimiter}${process.env.PATH}`;
    return cartella;
}

export function porta_libera() {
    return new Promise((ok, ko) => {
        const s = net.createServer();
        s.once("error", ko);
        s.listen(0, "127.0.0.1", () => {
            const { port } = s.address();
            s.close(() => ok(port));
        });
    });
}

function trova_chromium() {
    const nomi = ["chromium", "chromium-browser", "google-chrome", "google-chrome-stable"];
    for (const dir of (process.env.PATH || "").split(path.delimiter)) {
        for (const n of nomi) {
            const p = path.join(dir, n);
            if (fs.existsSync(p)) return p;
        }
    }
    throw new Error("chromium non trovato nel PATH");
}

// Polls `controllo` until it answers true; false as soon as `finito()` says
// the process being waited for has ended.
async function attendi(controllo, descrizione, finito, tentativi = 400) {
    for (let i = 0; i < tentativi; i++) {
        if (finito()) return false;
        try {
            if (await controllo()) return true;
        } catch {
            // not ready yet
        }
        await new Promise((ok) => setTimeout(ok, 50));
    }
    throw new Error(`${descrizione} non risponde`);
}

// Starts a program that listens on the port it is given, on a free loopback
// port: a port taken by another program between the choice and the start
// makes the program stop at once, and another port is tried. An answer on
// the port counts only once the program has printed `saluto(porta)`, the
// line it prints when it holds the port: another test's program that took
// the port meanwhile would answer in its place.
async function su_porta_libera(descrizione, avvia_su, pronto, saluto) {
    for (let tentativo = 0; tentativo < 5; tentativo++) {
        const porta = await porta_libera();
        const figlio = avvia_su(porta);
        const url = `http://127.0.0.1:${porta}`;
        if (
            await attendi(
                async () => (await pronto(url)) && figlio.uscita.includes(saluto(porta)),
                descrizione,
                () => figlio.exitCode !== null || figlio.signalCode !== null,
            )
        )
            return { figlio, url };
    }
    throw new Error(`${descrizione} non parte`);
}

function processo(eseguibile, argomenti, ambiente) {
    if (!fs.existsSync(eseguibile)) throw new Error(`manca ${eseguibile}: compila prima`);
    const figlio = spawn(eseguibile, argomenti, {
        env: { ...process.env, ...ambiente },
        stdio: ["ignore", "pipe", "pipe"],
    });
    figlio.uscita = "";
    figlio.stdout.on("data", (d) => (figlio.uscita += d));
    figlio.stderr.on("data", (d) => (figlio.uscita += d));
    return figlio;
}

// The fake provider and the server, started together; ferma() stops both.
// Unless `configurato` is false the server is marked configured, so that
// the page opens on the start screen rather than the guided first run.
export async function avvia({ ambiente = {}, configurato = true } = {}) {
    const { figlio: fake, url: url_fake } = await su_porta_libera(
        "il provider finto",
        (porta) => processo(path.join(BUILD, "fake-provider"), ["--porta", String(porta)], {}),
        async (u) => (await fetch(`${u}/__ricevute`)).ok,
        (porta) => `fake-provider in ascolto su http://127.0.0.1:${porta}\n`,
    );

    const dati = fs.mkdtempSync(path.join(os.tmpdir(), "pentrafil-browser-"));
    const { figlio: server, url } = await su_porta_libera(
        "il server",
        (porta) =>
            processo(path.join(BUILD, "pentrafil-server"), [], {
                MORVELLA_DATI: dati,
                MORVELLA_PORTA: String(porta),
                ANTHROPIC_BASE_URL: url_fake,
                GOOGLE_GEMINI_BASE_URL: url_fake,
                ...ambiente,
            }),
        async (u) => (await fetch(`${u}/api/versione-pagina`)).ok,
        (porta) => `http://localhost:${porta}\n`,
    );
    if (configurato) {
        const r = await fetch(`${url}/api/impostazioni`, {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: '{"configurato":true}',
        });
        if (!r.ok) throw new Error(`impostazioni non salvate: ${await r.text()}`);
    }

    const api = async (metodo, percorso, corpo) => {
        const r = await fetch(url + percorso, {
            method: metodo,
            headers: corpo ? { "Content-Type": "application/json" } : {},
            body: corpo ? JSON.stringify(corpo) : undefined,
        });
        const testo = await r.text();
        let json = null;
        try {
            json = JSON.parse(testo);
        } catch {
            json = null;
        }
        return { stato: r.status, json, testo };
    };
    return {
        url,
        dati,
        api,
        get: (p) => api("GET", p),
        post: (p, c = {}) => api("POST", p, c),
        copione: async (c) => (await fetch(`${url_fake}/__copione`, { method: "POST", body: JSON.stringify(c) })).ok,
        ricevute: async () => (await fetch(`${url_fake}/__ricevute`)).json(),
        // Clears the fake's script and answers at once the replies it is holding back.
        azzera: async () => (await fetch(`${url_fake}/__azzera`, { method: "POST" })).ok,
        // Uploads a file through the real endpoint, as a browser would.
        carica: async (file, nome = path.basename(file), pagine = null) => {
            const modulo = new FormData();
            modulo.append("pdf", new Blob([fs.readFileSync(file)]), nome);
            if (pagine) modulo.append("pagine", JSON.stringify(pagine));
            const r = await fetch(`${url}/api/upload`, { method: "POST", body: modulo });
            return r.json();
        },
        async ferma() {
            for (const p of [server, fake]) if (p.exitCode === null) p.kill("SIGTERM");
            fs.rmSync(dati, { recursive: true, force: true });
        },
        uscita: () => server.uscita,
    };
}

export async function browser() {
    return chromium.launch({ executablePath: trova_chromium(), args: ["--no-sandbox"] });
}

// The fake provider, the server and (unless `con_browser` is false) Chromium
// for the tests of one file: started before its first test, stopped after
// its last. The object returned gains the members of avvia() once started;
// `contesto(opzioni)` opens a browser context with Playwright's options.
// `configurato: false` leaves the server to its first run; `ambiente` adds
// to the server's environment.
// `prepara(s)` runs once everything is up: the file's own set-up goes there,
// as hooks of the top level may run concurrently with this one.
export function banco({ con_browser = true, configurato = true, ambiente = {}, prepara = async () => {} } = {}) {
    const s = {};
    let chrome = null;
    before(async () => {
        Object.assign(s, await avvia({ configurato, ambiente }));
        if (con_browser) chrome = await browser();
        await prepara(s);
    });
    after(async () => {
        await chrome?.close();
        await s.ferma?.();
    });
    s.contesto = (opzioni) => chrome.newContext(opzioni);
    return s;
}

// A page that fails the test on any script error. `page.in_volo` holds its
// requests not answered yet.
export async function pagina(contesto) {
    const page = await contesto.newPage();
    page.in_volo = new Set();
    page.on("request", (r) => page.in_volo.add(r));
    page.on("requestfinished", (r) => page.in_volo.delete(r));
    page.on("requestfailed", (r) => page.in_volo.delete(r));
    page.errori = [];
    page.on("pageerror", (e) => page.errori.push(e.message));
    page.on("dialog", (d) => d.accept());
    return page;
}

export async function schermata(page, nome) {
    fs.mkdirSync(SCHERMATE, { recursive: true });
    await page.screenshot({ path: path.join(SCHERMATE, `${nome}.png`) });
}

// The model's reply text for a list of callouts.
export function risposta_modello(elementi) {
    return JSON.stringify(elementi);
}

// A job read by the fake model, made through the JSON interface.
export async function lavoro_letto(s, file, elementi) {
    await s.post("/api/config", { provider: "anthropic", api_key: "chiave-di-prova" });
    const l = await s.carica(file);
    await s.copione({ anthropic: [{ stato: 200, testo: risposta_modello(elementi) }] });
    const r = await s.post(`/api/rileva/${l.id}`, {});
    if (r.stato !== 200) throw new Error(`lettura fallita: ${r.testo}`);
    return { id: l.id, ...r.json };
}

// A new page of `contesto` showing the measuring tab of job `id`, once its
// balloons are drawn.
export async function apri_misure(s, contesto, id) {
    const page = await pagina(contesto);
    await page.goto(`${s.url}/#lavoro/${id}`);
    await page.waitForSelector(".pallone");
    await page.click("[data-scheda=misure]");
    return page;
}

// Waits until no measurement of the page is waiting to be saved.
export async function tutto_salvato(page) {
    await page.waitForFunction(
        () =>
            !document.querySelector(".cella.non-salvato") &&
            !Object.keys(localStorage).some((k) => k.startsWith("pentrafil:misure:")),
    );
}

// Makes the login session of `page`'s context lapse, as the server's expiry
// does, with nothing able to bring it back: a reply to a call made before,
// which carried the session, would store it again (every such reply renews
// it). New calls to the server are held while the calls already on their
// way are answered (those in `tranne`, held by the test itself, aside);
// then the cookie is cleared and the held calls go on without it. Answers
// the function that ends the holding, to call before logging in again.
export async function fai_scadere_la_sessione(page, tranne = []) {
    const contesto = page.context();
    const dell_api = (u) => u.pathname.startsWith("/api/");
    const trattenute = []; // { richiesta, vai }
    let rilascia = null;
    let ricontrolla = () => {};
    const trattieni = (route) => {
        if (rilascia) return rilascia(route);
        return new Promise((ok) => {
            trattenute.push({ richiesta: route.request(), vai: () => rilascia(route).then(ok, ok) });
            ricontrolla();
        });
    };
    await contesto.route(dell_api, trattieni);
    const in_attesa = () =>
        [...page.in_volo].some(
            (r) => dell_api(new URL(r.url())) && !tranne.includes(r) && !trattenute.some((t) => t.richiesta === r),
        );
    await new Promise((ok) => {
        const eventi = ["request", "requestfinished", "requestfailed"];
        ricontrolla = () => {
            if (in_attesa()) return;
            for (const e of eventi) page.off(e, ricontrolla);
            ricontrolla = () => {};
            ok();
        };
        for (const e of eventi) page.on(e, ricontrolla);
        ricontrolla();
    });
    await contesto.clearCookies();
    // Held calls may carry the old cookie in their headers: sent again
    // without it, through the context's own (now empty) cookie store.
    rilascia = async (route) => {
        const intestazioni = await route.request().allHeaders();
        delete intestazioni.cookie;
        await route.fulfill({ response: await route.fetch({ headers: intestazioni }) });
    };
    for (const t of trattenute.splice(0)) t.vai();
    return () => contesto.unroute(dell_api, trattieni);
}
