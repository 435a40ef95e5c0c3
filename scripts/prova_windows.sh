#!/usr/bin/env bash
# The Windows side built and run: the platform layer's tests and the server's
# sources that link with nothing but it (test/windows/) cross-built with
# Debian's mingw-w64 (cmake/mingw-w64.cmake, static runtime), then run under
# Wine 8 in a fresh prefix of a temporary folder, without a display. The
# prefix is removed and its wineserver ended on the way out, whatever
# happened. Usage: bash scripts/prova_windows.sh [BUILD_FOLDER]
# (default build-windows). Times of the build, of Wine's first start and of
# the tests are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
sorgenti=$PWD
cartella=${1:-build-windows}
WINE=${WINE64:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER64:-/usr/lib/wine/wineserver64}
[ -x "$WINE" ] || { echo "manca $WINE: bash scripts/installa_dipendenze.sh installa wine64" >&2; exit 1; }

inizio=$SECONDS
source scripts/cache_compilazione.sh
cmake -S test/windows -B "$cartella" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$sorgenti/cmake/mingw-w64.cmake" "${LANCIATORE[@]}" >/dev/null
cmake --build "$cartella" -j "${PROVA_WINDOWS_LAVORI:-4}"
echo "build per Windows: $((SECONDS - inizio)) s"

prefisso=$(mktemp -d "${TMPDIR:-/tmp}/pentrafil-wine.XXXXXX")
chiudi() {
  WINEPREFIX=$prefisso "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$prefisso"
}
trap chiudi EXIT
export WINEPREFIX=$prefisso WINEDEBUG=-all WINEARCH=win64
# No Mono nor Gecko installers: nothing here needs .NET or a web view.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
avvio=$SECONDS
timeout 300 "$WINE" wineboot --init >/dev/null 2>&1
WINEPREFIX=$prefisso timeout 120 "$WINESERVER" -w
echo "primo avvio di Wine (wineboot): $((SECONDS - avvio)) s"

esito=0
for prova in piattaforma_test server_windows_test; do
  t=$SECONDS
  timeout 300 "$WINE" "$cartella/$prova.exe" --gtest_color=no || esito=1
  echo "$prova sotto Wine: $((SECONDS - t)) s"
done
echo "passo Windows in tutto: $((SECONDS - inizio)) s"
exit $esito
