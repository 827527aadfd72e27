#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine, and prepares
# the Wine prefix. Safe to run again: it does nothing when all is present.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

need=()
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || command -v i686-w64-mingw32-g++ >/dev/null 2>&1 || need+=(g++-mingw-w64-i686)
[ -f /usr/i686-w64-mingw32/lib/libz.a ] || need+=(libz-mingw-w64-dev)
command -v wine >/dev/null 2>&1 || need+=(wine)
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)
command -v Xvfb >/dev/null 2>&1 || need+=(xvfb)
command -v xauth >/dev/null 2>&1 || need+=(xauth)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
# The reference generator, and the editor grammar's test (npm packages).
command -v python3 >/dev/null 2>&1 || need+=(python3)
command -v node >/dev/null 2>&1 || need+=(nodejs)
command -v npm >/dev/null 2>&1 || need+=(npm)

if [ ${#need[@]} -gt 0 ]; then
    echo "bootstrap: installing ${need[*]}" >&2
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

# A prefix of our own keeps tests away from whatever the user's ~/.wine holds.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "bootstrap: preparing the Wine prefix (first start takes a while)" >&2
    mkdir -p "$(dirname "$WINEPREFIX")"
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w || true
fi

# A program that crashes must end at once, not wait for a debugger: Wine
# starts one on an unhandled exception (winedbg --auto, which never returns
# without a terminal) or, with Auto=0, asks in a message box. An empty
# Debugger with Auto=1 makes the crash end the process. A prefix prepared
# before this setting existed gets it here too.
aedebug_set() {
    awk '/^\[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\AeDebug\]/ {s=1; next}
         /^\[/ {s=0} s' "$WINEPREFIX/system.reg" 2>/dev/null |
        grep -qx '"Debugger"=""'
}
if ! aedebug_set; then
    key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" wine reg add "$key" /v Debugger /t REG_SZ /d "" /f </dev/null >/dev/null 2>&1 || true
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" wine reg add "$key" /v Auto /t REG_SZ /d 1 /f </dev/null >/dev/null 2>&1 || true
    wineserver -w || true
    aedebug_set || echo "bootstrap: could not turn off Wine's crash debugger" >&2
fi
