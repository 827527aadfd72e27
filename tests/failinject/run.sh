#!/usr/bin/env bash
# Failure injection over script tests: each script is run by failinject.exe
# with the N-th system block refused (N = 1, 2, ... until a run completes),
# then the M-th growth of its string heap; a crash or a hang is recorded and
# the sweep goes on after it. Prints the notable runs, one line per script
# and the totals per outcome class.
#   run.sh FAILINJECT_EXE SCRIPT_DIR [SCRIPT ...]
# SCRIPTs are paths below SCRIPT_DIR (default: every .kor below it).
# KOR_FI_MAX bounds the runs per script (default 3000), KOR_FI_SECONDS one
# run (default 30), KOR_FI_MINUTES the whole sweep: once it has run that
# long, no further script is started (they are counted and named at the
# end). Exit status 0 when every run ended clean.
set -u
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
dir="$(cd "$2" && pwd)"
shift 2
run="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../cmake" && pwd)/wine-run"
max="${KOR_FI_MAX:-3000}"
seconds="${KOR_FI_SECONDS:-30}"
budget=$(( ${KOR_FI_MINUTES:-0} * 60 ))
began=$(date +%s)
not_run=()
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
winpath() { echo "Z:${1//\//\\}"; }

if [ $# -gt 0 ]; then
    scripts=("$@")
else
    mapfile -t scripts < <(cd "$dir" && find . -name '*.kor' | sed 's|^\./||' | sort)
fi

declare -A total
keys="runs alloc_points grow_points right clean other_code absorbed handled differs heap not_taken final_differs capped contained crash hang"
for k in $keys; do total[$k]=0; done
declare -A codes
bad=0
for s in "${scripts[@]}"; do
    if [ "$budget" -gt 0 ] && [ $(( $(date +%s) - began )) -ge "$budget" ]; then
        not_run+=("$s")
        continue
    fi
    folder="$dir/$(dirname "$s")"
    name="$(basename "$s")"
    rm -rf "$work/p" "$work/w"
    mkdir -p "$work/p" "$work/w"
    cp -rp "$folder/." "$work/p/"
    declare -A sum=()
    for k in $keys; do sum[$k]=0; done
    from=1 grow_from=1
    while :; do
        # Into a file, not a pipe: a program a script starts (a COM server's
        # surrogate) may outlive the run and would hold a pipe open.
        (cd "$work" && timeout -k 5 3600 "$run" "$exe" --from "$from" --grow-from "$grow_from" \
            --max "$max" --seconds "$seconds" "$(winpath "$work/p")" "$(winpath "$work/w")" "$name" \
            >"$work/out.raw" 2>&1)
        rc=$?
        out="$(tr -d '\r' <"$work/out.raw")"
        echo "$out" | grep -E '^(RUN|CRASH|HANG|SETUP)' | sed "s|^|$s: |"
        line="$(echo "$out" | grep '^SUMMARY' | tail -n1)"
        if [ -z "$line" ] && ! echo "$out" | grep -qE '^(CRASH|HANG)'; then
            echo "$s: the driver ended without a summary (status $rc): $(echo "$out" | tail -n2 | tr '\n' '|')"
            bad=1
            break
        fi
        for k in $keys; do
            v="$(echo "$line" | sed -n "s/.* $k=\([0-9]*\).*/\1/p")"
            sum[$k]=$(( ${sum[$k]} + ${v:-0} ))
        done
        for c in $(echo "$line" | sed -n 's/.* codes=\([^ ]*\).*/\1/p' | tr ',' '\n' | grep ':'); do
            codes[${c%%:*}]=$(( ${codes[${c%%:*}]:-0} + ${c##*:} ))
        done
        stop="$(echo "$out" | grep -E '^(CRASH|HANG)' | tail -n1)"
        if [ -z "$stop" ]; then
            [ "$rc" -ne 0 ] && bad=1
            break
        fi
        bad=1
        set -- $stop
        [ "$1" = CRASH ] && sum[crash]=$(( ${sum[crash]} + 1 )) || sum[hang]=$(( ${sum[hang]} + 1 ))
        sum[runs]=$(( ${sum[runs]} + 1 ))
        # Resume after the run that stopped the process.
        if [ "$2" = alloc ]; then from=$(( $3 + 1 )); grow_from=1; else from=0; grow_from=$(( $3 + 1 )); fi
    done
    printf '%-40s runs %5d  points %4d+%-3d right %d clean %d (other codes %d) absorbed %d handled %d differs %d heap %d crash %d hang %d%s\n' \
        "$s" "${sum[runs]}" "${sum[alloc_points]}" "${sum[grow_points]}" "${sum[right]}" "${sum[clean]}" \
        "${sum[other_code]}" "${sum[absorbed]}" "${sum[handled]}" "${sum[differs]}" "${sum[heap]}" \
        "${sum[crash]}" "${sum[hang]}" \
        "$([ "${sum[capped]}" -gt 0 ] && echo ' (capped)')"
    for k in $keys; do total[$k]=$(( ${total[$k]} + ${sum[$k]} )); done
done
echo "scripts $(( ${#scripts[@]} - ${#not_run[@]} )), runs ${total[runs]}"
if [ ${#not_run[@]} -gt 0 ]; then
    echo "  not run (the sweep's time bound): ${#not_run[@]}: ${not_run[*]}"
fi
echo "  complete with the right output: ${total[right]}"
echo "  clean errors: ${total[clean]}, of them with a code that does not speak of memory: ${total[other_code]}"
echo "    by code: $(for c in $(printf '%s\n' "${!codes[@]}" | sort -n); do printf '%s:%s ' "$c" "${codes[$c]}"; done)"
echo "  failure absorbed, right output: ${total[absorbed]}"
echo "  failure reported to the script's own handling (a memory code in its output): ${total[handled]}"
echo "  completed with other output: ${total[differs]}"
echo "  final run differs: ${total[final_differs]}"
echo "  refused without a report: ${total[not_taken]}"
echo "  heap damaged: ${total[heap]}"
echo "  crashes: ${total[crash]} (and faults the engine contained, 3995: ${total[contained]}), hangs: ${total[hang]}"
echo "  scripts capped at $max runs: ${total[capped]}"
exit $bad
