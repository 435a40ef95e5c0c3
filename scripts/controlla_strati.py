#!/usr/bin/env python3
"""Checks the direction of the includes between the project's folders.

The layer order is the list under "## Layers" in README.md, lowest first.
A source file of a folder may include headers of its own folder and of
folders listed before it, never of a folder listed after it; test sources
(*_test.cpp, fuzz_*.cpp) may include anything but another folder's
interno.h, which is private to its folder (the benchmarks of bench/ may
include it too, to time the internals). Also fails on an include
cycle between headers, on a folder with sources that is not in the order,
on a library folder missing from PENTRAFIL_CARTELLE of CMakeLists.txt (or
listed there in another order), and on a library whose DEPS in its CMakeLists.txt do not name exactly the
project libraries its sources include. Prints every fault and exits 1 when
there is one. Run from anywhere: python3 scripts/controlla_strati.py
"""
import pathlib
import re
import sys

RADICE = pathlib.Path(__file__).resolve().parent.parent
SORGENTI = ('.h', '.cpp')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def ordine_dal_readme():
    testo = (RADICE / 'README.md').read_text(encoding='utf-8')
    sezione = testo.split('\n## Layers\n', 1)
    if len(sezione) < 2:
        sys.exit('README.md: no "## Layers" section with the layer order')
    cartelle = []
    for riga in sezione[1].split('\n## ', 1)[0].splitlines():
        m = re.match(r'^    (\S+)', riga)
        if m:
            cartelle.append(m.group(1).rstrip('/'))
    return cartelle


def cartella_di(percorso, ordine):
    """The folder of the order a repository path belongs to (the longest match)."""
    migliore = None
    for c in ordine:
        if percorso == c or percorso.startswith(c + '/'):
            if migliore is None or len(c) > len(migliore):
                migliore = c
    return migliore


def file_sorgenti():
    for p in sorted(RADICE.rglob('*')):
        rel = p.relative_to(RADICE).as_posix()
        if p.suffix in SORGENTI and p.is_file() and not rel.startswith(('build', '.')) \
                and '/node_modules/' not in rel:
            yield rel


def di_prova(rel):
    nome = rel.rsplit('/', 1)[-1]
    return nome.endswith('_test.cpp') or nome.startswith('fuzz_')


def inclusi(rel):
    return INCLUDE.findall((RADICE / rel).read_text(encoding='utf-8', errors='replace'))


def controlla_direzione(ordine, errori):
    posto = {c: i for i, c in enumerate(ordine)}
    usati = {}
    for rel in file_sorgenti():
        da = cartella_di(rel, ordine)
        if da is None:
            errori.append(f'{rel}: its folder is not in the layer order of README.md')
            continue
        for inc in inclusi(rel):
            if not (RADICE / inc).is_file():
                continue
            a = cartella_di(inc, ordine)
            if a is None:
                errori.append(f'{rel}: includes {inc}, whose folder is not in the layer order of README.md')
            elif a != da and inc.endswith('/interno.h') and da != 'bench':
                errori.append(f'{rel}: includes {inc}, which only the files of {a} may include')
            elif a != da and not di_prova(rel):
                usati.setdefault(da, set()).add(a)
                if posto[a] > posto[da]:
                    errori.append(f'{rel}: includes {inc}, but {a} lies above {da} in the layer order')
    return usati


def controlla_cicli(errori):
    grafo = {rel: [i for i in inclusi(rel) if (RADICE / i).is_file()]
             for rel in file_sorgenti() if rel.endswith('.h')}
    stato = {}

    def visita(nodo, cammino):
        stato[nodo] = 1
        for vicino in grafo.get(nodo, []):
            if stato.get(vicino) == 1:
                ciclo = cammino[cammino.index(vicino):] + [vicino]
                errori.append('include cycle: ' + ' -> '.join(ciclo))
            elif vicino not in stato:
                visita(vicino, cammino + [vicino])
        stato[nodo] = 2

    for nodo in grafo:
        if nodo not in stato:
            visita(nodo, [nodo])


def librerie():
    """Folder -> (library name, DEPS) for every pentrafil_libreria call."""
    trovate = {}
    for cm in sorted(RADICE.rglob('CMakeLists.txt')):
        rel = cm.parent.relative_to(RADICE).as_posix()
        if rel.startswith('build'):
            continue
        testo = re.sub(r'#.*', '', cm.read_text(encoding='utf-8'))
        for m in re.finditer(r'pentrafil_libreria\(([^)]*)\)', testo):
            parole = m.group(1).split()
            deps = parole[parole.index('DEPS') + 1:] if 'DEPS' in parole else []
            trovate[rel] = (parole[0], set(deps))
    return trovate


def controlla_dipendenze(usati, errori):
    libs = librerie()
    nome_di = {cartella: nome for cartella, (nome, _) in libs.items()}
    nostre = set(nome_di.values())
    for cartella, (nome, deps) in libs.items():
        attese = {nome_di[c] for c in usati.get(cartella, set()) if c in nome_di}
        dichiarate = deps & nostre
        for manca in sorted(attese - dichiarate):
            errori.append(f'{cartella}/CMakeLists.txt: {nome} includes headers of {manca} but DEPS does not name it')
        for troppo in sorted(dichiarate - attese):
            errori.append(f'{cartella}/CMakeLists.txt: {nome} names {troppo} in DEPS but includes none of its headers')


def controlla_elenco_cmake(ordine, errori):
    """PENTRAFIL_CARTELLE of CMakeLists.txt: every library folder, in the README's order."""
    testo = (RADICE / 'CMakeLists.txt').read_text(encoding='utf-8')
    m = re.search(r'set\(PENTRAFIL_CARTELLE([^)]*)\)', testo)
    elenco = m.group(1).split() if m else []
    for cartella in sorted(set(librerie()) - set(elenco)):
        errori.append(f'{cartella}: a library missing from PENTRAFIL_CARTELLE of CMakeLists.txt')
    for cartella in elenco:
        if cartella not in ordine:
            errori.append(f'{cartella}: in PENTRAFIL_CARTELLE but not in the layer order of README.md')
    nel_readme = [c for c in ordine if c in elenco]
    if nel_readme != [c for c in elenco if c in ordine]:
        errori.append('PENTRAFIL_CARTELLE of CMakeLists.txt lists the folders in another order than README.md')


def main():
    ordine = ordine_dal_readme()
    errori = []
    controlla_elenco_cmake(ordine, errori)
    usati = controlla_direzione(ordine, errori)
    controlla_cicli(errori)
    controlla_dipendenze(usati, errori)
    for e in errori:
        print(e)
    if errori:
        print(f'{len(errori)} layer fault(s); the order is the "## Layers" list of README.md')
        return 1
    print(f'layers: {len(ordine)} folders, every include points down')
    return 0


if __name__ == '__main__':
    sys.exit(main())
