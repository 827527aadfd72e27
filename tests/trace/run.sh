#!/usr/bin/env bash
# Runs every tests/trace/NAME.kor as `kor.exe --batch --trace NAME.trace
# NAME.kor` and compares the trace file with NAME.expected, after taking out
# what changes from run to run: the environment header (from its first row
# of "=" to its second), the "(ms) " time stamps, the milliseconds of the
# "In UDF" lines, the folder the scripts run in (shown as <dir>\) and the
# folder of a loaded extender (<build>\).
# These are whole runs, so the scripts may stop on errors; the first line
# "; expect-exit: N" gives kor.exe's exit status (0 when absent).
# Prints one line per failure and "N passed, M failed". With KOR_TRACE_KEEP
# set to a folder, the normalised traces are left there as NAME.got.
#   run.sh KOR_EXE [TRACE_DIR]
set -u
kor_exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="${2:-$here}"
run="$here/../../cmake/wine-run"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passes=0
fails=0
cp -p "$dir"/* "$work/"
winpath() { echo "Z:${1//\//\\}"; }
wdir="$(winpath "$work")"

# The settings file's contents belong to the machine: shown as <contents>.
normalize() {
    tr -d '\r' <"$1" |
        awk '/^=+$/ { rows++; if (rows <= 2) next } rows == 1 { next }
             /^----------- End KORSETUP.INI dump/ { skip = 0 }
             skip { next }
             { print }
             /^---------- Begin KORSETUP.INI dump/ { print "<contents>"; skip = 1 }' |
        sed -E -e 's/^\([0-9]+\) //' -e 's/^--- \([0-9]+\) /--- /' \
            -e 's/^(----- Extender loaded: ).*\\([^\\]*\()/\1<build>\\\2/' |
        DIR="$wdir\\" awk '{ d = ENVIRON["DIR"]; while ((i = index($0, d)) > 0) $0 = substr($0, 1, i - 1) "<dir>\\" substr($0, i + length(d)); print }'
}

for script in "$work"/*.kor; do
    name="$(basename "$script" .kor)"
    want="$(head -n1 "$script" | tr -d '\r' | sed -n 's/^; *expect-exit: *\([0-9]*\).*/\1/p')"
    (cd "$work" && timeout -k 5 120 "$run" "$kor_exe" --batch --trace "$name.trace" \
        "$(winpath "$script")" >"$work/$name.stdout" 2>"$work/$name.stderr")
    rc=$?
    if [ "$rc" -ne "${want:-0}" ]; then
        echo "FAIL $name: exit $rc, expected ${want:-0}; stderr: $(head -n2 "$work/$name.stderr" | tr -d '\r' | tr '\n' '|')"
        fails=$((fails + 1)); continue
    fi
    if [ ! -f "$work/$name.trace" ]; then
        echo "FAIL $name: no trace file"; fails=$((fails + 1)); continue
    fi
    normalize "$work/$name.trace" >"$work/$name.got"
    [ -n "${KOR_TRACE_KEEP:-}" ] && cp "$work/$name.got" "$KOR_TRACE_KEEP/"
    if ! diff -u "$work/$name.expected" "$work/$name.got" >"$work/$name.diff"; then
        echo "FAIL $name: the trace differs:"; head -n 30 "$work/$name.diff"
        fails=$((fails + 1)); continue
    fi
    passes=$((passes + 1))
done
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ] && [ "$passes" -gt 0 ]
