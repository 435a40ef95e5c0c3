#!/usr/bin/env bash
# Builds the Debian package from the build folder given, checks that it
# holds what the installed build needs, unpacks it into a throw-away root
# (dpkg -x) and starts the server from there on a free port, its data in
# that root by the package's own pointer file.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
LAVORO=$(mktemp -d)
SERVER_PID=""
fine() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$LAVORO"
}
trap fine EXIT

(cd "$BUILD" && cpack -G DEB -B "$LAVORO/pacchetto" >"$LAVORO/cpack.txt") || { cat "$LAVORO/cpack.txt"; exit 1; }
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
# In the throw-away root the pointer names the root's own /var/lib/pentrafil.
echo "$RADICE/var/lib/pentrafil" >"$RADICE/opt/pentrafil/pentrafil_dati.txt"
PORTA=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
env -u MORVELLA_DATI MORVELLA_PORTA=$PORTA XDG_CONFIG_HOME="$LAVORO/config" \
  "$RADICE/opt/pentrafil/pentrafil-server" >"$LAVORO/server.txt" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 200); do
  curl -sf "http://127.0.0.1:$PORTA/api/versione-pagina" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -sf "http://127.0.0.1:$PORTA/" | grep -q '/static/app.js?v=' || { echo "pagina non servita"; cat "$LAVORO/server.txt"; exit 1; }
[ -d "$RADICE/var/lib/pentrafil/instance/lavori" ] || { echo "cartella dei dati non creata"; cat "$LAVORO/server.txt"; exit 1; }
grep -q "=== Pentrafil $(tr -d '[:space:]' <"$RADICE/opt/pentrafil/versione.txt") - server avviato" "$LAVORO/server.txt"
echo "pacchetto $(basename "$DEB") verificato"
