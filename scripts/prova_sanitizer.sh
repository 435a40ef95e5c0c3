#!/usr/bin/env bash
# Builds the server and its tests with a sanitizer and runs them there:
#   asan  AddressSanitizer with UndefinedBehaviorSanitizer, over every unit
#         and black-box test (the browser tests, the slow ones and the
#         Windows checks, which build their own programs, stay in the plain
#         build);
#   tsan  ThreadSanitizer, over the tests of what shares state between
#         threads: the job store and its lock, the HTTP layer and the
#         black-box tests that save, read and place concurrently. The image
#         and intake tests spend their time in system libraries that
#         ThreadSanitizer cannot see into, many times slower there.
# A finding stops the program, so that its test fails.
# Usage: bash scripts/prova_sanitizer.sh asan|tsan [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache_compilazione.sh
tipo=${1:?uso: prova_sanitizer.sh asan|tsan [argomenti di ctest]}
shift
cartella=build-$tipo
PROVE_TSAN=(comune_test registro_test clienti_test utenti_test avvio_test lavori_test memoria_test http_test
  palloni_api_test fake_provider_test server_lavori_http_test server_clienti_http_test server_misure_http_test
  server_palloni_http_test server_lettura_http_test server_memoria_http_test)

# -O1 and line tables only: quicker to build, and enough for readable reports.
cmake -S . -B "$cartella" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENTRAFIL_WERROR=ON \
  -DPENTRAFIL_SANITIZER="$tipo" -DPENTRAFIL_BENCH=OFF "${LANCIATORE[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/test/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/test/tsan.supp}
case $tipo in
  asan)
    cmake --build "$cartella"
    scelta=(-LE 'browser|lento|windows' -E '^strati$') ;;
  tsan)
    cmake --build "$cartella" --target pentrafil-server fake-provider "${PROVE_TSAN[@]}"
    scelta=(-R "^($(IFS='|'; echo "${PROVE_TSAN[*]}"))\$") ;;
  *)
    echo "uso: prova_sanitizer.sh asan|tsan [argomenti di ctest]" >&2
    exit 2 ;;
esac
cd "$cartella"
ctest --output-on-failure -j "$(nproc)" --timeout 900 "${scelta[@]}" "$@"
