#!/usr/bin/env python3
"""Samples kor.exe running a script under Wine and names the engine's hot
routines.

    python3 bench/profile.py [--build DIR] [--top N] [--callers NAME] SCRIPT.kor

Linux `perf` samples the process (a clock event: no hardware counters are
needed) with call chains taken through frame pointers; the addresses are
resolved here against the symbol table of korengine.dll and kor.exe and the
export tables of Wine's DLLs. Prints the routines by samples spent in them
("self") and under them ("inclusive"); --callers NAME adds the commonest
call chains leading to NAME.

For useful call chains build with frame pointers, for example:

    cmake -S . -B build-prof -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \\
          -DCMAKE_BUILD_TYPE=Release \\
          -DCMAKE_CXX_FLAGS="-fno-omit-frame-pointer -fno-optimize-sibling-calls"
    cmake --build build-prof --target korengine kor

The start-up of the Wine process is part of every profile; compare a
workload's profile with that of bench/workloads/empty.kor.
"""
import argparse
import bisect
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TOOL = "i686-w64-mingw32-"
ENGINE_RANGE = (0x62000000, 0x63000000)  # korengine.dll's preferred base
EXE_RANGE = (0x400000, 0x500000)


def run(args):
    return subprocess.run(args, capture_output=True, text=True).stdout


def symbols(path):
    """Sorted (address, name) of the code symbols of a PE file."""
    out = []
    for line in run([TOOL + "nm", "-C", "--defined-only", path]).splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tT":
            name = parts[2].replace("(anonymous namespace)::", "")
            out.append((int(parts[0], 16), re.sub(r"\(.*", "", name)))
    out.sort()
    return out


def exports(path):
    """Sorted (address, name) of the exports in the code of a Wine DLL, and
    its image base."""
    dump = run([TOOL + "objdump", "-p", path])
    base = int(dump.split("ImageBase")[1].split()[0], 16)
    rva = {int(m.group(1)): int(m.group(2), 16) for m in re.finditer(
        r"^\s*\[\s*(\d+)\]\s+\+base\[\s*\d+\]\s+([0-9a-f]+)\s+Export", dump, re.M)}
    names = dump.split("[Ordinal/Name Pointer] Table", 1)
    out = []
    if len(names) == 2:
        for m in re.finditer(r"^\s*\[\s*(\d+)\]\s+(\S+)\s*$", names[1], re.M):
            if int(m.group(1)) in rva:
                out.append((base + rva[int(m.group(1))], m.group(2)))
    text = re.search(r"\.text\s+([0-9a-f]+)\s+([0-9a-f]+)", run([TOOL + "objdump", "-h", path]))
    if text:
        lo = int(text.group(2), 16)
        hi = lo + int(text.group(1), 16)
        out = [e for e in out if lo <= e[0] < hi]
    out.sort()
    return out, base


class Names:
    def __init__(self, build):
        self.engine = symbols(os.path.join(build, "korengine.dll"))
        self.exe = symbols(os.path.join(build, "kor.exe"))
        self.dlls = {}

    @staticmethod
    def lookup(table, ip):
        i = bisect.bisect_right(table, (ip, "\uffff")) - 1
        return table[i][1] if i >= 0 else "?"

    def name(self, ip, dso):
        if ENGINE_RANGE[0] <= ip < ENGINE_RANGE[1]:
            return self.lookup(self.engine, ip)
        if EXE_RANGE[0] <= ip < EXE_RANGE[1]:
            return "kor.exe:" + self.lookup(self.exe, ip)
        short = os.path.basename(dso)
        if dso.endswith(".dll") and os.path.exists(dso):
            if dso not in self.dlls:
                self.dlls[dso] = exports(dso)
            table, base = self.dlls[dso]
            if ip < base:  # perf gives offsets in some images
                ip += base
            return short + ":" + self.lookup(table, ip)
        return short or "?"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("script")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--top", type=int, default=30)
    ap.add_argument("--callers")
    ap.add_argument("--frequency", type=int, default=4000)
    args = ap.parse_args()
    if not shutil.which("perf"):
        sys.exit("profile: needs Linux perf (Debian package linux-perf)")
    script = "Z:" + os.path.abspath(args.script).replace("/", "\\")
    env = dict(os.environ, WINEPREFIX=os.path.join(ROOT, "build", "wineprefix"),
               WINEDEBUG="-all", WINEARCH="win32")
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "perf.data")
        subprocess.run(["perf", "record", "-q", "-g", "-e", "cpu-clock", "-F", str(args.frequency),
                        "-o", data, "--", "wine", os.path.join(args.build, "kor.exe"), "--batch",
                        script], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       check=True)
        out = run(["perf", "script", "-i", data, "-F", "comm,ip,dso"])
    names = Names(args.build)
    own, under, chains = collections.Counter(), collections.Counter(), collections.Counter()
    total = 0
    for block in out.split("\n\n"):
        lines = block.strip().splitlines()
        if not lines or not lines[0].strip().startswith("kor.exe"):
            continue
        frames = []
        for line in lines[1:]:
            parts = line.split()
            if len(parts) >= 2:
                try:
                    frames.append(names.name(int(parts[0], 16), parts[1].strip("()")))
                except ValueError:
                    pass
        if not frames:
            continue
        total += 1
        own[frames[0]] += 1
        for f in set(frames):
            under[f] += 1
        if args.callers in frames:
            i = frames.index(args.callers)
            chains[" <- ".join(frames[i:i + 4])] += 1
    print(f"{total} samples of kor.exe")
    for title, counter in (("self", own), ("inclusive", under)):
        print(f"-- {title}")
        for name, n in counter.most_common(args.top):
            print(f"{100.0 * n / max(total, 1):6.2f}%  {name}")
    if args.callers:
        print(f"-- call chains to {args.callers}")
        for chain, n in chains.most_common(15):
            print(f"{100.0 * n / max(total, 1):6.2f}%  {chain}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
