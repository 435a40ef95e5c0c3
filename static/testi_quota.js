// The texts of a dimension shared by the table and the measuring list: the
// warning marks of the reading, the tolerance, what the row is measured
// against and its limits in the notation of the printed report.
import { el, numero_testo } from "./dom.js";
import { TIPI_SENZA_NOMINALE } from "./esiti.js";

export const VERIFICARE = "VERIFICARE ±";
export const ILLEGGIBILE = "ILLEGGIBILE";

const nullo = (v) => v === null || v === undefined;

export function segni_nota(q) {
    const nota = String(q.note || "").toUpperCase();
    return { verificare: nota.includes("VERIFICARE"), illeggibile: nota.includes(ILLEGGIBILE) };
}

export function marche(q) {
    const { verificare, illeggibile } = segni_nota(q);
    return [
        verificare
            ? el("span.marca.verificare", { title: "Il segno ± è incerto: controlla sul disegno" }, VERIFICARE)
            : null,
        illeggibile ? el("span.marca.illeggibile", { title: "Quota non letta con certezza" }, ILLEGGIBILE) : null,
    ];
}

export function testo_tolleranza(inf, sup) {
    if (nullo(inf) && nullo(sup)) return "";
    if (!nullo(inf) && !nullo(sup) && Math.abs(Number(inf) + Number(sup)) < 1e-12 && Number(sup) !== 0)
        return `±${numero_testo(sup)}`;
    const segno = (v) => (nullo(v) ? "0" : Number(v) > 0 ? `+${numero_testo(v)}` : numero_testo(v));
    return `${segno(sup)} / ${segno(inf)}`;
}

// Whether the dimension has a limit to be judged against.
export function ha_tolleranza(q) {
    if (TIPI_SENZA_NOMINALE.has(q.tipo)) return !nullo(q.tol_sup);
    return !nullo(q.nominale) && !(nullo(q.tol_inf) && nullo(q.tol_sup));
}

// The symbol a nominal of these types is written with on the drawing.
const PREFISSI = { Diametro: "Ø", Raggio: "R" };

// "Ø20 H7 +0,021 / 0", "max 0,05": what the row is to be measured against.
export function descrivi_quota(q) {
    if (TIPI_SENZA_NOMINALE.has(q.tipo)) return nullo(q.tol_sup) ? "—" : `max ${numero_testo(q.tol_sup)}`;
    const parti = [nullo(q.nominale) ? "—" : (PREFISSI[q.tipo] || "") + numero_testo(q.nominale)];
    if (q.accoppiamento) parti.push(q.accoppiamento);
    const tol = testo_tolleranza(q.tol_inf, q.tol_sup);
    if (tol) parti.push(tol);
    return parti.join(" ");
}

// Decimals of a value in the report's general notation (6 significant digits).
function decimali(v) {
    if (nullo(v)) return 0;
    const t = String(Number(Number(v).toPrecision(6)));
    const i = t.indexOf(".");
    return i < 0 || t.includes("e") ? 0 : t.length - i - 1;
}

function numero_it(v, dec) {
    return Number(v).toFixed(dec).replace(".", ",").replace("-", "\u2212");
}

// The limits as the report prints them: "19,9 / 20,1", "≤ 3,2", or "".
export function limiti_testo(q) {
    if (TIPI_SENZA_NOMINALE.has(q.tipo))
        return nullo(q.tol_sup) ? "" : `≤ ${numero_it(q.tol_sup, decimali(q.tol_sup))}`;
    if (nullo(q.nominale) || (nullo(q.tol_inf) && nullo(q.tol_sup))) return "";
    const dec = Math.max(decimali(q.nominale), decimali(q.tol_inf), decimali(q.tol_sup));
    const n = Number(q.nominale);
    return `${numero_it(n + Number(q.tol_inf ?? 0), dec)} / ${numero_it(n + Number(q.tol_sup ?? 0), dec)}`;
}
