// Balloon geometry shared with the server: the balloon radius from the
// sheet size, the dot and line sizes, and where a leader leaves a callout.

const BALLOON_RAGGIO_REL = 0.0081;
const BALLOON_RAGGIO_MIN = 15;

// Rounding half to even, as the server rounds.
export function arrotonda_pari(x) {
    const r = Math.round(x);
    return Math.abs(x % 1) === 0.5 && r % 2 !== 0 ? r - 1 : r;
}

// Balloon radius in pixels of the job image: from the largest sheet side.
export function raggio_pallone(w, h, fogli) {
    const lato = fogli && fogli.length ? Math.max(...fogli.map((f) => Math.max(f.w, f.h))) : Math.max(w, h);
    return Math.max(BALLOON_RAGGIO_MIN, arrotonda_pari(lato * BALLOON_RAGGIO_REL));
}

// Radius of the leader's dot and line width for a balloon radius.
export function misure_pallone(rb) {
    return { ra: Math.max(3, arrotonda_pari((rb * 0.7) / 6)), spessore: Math.max(3, Math.floor(rb / 9)) };
}

// How far from a callout's centre a leader stops along the unit direction
// (ux, uy): the edge of an ellipse 1.3 rb wide and 0.6 rb tall.
export function distanza_dal_testo(ux, uy, rb) {
    const gx = 1.3 * rb;
    const gy = 0.6 * rb;
    return 1 / Math.sqrt((ux / gx) ** 2 + (uy / gy) ** 2);
}

// Where the leader starts, in pixels, for a balloon centred at (bx, by).
// The stored anchor is used while the balloon stays on its side of the
// callout; otherwise (or without an anchor) the ellipse rule around the
// callout's centre gives the start.
export function inizio_linea(q, bx, by, W, H, rb) {
    const cx = q.x_rel * W;
    const cy = q.y_rel * H;
    if (q.a_x_rel !== undefined && q.a_x_rel !== null && q.a_y_rel !== null) {
        const ax = q.a_x_rel * W;
        const ay = q.a_y_rel * H;
        const stesso_lato = (ax - cx) * (bx - cx) + (ay - cy) * (by - cy) > 0;
        const fermo = q.b_x_rel !== undefined && Math.hypot(bx - q.b_x_rel * W, by - q.b_y_rel * H) < 0.5;
        if (fermo || stesso_lato || (ax === cx && ay === cy)) return { x: ax, y: ay };
    }
    let d = Math.hypot(bx - cx, by - cy);
    if (d === 0) return { x: cx, y: cy };
    const ux = (bx - cx) / d;
    const uy = (by - cy) / d;
    const t = distanza_dal_testo(ux, uy, rb);
    return { x: cx + ux * t, y: cy + uy * t };
}

// The sheet holding y (index from 0): the nearest one, the upper on a tie.
export function foglio_di(fogli, y) {
    if (!fogli || !fogli.length) return 0;
    let migliore = 0;
    let minima = Infinity;
    fogli.forEach((f, i) => {
        const d = Math.max(f.y - y, 0, y - (f.y + f.h));
        if (d < minima) {
            minima = d;
            migliore = i;
        }
    });
    return migliore;
}

// The rectangle a balloon of the dimension must stay in: its callout's sheet.
export function area_pallone(q, W, H, fogli) {
    if (!fogli || !fogli.length) return { x0: 0, y0: 0, x1: W, y1: H };
    const f = fogli[foglio_di(fogli, q.y_rel * H)];
    return { x0: 0, y0: f.y, x1: f.w, y1: f.y + f.h };
}
