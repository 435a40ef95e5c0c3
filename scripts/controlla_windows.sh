#!/usr/bin/env bash
# Checks the Windows side with Debian's mingw-w64 cross compiler: syntax and
# types of the Win32 files against mingw's Windows headers, with the
# project's warnings as errors. WebView2's SDK header is not in Debian, so
# app_desktop/vista_webview2.cpp (which holds every WebView2 call) is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=${CXX_WINDOWS:-x86_64-w64-mingw32-g++-posix}
# Header-only libraries of Debian that the checked files include, without
# the rest of /usr/include (glibc's headers must not mix with mingw's).
INCLUSI=$(mktemp -d)
trap 'rm -rf "$INCLUSI"' EXIT
ln -s /usr/include/nlohmann "$INCLUSI/nlohmann"
ln -s /usr/include/httplib.h "$INCLUSI/httplib.h"
OPZIONI=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wimplicit-fallthrough -Wnon-virtual-dtor
  -Wmissing-declarations -Werror -D_WIN32_WINNT=0x0A00 -I. -isystem "$INCLUSI")
for file in piattaforma/piattaforma_win.cpp app_desktop/finestra_win.cpp app_desktop/main.cpp; do
  echo "$CXX -fsyntax-only $file"
  "$CXX" "${OPZIONI[@]}" "$file"
done
