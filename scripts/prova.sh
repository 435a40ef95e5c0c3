#!/usr/bin/env bash
# Installs what is missing, checks the formatting (scripts/controlla_formato.sh),
# builds everything with warnings as errors and
# runs every test: unit tests, black-box tests against the real server and
# the browser tests; then the unit and black-box tests again in an
# address/undefined-behaviour sanitizer build and a thread sanitizer build
# (scripts/prova_sanitizer.sh). Extra arguments go to the first ctest run
# (e.g. -LE lento); the sanitizer runs always leave out the browser and the
# slow tests.
#
# The quick loop for developers: `bash scripts/prova.sh --rapido [ctest
# arguments]` checks the formatting, builds once and runs the tests without
# the `lento` label (the layer check among them), with no package install and
# no sanitizer builds. CI runs the whole command.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache_compilazione.sh
if [[ ${1:-} == --rapido ]]; then
  shift
  bash scripts/controlla_formato.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENTRAFIL_WERROR=ON "${LANCIATORE[@]}" >/dev/null
  cmake --build build
  cd build
  exec ctest --output-on-failure -j "$(nproc)" --timeout 900 -LE lento "$@"
fi
bash scripts/installa_dipendenze.sh
source scripts/cache_compilazione.sh
bash scripts/controlla_formato.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENTRAFIL_WERROR=ON "${LANCIATORE[@]}" >/dev/null
cmake --build build
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@")
bash scripts/prova_sanitizer.sh asan
bash scripts/prova_sanitizer.sh tsan
