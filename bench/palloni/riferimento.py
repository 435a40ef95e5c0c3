#!/usr/bin/env python3
"""The same placement and drawing steps written the straightforward way in
numpy, as the peer the C++ benchmark is compared with. Reads what
bench_palloni wrote into its output folder. Usage: riferimento.py cartella quote.json
(Simplifications: 4 x 4 blocks for the reduction, no numbers in the balloons.)"""
import collections
import json
import math
import sys
import time
import zlib

import numpy as np

MM = 200 / 25.4


def tempo(nome, f):
    t0 = time.perf_counter()
    r = f()
    print("  %-34s %8.1f ms" % (nome, (time.perf_counter() - t0) * 1000))
    return r


def tratti(a):  # runs of at least 47 set pixels along each row
    p = np.zeros((a.shape[0], a.shape[1] + 2), np.int8)
    p[:, 1:-1] = a
    d = np.diff(p, axis=1)
    r0, c0 = np.nonzero(d == 1)
    r1, c1 = np.nonzero(d == -1)
    lunghi = (c1 - c0) >= int(6 * MM)
    segni = np.zeros((a.shape[0], a.shape[1] + 1), np.int32)
    np.add.at(segni, (r0[lunghi], c0[lunghi]), 1)
    np.add.at(segni, (r1[lunghi], c1[lunghi]), -1)
    return np.cumsum(segni, axis=1)[:, :-1] > 0


def scritte_di(ink):
    linee = tratti(ink) | tratti(ink.T).T
    p = np.pad(linee, 1)
    dil = np.zeros_like(linee)
    for dy in range(3):
        for dx in range(3):
            dil |= p[dy:dy + linee.shape[0], dx:dx + linee.shape[1]]
    return ink & ~dil


def cerca(scritte, ax, ay, quanti=3):
    s = int(22 * MM)
    h, w = scritte.shape
    x0, y0, x1, y1 = max(0, int(ax) - s), max(0, int(ay) - s), min(w, int(ax) + s), min(h, int(ay) + s)
    if x1 - x0 < 10 or y1 - y0 < 10:
        return []
    t = scritte[y0:y1, x0:x1]
    c = np.pad(np.cumsum(np.cumsum(t, 0, dtype=np.int32), 1), ((1, 0), (1, 0)))
    ch, cw = t.shape
    ya, yb = np.clip(np.arange(ch) - 6, 0, ch), np.clip(np.arange(ch) + 7, 0, ch)
    xa, xb = np.clip(np.arange(cw) - 6, 0, cw), np.clip(np.arange(cw) + 7, 0, cw)
    unito = (c[yb][:, xb] - c[ya][:, xb] - c[yb][:, xa] + c[ya][:, xa]) > 0
    gh, gw = ch // 4, cw // 4
    g = unito[:gh * 4, :gw * 4].reshape(gh, 4, gw, 4).mean(axis=(1, 3)) >= 0.5
    lab = np.where(g, -1, 0)
    cx, cy = (int(ax) - x0) // 4, (int(ay) - y0) // 4
    yy, xx = np.mgrid[0:gh, 0:gw]
    rmin = np.maximum.reduce([np.ones_like(xx), cx - xx, xx - cx + 1, cy - yy, yy - cy + 1])
    d2 = (xx - cx) ** 2 + (yy - cy) ** 2
    trovati = []
    for etichetta in range(100, 100 + 3 * quanti):
        if len(trovati) == quanti:
            break
        liberi = (lab == -1) & (rmin <= 23)
        if not liberi.any():
            break
        r = rmin[liberi].min()
        dentro = liberi & (rmin <= r)
        i = np.argmin(np.where(dentro, d2, 1 << 30))
        sy, sx = divmod(int(i), gw)
        coda = collections.deque([(sx, sy)])
        lab[sy, sx] = etichetta
        while coda:
            x, y = coda.popleft()
            for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if 0 <= nx < gw and 0 <= ny < gh and lab[ny, nx] == -1:
                    lab[ny, nx] = etichetta
                    coda.append((nx, ny))
        ys, xs = np.nonzero(lab == etichetta)
        bx0, by0, bx1, by1 = xs.min(), ys.min(), xs.max() + 1, ys.max() + 1
        pys, pxs = np.nonzero(t[by0 * 4:by1 * 4, bx0 * 4:bx1 * 4])
        if len(pxs) == 0:
            continue
        lw, lh = pxs.max() + 1 - pxs.min(), pys.max() + 1 - pys.min()
        if bx0 == 0 or by0 == 0 or bx1 >= gw or by1 >= gh or min(lw, lh) < 1.6 * MM or max(lw, lh) > 45 * MM \
                or min(lw, lh) > 12 * MM:
            continue
        ex0, ey0 = x0 + bx0 * 4 + pxs.min(), y0 + by0 * 4 + pys.min()
        trovati.append((int(d2[sy, sx]) * 16, (ex0, ey0, ex0 + lw, ey0 + lh)))
    return trovati


def frazione(sat, cx, cy, r):
    h, w = sat.shape[0] - 1, sat.shape[1] - 1
    x0, y0, x1, y1 = max(0, int(cx - r)), max(0, int(cy - r)), min(w, int(cx + r)), min(h, int(cy + r))
    if x1 <= x0 or y1 <= y0:
        return 1.0
    return (int(sat[y1, x1]) - int(sat[y0, x1]) - int(sat[y1, x0]) + int(sat[y0, x0])) / ((x1 - x0) * (y1 - y0))


def candidati(quote, boxes, sat_i, sat_s, w, h, rb, ra, sp):
    margine = ra + 0.08 * rb
    tb = np.array([boxes[i] for i in sorted(boxes)], float)
    indici = sorted(boxes)
    piazzati = []
    for i in indici:
        x0, y0, x1, y1 = boxes[i]
        ax, ay, ml, ma = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2
        altri = tb[[j for j in range(len(indici)) if indici[j] != i]]
        migliore = None
        for k in range(16):
            ux, uy = math.cos(math.radians(-45 + k * 22.5)), math.sin(math.radians(-45 + k * 22.5))
            gap = min(ml / abs(ux) if abs(ux) > 1e-9 else 1e18, ma / abs(uy) if abs(uy) > 1e-9 else 1e18) + margine
            ex, ey = ax + ux * gap, ay + uy * gap
            for passo in (rb * 0.2, rb * 0.55, rb * 1.0, rb * 1.7):
                bx, by = ax + ux * (gap + passo + rb), ay + uy * (gap + passo + rb)
                if bx < rb or by < rb or bx > w - rb or by > h - rb:
                    continue
                p = frazione(sat_i, bx, by, 1.1 * rb) * 100 + frazione(sat_s, bx, by, 1.05 * rb) * 800
                for t in (0.25, 0.5, 0.75, 1.0):
                    px, py = ex + ux * passo * t, ey + uy * passo * t
                    p += frazione(sat_i, px, py, 2 * sp) * 15 + frazione(sat_s, px, py, 2 * sp) * 60
                dx = np.maximum.reduce([altri[:, 0] - bx, np.zeros(len(altri)), bx - altri[:, 2]])
                dy = np.maximum.reduce([altri[:, 1] - by, np.zeros(len(altri)), by - altri[:, 3]])
                d = np.hypot(dx, dy)
                mia = math.hypot(max(x0 - bx, 0, bx - x1), max(y0 - by, 0, by - y1))
                p += 400 * np.count_nonzero(d < rb) + 40 * np.count_nonzero((d >= rb) & (d < mia / 2))
                ts = np.linspace(0, 1, 9)[:, None]
                sx, sy = ex + (bx - ex) * ts, ey + (by - ey) * ts
                tocca = ((altri[:, 0] <= sx) & (sx <= altri[:, 2]) & (altri[:, 1] <= sy) & (sy <= altri[:, 3])).any(0)
                p += 300 * np.count_nonzero(tocca)
                p += 1000 * sum(1 for (qx, qy) in piazzati if math.hypot(bx - qx, by - qy) < 2.3 * rb)
                p += passo / rb * 6 + min(k, 16 - k) * 0.1
                if migliore is None or p < migliore[0]:
                    migliore = (p, bx, by)
        piazzati.append((migliore[1], migliore[2]) if migliore else (ax, ay))
    return piazzati


def disegna(img, quote, w, h, rb, ra, sp, rs):
    for q in quote:
        if q.get("x_rel") is None or "b_x_rel" not in q:
            continue
        bx, by, ex, ey = q["b_x_rel"] * w, q["b_y_rel"] * h, q["a_x_rel"] * w, q["a_y_rel"] * h
        x0, y0 = int(max(0, min(bx, ex) - rs - 2)), int(max(0, min(by, ey) - rs - 2))
        x1, y1 = int(min(w, max(bx, ex) + rs + 2)), int(min(h, max(by, ey) + rs + 2))
        yy, xx = np.mgrid[y0:y1, x0:x1] + 0.5
        vx, vy = bx - ex, by - ey
        t = np.clip(((xx - ex) * vx + (yy - ey) * vy) / max(vx * vx + vy * vy, 1e-9), 0, 1)
        zona = img[y0:y1, x0:x1]
        zona[np.hypot(xx - ex - t * vx, yy - ey - t * vy) <= sp / 2] = (33, 33, 38)
        zona[np.hypot(xx - ex, yy - ey) <= ra] = (33, 33, 38)
        zona[np.hypot(xx - bx, yy - by) <= rs] = (255, 255, 255)
        zona[np.hypot(xx - bx, yy - by) <= rs - sp] = (33, 33, 38)


def png(img):
    h, w, _ = img.shape
    righe = np.zeros((h, w * 3 + 1), np.uint8)
    righe[:, 1:] = img.reshape(h, w * 3)
    def chunk(tipo, dati):
        return len(dati).to_bytes(4, "big") + tipo + dati + zlib.crc32(tipo + dati).to_bytes(4, "big")
    ihdr = w.to_bytes(4, "big") + h.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(righe.tobytes(), 1)) + chunk(b"IEND", b"")


def main():
    cartella, file_quote = sys.argv[1], sys.argv[2]
    w, h = map(int, open(cartella + "/pagina.dim").read().split())
    rgb = np.fromfile(cartella + "/pagina.rgb", np.uint8).reshape(h, w, 3)
    quote = json.load(open(file_quote))
    rb = max(15, round(max(w, h) * 0.0081))
    ra, sp = max(3, round(rb * 0.7 / 6)), max(3, rb // 9)
    print("numpy reference, one thread")
    t0 = time.perf_counter()
    ink = tempo("ink", lambda: ((299 * rgb[..., 0].astype(np.int32) + 587 * rgb[..., 1] + 114 * rgb[..., 2] + 500)
                                // 1000) < 170)
    scritte = tempo("lettering", lambda: scritte_di(ink))
    sat = lambda a: np.pad(np.cumsum(np.cumsum(a, 0, dtype=np.uint32), 1, dtype=np.uint32), ((1, 0), (1, 0)))
    sat_i, sat_s = tempo("summed-area tables", lambda: (sat(ink), sat(scritte)))
    trovati = tempo("lettering searches", lambda: {i: cerca(scritte, q["x_rel"] * w, q["y_rel"] * h)
                                                  for i, q in enumerate(quote)})
    boxes = {}
    for i, q in enumerate(quote):
        cx, cy = q["x_rel"] * w, q["y_rel"] * h
        boxes[i] = trovati[i][0][1] if trovati[i] else (cx - 4 * MM, cy - 1.8 * MM, cx + 4 * MM, cy + 1.8 * MM)
    tempo("candidates", lambda: candidati(quote, boxes, sat_i, sat_s, w, h, rb, ra, sp))
    print("  %-34s %8.1f ms" % ("placement without decoding", (time.perf_counter() - t0) * 1000))
    posizionate = json.load(open(cartella + "/posizionate.json"))
    t0 = time.perf_counter()
    img = rgb.copy()
    tempo("drawing (scale 1.25)", lambda: disegna(img, posizionate, w, h, rb, ra, sp, round(rb * 1.25)))
    tempo("PNG encoding", lambda: png(img))
    print("  %-34s %8.1f ms" % ("image without decoding", (time.perf_counter() - t0) * 1000))


if __name__ == "__main__":
    main()
