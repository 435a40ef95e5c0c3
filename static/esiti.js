// The outcome rules applied while the user types: the same rules the server
// applies when it stores a measurement, so that the screen never shows an
// outcome the report would contradict.

// The groups of the type catalogue whose types have no nominal value: their
// only limit is the largest value admitted, in tol_sup.
const GRUPPI_SENZA_NOMINALE = ["Finitura", "Tolleranze geometriche"];

// Filled from the catalogue of /api/tipi by imposta_tipi.
export const TIPI_SENZA_NOMINALE = new Set();

// Takes the type groups as /api/tipi sends them.
export function imposta_tipi(gruppi) {
    TIPI_SENZA_NOMINALE.clear();
    for (const g of gruppi)
        if (GRUPPI_SENZA_NOMINALE.includes(g.nome)) for (const t of g.tipi) TIPI_SENZA_NOMINALE.add(t);
}

const MARGINE = 1e-9;
const NUMERO = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// A typed value as a number, or null: comma or point as decimal separator,
// nothing else around it (no unit, no thousands separator).
export function numero_rilevato(v) {
    if (v === null || v === undefined) return null;
    const t = String(v).trim().replaceAll(",", ".");
    if (t === "" || !NUMERO.test(t)) return null;
    const n = Number(t);
    return Number.isFinite(n) ? n : null;
}

// "OK", "NOK" or null for one measurement entry of a dimension.
export function esito_misura(q, m) {
    const manuale = m?.esito_manuale;
    if (manuale === "OK" || manuale === "NOK") return manuale;
    const v = numero_rilevato(m?.rilevato);
    if (v === null) return null;
    if (TIPI_SENZA_NOMINALE.has(q.tipo)) {
        if (q.tol_sup === null || q.tol_sup === undefined) return null;
        return v <= Number(q.tol_sup) + MARGINE ? "OK" : "NOK";
    }
    const nominale = q.nominale;
    const senza_tol = (q.tol_inf ?? null) === null && (q.tol_sup ?? null) === null;
    if (nominale === null || nominale === undefined || senza_tol) return null;
    const minimo = Number(nominale) + Number(q.tol_inf ?? 0);
    const massimo = Number(nominale) + Number(q.tol_sup ?? 0);
    return minimo - MARGINE <= v && v <= massimo + MARGINE ? "OK" : "NOK";
}

// Whether a piece counts as measured: an outcome, or a value that reads as
// a number (a dimension without tolerance has no outcome but is measured).
export function misurata(q, m) {
    return esito_misura(q, m) !== null || numero_rilevato(m?.rilevato) !== null;
}

// { esito: "OK" | "NOK" | null, nok: [piece numbers] } over pieces 1..n,
// with misura(pezzo) giving the entry to judge for each piece.
export function esito_complessivo(q, n_pezzi, misura) {
    const esiti = [];
    for (let p = 1; p <= n_pezzi; p++) esiti.push(esito_misura(q, misura(p)));
    const nok = esiti.flatMap((e, i) => (e === "NOK" ? [i + 1] : []));
    if (nok.length) return { esito: "NOK", nok };
    if (esiti.length && esiti.every((e) => e === "OK")) return { esito: "OK", nok: [] };
    return { esito: null, nok: [] };
}
