#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and
# runs every test: unit tests, black-box tests against the real server and
# the browser tests. Extra arguments go to ctest (e.g. -LE lento).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/installa_dipendenze.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENTRAFIL_WERROR=ON >/dev/null
cmake --build build
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
