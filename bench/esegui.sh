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

echo "== measurements"
$B/bench_misure build-bench/pentrafil-server

echo "== browser interface"
node bench/frontend/prestazioni.mjs build-bench

echo "== standards and tolerances"
$B/bench_norme
