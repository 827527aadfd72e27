#!/usr/bin/env bash
# Runs every tests/scripts/**/NAME.kor through kor.exe --batch and compares
# its standard output with NAME.out. A script whose first line is
# "; expect-error: NNNN" must stop with exit status 1 and report message NNNN
# on standard error; every other script must end with status 0 and nothing
# on standard error. Prints one line per failure and "N passed, M failed".
#   run.sh KOR_EXE [SCRIPT_DIR]
set -u
kor_exe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="${2:-$here}"
run="$here/../../cmake/wine-run"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passes=0
fails=0

winpath() { echo "Z:${1//\//\\}"; }

while IFS= read -r script; do
    name="${script#$dir/}"
    expected="${script%.kor}.out"
    want_error="$(head -n1 "$script" | tr -d '\r' | sed -n 's/^; *expect-error: *\([0-9]*\).*/\1/p')"
    # Each script runs in its own folder, as a user starts it.
    (cd "$(dirname "$script")" && "$run" "$kor_exe" --batch "$(winpath "$script")" \
        >"$work/out" 2>"$work/err")
    rc=$?
    tr -d '\r' <"$work/out" >"$work/out.txt"
    tr -d '\r' <"$work/err" >"$work/err.txt"
    problem=""
    if [ -n "$want_error" ]; then
        if [ "$rc" -ne 1 ]; then
            problem="exit $rc, expected 1"
        elif ! head -n1 "$work/err.txt" | grep -qE "(^|  )$want_error:"; then
            problem="expected error $want_error, stderr: $(head -n3 "$work/err.txt" | tr '\n' '|')"
        fi
    elif [ "$rc" -ne 0 ]; then
        problem="exit $rc; stderr: $(head -n3 "$work/err.txt" | tr '\n' '|')"
    elif [ -s "$work/err.txt" ]; then
        problem="unexpected stderr: $(head -n3 "$work/err.txt" | tr '\n' '|')"
    fi
    if [ -z "$problem" ]; then
        if [ ! -f "$expected" ]; then
            problem="no $(basename "$expected")"
        elif ! diff -u "$expected" "$work/out.txt" >"$work/diff"; then
            problem="output differs:"$'\n'"$(head -n 20 "$work/diff")"
        fi
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $name: $problem"
        fails=$((fails + 1))
    else
        passes=$((passes + 1))
    fi
done < <(find "$dir" -name '*.kor' | sort)

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ] && [ "$passes" -gt 0 ]
