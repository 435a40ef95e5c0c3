#!/usr/bin/env python3
"""The statistics of measured values computed independently of the server,
with Python's statistics module. Reads a JSON list of cases
[{"valori": [...], "inf": number or null, "sup": number or null}] on
standard input and prints a list of {n, media, minimo, massimo, escursione,
dev_std, cp, cpk}: dev_std the sample deviation (n - 1), cp and cpk only
from 5 values on, cp only with both limits, neither when the spread is 0."""
import json
import statistics
import sys


def calcola(caso):
    v, inf, sup = caso["valori"], caso["inf"], caso["sup"]
    r = {"n": len(v), "media": None, "minimo": None, "massimo": None, "escursione": None,
         "dev_std": None, "cp": None, "cpk": None}
    if not v:
        return r
    r.update(media=statistics.fmean(v), minimo=min(v), massimo=max(v), escursione=max(v) - min(v))
    if len(v) < 2:
        return r
    s = statistics.stdev(v)
    r["dev_std"] = s
    if len(v) < 5 or s == 0:
        return r
    m = r["media"]
    if inf is not None and sup is not None:
        r["cp"] = (sup - inf) / (6 * s)
        r["cpk"] = min(sup - m, m - inf) / (3 * s)
    elif sup is not None:
        r["cpk"] = (sup - m) / (3 * s)
    elif inf is not None:
        r["cpk"] = (m - inf) / (3 * s)
    return r


print(json.dumps([calcola(c) for c in json.load(sys.stdin)]))
