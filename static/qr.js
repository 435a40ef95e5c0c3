// A small QR Code encoder for the server's address on the settings page:
// byte mode, error correction level M, versions 1 to 6 (up to 106 bytes,
// plenty for "http://<address>:<port>"), the mask of lowest penalty.
// Written here so that the page needs nothing from outside.
import { svg } from "./dom.js";

// Per version (index 1..6) at level M: error correction codewords per block,
// number of blocks, data codewords per block (all blocks equal up to 6).
const BLOCCHI_M = [null, [10, 1, 16], [16, 1, 28], [26, 1, 44], [18, 2, 32], [24, 2, 43], [16, 4, 27]];
const ALLINEAMENTO = [null, null, 18, 22, 26, 30, 34];

function moltiplica(x, y) {
    let z = 0;
    for (let i = 7; i >= 0; i--) {
        z = (z << 1) ^ ((z >>> 7) * 0x11d);
        z ^= ((y >>> i) & 1) * x;
    }
    return z;
}

function divisore(grado) {
    const r = new Array(grado).fill(0);
    r[grado - 1] = 1;
    let radice = 1;
    for (let i = 0; i < grado; i++) {
        for (let j = 0; j < r.length; j++) {
            r[j] = moltiplica(r[j], radice);
            if (j + 1 < r.length) r[j] ^= r[j + 1];
        }
        radice = moltiplica(radice, 2);
    }
    return r;
}

function resto(dati, div) {
    const r = div.map(() => 0);
    for (const b of dati) {
        const f = b ^ r.shift();
        r.push(0);
        div.forEach((c, i) => (r[i] ^= moltiplica(c, f)));
    }
    return r;
}

// The codewords of `byte` at `versione`: data with padding, then the
// interleaved blocks with their error correction.
function parole_codice(byte, versione) {
    const [n_ec, n_blocchi, n_dati] = BLOCCHI_M[versione];
    const capienza = n_blocchi * n_dati;
    const bit = [];
    const metti = (v, n) => {
        for (let i = n - 1; i >= 0; i--) bit.push((v >>> i) & 1);
    };
    metti(4, 4);
    metti(byte.length, 8);
    for (const b of byte) metti(b, 8);
    metti(0, Math.min(4, capienza * 8 - bit.length));
    while (bit.length % 8) bit.push(0);
    const dati = [];
    for (let i = 0; i < bit.length; i += 8) dati.push(bit.slice(i, i + 8).reduce((a, b) => (a << 1) | b, 0));
    for (let p = 0; dati.length < capienza; p++) dati.push(p % 2 ? 0x11 : 0xec);
    const div = divisore(n_ec);
    const blocchi = [];
    for (let k = 0; k < n_blocchi; k++) {
        const d = dati.slice(k * n_dati, (k + 1) * n_dati);
        blocchi.push({ d, e: resto(d, div) });
    }
    const out = [];
    for (let i = 0; i < n_dati; i++) for (const b of blocchi) out.push(b.d[i]);
    for (let i = 0; i < n_ec; i++) for (const b of blocchi) out.push(b.e[i]);
    return out;
}

const MASCHERE = [
    (x, y) => (x + y) % 2 === 0,
    (x, y) => y % 2 === 0,
    (x) => x % 3 === 0,
    (x, y) => (x + y) % 3 === 0,
    (x, y) => (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0,
    (x, y) => ((x * y) % 2) + ((x * y) % 3) === 0,
    (x, y) => (((x * y) % 2) + ((x * y) % 3)) % 2 === 0,
    (x, y) => (((x + y) % 2) + ((x * y) % 3)) % 2 === 0,
];

class Matrice {
    constructor(versione) {
        this.n = versione * 4 + 17;
        this.m = Array.from({ length: this.n }, () => new Array(this.n).fill(false));
        this.f = Array.from({ length: this.n }, () => new Array(this.n).fill(false));
    }
    fissa(x, y, v) {
        this.m[y][x] = v;
        this.f[y][x] = true;
    }
    funzioni(versione) {
        const n = this.n;
        for (let i = 0; i < n; i++) {
            this.fissa(6, i, i % 2 === 0);
            this.fissa(i, 6, i % 2 === 0);
        }
        for (const [cx, cy] of [
            [3, 3],
            [n - 4, 3],
            [3, n - 4],
        ]) {
            for (let dy = -4; dy <= 4; dy++) {
                for (let dx = -4; dx <= 4; dx++) {
                    const x = cx + dx;
                    const y = cy + dy;
                    const d = Math.max(Math.abs(dx), Math.abs(dy));
                    if (x >= 0 && x < n && y >= 0 && y < n) this.fissa(x, y, d !== 2 && d !== 4);
                }
            }
        }
        const a = ALLINEAMENTO[versione];
        if (a)
            for (let dy = -2; dy <= 2; dy++)
                for (let dx = -2; dx <= 2; dx++) this.fissa(a + dx, a + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
        this.formato(0);
    }
    formato(maschera) {
        const dati = maschera; // level M: its two bits are 00
        let r = dati;
        for (let i = 0; i < 10; i++) r = (r << 1) ^ ((r >>> 9) * 0x537);
        const bit = ((dati << 10) | r) ^ 0x5412;
        const b = (i) => ((bit >>> i) & 1) === 1;
        const n = this.n;
        for (let i = 0; i <= 5; i++) this.fissa(8, i, b(i));
        this.fissa(8, 7, b(6));
        this.fissa(8, 8, b(7));
        this.fissa(7, 8, b(8));
        for (let i = 9; i < 15; i++) this.fissa(14 - i, 8, b(i));
        for (let i = 0; i < 8; i++) this.fissa(n - 1 - i, 8, b(i));
        for (let i = 8; i < 15; i++) this.fissa(8, n - 15 + i, b(i));
        this.fissa(8, n - 8, true);
    }
    dati(parole) {
        const n = this.n;
        let i = 0;
        for (let destra = n - 1; destra >= 1; destra -= 2) {
            if (destra === 6) destra = 5;
            for (let v = 0; v < n; v++) {
                for (let j = 0; j < 2; j++) {
                    const x = destra - j;
                    const su = ((destra + 1) & 2) === 0;
                    const y = su ? n - 1 - v : v;
                    if (!this.f[y][x] && i < parole.length * 8) {
                        this.m[y][x] = ((parole[i >>> 3] >>> (7 - (i & 7))) & 1) === 1;
                        i++;
                    }
                }
            }
        }
    }
    maschera(k) {
        for (let y = 0; y < this.n; y++)
            for (let x = 0; x < this.n; x++) if (!this.f[y][x] && MASCHERE[k](x, y)) this.m[y][x] = !this.m[y][x];
    }
    // Runs of five or more, 2×2 blocks, and the balance of dark modules
    // (the finder-like rule is left out: it only refines the choice).
    penalita() {
        const n = this.n;
        let p = 0;
        let scuri = 0;
        for (let a = 0; a < n; a++) {
            for (const riga of [true, false]) {
                let prec = null;
                let lung = 0;
                for (let b = 0; b < n; b++) {
                    const v = riga ? this.m[a][b] : this.m[b][a];
                    if (v === prec) lung++;
                    else {
                        if (lung >= 5) p += lung - 2;
                        prec = v;
                        lung = 1;
                    }
                }
                if (lung >= 5) p += lung - 2;
            }
            for (let b = 0; b < n; b++) {
                if (this.m[a][b]) scuri++;
                if (a + 1 < n && b + 1 < n) {
                    const v = this.m[a][b];
                    if (v === this.m[a][b + 1] && v === this.m[a + 1][b] && v === this.m[a + 1][b + 1]) p += 3;
                }
            }
        }
        p += Math.floor(Math.abs(scuri * 20 - n * n * 10) / (n * n)) * 10;
        return p;
    }
}

// The modules of the symbol for `testo` (rows of booleans, true = dark),
// or null when it does not fit in version 6.
export function codifica_qr(testo) {
    const byte = [...new TextEncoder().encode(testo)];
    let versione = 1;
    while (versione <= 6 && BLOCCHI_M[versione][1] * BLOCCHI_M[versione][2] - 2 < byte.length) versione++;
    if (versione > 6) return null;
    const parole = parole_codice(byte, versione);
    let migliore = null;
    for (let k = 0; k < 8; k++) {
        const q = new Matrice(versione);
        q.funzioni(versione);
        q.dati(parole);
        q.maschera(k);
        q.formato(k);
        const p = q.penalita();
        if (!migliore || p < migliore.p) migliore = { p, m: q.m };
    }
    return migliore.m;
}

// The symbol as an SVG with its quiet zone of four modules.
export function qr_svg(testo, lato = 180) {
    const m = codifica_qr(testo);
    if (!m) return null;
    const n = m.length + 8;
    let d = "";
    m.forEach((riga, y) => riga.forEach((v, x) => v && (d += `M${x + 4} ${y + 4}h1v1h-1z`)));
    return svg(
        "svg",
        {
            class: "codice-qr",
            viewBox: `0 0 ${n} ${n}`,
            width: String(lato),
            height: String(lato),
            role: "img",
            "aria-label": `Codice QR di ${testo}`,
            "shape-rendering": "crispEdges",
        },
        svg("rect", { width: String(n), height: String(n), fill: "#fff" }),
        svg("path", { d, fill: "#000" }),
    );
}
