#!/usr/bin/env bash
# Runs devices.kor through kor.exe --batch and compares its standard output
# with devices.out. Standard error is not compared: the host's audio library
# may report there that the machine has no sound card.
#   run.sh KOR_EXE
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script="$here/devices.kor"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
cd "$here" && timeout -k 5 120 "$here/../../cmake/wine-run" "$1" --batch "Z:${script//\//\\}" \
    >"$out" 2>/dev/null
rc=$?
if [ "$rc" -ne 0 ]; then
    echo "kor.exe ended with status $rc"; cat "$out"; exit 1
fi
diff -u "$here/devices.out" <(tr -d '\r' <"$out") || exit 1
echo "passed"
