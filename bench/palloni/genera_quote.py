#!/usr/bin/env python3
"""Benchmark and review input: callouts for one page of a real PDF drawing.

Takes the words of the page's text layer (pdftotext -bbox), numbers first,
and turns each into a dimension record whose position is the word's centre
moved by up to 2 mm, the way a model's position is often a little off.
When the page has fewer words than asked, the remaining callouts are put at
fixed pseudo-random points. Usage:
    genera_quote.py disegno.pdf pagina quante uscita.json
"""
import json
import random
import re
import subprocess
import sys


def parole(pdf, pagina):
    html = subprocess.run(["pdftotext", "-bbox", "-f", str(pagina), "-l", str(pagina), pdf, "-"],
                          check=True, capture_output=True, text=True).stdout
    pag = re.search(r'<page width="([\d.]+)" height="([\d.]+)"', html)
    larghezza, altezza = float(pag.group(1)), float(pag.group(2))
    trovate = []
    for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', html):
        x0, y0, x1, y1 = (float(m.group(i)) for i in range(1, 5))
        trovate.append(((x0 + x1) / 2 / larghezza, (y0 + y1) / 2 / altezza, m.group(5), larghezza, altezza))
    # Numbers first: they are what callouts are made of.
    trovate.sort(key=lambda p: not re.search(r"\d", p[2]))
    return trovate, larghezza, altezza


def main():
    pdf, pagina, quante, uscita = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    caso = random.Random(pagina * 7919 + quante)
    trovate, larghezza, altezza = parole(pdf, pagina)
    mm_x = 72 / 25.4 / larghezza  # one millimetre as a fraction of the width
    mm_y = 72 / 25.4 / altezza
    quote = []
    for i in range(quante):
        if i < len(trovate):
            x, y, testo = trovate[i][0], trovate[i][1], trovate[i][2]
            x += caso.uniform(-2, 2) * mm_x
            y += caso.uniform(-2, 2) * mm_y
        else:
            x, y, testo = caso.uniform(0.05, 0.95), caso.uniform(0.05, 0.95), ""
        quote.append({"id": "%010x" % (i + 1), "tipo": "Lineare", "testo_originale": testo,
                      "x_rel": round(x, 6), "y_rel": round(y, 6)})
    with open(uscita, "w") as f:
        json.dump(quote, f)


if __name__ == "__main__":
    main()
