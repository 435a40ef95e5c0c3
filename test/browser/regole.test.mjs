// The outcome rules and the balloon sizes the browser applies on its own
// must give what the server gives: every case is judged by the browser's
// module and by the real server, and the two must agree. The catalogues
// (types, standards) the rules depend on come from the server itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, disegno, lavoro_letto } from "./aiuti.mjs";
import { esito_misura, esito_complessivo, imposta_tipi, TIPI_SENZA_NOMINALE } from "../../static/esiti.js";
import { raggio_pallone, misure_pallone, distanza_dal_testo } from "../../static/palloni.js";
import { limiti_testo } from "../../static/testi_quota.js";
import { NORMA_AUTO } from "../../static/norma.js";

// the browser's rules take the types as the page does, from /api/tipi
const s = banco({ con_browser: false, prepara: async (s) => imposta_tipi((await s.get("/api/tipi")).json.gruppi) });

const Q20 = { tipo: "Lineare", nominale: 20, tol_inf: -0.1, tol_sup: 0.1 };
const CASI = [
    [Q20, { rilevato: "19.9" }, "OK"],
    [Q20, { rilevato: "20.1" }, "OK"],
    [Q20, { rilevato: "19.8999999995" }, "OK"],
    [Q20, { rilevato: "19.899" }, "NOK"],
    [Q20, { rilevato: "20.1001" }, "NOK"],
    [Q20, { rilevato: "20,05" }, "OK"],
    [Q20, { rilevato: "  20.05 " }, "OK"],
    [Q20, { rilevato: "2.005e1" }, "OK"],
    [Q20, { rilevato: "" }, null],
    [Q20, { rilevato: "20", esito_manuale: "NOK" }, "NOK"],
    [{ tipo: "Lineare", nominale: 20, tol_inf: null, tol_sup: 0.2 }, { rilevato: "19.99" }, "NOK"],
    [{ tipo: "Lineare", nominale: 20, tol_inf: null, tol_sup: 0.2 }, { rilevato: "20.2" }, "OK"],
    [{ tipo: "Lineare", nominale: 20, tol_inf: null, tol_sup: null }, { rilevato: "20" }, null],
    [{ tipo: "Lineare", nominale: 20, tol_inf: null, tol_sup: null }, { esito_manuale: "OK" }, "OK"],
    [{ tipo: "Rugosità", nominale: null, tol_inf: null, tol_sup: 3.2 }, { rilevato: "3,2" }, "OK"],
    [{ tipo: "Rugosità", nominale: null, tol_inf: null, tol_sup: 3.2 }, { rilevato: "3.3" }, "NOK"],
    [{ tipo: "Planarità", nominale: null, tol_inf: null, tol_sup: null }, { rilevato: "0.01" }, null],
    [{ tipo: "Diametro", nominale: null, tol_inf: -0.1, tol_sup: 0.1 }, { rilevato: "5" }, null],
];

test("il browser giudica le misure come il server", async () => {
    const l = await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), [
        { tipo: "Lineare", nominale: 1, x_rel: 0.5, y_rel: 0.5 },
    ]);
    const quote = CASI.map(([q], i) => ({
        id: `c${String(i).padStart(9, "0")}`,
        ...q,
        x_rel: null,
        y_rel: null,
        testo_originale: "",
    }));
    const r = await s.post(`/api/quote/${l.id}`, { quote });
    assert.equal(r.stato, 200);
    for (const [i, [q, m, atteso]] of CASI.entries()) {
        const salvata = r.json.quote[i];
        const risposta = await s.post(`/api/rilevato/${l.id}`, {
            qid: salvata.id,
            pezzo: 1,
            rilevato: m.rilevato ?? "",
            esito_manuale: m.esito_manuale ?? null,
        });
        assert.equal(risposta.stato, 200, `${JSON.stringify(m)}: ${risposta.testo}`);
        assert.equal(risposta.json.esito, atteso, `server, caso ${i}`);
        assert.equal(esito_misura(salvata, m), atteso, `browser, caso ${i}`);
    }
});

test("esito di una quota su più pezzi", () => {
    const per_pezzo = (valori) => (p) => ({ rilevato: valori[p - 1] });
    const casi = [
        [["20", "21", ""], { esito: "NOK", nok: [2] }],
        [["20", "20.05", "19.95"], { esito: "OK", nok: [] }],
        [["20", "", "20"], { esito: null, nok: [] }],
        [["21", "20", "19"], { esito: "NOK", nok: [1, 3] }],
    ];
    for (const [valori, atteso] of casi)
        assert.deepEqual(esito_complessivo(Q20, 3, per_pezzo(valori)), atteso, valori.join(" "));
});

test("misure dei palloni", () => {
    const casi = [
        [[2339, 1654, null], 19, 3, 3],
        [[1000, 700, null], 15, 3, 3],
        [
            [
                3307,
                6000,
                [
                    { y: 0, w: 3307, h: 2339 },
                    { y: 2402, w: 2339, h: 1654 },
                ],
            ],
            27,
            3,
            3,
        ],
    ];
    for (const [[w, h, fogli], rb, ra, spessore] of casi) {
        assert.equal(raggio_pallone(w, h, fogli), rb);
        assert.deepEqual(misure_pallone(rb), { ra, spessore });
    }
    assert.deepEqual(misure_pallone(45), { ra: 5, spessore: 5 });
    assert.ok(Math.abs(distanza_dal_testo(1, 0, 20) - 26) < 1e-9);
    assert.ok(Math.abs(distanza_dal_testo(0, -1, 20) - 12) < 1e-9);
});

test("i tipi senza nominale del browser sono quelli del server", async () => {
    const tipi = (await s.get("/api/tipi")).json.gruppi.flatMap((g) => g.tipi);
    assert.equal(TIPI_SENZA_NOMINALE.size, 13);
    // without a nominal and with a maximum of 1, a value of 0.5 is OK only
    // for a type without a nominal; any other type has no outcome
    const l = await lavoro_letto(s, disegno("ender3_piastra_y_150dpi.png"), [
        { tipo: "Lineare", nominale: 1, x_rel: 0.5, y_rel: 0.5 },
    ]);
    const quote = tipi.map((tipo, i) => ({
        id: `t${String(i).padStart(9, "0")}`,
        tipo,
        nominale: null,
        tol_inf: null,
        tol_sup: 1,
        x_rel: null,
        y_rel: null,
        testo_originale: "",
    }));
    const r = await s.post(`/api/quote/${l.id}`, { quote });
    assert.equal(r.stato, 200);
    for (const q of r.json.quote) {
        const risposta = await s.post(`/api/rilevato/${l.id}`, { qid: q.id, pezzo: 1, rilevato: "0.5" });
        assert.equal(esito_misura(q, { rilevato: "0.5" }), risposta.json.esito, q.tipo);
    }
});

test("la lettura accetta la scelta «dal disegno» del browser", async () => {
    await s.post("/api/config", { provider: "anthropic", api_key: "chiave-di-prova" });
    const l = await s.carica(disegno("ender3_piastra_y_150dpi.png"));
    const elementi = [
        { tipo: "Lineare", nominale: 20, x_rel: 0.5, y_rel: 0.5 },
        { tipo: "TolleranzeGenerali", testo_originale: "ISO 2768-m" },
    ];
    await s.copione({ anthropic: [{ stato: 200, testo: JSON.stringify(elementi) }] });
    const r = await s.post(`/api/rileva/${l.id}`, { norma: NORMA_AUTO });
    assert.equal(r.stato, 200, r.testo);
    const norme = (await s.get("/api/norme")).json;
    const codici = norme.gruppi.flatMap((g) => g.norme.map((n) => n.codice));
    assert.ok(codici.includes(r.json.norma_generale), r.json.norma_generale);
    assert.equal(r.json.norma_letta, true);
});

test("limiti come nel rapporto", () => {
    const casi = [
        [{ tipo: "Lineare", nominale: 20, tol_inf: -0.1, tol_sup: 0.1 }, "19,9 / 20,1"],
        [{ tipo: "Diametro", nominale: 20, tol_inf: 0, tol_sup: 0.021 }, "20,000 / 20,021"],
        [{ tipo: "Lineare", nominale: 12.5, tol_inf: -0.1, tol_sup: 0.05 }, "12,40 / 12,55"],
        [{ tipo: "Lineare", nominale: 100, tol_inf: null, tol_sup: 0.2 }, "100,0 / 100,2"],
        [{ tipo: "Diametro", nominale: 20, tol_inf: -0.02, tol_sup: -0.007 }, "19,980 / 19,993"],
        [{ tipo: "Rugosità", nominale: null, tol_inf: null, tol_sup: 3.2 }, "≤ 3,2"],
        [{ tipo: "Lineare", nominale: 20, tol_inf: null, tol_sup: null }, ""],
        [{ tipo: "Planarità", nominale: null, tol_inf: null, tol_sup: null }, ""],
    ];
    for (const [q, atteso] of casi) assert.equal(limiti_testo(q), atteso, JSON.stringify(q));
});
