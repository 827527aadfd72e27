#!/usr/bin/env bash
# FileCopy, FileMove and FileAppend refuse a file the destination drive has
# no room for (1404, 1405, 1406) and leave nothing behind there, while a
# file that fits is copied. The drive is a 1 MB memory file system mapped
# as drive Q: of the Wine prefix; where no file system can be mounted (no
# privilege for it) the test is skipped.
set -u
kor_exe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
run="$here/../../cmake/wine-run"
prefix="${WINEPREFIX:-$here/../../build/wineprefix}"
work="$(mktemp -d)"
mkdir -p "$work/small"
if ! mount -t tmpfs -o size=1m tmpfs "$work/small" 2>/dev/null; then
    echo "disk full: skipped (no tmpfs mount here)"; rm -rf "$work"; exit 77
fi
trap 'rm -f "$prefix/dosdevices/q:"; umount "$work/small"; rm -rf "$work"' EXIT
ln -sfn "$work/small" "$prefix/dosdevices/q:"
winpath() { echo "Z:${1//\//\\}"; }
head -c 3000000 /dev/zero >"$work/big.bin"
printf 'fits' >"$work/small.txt"
printf 'start' >"$work/small/target.txt"

cat >"$work/full.kor" <<KOR
ErrorMode(@OFF)
r = FileCopy("$(winpath "$work/big.bin")", "Q:\\", 0)
Echo("copy: " : LastError() : " " : FileExist("Q:\\big.bin"))
r = FileMove("$(winpath "$work/big.bin")", "Q:\\", 0)
Echo("move: " : LastError() : " " : FileExist("Q:\\big.bin") : FileExist("$(winpath "$work/big.bin")"))
r = FileAppend("$(winpath "$work/big.bin")", "Q:\\target.txt")
Echo("append: " : LastError() : " " : FileGet("Q:\\target.txt"))
ErrorMode(@CANCEL)
Echo("fits: " : FileCopy("$(winpath "$work/small.txt")", "Q:\\", 0) : " " : FileGet("Q:\\small.txt"))
KOR
out="$("$run" "$kor_exe" --batch "$(winpath "$work/full.kor")" 2>"$work/err" | tr -d '\r')"
want=$'copy: 1404 0\nmove: 1405 01\nappend: 1406 start\nfits: 1 fits'
if [ "$out" != "$want" ]; then
    echo "FAIL: output"; echo "$out"; echo "expected"; echo "$want"; echo "stderr: $(cat "$work/err")"
    exit 1
fi
echo "disk full: passed"
