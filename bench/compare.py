#!/usr/bin/env python3
"""Runs the KOR workloads with two builds side by side and prints the median
time of each and their ratio.

    python3 bench/compare.py [--runs N] BUILD_A BUILD_B [WORKLOAD ...]

BUILD_A and BUILD_B are build folders holding kor.exe and korengine.dll (for
example the build of a commit before a change and the build after it). The
runs alternate A, B, A, B... for each workload, so that whatever else the
machine does at the time weighs on both alike; the ratio B/A is what to read,
not the seconds; --cpu measures the processor time the program used
instead of the wall time, which other work on the machine disturbs less
(the Wine server's share is not counted). Both run under this tree's Wine prefix and print the same
result, or the workload is reported as differing.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402  (the workload list, fixtures and paths)


def cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_once(build, name, cwd, cpu):
    cmd = [harness.WINE_RUN, os.path.join(os.path.abspath(build), "kor.exe"), "--batch",
           harness.winpath(harness.script_path("kor", name))]
    elapsed, code, stdout, _ = harness.run_program(
        cmd, cwd, name in harness.PIPED, cpu_seconds if cpu else time.perf_counter)
    return elapsed, code, stdout.strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpu", action="store_true",
                    help="the processor time of the program (user and system) instead of wall "
                         "time: steadier on a busy machine")
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("workloads", nargs="*")
    args = ap.parse_args()
    names = args.workloads or [w for w in harness.WORKLOADS
                               if harness.has_script("kor", w) and w != "launch"]
    for build in (args.a, args.b):
        if not os.path.exists(os.path.join(build, "kor.exe")):
            sys.exit(f"no kor.exe in {build}")
    harness.start_wine()
    print(f"{'workload':12} {'A':>8} {'B':>8} {'B/A':>6}   (median of {args.runs}, alternating{', cpu' if args.cpu else ''})")
    with tempfile.TemporaryDirectory() as cwd:
        made = set()
        for name in names:
            fixture = harness.FIXTURES.get(name)
            if fixture and fixture not in made:
                fixture(cwd)
                made.add(fixture)
            times = {"a": [], "b": []}
            outputs = {"a": set(), "b": set()}
            for _ in range(args.runs):
                for key, build in (("a", args.a), ("b", args.b)):
                    t, code, text = run_once(build, name, cwd, args.cpu)
                    times[key].append(t)
                    outputs[key].add((code, text))
            ma, mb = statistics.median(times["a"]), statistics.median(times["b"])
            note = "" if outputs["a"] == outputs["b"] and len(outputs["a"]) == 1 else "  results differ"
            print(f"{name:12} {ma:8.3f} {mb:8.3f} {mb / ma:6.2f}{note}", flush=True)


if __name__ == "__main__":
    main()
