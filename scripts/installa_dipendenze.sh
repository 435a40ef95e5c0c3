#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark,
# then the npm packages of the browser tests. Idempotent: only missing packages
# are installed; nothing is fetched outside apt and npm.
set -euo pipefail
cd "$(dirname "$0")/.."

PACCHETTI=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcpp-httplib-dev libkainjow-mustache-dev
  libssl-dev libcurl4-openssl-dev libpcre2-dev
  libpoppler-cpp-dev libvips-dev libspng-dev libpng-dev
  libcairo2-dev libfreetype-dev fonts-dejavu-core
  libxlsxwriter-dev libzip-dev
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng # reading scans without a model
  libwebkit2gtk-4.1-dev libgtk-3-dev
  chromium xvfb
  g++-mingw-w64-x86-64-posix curl
  googletest wine64 # the Windows side cross-built and run under Wine (scripts/prova_windows.sh)
  clang libclang-rt-dev # libFuzzer and the sanitizers of scripts/fuzz.sh
  poppler-utils mupdf-tools python3 python3-numpy
  python3-openpyxl libreoffice-calc-nogui
  libmimalloc2.0 libjemalloc2 # allocators the intake benchmark compares
  clang-format
  ccache # the test command's four builds share what they compile alike (scripts/prova.sh)
)

mancanti=()
for p in "${PACCHETTI[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || mancanti+=("$p")
done
# Node.js brings npm with it; Debian's own nodejs is taken only where none is on PATH.
command -v npm >/dev/null 2>&1 || mancanti+=(nodejs npm)
if [ ${#mancanti[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${mancanti[@]}"
fi

# Browser tests: playwright-core drives the system's chromium, jsqr reads
# back the QR codes the settings page draws; prettier checks the front end's
# formatting (scripts/controlla_formato.sh). Installed when any is missing.
for modulo in playwright-core jsqr prettier; do
  if [ ! -d "test/browser/node_modules/$modulo" ]; then
    (cd test/browser && npm install --no-audit --no-fund --silent)
    break
  fi
done
