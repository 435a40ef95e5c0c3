#!/usr/bin/env bash
# Runs every benchmark on a Release build in build-bench/. Figures go to
# standard output; nothing here asserts on time.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench
B=build-bench/bench

echo "== server frame"
$B/bench_fondamenta build-bench/pentrafil-server

echo "== logins and the access check"
$B/bench_accesso

echo "== measurements"
# Durable saves: sequential beside the bare round trip and a flush on the same
# disk, then 20 devices saving while 20 pollers ask the change check.
$B/bench_misure

echo "== browser interface"
node bench/frontend/prestazioni.mjs build-bench

echo "== standards and tolerances"
$B/bench_norme

echo "== balloons"
# A1 page at 200 dpi with 150 callouts; two real drawings with 40 and 25
# whose ballooned images are left in build-bench/palloni/<name>/ for review.
P=build-bench/palloni
PY=$(command -v /usr/bin/python3 || command -v python3)
for voce in tre_fogli_a1:150 bcn3d_morsetto_estrusore_a3:40 odri_puleggia_gdt_a4:25; do
  nome=${voce%%:*}; quante=${voce##*:}
  mkdir -p $P/$nome
  pdftoppm -r 200 -f 1 -l 1 ../shared/disegni/$nome.pdf $P/$nome/pagina
  $PY bench/palloni/genera_quote.py ../shared/disegni/$nome.pdf 1 $quante $P/$nome/quote.json
  echo "-- $nome"
  $B/bench_palloni $P/$nome/pagina-1.ppm $P/$nome/quote.json $P/$nome
done
$PY bench/palloni/riferimento.py $P/tre_fogli_a1 $P/tre_fogli_a1/quote.json

echo "== balloons through the interface"
# 150 callouts without balloons stored on the three-A1 job with POST
# /api/quote, against the numpy peer on the same job image and callouts.
Q=build-bench/quote
mkdir -p $Q
$B/bench_quote ../shared/disegni/tre_fogli_a1.pdf $P/tre_fogli_a1/quote.json $Q
$PY bench/palloni/riferimento.py $Q $Q/quote.json

echo "== the warm job"
# The three-A1 job kept warm: quotes, print page, certificate, text reading
# and payload beside their peers (bench/caldo.sh runs the whole table).
mkdir -p build-bench/caldo
$B/bench_caldo build-bench/pentrafil-server ../shared/disegni/tre_fogli_a1.pdf $P/tre_fogli_a1/quote.json build-bench/caldo

echo "== reading a drawing"
# 12 A3 sheets (the real A3 page rendered above, stacked), 30 callouts per
# sheet, replies of the fake provider after 1 s each.
$B/bench_lettura $P/bcn3d_morsetto_estrusore_a3/pagina-1.ppm

echo "== drawing intake"
# PNG encoders and settings on one A1 page at 200 dpi; then the upload of
# three A1 pages against pdftoppm and mutool, peak memory, the same upload
# three times in one server with glibc, mimalloc and jemalloc, a 600 dpi A3 scan.
D=build-bench/disegni
mkdir -p $D
pdftoppm -r 200 -f 1 -l 1 ../shared/disegni/tre_fogli_a1.pdf $D/pagina
$B/bench_png_disegni $D/pagina-1.ppm
$B/bench_disegni_apertura build-bench/pentrafil-server ../shared/disegni/tre_fogli_a1.pdf 3

echo "== reports"
# Workbook 200 x 20; print page and certificate of the three-sheet A1 job
# with 150 balloons, beside the browser printing the same page alone.
$B/bench_rapporti ../shared/disegni/tre_fogli_a1.pdf

echo "== statistics, first-article forms, trend"
# Statistics 200 x 50, the forms workbook 200 x 10 beside the report
# workbook of the same job, the trend of 100 jobs.
$B/bench_fai

echo "== text layer of vector drawings"
# Words of the three A1 sheets: extraction beside rendering, the reading
# from the text alone, the cross-check of 150 dimensions.
$B/bench_testo ../shared/disegni/tre_fogli_a1.pdf
# The same on one vector A3 sheet (the reading is held to 300 ms there).
$B/bench_testo ../shared/disegni/bcn3d_morsetto_estrusore_a3.pdf

echo "== reading without a model: score"
# Callouts found, missed, spurious, with the right type and tolerance against
# the hand-made lists of bench/testo/elenchi.json, for the text layer of every
# PDF and the scans made from the listed ones.
$PY bench/testo/confronta.py build-bench/pentrafil-server ../shared/disegni --scansioni

echo "== scans read without a model"
# An A3 scan at 200 dpi: ink analysis and recognition on 4 threads and on 1,
# the words found and the peak memory (the score of the scans is the one above).
$B/bench_riconoscimento ../shared/disegni/amr_albero_motore_scan200.jpg

echo "== support package"
# 500 jobs and a 50 MB log; five packages through the real server.
$B/bench_assistenza

echo "== desktop window"
# Cold start of build-bench/pentrafil (its own server) to the interface painted under Xvfb.
$B/bench_desktop build-bench/pentrafil

echo "== archive of a shop after five years"
# 5000 jobs of 100 dimensions x 3 pieces, 300 customers, 500 library
# drawings (about 320 MB, written once); the archive views cold and warm,
# and the server's memory.
A=build-bench/archivio
[ -f $A/instance/clienti.json ] || $B/bench_genera_archivio $A
$B/bench_archivio $A
echo "-- the start screen over that archive in the browser"
node bench/frontend/archivio.mjs build-bench $A
