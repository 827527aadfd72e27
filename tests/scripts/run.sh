#!/usr/bin/env bash
# Runs every tests/scripts/**/NAME.kor through kor.exe --batch and compares
# its standard output with NAME.out. A script whose first line is
# "; expect-error: NNNN" must stop with exit status 1 and report message NNNN
# on standard error; every other script must end with status 0 and nothing
# on standard error. Prints one line per failure and "N passed, M failed".
#   run.sh KOR_EXE [SCRIPT_DIR]
#
# Every script runs three times, from the same text stored three ways: with
# CR LF line ends ("crlf"), with LF only ("lf") and as UTF-16 LE with a
# byte-order mark and CR LF ends ("utf16"); the .kor files are read as
# Windows-1252 text. So the line reader and the UTF-16 conversion are under
# every script. All three must give NAME.out, unless the script declares a
# difference:
#   - NAME.ENCODING.out (e.g. NAME.utf16.out) is the expected output in that
#     form instead of NAME.out;
#   - a line "; encodings: lf crlf" among the first five limits the forms
#     the script runs in (say why on the line after it).
# With KOR_TRACE=1 every run also traces every statement (kor.exe --trace
# into a file beside the script): the output must be the same, since the
# trace never changes what a script computes; KOR_FORMS limits the forms
# (e.g. "crlf").
# With KOR_WARM=1 every script that is not expected to stop on an error runs
# twice in one kor.exe, called by a wrapper script (Call), so that the
# second run meets whatever the engine kept from the first: the output must
# be NAME.out twice. Scripts listed in warm_skip.txt are left out.
# Each folder's scripts run one after another (they may share fixed file
# names, e.g. in C:\windows\temp); folders run side by side. A script that
# runs longer than KOR_SCRIPT_TIMEOUT seconds (default 60) is stopped and
# fails.
set -u
kor_exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="${2:-$here}"
run="$here/../../cmake/wine-run"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
all_forms="${KOR_FORMS:-crlf lf utf16}"
jobs_max=$(( $(nproc 2>/dev/null || echo 2) + 1 ))
limit="${KOR_SCRIPT_TIMEOUT:-60}"

winpath() { echo "Z:${1//\//\\}"; }

# convert FORM SOURCE TARGET: the script's text stored in that form.
convert() {
    case "$1" in
    crlf) perl -pe 's/\r?\n/\r\n/' "$2" >"$3" ;;
    lf) perl -pe 's/\r\n/\n/' "$2" >"$3" ;;
    utf16)
        printf '\xff\xfe' >"$3" &&
            perl -pe 's/\r?\n/\r\n/' "$2" | iconv -f WINDOWS-1252 -t UTF-16LE >>"$3"
        ;;
    esac
}

# check SCRIPT FORM COPY OUT: runs COPY (SCRIPT in FORM) from its folder;
# prints the problem, or nothing when the run is as expected.
check() {
    local script="$1" form="$2" copy="$3" out="$4" rc want_error expected
    expected="${script%.kor}.$form.out"
    [ -f "$expected" ] || expected="${script%.kor}.out"
    want_error="$(head -n1 "$script" | tr -d '\r' | sed -n 's/^; *expect-error: *\([0-9]*\).*/\1/p')"
    local trace=() target="$copy"
    # Outside the script's folder, where a script listing its files would see it.
    [ -n "${KOR_TRACE:-}" ] && trace=(--trace "$(winpath "$out").$form.trace")
    if [ -n "${KOR_WARM:-}" ]; then
        target="$out.warm.kor"
        printf 'Call("%s", "")\r\nCall("%s", "")\r\n' "$(winpath "$copy")" "$(winpath "$copy")" >"$target"
        cat "$expected" "$expected" >"$out.twice"
        expected="$out.twice"
    fi
    (cd "$(dirname "$copy")" && timeout -k 5 "$limit" "$run" "$kor_exe" --batch "${trace[@]}" "$(winpath "$target")" \
        >"$out.raw" 2>"$out.err.raw")
    rc=$?
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
        echo "still running after ${limit} s: stopped"; return
    fi
    tr -d '\r' <"$out.raw" >"$out.txt"
    tr -d '\r' <"$out.err.raw" >"$out.err"
    if [ -n "$want_error" ]; then
        if [ "$rc" -ne 1 ]; then
            echo "exit $rc, expected 1"; return
        elif ! head -n1 "$out.err" | grep -qE "(^|  )$want_error:"; then
            echo "expected error $want_error, stderr: $(head -n3 "$out.err" | tr '\n' '|')"; return
        fi
    elif [ "$rc" -ne 0 ]; then
        echo "exit $rc; stderr: $(head -n3 "$out.err" | tr '\n' '|')"; return
    elif [ -s "$out.err" ]; then
        echo "unexpected stderr: $(head -n3 "$out.err" | tr '\n' '|')"; return
    fi
    if [ ! -f "$expected" ]; then
        echo "no $(basename "$expected")"
    elif ! diff -u "$expected" "$out.txt" >"$out.diff"; then
        echo "output differs:"
        head -n 20 "$out.diff"
    fi
}

# run_folder INDEX FOLDER: every script of the folder in every form; writes
# the failures to INDEX.log and the count of passes to INDEX.passes.
run_folder() {
    local n="$1" folder="$2" form copy script name forms problem passes=0
    for form in $all_forms; do
        copy="$work/$n/$form"
        mkdir -p "$copy"
        # The scripts' companions (called scripts, data files) come along.
        find "$folder" -maxdepth 1 -type f -exec cp -p {} "$copy/" \;
        while IFS= read -r script; do
            convert "$form" "$script" "$copy/$(basename "$script")" ||
                echo "FAIL ${script#$dir/} [$form]: cannot store it in this form" >>"$work/$n.log"
        done < <(find "$folder" -maxdepth 1 -name '*.kor')
    done
    while IFS= read -r script; do
        name="${script#$dir/}"
        forms="$(head -n5 "$script" | tr -d '\r' | sed -n 's/^; *encodings: *//p' | head -n1)"
        if [ -n "${KOR_WARM:-}" ]; then
            head -n1 "$script" | grep -q '^; *expect-error:' && continue
            grep -qxF "$name" "$here/warm_skip.txt" && continue
        fi
        for form in ${forms:-$all_forms}; do
            case " $all_forms " in *" $form "*) ;; *) continue ;; esac
            problem="$(check "$script" "$form" "$work/$n/$form/$(basename "$script")" "$work/$n/out")"
            if [ -n "$problem" ]; then
                echo "FAIL $name [$form]: $problem" >>"$work/$n.log"
            else
                passes=$((passes + 1))
            fi
        done
    done < <(find "$folder" -maxdepth 1 -name '*.kor' | sort)
    echo "$passes" >"$work/$n.passes"
}

n=0
while IFS= read -r folder; do
    n=$((n + 1))
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do
        wait -n
    done
    run_folder "$n" "$folder" &
done < <(find "$dir" -name '*.kor' -printf '%h\n' | sort -u)
wait

passes=0
fails=0
for i in $(seq 1 "$n"); do
    [ -f "$work/$i.passes" ] || echo "FAIL folder $i: its run stopped early" >>"$work/$i.log"
    [ -f "$work/$i.log" ] && cat "$work/$i.log" && fails=$((fails + $(grep -c '^FAIL ' "$work/$i.log")))
    passes=$((passes + $(cat "$work/$i.passes" 2>/dev/null || echo 0)))
done
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ] && [ "$passes" -gt 0 ]
