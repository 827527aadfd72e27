#!/usr/bin/env bash
# FileCopy to a device: a destination named COM, LPT or USB and a number is
# opened as it is and written in blocks. The Wine prefix's device folder maps
# COM8 and LPT7 to files here, so the bytes that reached the device can be
# read back; a device that is not there fails with 1008.
set -u
kor_exe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
run="$here/../../cmake/wine-run"
prefix="${WINEPREFIX:-$here/../../build/wineprefix}"
work="$(mktemp -d)"
trap 'rm -rf "$work"; rm -f "$prefix/dosdevices/com8" "$prefix/dosdevices/lpt7"' EXIT
winpath() { echo "Z:${1//\//\\}"; }

# more than two blocks, and a short one; the devices start empty
head -c 70000 /dev/urandom >"$work/big.bin"
printf 'a short file' >"$work/short.txt"
: >"$work/com8.out"
: >"$work/lpt7.out"
ln -sfn "$work/com8.out" "$prefix/dosdevices/com8"
ln -sfn "$work/lpt7.out" "$prefix/dosdevices/lpt7"

cat >"$work/copy.kor" <<KOR
Echo(FileCopy("$(winpath "$work/big.bin")", "COM8", 0))
Echo(FileCopy("$(winpath "$work/short.txt")", "lpt7:", 0))
ErrorMode(@OFF)
r = FileCopy("$(winpath "$work/short.txt")", "COM9", 0)
Echo(LastError())
KOR
out="$("$run" "$kor_exe" --batch "$(winpath "$work/copy.kor")" 2>"$work/err" | tr -d '\r')"
rc=$?
fails=0
if [ "$out" != $'1\n1\n1008' ]; then
    echo "FAIL: output '$out', stderr: $(cat "$work/err")"; fails=1
fi
cmp -s "$work/big.bin" "$work/com8.out" || { echo "FAIL: COM8 did not receive the 70000 bytes"; fails=1; }
[ "$(cat "$work/lpt7.out")" = "a short file" ] || { echo "FAIL: LPT7 got '$(cat "$work/lpt7.out")'"; fails=1; }
[ "$fails" = 0 ] && echo "device copy: passed"
exit "$fails"
