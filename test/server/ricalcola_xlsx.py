#!/usr/bin/env python3
"""Recalculates a workbook with LibreOffice headless and prints its first
sheet as JSON rows of cell texts. The results the writer cached in the
formula cells are removed first, so every outcome shown is one LibreOffice
computed itself. Usage: ricalcola_xlsx.py workbook.xlsx cartella_di_lavoro"""
import csv
import json
import os
import re
import subprocess
import sys
import zipfile


def senza_risultati(origine, destinazione):
    with zipfile.ZipFile(origine) as zin, zipfile.ZipFile(destinazione, "w", zipfile.ZIP_DEFLATED) as zout:
        for voce in zin.infolist():
            dati = zin.read(voce.filename)
            if voce.filename.startswith("xl/worksheets/sheet"):
                testo = dati.decode("utf-8")
                # <c r="K12" s="5" t="str"><f>...</f><v>OK</v></c> loses t and <v>.
                testo = re.sub(r'(<c [^>]*?) t="str"(>(?:<f>[^<]*</f>))<v>[^<]*</v>', r"\1\2", testo)
                testo = re.sub(r"(<f>[^<]*</f>)<v>[^<]*</v>", r"\1", testo)
                dati = testo.encode("utf-8")
            zout.writestr(voce, dati)


def main():
    xlsx, cartella = sys.argv[1], sys.argv[2]
    spoglio = os.path.join(cartella, "spoglio.xlsx")
    senza_risultati(xlsx, spoglio)
    profilo = "file://" + os.path.join(cartella, "profilo_lo")
    subprocess.run(["soffice", "-env:UserInstallation=" + profilo, "--headless", "--norestore",
                    "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", cartella, spoglio],
                   check=True, capture_output=True, timeout=300)
    with open(os.path.join(cartella, "spoglio.csv"), encoding="utf-8") as f:
        print(json.dumps(list(csv.reader(f)), ensure_ascii=False))


main()
