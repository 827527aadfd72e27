#!/usr/bin/env python3
"""Runs the same workloads in KOR, VBScript, JScript and Lua, checks that all
printed the same result, and prints median wall times and ratios.

    python3 bench/harness.py [--runs N] [--build DIR] [WORKLOAD ...]

KOR runs through kor.exe --batch and the two Windows script languages through
Wine's cscript.exe, all under the project's Wine prefix; Lua 5.4 runs natively
as a reference for a fast classic interpreter.

A language without a script for a workload (NAME.vbs missing, say, because
VBScript cannot read binary files under Wine) is skipped for it and shown as
"-". Workloads that need input files get them from FIXTURES, made once in the
run's folder; NATIVE names a native command doing the same job as a
reference (its time is printed below the table).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WORK = os.path.join(HERE, "workloads")
WINE_RUN = os.path.join(ROOT, "cmake", "wine-run")
KOR_BUILD = os.path.join(ROOT, "build")  # --build: another folder's kor.exe
WORKLOADS = ["launch", "loop", "arith", "strings", "items", "calls", "array", "file", "files", "echo",
             "echopipe", "binary", "compress", "dllbase", "dllcall", "callback", "find"]
LANGS = ["kor", "vbs", "js", "lua"]
# Pairs of KOR-only workloads whose ratio is printed: a DllCall against a
# call of a built-in function in the same loop.
PAIRS = [("dllcall", "dllbase")]
BINARY_INPUT = "kor_bench_binary.dat"


def make_binary_input(cwd):
    """About 20 MB of text-like bytes (words, digits, line ends) with the
    string "needle" about every 20 KB, the same on every run."""
    rng = random.Random(14)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(400)] + [b"\r\n", b"0", b"1", b"2024", b"\t"]
    parts, size, next_needle = [], 0, 0
    while size < 20_000_000:
        if size >= next_needle:
            parts.append(b"needle")
            size += 6
            next_needle = size + rng.randint(10_000, 30_000)
        w = rng.choice(words)
        parts.append(w + b" ")
        size += len(w) + 1
    with open(os.path.join(cwd, BINARY_INPUT), "wb") as f:
        f.write(b"".join(parts))


def make_tree(cwd):
    """The find workload's tree: 2,000 folders (40 with 49 subfolders each),
    ten files in each, seven of them .txt: 14,000 of the 20,000 files."""
    root = os.path.join(cwd, "kor_bench_tree")
    for a in range(40):
        top = os.path.join(root, f"a{a:02}")
        for b in range(50):
            folder = top if b == 0 else os.path.join(top, f"b{b:02}")
            os.makedirs(folder, exist_ok=True)
            for i in range(10):
                ext = "txt" if i < 7 else "log"
                with open(os.path.join(folder, f"f{i}.{ext}"), "w") as f:
                    f.write("x")


FIXTURES = {"binary": make_binary_input, "compress": make_binary_input, "find": make_tree}
# Workloads that run another workload's scripts in another way: "echopipe"
# writes the echo workload's lines to a pipe instead of a file, "launch" is
# the empty script started the way a user starts it (./kor, which checks
# that everything is built first; cscript.exe through Wine).
SCRIPT_OF = {"echopipe": "echo", "launch": "empty"}
PIPED = {"echopipe"}
NATIVE = {
    "compress": ["sh", "-c", f"gzip -6 -c {BINARY_INPUT} > native.gz && gzip -dc native.gz | cmp - {BINARY_INPUT}"],
}


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def command(lang, script, name=""):
    if lang == "kor" and name == "launch":
        return [os.path.join(ROOT, "kor"), "--batch", script]
    if lang == "kor":
        return [WINE_RUN, os.path.join(KOR_BUILD, "kor.exe"), "--batch", winpath(script)]
    if lang in ("vbs", "js"):
        return [WINE_RUN, "cscript.exe", "//nologo", winpath(script)]
    return ["lua5.4", script]


def script_path(lang, name):
    return os.path.join(WORK, f"{SCRIPT_OF.get(name, name)}.{lang}")


def has_script(lang, name):
    return os.path.exists(script_path(lang, name))


def run_program(cmd, cwd, piped, clock=time.perf_counter):
    """Runs cmd and answers (time on clock until it exited, exit status,
    standard output bytes, standard error bytes). Output goes to files, not
    pipes, unless piped: Wine's helper processes inherit the handles and hold
    a pipe open for about a second after the program has exited, so a pipe
    is read by a thread and the time taken when the program itself ends."""
    with tempfile.TemporaryFile() as so, tempfile.TemporaryFile() as se:
        start = clock()
        if piped:
            proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=se)
            chunks = []
            reader = threading.Thread(target=lambda: chunks.extend(iter(
                lambda: proc.stdout.read(65536), b"")))
            reader.start()
            code = proc.wait()
            elapsed = clock() - start
            reader.join()
            stdout = b"".join(chunks)
        else:
            code = subprocess.call(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=so, stderr=se)
            elapsed = clock() - start
            so.seek(0)
            stdout = so.read()
        se.seek(0)
        return elapsed, code, stdout, se.read()


def run_once(lang, name, cwd):
    elapsed, code, stdout, stderr = run_program(command(lang, script_path(lang, name), name),
                                                cwd, name in PIPED)
    out = stdout.decode(errors="replace").replace("\r", "").strip()
    if code != 0:
        out = f"<exit {code}: {stderr.decode(errors='replace').strip()[:200]}>"
    return elapsed, out


def setup():
    subprocess.run([os.path.join(ROOT, "cmake", "build.sh")], check=True)
    if not shutil.which("lua5.4"):
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "lua5.4"], check=True,
                       stdout=subprocess.DEVNULL)
    # The files workload lists folders through LuaFileSystem.
    if subprocess.run(["lua5.4", "-e", "require('lfs')"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "lua-filesystem"], check=True,
                       stdout=subprocess.DEVNULL)
    start_wine()


def start_wine():
    env = os.environ
    env.setdefault("WINEPREFIX", os.path.join(ROOT, "build", "wineprefix"))
    # One wineserver for the whole run, so that start-up is not re-paid.
    # It must not inherit our output: it would hold a pipe to us open.
    subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Start Wine's services now, so that they don't hold our output pipes.
    subprocess.run([WINE_RUN, "cmd.exe", "/c", "exit"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--build", help="run kor.exe of this build folder (the launch row still "
                    "runs ./kor, which runs this tree's build)")
    ap.add_argument("workloads", nargs="*", default=WORKLOADS)
    args = ap.parse_args()
    if args.build:
        global KOR_BUILD
        KOR_BUILD = os.path.abspath(args.build)
    setup()
    cwd = tempfile.mkdtemp(prefix="korbench")
    medians = {}
    # The languages take turns run by run, so that a slower spell of the
    # machine weighs on all of them alike rather than on one.
    for lang in LANGS:
        run_once(lang, "empty", cwd)  # warm the caches
    failed = False
    rows = []
    native = {}
    made = set()
    for name in ["empty"] + args.workloads:
        if name in FIXTURES and FIXTURES[name] not in made:
            FIXTURES[name](cwd)
            made.add(FIXTURES[name])
        langs = [lang for lang in LANGS if has_script(lang, name)]
        times = {lang: [] for lang in langs}
        outs = {}
        # Start-up is short and varies more: it gets three times the runs.
        for _ in range(args.runs * (3 if name in ("empty", "launch") else 1)):
            for lang in langs:
                t, out = run_once(lang, name, cwd)
                times[lang].append(t)
                outs[lang] = out
        for lang in langs:
            medians[(name, lang)] = statistics.median(times[lang])
        if name in NATIVE:
            runs = []
            for _ in range(args.runs):
                start = time.perf_counter()
                subprocess.run(NATIVE[name], cwd=cwd, check=True)
                runs.append(time.perf_counter() - start)
            native[name] = statistics.median(runs)
        if name == "empty":
            continue
        same = len(set(outs.values())) == 1
        failed |= not same
        rows.append((name, outs, same))
    shutil.rmtree(cwd, ignore_errors=True)

    def fmt(name, lang, adjust):
        if (name, lang) not in medians:
            return None
        t = medians[(name, lang)] - (medians[("empty", lang)] if adjust else 0)
        return max(t, 0.0)

    print(f"{'workload':10} {'result':>8} " + " ".join(f"{l:>8}" for l in LANGS)
          + "   KOR/VBS  KOR/JS  KOR/Lua")
    for adjust in (False, True):
        print("-- raw seconds (median of %d; empty: of %d)" % (args.runs, 3 * args.runs) if not adjust
              else "-- minus each language's start-up")
        for name in ["empty"] + [r[0] for r in rows]:
            if adjust and name == "empty":
                continue
            same = next((r[2] for r in rows if r[0] == name), True)
            t = {l: fmt(name, l, adjust) for l in LANGS}
            ratio = lambda other: (f"{t['kor'] / t[other]:7.2f}"
                                   if t[other] and t['kor'] is not None else "     - ")
            print(f"{name:10} {'ok' if same else 'DIFFER':>8} "
                  + " ".join(f"{t[l]:8.3f}" if t[l] is not None else "       -" for l in LANGS)
                  + f"   {ratio('vbs')}  {ratio('js')}  {ratio('lua')}")
    for name, seconds in native.items():
        print(f"{name}: native reference {' '.join(NATIVE[name])}: {seconds:.3f} s")
    for a, b in PAIRS:
        ta, tb = fmt(a, "kor", True), fmt(b, "kor", True)
        if ta is not None and tb:
            print(f"{a}/{b} (minus start-up): {ta / tb:.2f}")
    for name, outs, same in rows:
        if not same:
            print(f"{name}: results differ: {outs}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
