// An upload the server refuses while the browser is still sending it (too
// large, or nobody logged in) reaches the page as the server's message, not
// as a network failure: the server answers at the head and closes, the
// browser reads that answer although its body was cut.
import assert from "node:assert/strict";
import { test } from "node:test";
import { banco, pagina } from "./aiuti.mjs";

const s = banco();

const MB = 1 << 20;

// The front end's own upload of a file of `mb` megabytes: what it resolves
// or rejects with. One file per size is made and kept: Chromium's store of
// large files fails a new one of hundreds of megabytes while the last one
// is still held, which is the browser's limit, not this test's point.
async function carica(page, mb) {
    return page.evaluate(async (byte) => {
        const { carica_file } = await import("/static/api.js");
        window.file_di_prova ??= {};
        window.file_di_prova[byte] ??= new File([new Uint8Array(byte)], "disegno.pdf");
        const file = window.file_di_prova[byte];
        try {
            await carica_file("/api/upload", { pdf: file }, () => {});
            return { stato: 200 };
        } catch (e) {
            return { stato: e.stato, messaggio: e.message };
        }
    }, mb * MB);
}

test("un caricamento rifiutato a metà invio mostra il motivo del server", async () => {
    const contesto = await s.contesto();
    const page = await pagina(contesto);
    await page.goto(s.url);

    // Past the upload's limit: refused at the head, the body still coming.
    for (let i = 0; i < 2; i++)
        assert.deepEqual(await carica(page, 300), {
            stato: 413,
            messaggio: "richiesta troppo grande: al massimo 256 MB",
        });

    // A drawing's size with logins on and no session on this page.
    const capo = await s.post("/api/utenti", { nome: "Capo", ruolo: "admin", password: "capo" });
    assert.equal(capo.stato, 200);
    for (const mb of [40, 120])
        assert.deepEqual(await carica(page, mb), {
            stato: 401,
            messaggio: "accesso richiesto: inserisci nome e password",
        });
    await contesto.close();
});
