#!/usr/bin/env python3
"""Describes an xlsx workbook as JSON, read with openpyxl (a reader that
shares nothing with the server's writer): sheet names, and for the first
sheet every cell's value or formula, font, fill, border and alignment, the
merged ranges, the column widths and the frozen-pane cell.
Usage: leggi_xlsx.py workbook.xlsx"""
import json
import sys

import openpyxl


def colore(c):
    if c is None or c.rgb is None or not isinstance(c.rgb, str):
        return None
    return c.rgb[-6:].upper()


def cella(c):
    bordo = c.border
    return {
        "v": c.value,
        "font": {"nome": c.font.name, "dim": c.font.sz, "grassetto": bool(c.font.b), "colore": colore(c.font.color)},
        "sfondo": colore(c.fill.fgColor) if c.fill.fill_type == "solid" else None,
        "bordo": [[getattr(bordo, lato).style, colore(getattr(bordo, lato).color)]
                  for lato in ("left", "right", "top", "bottom")],
        "allinea": [c.alignment.horizontal, c.alignment.vertical, bool(c.alignment.wrap_text)],
    }


def main():
    wb = openpyxl.load_workbook(sys.argv[1])
    ws = wb.worksheets[0]
    celle = {}
    for riga in ws.iter_rows():
        for c in riga:
            if c.value is not None or c.has_style:
                celle[c.coordinate] = cella(c)
    larghezze = {k: d.width for k, d in ws.column_dimensions.items() if d.width}
    print(json.dumps({
        "fogli": wb.sheetnames,
        "celle": celle,
        "unioni": sorted(str(r) for r in ws.merged_cells.ranges),
        "larghezze": larghezze,
        "blocco": ws.freeze_panes,
        "max_riga": ws.max_row,
    }, ensure_ascii=False))


main()
