#!/usr/bin/env bash
# Installs what is missing, builds the server and starts it in the
# foreground (build/pentrafil-server; CTRL+C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/installa_dipendenze.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target pentrafil-server
exec build/pentrafil-server
