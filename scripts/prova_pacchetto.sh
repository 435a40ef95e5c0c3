#!/usr/bin/env bash
# The Debian package. A build without a publisher's key of its own (the
# development build given) must refuse to make one. The package itself is
# then made in a build folder beside it, configured the same way with a key
# pair made for this run: the script checks that the package holds what the
# installed build needs, unpacks it into a throw-away root (dpkg -x), starts
# the server from there on a free port, its data in that root by the
# package's own pointer file, and sees that its updates trust that key.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SORGENTI=$(cd "$(dirname "$0")/.." && pwd)
LAVORO=$(mktemp -d)
SERVER_PID=""
fine() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$LAVORO"
}
trap fine EXIT

valore_cache() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }

CHIAVE_BUILD=$(valore_cache PENTRAFIL_CHIAVE_PUBBLICA "$BUILD")
CHIAVE_PROVA=$(tr -d '[:space:]' <"$SORGENTI/test/aggiornamenti/chiave_pubblica_di_prova.hex")
if [ -z "$CHIAVE_BUILD" ] || [ "${CHIAVE_BUILD,,}" = "${CHIAVE_PROVA,,}" ]; then
  if (cd "$BUILD" && cpack -G DEB -B "$LAVORO/rifiutato" >"$LAVORO/rifiuto.txt" 2>&1); then
    echo "pacchetto fatto senza chiave di pubblicazione"; exit 1
  fi
  grep -q "il pacchetto richiede la chiave pubblica di chi pubblica gli aggiornamenti" "$LAVORO/rifiuto.txt" \
    || { echo "rifiuto senza il motivo"; cat "$LAVORO/rifiuto.txt"; exit 1; }
fi

# A release build beside the given one: same sources, same compiler and
# cache settings, a fresh key; only the two programs the package holds.
openssl genpkey -algorithm ed25519 -out "$LAVORO/editore.pem" 2>/dev/null
CHIAVE=$(openssl pkey -in "$LAVORO/editore.pem" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n')
[ ${#CHIAVE} -eq 64 ] || { echo "chiave di prova non creata"; exit 1; }
RILASCIO="$BUILD-pacchetto"
cmake -S "$SORGENTI" -B "$RILASCIO" -G "$(valore_cache CMAKE_GENERATOR "$BUILD")" \
  -DCMAKE_BUILD_TYPE="$(valore_cache CMAKE_BUILD_TYPE "$BUILD")" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$(valore_cache CMAKE_CXX_COMPILER_LAUNCHER "$BUILD")" \
  -DCMAKE_C_COMPILER_LAUNCHER="$(valore_cache CMAKE_C_COMPILER_LAUNCHER "$BUILD")" \
  -DPENTRAFIL_WERROR="$(valore_cache PENTRAFIL_WERROR "$BUILD")" \
  -DPENTRAFIL_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DPENTRAFIL_CHIAVE_PUBBLICA="$CHIAVE" \
  >"$LAVORO/cmake.txt" 2>&1 || { cat "$LAVORO/cmake.txt"; exit 1; }
cmake --build "$RILASCIO" -j2 --target pentrafil-server pentrafil >"$LAVORO/build.txt" 2>&1 \
  || { tail -50 "$LAVORO/build.txt"; exit 1; }

(cd "$RILASCIO" && cpack -G DEB -B "$LAVORO/pacchetto" >"$LAVORO/cpack.txt") || { cat "$LAVORO/cpack.txt"; exit 1; }
DEB=$(ls "$LAVORO"/pacchetto/pentrafil_*.deb)
dpkg-deb -c "$DEB" | awk '{print $6}' | sed 's|^\./|/|' >"$LAVORO/elenco.txt"
for voce in /opt/pentrafil/pentrafil-server /opt/pentrafil/pentrafil /opt/pentrafil/pentrafil_installato \
  /opt/pentrafil/pentrafil_dati.txt /opt/pentrafil/versione.txt /opt/pentrafil/LICENZE_TERZE_PARTI.txt \
  /opt/pentrafil/templates/index.html /opt/pentrafil/static/app.js \
  /lib/systemd/system/pentrafil.service /usr/share/applications/pentrafil.desktop; do
  grep -qx "$voce" "$LAVORO/elenco.txt" || { echo "manca nel pacchetto: $voce"; cat "$LAVORO/elenco.txt"; exit 1; }
done
dpkg-deb -f "$DEB" Depends | grep -q adduser || { echo "dipendenze incomplete"; exit 1; }
dpkg-deb -e "$DEB" "$LAVORO/controllo"
for script in postinst prerm postrm; do [ -x "$LAVORO/controllo/$script" ] || { echo "manca $script"; exit 1; }; done

RADICE="$LAVORO/radice"
dpkg -x "$DEB" "$RADICE"
[ "$(tr -d '[:space:]' <"$RADICE/opt/pentrafil/pentrafil_dati.txt")" = "/var/lib/pentrafil" ] || { echo "puntatore sbagliato"; exit 1; }
grep -q '^User=pentrafil$' "$RADICE/lib/systemd/system/pentrafil.service"
grep -q '^ExecStart=/opt/pentrafil/pentrafil-server$' "$RADICE/lib/systemd/system/pentrafil.service"
grep -q '^LimitNOFILE=' "$RADICE/lib/systemd/system/pentrafil.service"
# In the throw-away root the pointer names the root's own /var/lib/pentrafil.
echo "$RADICE/var/lib/pentrafil" >"$RADICE/opt/pentrafil/pentrafil_dati.txt"
PORTA=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
env -u MORVELLA_DATI -u MORVELLA_CHIAVE_AGGIORNAMENTI MORVELLA_PORTA=$PORTA XDG_CONFIG_HOME="$LAVORO/config" \
  MORVELLA_AGGIORNAMENTI="http://127.0.0.1:9/aggiornamenti/aggiornamento.json" \
  "$RADICE/opt/pentrafil/pentrafil-server" >"$LAVORO/server.txt" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 200); do
  curl -sf "http://127.0.0.1:$PORTA/api/versione-pagina" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -sf "http://127.0.0.1:$PORTA/" | grep -q '/static/app.js?v=' || { echo "pagina non servita"; cat "$LAVORO/server.txt"; exit 1; }
[ -d "$RADICE/var/lib/pentrafil/instance/lavori" ] || { echo "cartella dei dati non creata"; cat "$LAVORO/server.txt"; exit 1; }
grep -q "=== Pentrafil $(tr -d '[:space:]' <"$RADICE/opt/pentrafil/versione.txt") - server avviato" "$LAVORO/server.txt"
# The installed program's updates run with the key it was built with.
IMPOSTAZIONI=$(curl -sf "http://127.0.0.1:$PORTA/api/impostazioni")
echo "$IMPOSTAZIONI" | grep -q '"aggiornamenti":true' || { echo "aggiornamenti spenti: $IMPOSTAZIONI"; exit 1; }
echo "pacchetto $(basename "$DEB") verificato"
