#!/usr/bin/env bash
# The warm job's table in one command: every figure beside its peer in the
# same run, on a Release build in build-bench/. With --soak, also 50 uploads
# and 500 balloon calls over 10 jobs with the server's peak and idle memory.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j4
B=build-bench/bench
C=build-bench/caldo
mkdir -p $C
D=../shared/disegni
PY=$(command -v /usr/bin/python3 || command -v python3)
$PY bench/palloni/genera_quote.py $D/tre_fogli_a1.pdf 1 150 $C/quote_pagina1.json
echo "== warm job (uptime: $(uptime))"
$B/bench_caldo build-bench/pentrafil-server $D/tre_fogli_a1.pdf $C/quote_pagina1.json $C
echo "== 12-sheet reading, model answering in 1 s (uptime: $(uptime))"
mkdir -p $C/a3
pdftoppm -r 200 -f 1 -l 1 $D/bcn3d_morsetto_estrusore_a3.pdf $C/a3/pagina
$B/bench_lettura $C/a3/pagina-1.ppm
echo "== upload of three A1 pages beside mutool (uptime: $(uptime))"
$B/bench_disegni_apertura build-bench/pentrafil-server $D/tre_fogli_a1.pdf 3
echo "== saves at 20 devices (uptime: $(uptime))"
$B/bench_misure
if [ "${1:-}" = "--soak" ]; then
  echo "== soak (uptime: $(uptime))"
  $B/bench_caldo build-bench/pentrafil-server $D/tre_fogli_a1.pdf $C/quote_pagina1.json $C --soak
fi
