#!/usr/bin/env bash
# Checks the formatting of the tracked sources without changing them:
# clang-format (.clang-format) over the C++ files, prettier (.prettierrc)
# over the front end and the browser tests. Prints the files that differ and
# exits 1 when there is one. Needs clang-format and the npm packages of
# test/browser (bash scripts/installa_dipendenze.sh installs both).
set -euo pipefail
cd "$(dirname "$0")/.."

esito=0
mapfile -t cpp < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${cpp[@]}"; then
  echo "C++ formatting differs: clang-format -i <file> fixes it"
  esito=1
fi

prettier=test/browser/node_modules/.bin/prettier
mapfile -t js < <(git ls-files 'static/*.js' 'static/*.css' 'test/browser/*.mjs')
if ! "$prettier" --check "${js[@]}"; then
  echo "front-end formatting differs: $prettier --write <file> fixes it"
  esito=1
fi
exit $esito
