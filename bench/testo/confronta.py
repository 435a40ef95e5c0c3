#!/usr/bin/env python3
"""The reading from the text layer on every PDF of the shared drawings: words
kept per drawing, and for the drawings listed by hand in elenchi.json the
callouts found, missed and spurious (matched by value; a found callout of
another type is counted apart). Usage: confronta.py <pentrafil-server> <folder of drawings>"""
import json, os, socket, subprocess, sys, tempfile, time, urllib.request, uuid

def porta_libera():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def richiesta(url, dati=None, tipo="application/json"):
    r = urllib.request.Request(url, data=dati, headers={"Content-Type": tipo} if dati is not None else {})
    with urllib.request.urlopen(r, timeout=120) as risposta:
        return json.loads(risposta.read())

def carica(base, percorso):
    confine = uuid.uuid4().hex
    contenuto = open(percorso, "rb").read()
    corpo = (f"--{confine}\r\nContent-Disposition: form-data; name=\"pdf\"; filename=\"{os.path.basename(percorso)}\"\r\n"
             "Content-Type: application/pdf\r\n\r\n").encode() + contenuto + f"\r\n--{confine}--\r\n".encode()
    r = richiesta(base + "/api/upload", corpo, "multipart/form-data; boundary=" + confine)
    if r.get("scegli_fogli"):  # every page
        pagine = json.dumps(list(range(1, r["n_fogli"] + 1)))
        corpo = corpo.replace(f"--{confine}--".encode(), (f"--{confine}\r\nContent-Disposition: form-data; name=\"pagine\"\r\n\r\n{pagine}\r\n--{confine}--").encode())
        r = richiesta(base + "/api/upload", corpo, "multipart/form-data; boundary=" + confine)
    return r

def valore(q):
    v = q.get("nominale")
    return q.get("tol_sup") if v is None else v

def confronta(attese, quote):
    resto = list(quote); trovate = stesso_tipo = 0
    for tipo, v in attese:
        for i, q in enumerate(resto):
            if valore(q) is not None and abs(valore(q) - v) < 1e-6:
                trovate += 1; stesso_tipo += q["tipo"] == tipo; del resto[i]; break
    return trovate, len(attese) - trovate, len(resto), stesso_tipo

def main():
    server, cartella = sys.argv[1], sys.argv[2]
    elenchi = json.load(open(os.path.join(os.path.dirname(__file__), "elenchi.json")))
    dati = tempfile.mkdtemp(prefix="pentrafil-testo-"); porta = porta_libera()
    ambiente = dict(os.environ, MORVELLA_DATI=dati, MORVELLA_PORTA=str(porta))
    proc = subprocess.Popen([server], env=ambiente, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{porta}"
    try:
        for _ in range(100):
            try: richiesta(base + "/api/versione-pagina"); break
            except Exception: time.sleep(0.05)
        print("| disegno | parole | quote lette | parole usate | attese | trovate | mancate | in più | tipo giusto |")
        print("|---|---|---|---|---|---|---|---|---|")
        for nome in sorted(f for f in os.listdir(cartella) if f.endswith(".pdf")):
            lavoro = carica(base, os.path.join(cartella, nome))
            parole = richiesta(f"{base}/api/lavori/{lavoro['id']}/testo")["parole"]
            r = richiesta(f"{base}/api/rileva-testo/{lavoro['id']}", b"{}")
            riga = f"| {nome} | {len(parole)} | {len(r['quote'])} | {r['parole_usate']} |"
            if nome in elenchi:
                t, m, s, g = confronta(elenchi[nome], r["quote"])
                riga += f" {len(elenchi[nome])} | {t} | {m} | {s} | {g} |"
            else:
                riga += " | | | | |"
            print(riga)
    finally:
        proc.terminate(); proc.wait()

if __name__ == "__main__":
    main()
