#!/usr/bin/env bash
# Drives kor.exe as a user would: exit statuses, messages on standard error,
# preparation failures reported with their message numbers.
set -u
kor_exe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
run="$here/../cmake/wine-run"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fails=0
passes=0

winpath() { local p; p="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; echo "Z:${p//\//\\}"; }

# expect NAME STATUS STDERR-PATTERN -- kor.exe arguments
expect() {
    local name="$1" status="$2" pattern="$3"; shift 4
    local out err rc
    out="$("$run" "$kor_exe" "$@" 2>"$work/err")"; rc=$?
    err="$(tr -d '\r' <"$work/err")"
    if [ "$rc" -ne "$status" ]; then
        echo "FAIL $name: exit $rc, expected $status; stderr: $err"; fails=$((fails+1)); return
    fi
    if [ -n "$pattern" ] && ! grep -qE -- "$pattern" <<<"$err"; then
        echo "FAIL $name: stderr lacks /$pattern/: $err"; fails=$((fails+1)); return
    fi
    if [ -z "$pattern" ] && [ -n "$err" ]; then
        echo "FAIL $name: unexpected stderr: $err"; fails=$((fails+1)); return
    fi
    passes=$((passes+1))
}

: >"$work/empty.kor"
printf '; only a comment\r\n\r\n' >"$work/comment.kor"
printf '#include "nowhere.kor"\r\nx = 1\r\n' >"$work/badinc.kor"
printf '#include "unclosed.kor\r\n' >"$work/badquote.kor"
longname="$(printf 'n%.0s' $(seq 300))"
printf '#include %s\r\nx = 1\r\n' "$longname" >"$work/longinc.kor"
printf '#include "%s\r\n' "$longname" >"$work/longquote.kor"
printf '\xff\xfe;\x00 \x00u\x00t\x00f\x001\x006\x00\r\x00\n\x00' >"$work/utf16.kor"
printf '\xff\xfe' >"$work/bomonly.kor"
printf 'x = IsDefined y\r\n' >"$work/noparen.kor"

expect "empty script" 0 "" -- --batch "$(winpath "$work/empty.kor")"
expect "comment only" 0 "" -- --batch "$(winpath "$work/comment.kor")"
expect "utf-16 script" 0 "" -- --batch "$(winpath "$work/utf16.kor")"
expect "byte-order mark only" 2 "^kor: the engine could not take the script" -- --batch "$(winpath "$work/bomonly.kor")"
expect "params" 0 "" -- --batch "$(winpath "$work/empty.kor")" a "b c" 'd"e'
expect "missing script" 2 "^kor: cannot read the script" -- --batch "$(winpath "$work/none.kor")"
expect "no arguments" 2 "^kor: usage" --
expect "missing include" 1 "^217:  Unable to access or process specified #include file" -- --batch "$(winpath "$work/badinc.kor")"
expect "include names the file" 1 "nowhere.kor" -- --batch "$(winpath "$work/badinc.kor")"
expect "unclosed include name" 1 "^217:" -- --batch "$(winpath "$work/badquote.kor")"
# A name too long for a path is reported cut to 260 characters.
expect "long include name" 1 "^n{260}$" -- --batch "$(winpath "$work/longinc.kor")"
expect "long unclosed include name" 1 "^n{260}$" -- --batch "$(winpath "$work/longquote.kor")"
expect "hint names the function" 1 "^IsDefined not followed by open parenthesis" -- --batch "$(winpath "$work/noparen.kor")"
# --trace FILE: a name is required, and one that can't be a file's is refused.
expect "trace without a file" 2 "^kor: usage" -- --batch --trace
expect "trace name too long" 2 "^kor: cannot trace into" -- --batch --trace "$longname" "$(winpath "$work/empty.kor")"
printf 'x = 1\r\n' >"$work/traced.kor"
expect "trace written" 0 "" -- --batch --trace "$(winpath "$work/traced.trace")" "$(winpath "$work/traced.kor")"
if tr -d '\r' <"$work/traced.trace" | grep -qx 'VALUE INT => 1'; then passes=$((passes+1)); else
    echo "FAIL trace file: no record of x = 1"; fails=$((fails+1)); fi

# expect_out NAME STATUS STDOUT -- kor.exe arguments
expect_out() {
    local name="$1" status="$2" want="$3"; shift 4
    local out rc
    out="$("$run" "$kor_exe" "$@" 2>"$work/err")"; rc=$?
    if [ "$rc" -ne "$status" ] || [ "$out" != "$want" ]; then
        echo "FAIL $name: exit $rc, expected $status; stdout: $out; stderr: $(cat "$work/err")"
        fails=$((fails+1)); return
    fi
    passes=$((passes+1))
}

# Names and parameters beyond the ANSI code page: the host reads its command
# line in UTF-16, hands the parameters over as Unicode strings, and writes
# Echo's text to a pipe as UTF-8. (Wine takes file names and arguments in
# the Unix locale's encoding, so that must be UTF-8 here.)
export LC_ALL=C.UTF-8
cjk="$work/脚本テスト.kor"
printf 'Echo(Param0)\r\nEcho(param1)\r\nEcho(param2 : "|" : StrLen(param2))\r\nEcho("plain")\r\n' >"$cjk"
expect_out "script with a CJK name echoes its parameters" 0 "$(printf '2\n日本語\né Ωü|4\nplain')" \
    -- --batch "$(winpath "$cjk")" "日本語" "é Ωü"
printf 'x = 1\r\ny = x / 0\r\n' >"$work/エラー.kor"
expect "error in a script with a CJK name" 1 "^3062:" -- --batch "$(winpath "$work/エラー.kor")"
# A script in a folder the ANSI code page can't name, run from that folder:
# its include (found from the current directory) and its parameters.
mkdir -p "$work/フォルダ"
printf '#include "part.kor"\r\nEcho(param1 : StrLen(param1))\r\n' >"$work/フォルダ/主.kor"
printf 'Echo("included")\r\n' >"$work/フォルダ/part.kor"
pushd "$work/フォルダ" >/dev/null
expect_out "include beside a script in a CJK folder" 0 "$(printf 'included\n漢字2')" \
    -- --batch "$(winpath "$work/フォルダ/主.kor")" "漢字"
popd >/dev/null
expect "missing script with a CJK name" 2 "^kor: cannot read the script: .*無い\.kor$" \
    -- --batch "$(winpath "$work/無い.kor")"
# The name-checking boxes are reports: under --batch each is a line on
# standard error, and the script goes on.
printf 'FileNameEval1("C:\\windows\\win.ini|C:\\windows\\nothere.ini")\r\nFileNameEval2("C:\\windows\\win.ini", "C:\\windows\\*.kor_none")\r\n' >"$work/eval.kor"
expect "FileNameEval1 reports" 0 "^FileNameEval1: C:.windows.win\.ini$" -- --batch "$(winpath "$work/eval.kor")"
expect "FileNameEval1 reports each name" 0 "^FileNameEval1: C:.windows.nothere\.ini$" -- --batch "$(winpath "$work/eval.kor")"
expect "FileNameEval2 reports" 0 "^FileNameEval2 File OverWritten: C:.windows.win\.kor_none$" -- --batch "$(winpath "$work/eval.kor")"
# DllCall's stack-pointer box is a report: under --batch its line goes under
# the 1379 report (kordlltest.dll lies beside kor.exe).
printf 'x = DllCall("kordlltest.dll", long:"add3_std", long:1, long:2)\r\n' >"$work/stack.kor"
expect "DllCall stack report" 1 "^NT DLLCall: Bad Parameter List: Old SP: [0-9]+ <[0-9a-f]+> New SP: [0-9]+ <[0-9a-f]+>$" \
    -- --batch "$(winpath "$work/stack.kor")"

# check NAME CONDITION-STATUS MESSAGE: counts a pass or prints the failure.
check() {
    if [ "$2" -eq 0 ]; then passes=$((passes+1)); else echo "FAIL $1: $3"; fails=$((fails+1)); fi
}

# Standard output to a file or pipe is held back and written in pieces; it
# must still come out whole and in order with everything else: before an
# error report on standard error, before another program writes to the same
# output, before a wait.
printf 'Echo("before")\r\nRunWait("cmd.exe", "/c echo child")\r\nEcho("after")\r\nx = 1 / 0\r\n' >"$work/order.kor"
got="$("$run" "$kor_exe" --batch "$(winpath "$work/order.kor")" 2>&1 | tr -d '\r' | head -n 4)"
want="$(printf 'before\nchild\nafter\n3062:  Attempt to divide by zero')"
[ "$got" = "$want" ]; check "output order with a program and an error report" $? "got: $got"

# A program started by the script sees what the script wrote before it.
printf 'Echo("first")\r\nRunWait("cmd.exe", "/c type %s > %s")\r\n' \
    "$(winpath "$work/seen.out")" "$(winpath "$work/seen.copy")" >"$work/seen.kor"
"$run" "$kor_exe" --batch "$(winpath "$work/seen.kor")" >"$work/seen.out" 2>"$work/err"
[ "$(tr -d '\r' <"$work/seen.copy" 2>/dev/null)" = "first" ]
check "output written before another program starts" $? "the program saw: $(cat "$work/seen.copy" 2>&1)"

# A line written before a wait is there during the wait, not only at exit.
printf 'Echo("waiting")\r\nDelay(6)\r\nEcho("done")\r\n' >"$work/wait.kor"
"$run" "$kor_exe" --batch "$(winpath "$work/wait.kor")" >"$work/wait.out" 2>"$work/err" &
waiter=$!
early=""
for _ in $(seq 300); do
    if grep -q waiting "$work/wait.out" 2>/dev/null; then early="$(tr -d '\r' <"$work/wait.out")"; break; fi
    kill -0 "$waiter" 2>/dev/null || break
    sleep 0.1
done
wait "$waiter"
[ "$early" = "waiting" ]; check "output written before a wait" $? "seen while running: '$early'"

# Many lines, more than the host holds back at once, through a pipe and
# into a file: every line whole and in order.
printf 'For i = 1 To 30000\r\n   Echo("line " : i : " of many")\r\nNext\r\n' >"$work/many.kor"
"$run" "$kor_exe" --batch "$(winpath "$work/many.kor")" 2>"$work/err" | tr -d '\r' >"$work/many.pipe"
"$run" "$kor_exe" --batch "$(winpath "$work/many.kor")" >"$work/many.raw" 2>"$work/err"
tr -d '\r' <"$work/many.raw" >"$work/many.file"
seq 30000 | sed 's/.*/line & of many/' >"$work/many.want"
cmp -s "$work/many.pipe" "$work/many.want"; check "many lines through a pipe" $? "$(diff "$work/many.pipe" "$work/many.want" | head -3)"
cmp -s "$work/many.file" "$work/many.want"; check "many lines into a file" $? "$(diff "$work/many.file" "$work/many.want" | head -3)"

# Echo's text: UTF-8 by default, whether the string is multibyte or wide;
# --ansi-output writes the ANSI code page (Windows-1252 here), where a
# character it lacks is "?".
printf 'Echo("gr\xfcn")\r\nEcho(ChrHexToUnicode("A903"))\r\nEcho(ChrHexToUnicode("A903") : "gr\xfcn")\r\n' >"$work/text.kor"
"$run" "$kor_exe" --batch "$(winpath "$work/text.kor")" 2>"$work/err" | tr -d '\r' >"$work/text.utf8"
printf 'gr\xc3\xbcn\n\xce\xa9\n\xce\xa9gr\xc3\xbcn\n' | cmp -s - "$work/text.utf8"
check "Echo writes UTF-8" $? "$(od -c "$work/text.utf8" | head -3)"
"$run" "$kor_exe" --batch --ansi-output "$(winpath "$work/text.kor")" 2>"$work/err" | tr -d '\r' >"$work/text.ansi"
printf 'gr\xfcn\n?\n?gr\xfcn\n' | cmp -s - "$work/text.ansi"
check "Echo with --ansi-output" $? "$(od -c "$work/text.ansi" | head -3)"

# DllCall catches a fault of the called function itself (error 1379, the
# script may go on); the report's extra information says what happened.
printf 'x = DllCall("kordlltest.dll", long:"write_to_null", long:5)\r\n' >"$work/dllnull.kor"
expect "DllCall fault: 1379" 1 "^1379:" -- --batch "$(winpath "$work/dllnull.kor")"
expect "DllCall fault: what happened" 1 "^Exception C0000005 at kordlltest\.dll\+[0-9A-F]+ in function dllcall$" \
    -- --batch "$(winpath "$work/dllnull.kor")"
expect "DllCall fault: the access" 1 "^Access violation writing address 00000000$" \
    -- --batch "$(winpath "$work/dllnull.kor")"

# A fault that nothing inside handles (kortestext.dll's xtFault, beside
# kor.exe) stops the run with 3995: the report names the failing line, the
# exception, where it was raised and the function that was running, and what
# the code means. Never the system's crash report, never a silent end.
printf 'AddExtender("kortestext.dll")\r\n#DefineFunction f(k)\r\n  Return xtFault(k)\r\n#EndFunction\r\nx = f(1)\r\n' >"$work/fault_line.kor"
expect "fault stops the run" 1 "^3995:  Unhandled exception: the script was stopped$" -- --batch "$(winpath "$work/fault_line.kor")"
expect "fault report names the line" 1 "fault_line\.kor, line 3$" -- --batch "$(winpath "$work/fault_line.kor")"
while IFS='|' read -r kind code where meaning; do
    printf 'AddExtender("kortestext.dll")\r\nx = xtFault(%s)\r\nEcho("not reached")\r\n' "$kind" >"$work/fault$kind.kor"
    expect "fault $kind: code, place and function" 1 "^Exception $code at $where in function xtfault$" \
        -- --batch "$(winpath "$work/fault$kind.kor")"
    [ -n "$meaning" ] && expect "fault $kind: what it means" 1 "^$meaning$" -- --batch "$(winpath "$work/fault$kind.kor")"
done <<'CASES'
1|C0000005|kortestext\.dll\+[0-9A-F]+|Access violation writing address 00000000
2|C0000005|00000000|Access violation executing address 00000000
3|C00000FD|kortestext\.dll\+[0-9A-F]+|Stack overflow
4|C0000094|kortestext\.dll\+[0-9A-F]+|Integer division by zero
5|E0DE0001|[A-Za-z0-9_.]+\+[0-9A-F]+|
CASES

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
