#!/usr/bin/env python3
"""The reading without a model scored against the callouts listed by hand in
elenchi.json, through a real server on a loopback port.

For every PDF of the folder the text-layer reading (POST /api/rileva-testo),
and with --scansioni also every raster made from a listed PDF (the same
endpoint on a job without a text layer). Per drawing: callouts listed,
found, missed, spurious (returned but not listed), found with the right
type, found with the right tolerance; then the totals and the three ratios
the reading is held to. Drawings named in "_fuori_taratura" are marked (h):
nobody tuned the reading to them.

Matching: each listed callout takes a returned one of the same value, of the
same type when there is one. The value is the nominal, or the maximum
(tol_sup) for types without a nominal. The tolerance is right when the
written deviations come back as listed (or the fit code, when the list gives
one alone); for a callout listed without a written tolerance, when nothing
written is returned (no deviations, or deviations the server computed from a
standard, which it marks with tol_origine).

Usage: confronta.py <pentrafil-server> <folder of drawings> [--scansioni]"""
import json, os, socket, subprocess, sys, tempfile, time, urllib.error, urllib.request, uuid

SENZA_NOMINALE = {"Rugosità", "Planarità", "Rettilineità", "Circolarità", "Cilindricità", "Profilo", "Parallelismo",
                  "Perpendicolarità", "Inclinazione", "Concentricità", "Simmetria", "Posizione", "Oscillazione"}

# Rasters of the folder and the PDF each was made from (the same callouts).
SCANSIONI = {
    "amr_albero_motore_scan200.jpg": "amr_albero_motore_a3.pdf",
    "bcn3d_dissipatore_scan300_g4.tif": "bcn3d_dissipatore_a4.pdf",
    "ender3_piastra_y_150dpi.png": "ender3_piastra_y_a4.pdf",
    "odri_puleggia_scan200.png": "odri_puleggia_gdt_a4.pdf",
    "amr_staffa_centrale_150dpi_2pagine.tif": "amr_staffa_centrale_a2_2fogli.pdf",
}
TIPI_FILE = {".pdf": "application/pdf", ".png": "image/png", ".jpg": "image/jpeg", ".tif": "image/tiff"}


def porta_libera():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p


def richiesta(url, dati=None, tipo="application/json"):
    r = urllib.request.Request(url, data=dati, headers={"Content-Type": tipo} if dati is not None else {})
    with urllib.request.urlopen(r, timeout=300) as risposta:
        return json.loads(risposta.read())


def carica(base, percorso):
    confine = uuid.uuid4().hex
    contenuto = open(percorso, "rb").read()
    tipo = TIPI_FILE[os.path.splitext(percorso)[1]]
    corpo = (f"--{confine}\r\nContent-Disposition: form-data; name=\"pdf\"; filename=\"{os.path.basename(percorso)}\"\r\n"
             f"Content-Type: {tipo}\r\n\r\n").encode() + contenuto + f"\r\n--{confine}--\r\n".encode()
    r = richiesta(base + "/api/upload", corpo, "multipart/form-data; boundary=" + confine)
    if r.get("scegli_fogli"):  # every page
        pagine = json.dumps(list(range(1, r["n_fogli"] + 1)))
        corpo = corpo.replace(f"--{confine}--".encode(), (f"--{confine}\r\nContent-Disposition: form-data; name=\"pagine\"\r\n\r\n{pagine}\r\n--{confine}--").encode())
        r = richiesta(base + "/api/upload", corpo, "multipart/form-data; boundary=" + confine)
    return r


def valore(q):
    return q.get("tol_sup") if q.get("tipo") in SENZA_NOMINALE else q.get("nominale")


def uguale(a, b):
    return a is not None and b is not None and abs(a - b) < 1e-6


def tolleranza_giusta(atteso, q):
    tipo = atteso[0]
    if tipo in SENZA_NOMINALE:
        return True
    tol = atteso[2] if len(atteso) > 2 else None
    if isinstance(tol, str):
        return q.get("accoppiamento") == tol
    scritta = q.get("tol_origine") is None and (q.get("tol_inf") is not None or q.get("tol_sup") is not None)
    if tol is None:
        return not scritta and not q.get("accoppiamento")
    return uguale(q.get("tol_inf"), tol[0]) and uguale(q.get("tol_sup"), tol[1])


def confronta(attese, quote):
    """found, missed, spurious, right type, right tolerance, and the missed ones."""
    resto = list(quote); trovate = tipo = tol = 0; mancate = []
    for atteso in attese:
        candidati = [i for i, q in enumerate(resto) if uguale(valore(q), atteso[1])]
        if not candidati:
            mancate.append(atteso); continue
        stesso = [i for i in candidati if resto[i]["tipo"] == atteso[0]]
        i = (stesso or candidati)[0]
        q = resto.pop(i)
        trovate += 1; tipo += q["tipo"] == atteso[0]; tol += q["tipo"] == atteso[0] and tolleranza_giusta(atteso, q)
    return trovate, len(attese) - trovate, len(resto), tipo, tol, mancate, resto


def leggi(base, percorso):
    lavoro = carica(base, percorso)
    inizio = time.monotonic()
    try:
        r = richiesta(f"{base}/api/rileva-testo/{lavoro['id']}", b"{}")
    except urllib.error.HTTPError as e:
        return None, json.loads(e.read() or b"{}").get("error", str(e)), 0
    return r, None, (time.monotonic() - inizio) * 1000


def main():
    server, cartella = sys.argv[1], sys.argv[2]
    scansioni = "--scansioni" in sys.argv[3:]
    dettagli = "--dettagli" in sys.argv[3:]
    elenchi = json.load(open(os.path.join(os.path.dirname(__file__), "elenchi.json")))
    fuori = set(elenchi.get("_fuori_taratura", []))
    dati = tempfile.mkdtemp(prefix="pentrafil-testo-"); porta = porta_libera()
    ambiente = dict(os.environ, MORVELLA_DATI=dati, MORVELLA_PORTA=str(porta))
    proc = subprocess.Popen([server], env=ambiente, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{porta}"
    file = sorted(f for f in os.listdir(cartella) if f.endswith(".pdf"))
    if scansioni:
        file += sorted(f for f in os.listdir(cartella) if f in SCANSIONI)
    totali = {"PDF": [0] * 6, "scansioni": [0] * 6}
    try:
        for _ in range(200):
            try: richiesta(base + "/api/versione-pagina"); break
            except Exception: time.sleep(0.05)
        print("| disegno | quote lette | ms | elencate | trovate | mancate | in più | tipo giusto | tolleranza giusta |")
        print("|---|---|---|---|---|---|---|---|---|")
        for nome in file:
            r, errore, ms = leggi(base, os.path.join(cartella, nome))
            elenco = elenchi.get(SCANSIONI.get(nome, nome))
            segno = " (h)" if SCANSIONI.get(nome, nome) in fuori else ""
            if r is None:
                print(f"| {nome}{segno} | {errore} | | | | | | | |"); continue
            riga = f"| {nome}{segno} | {len(r['quote'])} | {ms:.0f} |"
            if elenco is not None:
                t, m, s, g, tl, mancate, spurie = confronta(elenco, r["quote"])
                riga += f" {len(elenco)} | {t} | {m} | {s} | {g} | {tl} |"
                totale = totali["scansioni" if nome in SCANSIONI else "PDF"]
                for k, v in enumerate((len(elenco), t, m, s, g, tl)):
                    totale[k] += v
                if dettagli:
                    riga += "\n    mancate: " + "; ".join(f"{a[0]} {a[1]}" for a in mancate)
                    riga += "\n    in più: " + "; ".join(f"{q['tipo']} {q.get('testo_originale')}" for q in spurie)
            else:
                riga += " | | | | | |"
            print(riga)
        for genere, (n, t, m, s, g, tl) in totali.items():
            if n:
                print(f"| **totale {genere}** | | | {n} | {t} | {m} | {s} | {g} | {tl} |")
        for genere, (n, t, m, s, g, tl) in totali.items():
            if n and t:
                print(f"\n{genere}: trovate {100 * t / n:.1f} %, vere tra le restituite {100 * t / (t + s):.1f} %, "
                      f"tipo giusto {100 * g / t:.1f} %, tipo e tolleranza giusti {100 * tl / t:.1f} % delle trovate")
    finally:
        proc.terminate(); proc.wait()


if __name__ == "__main__":
    main()
