#!/usr/bin/env bash
# Builds the server and its tests with a sanitizer and runs the unit and
# black-box tests there (the browser tests and the slow ones stay in the
# plain build): asan = AddressSanitizer with UndefinedBehaviorSanitizer,
# tsan = ThreadSanitizer. A finding stops the program, so its test fails.
# Usage: bash scripts/prova_sanitizer.sh asan|tsan [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
tipo=${1:?uso: prova_sanitizer.sh asan|tsan [argomenti di ctest]}
shift
cartella=build-$tipo
# -O1 and line tables only: quicker to build, and enough for readable reports.
cmake -S . -B "$cartella" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENTRAFIL_WERROR=ON \
  -DPENTRAFIL_SANITIZER="$tipo" -DPENTRAFIL_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
cmake --build "$cartella"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$cartella"
ctest --output-on-failure -j "$(nproc)" --timeout 900 -LE 'browser|lento' -E '^strati$' "$@"
