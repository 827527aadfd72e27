#!/usr/bin/env python3
"""Fuzzing kor.exe with scripts of two kinds: mutated scripts of our own
corpus (mutate.py) and generated calls of the built-in functions
(generate.py). Each case runs as `kor.exe --batch case.kor` and ends in one
of these classes:

  ok         exit 0
  stopped    exit 1 (an error or a cancel stopped the script)
  refused    exit 2 (kor.exe could not start it)
  contained  exit 1 with report 3995: the engine caught a fault of its own
             (or of code it called) and stopped the run; a finding
  timeout    still running after the time limit (a script may loop on
             purpose; the saved cases tell)
  crash      any other exit status, or Wine's unhandled-exception text on
             standard error: the process died; a finding

Crashes, contained faults and (up to 20) time-outs are saved under
OUT/findings/ with their outcome. Case N of seed S is the same on every run:
`fuzz.py --seed S --case N --keep` writes it again and runs it.

The cases run in a Wine prefix of their own (OUT/prefix, a copy of the
tests' prefix made on first use) that has no drive Z:, so that nothing a
mutated script does reaches the files outside it, and without a display, so
that no window can wait for anybody and no keystroke reaches another
program. Its registry and its C: drive are the fuzz's to spoil; delete
OUT/prefix to start afresh.

  fuzz.py --kor build/kor.exe --cases 300 --seed 1          (the ctest sample)
  nice -n 10 fuzz.py --kor build/kor.exe --minutes 15 --seed 7 --out build/fuzz
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import generate  # noqa: E402
import mutate  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
WINE_CRASH = re.compile(rb"Unhandled (exception|page fault|stack overflow|illegal instruction|privileged)"
                        rb"|starting debugger|winedbg", re.I)
CONTAINED = re.compile(rb"^3995:", re.M)
CLASSES = ["ok", "stopped", "refused", "contained", "timeout", "crash"]


def wine_env(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def prepare_prefix(kor_exe, out):
    """The fuzz's own prefix, the binaries in C:\\kor, the scratch folders."""
    prefix = os.path.join(out, "prefix")
    if not os.path.isdir(os.path.join(prefix, "drive_c")):
        source = os.path.join(os.path.dirname(kor_exe), "wineprefix")
        if not os.path.isdir(os.path.join(source, "drive_c")):
            sys.exit("fuzz: no Wine prefix at %s (run ./test or ./kor once)" % source)
        shutil.rmtree(prefix, ignore_errors=True)
        shutil.copytree(source, prefix, symlinks=True)
    z = os.path.join(prefix, "dosdevices", "z:")
    if os.path.lexists(z):
        os.remove(z)
    kor_dir = os.path.join(prefix, "drive_c", "kor")
    os.makedirs(kor_dir, exist_ok=True)
    src = os.path.dirname(kor_exe)
    for name in os.listdir(src):
        if name == "kor.exe" or name.endswith(".dll"):
            shutil.copy2(os.path.join(src, name), kor_dir)
    for d in ("cases", "work"):
        os.makedirs(os.path.join(prefix, "drive_c", "fuzz", d), exist_ok=True)
    return prefix


def make_case(seed, n, corpus_texts):
    """Case n of the seed: its bytes, its kind and what was done."""
    rng = random.Random("%s:%s" % (seed, n))
    if rng.random() < 0.5:
        i = rng.randrange(len(corpus_texts))
        name, text = corpus_texts[i]
        data, ops = mutate.mutate(rng, text, [t for _, t in corpus_texts])
        return data, "mutate %s %s" % (name, "+".join(ops))
    data, names = generate.generate(rng, seed, n)
    return data, "generate " + " ".join(names)


def quiet(cmd, env, timeout=120):
    subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=timeout)


def start_prefix(env):
    """A lasting wineserver, and Wine's own services started by a first
    program of their own (else they start with a case and keep its output
    open)."""
    quiet(["wineserver", "-p"], env)
    quiet(["wine", "cmd.exe", "/c", "exit"], env)


def kill_prefix(env):
    """Ends every process of the prefix: a case that hung, and whatever
    programs the cases left running."""
    quiet(["wineserver", "-k"], env)
    quiet(["wineserver", "-w"], env)


def run_case(prefix, env, data, limit):
    """Runs one case; answers (class, exit status, standard error)."""
    drive = os.path.join(prefix, "drive_c", "fuzz")
    work = os.path.join(drive, "work")
    # A fresh scratch folder for every case.
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "case.kor"), "wb") as f:
        f.write(data)
    cmd = ["wine", "C:\\kor\\kor.exe", "--batch", "C:\\fuzz\\work\\case.kor"]
    # Standard error into a file: a program the case started may keep a pipe
    # open long after kor.exe ended.
    err_path = os.path.join(drive, "stderr.txt")
    with open(err_path, "wb") as err_file:
        p = subprocess.Popen(cmd, cwd=work, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=err_file, start_new_session=True)
        try:
            p.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            kill_prefix(env)  # the Windows process itself, and what it started
            start_prefix(env)
            return "timeout", None, b""
    with open(err_path, "rb") as f:
        err = f.read()
    rc = p.returncode
    if WINE_CRASH.search(err):
        return "crash", rc, err
    if rc == 1 and CONTAINED.search(err):
        return "contained", rc, err
    return {0: "ok", 1: "stopped", 2: "refused"}.get(rc, "crash"), rc, err


def save(out, seed, n, outcome, rc, err, data, what):
    d = os.path.join(out, "findings")
    os.makedirs(d, exist_ok=True)
    base = os.path.join(d, "%s-seed%s-case%d" % (outcome, seed, n))
    with open(base + ".kor", "wb") as f:
        f.write(data)
    with open(base + ".txt", "w", encoding="utf-8") as f:
        f.write("outcome: %s, exit status %s\n%s\n\nstandard error:\n%s\n"
                % (outcome, rc, what, err.decode("utf-8", "replace")))
    return base


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kor", default=os.path.join(ROOT, "build", "kor.exe"))
    ap.add_argument("--seed", default="1")
    ap.add_argument("--cases", type=int, default=0, help="number of cases (default: until --minutes)")
    ap.add_argument("--minutes", type=float, default=0, help="time bound of the campaign")
    ap.add_argument("--first", type=int, default=0, help="number of the first case")
    ap.add_argument("--case", type=int, help="run this one case only")
    ap.add_argument("--keep", action="store_true", help="with --case: save it whatever its outcome")
    ap.add_argument("--timeout", type=float, default=10, help="seconds per case")
    ap.add_argument("--out", default=None, help="folder of the prefix and findings (default: beside kor.exe, fuzz/)")
    a = ap.parse_args()
    kor = os.path.abspath(a.kor)
    out = os.path.abspath(a.out or os.path.join(os.path.dirname(kor), "fuzz"))
    os.makedirs(out, exist_ok=True)
    prefix = prepare_prefix(kor, out)
    env = wine_env(prefix)
    start_prefix(env)

    names = mutate.corpus()
    corpus_texts = [(n, open(os.path.join(ROOT, n), "rb").read()) for n in names]
    counts = {c: 0 for c in CLASSES}
    findings = []
    timeouts_saved = 0
    start = time.time()
    if a.case is not None:
        numbers = iter([a.case])
    else:
        def numbers_gen():
            n = a.first
            while True:
                yield n
                n += 1
        numbers = numbers_gen()
    ran = 0
    try:
        for n in numbers:
            if a.case is None:
                if a.cases and ran >= a.cases:
                    break
                if a.minutes and time.time() - start > a.minutes * 60:
                    break
                if not a.cases and not a.minutes:
                    break
            data, what = make_case(a.seed, n, corpus_texts)
            outcome, rc, err = run_case(prefix, env, data, a.timeout)
            counts[outcome] += 1
            ran += 1
            keep = outcome in ("crash", "contained") or a.keep
            if outcome == "timeout" and timeouts_saved < 20:
                keep = True
                timeouts_saved += 1
            if keep:
                base = save(out, a.seed, n, outcome, rc, err, data, what)
                if outcome in ("crash", "contained"):
                    findings.append(base)
                    print("FINDING %s: case %d (%s): %s.kor" % (outcome, n, what[:80], base), flush=True)
                elif a.case is not None:
                    print("saved %s.kor" % base)
            if ran % 50 == 0:
                kill_prefix(env)  # programs the cases left running
                start_prefix(env)
                print("%d cases, %.0f s: %s" % (ran, time.time() - start,
                                                 ", ".join("%s %d" % (c, counts[c]) for c in CLASSES)),
                      flush=True)
    finally:
        kill_prefix(env)
    elapsed = time.time() - start
    print("seed %s: %d cases in %.0f s: %s" % (a.seed, ran, elapsed,
                                             ", ".join("%s %d" % (c, counts[c]) for c in CLASSES)))
    if a.case is not None:
        print("case %d: %s" % (a.case, outcome))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
