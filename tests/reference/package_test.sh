#!/usr/bin/env bash
# The Windows package, as a user gets it: built by the `package` target,
# unpacked into an empty folder and run from there under a Wine prefix of its
# own, so that nothing of the build tree (its prefix, its DLLs, its paths)
# can stand in for what the package lacks.
#   package_test.sh BUILD-DIR SOURCE-DIR
set -u
build="$1" src="$2"
cmake --build "$build" --target package >/dev/null || { echo "FAIL: the package target failed"; exit 1; }
version="$(grep -E '^FILEVERSION' "$src/host/kor.rc" | grep -oE '[0-9]+' | paste -sd.)"
zip="$build/kor-$version-win32.zip"
[ -f "$zip" ] || { echo "FAIL: $zip was not made"; exit 1; }

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() { wineserver -k >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip") || { echo "FAIL: cannot unpack $zip"; exit 1; }
top="$work/unpacked/kor-$version-win32"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails+1)); }

# What the package holds.
for f in kor.exe korengine.dll korfind.dll README.txt doc/index.html doc/strings.html \
         doc/structure.html doc/constants.html doc/guide/files.html; do
    [ -f "$top/$f" ] || fail "the package lacks $f"
done
for k in "$src"/examples/*.kor; do
    [ -f "$top/examples/$(basename "$k")" ] || fail "the package lacks examples/$(basename "$k")"
done
# Every link between the HTML pages leads to a page of the package.
while IFS= read -r page; do
    dir="$(dirname "$page")"
    while IFS= read -r target; do
        case "$target" in http*|"#"*) continue ;; esac
        [ -f "$dir/${target%%#*}" ] || fail "$(basename "$page") links to missing ${target%%#*}"
    done < <(grep -oE 'href="[^"]+"' "$page" | sed 's/^href="//; s/"$//' | sort -u)
done < <(find "$top/doc" -name '*.html')

# A fresh prefix: nothing installed but Wine's own.
timeout 300 wineboot -i </dev/null >/dev/null 2>&1
wineserver -w

winpath() { echo "Z:${1//\//\\}"; }
run() { (cd "$top/examples" && timeout 120 wine "$(winpath "$top/kor.exe")" "$@" </dev/null); }

out="$(run --version 2>&1 | tr -d '\r')"
[ "$out" = "KOR $version" ] || fail "--version said '$out', the resource says $version"
run --help 2>&1 | tr -d '\r' | grep -q -- "--batch" || fail "--help does not tell about --batch"

for name in hello loop_function; do
    [ -f "$src/examples/$name.out" ] || continue
    got="$(run --batch "$(winpath "$top/examples/$name.kor")" 2>"$work/err" | tr -d '\r')"
    rc=$?
    want="$(tr -d '\r' <"$src/examples/$name.out")"
    if [ "$got" != "$want" ]; then
        fail "examples/$name.kor from the package printed:"
        printf '%s\n' "$got" | head -20
        echo "stderr:"; head -5 "$work/err"
    fi
done
# korfind.dll is found beside kor.exe.
cat >"$work/find.kor" <<'KOR'
AddExtender("korfind.dll")
Echo("korfind loaded")
KOR
got="$(run --batch "$(winpath "$work/find.kor")" 2>&1 | tr -d '\r')"
[ "$got" = "korfind loaded" ] || fail "korfind.dll from the package: $got"

[ "$fails" -eq 0 ] && echo "package $zip: ok"
exit $((fails > 0))
