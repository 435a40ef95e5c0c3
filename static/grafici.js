// Charts of measured values drawn as SVG: the values as points in their
// order against the tolerance band and the nominal, NOK points marked. One
// drawing serves the small chart of a measuring row, the large one of the
// opened row and the trend over batches (points grouped by job).
import { svg } from "./dom.js";

const nullo = (v) => v === null || v === undefined || !Number.isFinite(Number(v));

// The value range to show: the limits, the nominal and every value, with a
// margin so that points on a limit stay visible.
function scala_y(punti, inf, sup, nominale) {
    const tutti = punti.map((p) => p.valore);
    for (const v of [inf, sup, nominale]) if (!nullo(v)) tutti.push(Number(v));
    if (!tutti.length) return null;
    let lo = Math.min(...tutti);
    let hi = Math.max(...tutti);
    if (hi - lo < 1e-12) {
        const d = Math.abs(hi) * 0.01 || 1;
        lo -= d;
        hi += d;
    }
    const margine = (hi - lo) * 0.12;
    return { lo: lo - margine, hi: hi + margine };
}

const numero_breve = (v) =>
    String(Number(v.toPrecision(6)))
        .replace(".", ",")
        .replace("-", "−");

// An SVG chart. `dati`: { punti: [{ valore, nok, titolo?, gruppo? }], inf,
// sup, nominale }. `opzioni`: { larghezza, altezza, grande (axis labels),
// etichetta (accessible name) }. Points are spaced evenly in their order;
// with `gruppo` set, a thin line separates the groups (jobs of a trend).
export function grafico(dati, opzioni = {}) {
    const L = opzioni.larghezza ?? 120;
    const H = opzioni.altezza ?? 28;
    const grande = !!opzioni.grande;
    const sx = grande ? 68 : 3;
    const dx = grande ? 12 : 3;
    const sy = grande ? 10 : 2;
    const dy = grande ? 22 : 2;
    const punti = dati.punti || [];
    const radice = svg("svg", {
        class: `grafico${grande ? " grande" : ""}`,
        viewBox: `0 0 ${L} ${H}`,
        width: String(L),
        height: String(H),
        role: "img",
        "aria-label": opzioni.etichetta || "Grafico dei valori",
    });
    const s = scala_y(punti, dati.inf, dati.sup, dati.nominale);
    if (!s) {
        if (grande) radice.append(svg("text", { x: String(L / 2), y: String(H / 2), class: "vuoto" }, "Nessun valore"));
        return radice;
    }
    const y = (v) => sy + ((s.hi - v) / (s.hi - s.lo)) * (H - sy - dy);
    const x = (i) => (punti.length <= 1 ? (sx + L - dx) / 2 : sx + (i / (punti.length - 1)) * (L - sx - dx));
    const inf = nullo(dati.inf) ? null : Number(dati.inf);
    const sup = nullo(dati.sup) ? null : Number(dati.sup);
    // The tolerance band: between the limits, or from a single limit to the
    // edge of the chart on its admitted side.
    if (inf !== null || sup !== null) {
        const alto = sup !== null ? y(sup) : sy;
        const basso = inf !== null ? y(inf) : H - dy;
        radice.append(
            svg("rect", {
                class: "banda",
                x: String(sx),
                y: String(alto),
                width: String(L - sx - dx),
                height: String(Math.max(0, basso - alto)),
            }),
        );
        for (const [v, nome] of [
            [sup, "max"],
            [inf, "min"],
        ]) {
            if (v === null) continue;
            radice.append(
                svg("line", {
                    class: "limite",
                    x1: String(sx),
                    x2: String(L - dx),
                    y1: String(y(v)),
                    y2: String(y(v)),
                }),
            );
            if (grande)
                radice.append(
                    svg(
                        "text",
                        { class: "asse", x: String(sx - 4), y: String(y(v) + 4), "text-anchor": "end" },
                        `${nome} ${numero_breve(v)}`,
                    ),
                );
        }
    }
    if (!nullo(dati.nominale)) {
        const yn = y(Number(dati.nominale));
        radice.append(
            svg("line", { class: "nominale", x1: String(sx), x2: String(L - dx), y1: String(yn), y2: String(yn) }),
        );
        if (grande && inf === null && sup === null)
            radice.append(
                svg(
                    "text",
                    { class: "asse", x: String(sx - 4), y: String(yn + 4), "text-anchor": "end" },
                    numero_breve(Number(dati.nominale)),
                ),
            );
    }
    // Group separators (one job after another).
    for (let i = 1; i < punti.length; i++)
        if (punti[i].gruppo !== undefined && punti[i].gruppo !== punti[i - 1].gruppo) {
            const xs = (x(i - 1) + x(i)) / 2;
            radice.append(
                svg("line", { class: "gruppo", x1: String(xs), x2: String(xs), y1: String(sy), y2: String(H - dy) }),
            );
        }
    if (punti.length > 1)
        radice.append(
            svg("polyline", {
                class: "traccia",
                points: punti.map((p, i) => `${x(i).toFixed(2)},${y(p.valore).toFixed(2)}`).join(" "),
            }),
        );
    const r = grande ? 4 : 1.8;
    punti.forEach((p, i) => {
        const c = svg("circle", {
            class: p.nok ? "punto nok" : "punto",
            cx: x(i).toFixed(2),
            cy: y(p.valore).toFixed(2),
            r: String(p.nok ? r * 1.4 : r),
        });
        if (p.titolo) c.append(svg("title", {}, p.titolo));
        radice.append(c);
        if (grande && p.etichetta && (punti.length <= 20 || i % Math.ceil(punti.length / 20) === 0))
            radice.append(
                svg(
                    "text",
                    { class: "asse", x: x(i).toFixed(2), y: String(H - 6), "text-anchor": "middle" },
                    p.etichetta,
                ),
            );
    });
    return radice;
}
