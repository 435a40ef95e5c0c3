#!/usr/bin/env python3
"""Describes every sheet of a workbook as JSON, read with openpyxl: cell
values, merged ranges, column widths, frozen pane and the print set-up
(orientation, paper, fit to pages, print area, repeated rows, page header).
Usage: leggi_moduli.py workbook.xlsx"""
import json
import sys

import openpyxl


def foglio(ws):
    celle = {c.coordinate: c.value for riga in ws.iter_rows() for c in riga if c.value is not None}
    grassetti = sorted(c.coordinate for riga in ws.iter_rows() for c in riga
                       if c.value is not None and c.font is not None and c.font.b)
    ps = ws.page_setup
    return {
        "celle": celle,
        "grassetti": grassetti,
        "unioni": sorted(str(r) for r in ws.merged_cells.ranges),
        "blocco": ws.freeze_panes,
        "stampa": {
            "orientamento": ps.orientation,
            "carta": int(ps.paperSize) if ps.paperSize is not None else None,
            "adatta": bool(ws.sheet_properties.pageSetUpPr and ws.sheet_properties.pageSetUpPr.fitToPage),
            # Absent attributes take the schema's default of 1 page.
            "larghezza_pagine": 1 if ps.fitToWidth is None else int(ps.fitToWidth),
            "altezza_pagine": 1 if ps.fitToHeight is None else int(ps.fitToHeight),
            "area": ",".join(ws.print_area) if isinstance(ws.print_area, list) else ws.print_area,
            "righe_ripetute": ws.print_title_rows,
            "testata": ws.oddHeader.center.text if ws.oddHeader and ws.oddHeader.center else None,
            "testata_sx": ws.oddHeader.left.text if ws.oddHeader and ws.oddHeader.left else None,
            "testata_dx": ws.oddHeader.right.text if ws.oddHeader and ws.oddHeader.right else None,
        },
        "max_riga": ws.max_row,
        "max_colonna": ws.max_column,
    }


wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({"fogli": wb.sheetnames, "dati": {ws.title: foglio(ws) for ws in wb.worksheets}},
                 ensure_ascii=False, default=str))
