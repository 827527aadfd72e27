#!/usr/bin/env python3
"""Mutation testing: do the fast tests notice a small fault in the engine?

Picks a reproducible random sample of source lines (the .cpp files of
engine/, exec/ and builtins/ by default; engine/host/, the window side of
the entry points, is left to the GUI tests), applies one simple mutation to each line in turn in a
scratch worktree of HEAD, rebuilds incrementally and runs the fast tests (every
ctest entry but the window tests). A mutant is

  killed        a test entry failed (the run stops at the first failing one)
  timeout       a test entry ran past its time limit (a hang: also detected)
  survived      every entry passed
  same-code     the mutated source compiled to the same object code as the
                original: equivalent by construction, no test can see it
  build-failed  the mutation does not compile; not counted as killed

Operators: rel (swap < <= > >= == !=), bound (+ 1 / - 1 on the right side of
a comparison), const (+ 1 / - 1 on an integer literal), logic (&& <-> ||),
negate (if/while condition negated), return (an early return of the
function's neutral value before a statement), errcode (one message number
swapped for another used in the same file).

  python3 tests/mutate.py --count 60 --seed 11 --report mutate-report.md

Not part of ./test: each mutant costs a rebuild and a test run.
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Entries that run a program built from tests/gui/ drive windows: they are
# left out unless --exclude names other entries.
GUI_FOLDER = os.path.join("tests", "gui")
# The table of every name of the language with its number and argument
# counts: most entries name functions of families still to be written, so a
# change there is seen (if ever) only through the function it names.
SKIPPED = ["engine/keyword_table.cpp"]
# A line printed by a test entry that means it has already failed: the
# script runner's "FAIL name: ..." and GoogleTest's "[  FAILED  ] Case".
FAILURE_LINE = re.compile(r"^(FAIL |\[  FAILED  \] )")


# ---------------------------------------------------------------------------
# Reading C++ lines: code with comments and literals blanked out, so that the
# operators below only ever match real code.

def blank_code(lines):
    """Per line: the text with comments, string and character literals
    replaced by spaces (same length), or None for lines that hold no code
    worth mutating (preprocessor, blank, comment-only, raw strings)."""
    out = []
    in_block = False
    for line in lines:
        chars = list(line)
        i = 0
        n = len(chars)
        skip = False
        while i < n:
            c = line[i]
            if in_block:
                if line.startswith("*/", i):
                    chars[i] = chars[i + 1] = " "
                    in_block = False
                    i += 2
                    continue
                chars[i] = " "
                i += 1
                continue
            if line.startswith("//", i):
                for k in range(i, n):
                    chars[k] = " "
                break
            if line.startswith("/*", i):
                chars[i] = chars[i + 1] = " "
                in_block = True
                i += 2
                continue
            if c == 'R' and line.startswith('R"', i):
                skip = True  # raw strings may span lines: leave the line alone
                break
            if c in "\"'":
                # A digit separator (1'000) is not a character literal.
                if c == "'" and i > 0 and line[i - 1].isalnum() and i + 1 < n and line[i + 1].isalnum():
                    i += 1
                    continue
                j = i + 1
                while j < n and line[j] != c:
                    j += 2 if line[j] == "\\" else 1
                for k in range(i + 1, min(j, n)):
                    chars[k] = " "
                i = j + 1
                continue
            i += 1
        text = "".join(chars)
        stripped = text.strip()
        if skip or not stripped or stripped.startswith("#") or stripped.startswith("static_assert"):
            out.append(None)
        else:
            out.append(text)
    return out


def matching_paren(code, open_at):
    depth = 0
    for k in range(open_at, len(code)):
        if code[k] in "([{":
            depth += 1
        elif code[k] in ")]}":
            depth -= 1
            if depth == 0:
                return k
    return -1


def operand_end(code, start):
    """End of the right operand of a comparison starting at start, or -1
    when it cannot be told from this line alone (or holds an operator that
    binds looser than + and would change what "+ 1" applies to)."""
    depth = 0
    k = start
    while k < len(code):
        c = code[k]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return k
            depth -= 1
        elif depth == 0:
            if c in ";,?:" or code.startswith("&&", k) or code.startswith("||", k):
                return k
            if c in "&|^=<>":
                return -1
        k += 1
    return -1


# ---------------------------------------------------------------------------
# Functions: the neutral value an early return gives back, per line.

CONTROL = {"if", "while", "for", "switch", "catch", "return", "sizeof", "decltype"}
NEUTRAL = [
    (re.compile(r"^(static\s+|inline\s+|constexpr\s+|extern\s+)*void$"), "return;"),
    (re.compile(r"^(static\s+|inline\s+|constexpr\s+|extern\s+)*bool$"), "return false;"),
    (re.compile(r"^(static\s+|inline\s+|constexpr\s+|extern\s+)*(unsigned\s+)?"
                r"(int|long|int32_t|int64_t|uint32_t|uint64_t|size_t|DWORD|BOOL|LONG|UINT|double)$"),
     "return 0;"),
    (re.compile(r"^(static\s+|inline\s+|constexpr\s+|extern\s+)*(const\s+)?[\w:<>]+\s*\*$"), "return nullptr;"),
]
HEADER = re.compile(r"^(?P<ret>[\w:<>,\s\*&]*?[\w>\*&])\s*\b(?P<name>[~\w:]+)\s*\((?P<args>.*)\)"
                    r"\s*(const\s*)?(noexcept\s*)?(override\s*)?$", re.S)


def function_returns(code_lines):
    """Per line: the early-return statement of the function whose body holds
    it (None outside functions, in lambdas and in functions of other return
    types)."""
    result = [None] * len(code_lines)
    stack = []          # per open brace: the return statement or None
    pending = []        # code since the last ; { or } (the would-be header)
    for idx, code in enumerate(code_lines):
        result[idx] = stack[-1] if stack else None
        if code is None:
            continue
        for c in code:
            if c == "{":
                header = " ".join("".join(pending).split())
                header = re.sub(r"^template\s*<.*?>\s*", "", header)
                m = HEADER.match(header)
                ret = None
                if m and "[" not in header and "=" not in header.split("(")[0]:
                    name = m.group("name").split("::")[-1]
                    if name not in CONTROL and not m.group("ret").endswith(("else", "return")):
                        for pattern, stmt in NEUTRAL:
                            if pattern.match(m.group("ret").strip()):
                                ret = stmt
                                break
                        if ret is None:
                            ret = "?"  # a function of another type: no early return
                if ret is None:
                    # A lambda's return type is its own; any other block
                    # (if, loop, switch, class, namespace) keeps its enclosure's.
                    ret = "?" if "[" in header else (stack[-1] if stack else None)
                stack.append(ret)
                pending = []
            elif c == "}":
                if stack:
                    stack.pop()
                pending = []
            elif c == ";":
                pending = []
            else:
                pending.append(c)
        pending.append(" ")
    return [None if r == "?" else r for r in result]


# ---------------------------------------------------------------------------
# The operators. Each returns a list of (operator, mutated line) for one line.

REL_SWAP = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
REL = re.compile(r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s)")
LOGIC = re.compile(r"(?<=\s)(&&|\|\|)(?=\s)")
INT = re.compile(r"(?<![\w.])(0[xX][0-9A-Fa-f]+|\d+)([uUlL]*)(?![\w.])")
ARRAY_DECL = re.compile(r"^\s*((static|constexpr|const)\s+)*[\w:<>]+\s+\w+\s*\[")
COND = re.compile(r"\b(if|while)\s*\(")
MSG = re.compile(r"\bMSG_[A-Z0-9_]+\b")
STATEMENT_START = re.compile(r"^\s*(case\b|default\b|else\b|public:|private:|protected:|[{}]|\w+:(?!:))")


def splice(line, start, end, text):
    return line[:start] + text + line[end:]


def op_rel(line, code, ctx):
    out = []
    for m in REL.finditer(code):
        if "operator" in code[:m.start()]:
            continue
        out.append(("rel", splice(line, m.start(), m.end(), REL_SWAP[m.group(1)])))
    return out


def op_bound(line, code, ctx):
    out = []
    for m in REL.finditer(code):
        if m.group(1) in ("==", "!="):
            continue
        end = operand_end(code, m.end())
        if end < 0 or not code[m.end():end].strip():
            continue
        while end > m.end() and code[end - 1] == " ":
            end -= 1
        for delta in (" + 1", " - 1"):
            out.append(("bound", splice(line, end, end, delta)))
    return out


def op_const(line, code, ctx):
    out = []
    if re.match(r"^\s*(case\b|enum\b)", code):
        return out
    for m in INT.finditer(code):
        # Leave out array sizes in declarations: a bigger buffer is no fault.
        if code[:m.start()].rstrip().endswith("[") and ARRAY_DECL.match(code):
            continue
        text, suffix = m.group(1), m.group(2)
        value = int(text, 16 if text[:2] in ("0x", "0X") else 10)
        if text[0] == "0" and len(text) > 1 and text[1] not in "xX":
            continue  # octal: leave alone
        for new in (value + 1, value - 1):
            if new < 0:
                continue
            rendered = ("0x%X" % new) if text[:2] in ("0x", "0X") else str(new)
            out.append(("const", splice(line, m.start(), m.end(), rendered + suffix)))
    return out


def op_logic(line, code, ctx):
    return [("logic", splice(line, m.start(), m.end(), "||" if m.group(1) == "&&" else "&&"))
            for m in LOGIC.finditer(code)]


def op_negate(line, code, ctx):
    out = []
    for m in COND.finditer(code):
        if re.search(r"\bconstexpr\b", code[m.start():m.end() + 10]):
            continue
        open_at = m.end() - 1
        close = matching_paren(code, open_at)
        if close < 0 or ";" in code[open_at:close]:
            continue
        out.append(("negate", line[:open_at + 1] + "!(" + line[open_at + 1:close] + ")" + line[close:]))
    return out


def op_return(line, code, ctx):
    stmt = ctx["returns"]
    prev = ctx["prev_code"]
    if stmt is None or prev is None or STATEMENT_START.match(code):
        return []
    if not prev.rstrip().endswith((";", "{", "}")):
        return []  # the line continues a statement, or is the body of an unbraced if
    if code.strip() == stmt:
        return []
    indent = line[:len(line) - len(line.lstrip())]
    return [("return", indent + stmt + " " + line.lstrip())]


def op_errcode(line, code, ctx):
    if re.match(r"^\s*case\b", code):
        return []
    out = []
    others = ctx["file_msgs"]
    for m in MSG.finditer(code):
        choices = [name for name in others if name != m.group(0)]
        if choices:
            out.append(("errcode", splice(line, m.start(), m.end(), ctx["rng"].choice(choices))))
    return out


OPERATORS = [op_rel, op_bound, op_const, op_logic, op_negate, op_return, op_errcode]


class Sources:
    """The sources as committed at one revision (what the scratch worktree
    will hold), so that the sample never depends on uncommitted edits."""

    def __init__(self, root, rev):
        self.root = root
        self.rev = run(["git", "-C", root, "rev-parse", "--verify", rev + "^{commit}"],
                       capture_output=True, text=True, check=True).stdout.strip()

    def lines(self, rel):
        p = run(["git", "-C", self.root, "show", f"{self.rev}:{rel}"], capture_output=True)
        if p.returncode != 0:
            return []
        return p.stdout.decode("utf-8", errors="surrogateescape").split("\n")

    def listing(self, folder):
        p = run(["git", "-C", self.root, "ls-tree", "--name-only", self.rev, folder.rstrip("/") + "/"],
                capture_output=True, text=True, check=True)
        return p.stdout.split()


def candidates(sources, rel, rng):
    lines = sources.lines(rel)
    code = blank_code(lines)
    returns = function_returns(code)
    file_msgs = sorted({m for c in code if c for m in MSG.findall(c)})
    result = []
    prev_code = None
    for i, (line, c) in enumerate(zip(lines, code)):
        if c is None:
            continue
        ctx = {"returns": returns[i], "prev_code": prev_code, "file_msgs": file_msgs, "rng": rng}
        prev_code = c
        muts = []
        for op in OPERATORS:
            muts.extend(op(line, c, ctx))
        muts = [m for m in muts if m[1] != line]
        if muts:
            result.append((rel, i + 1, line, muts))
    return result


def sample(sources, paths, count, seed):
    """The mutants: for each, an operator drawn at random (all alike, so that
    the many statement lines don't make nearly every mutant an early return),
    then one of its mutations on a line not drawn before."""
    rng = random.Random(seed)
    sites = {}
    for rel in paths:
        for rel, lineno, original, muts in candidates(sources, rel, random.Random(f"{seed}:{rel}")):
            for op, mutated in muts:
                sites.setdefault(op, []).append((rel, lineno, original, mutated))
    used = set()
    mutants = []
    while len(mutants) < count:
        ops = sorted(op for op, left in sites.items() if left)
        if not ops:
            break
        left = sites[rng.choice(ops)]
        rel, lineno, original, mutated = left.pop(rng.randrange(len(left)))
        if (rel, lineno) in used:
            continue
        used.add((rel, lineno))
        op = next(op for op, group in sites.items() if group is left)
        mutants.append({"id": len(mutants) + 1, "file": rel, "line": lineno, "op": op,
                        "original": original, "mutated": mutated})
    return mutants


def relocate(sources, mutants):
    """Mutants of an earlier run placed in the sources as they are now: each
    at the nearest line that still reads as its original, in its file or,
    when that file no longer holds it (split or moved), in the one other
    source of its folder that does; the others are left out (and listed)."""
    placed = []
    for m in mutants:
        m = {k: v for k, v in m.items() if k in ("id", "file", "line", "op", "original", "mutated")}
        where = [m["file"]]
        if m["original"] not in sources.lines(m["file"]):
            folder = os.path.dirname(m["file"])
            where = [rel for rel in sources.listing(folder)
                     if rel.endswith((".cpp", ".h")) and m["original"] in sources.lines(rel)]
        if len(where) != 1:
            why = "the line is gone" if not where else "the line is in " + ", ".join(where)
            print(f"#{m['id']} {m['file']}:{m['line']}: {why}, left out", file=sys.stderr)
            continue
        lines = sources.lines(where[0])
        same = [i + 1 for i, l in enumerate(lines) if l == m["original"]]
        if where[0] != m["file"]:
            m["was"] = f"{m['file']}:{m['line']}"
            m["file"] = where[0]
        m["line"] = min(same, key=lambda n: abs(n - m["line"]))
        placed.append(m)
    return placed


def source_files(sources, dirs, files, skip):
    if files:
        return sorted(files)
    out = []
    for d in dirs:
        for rel in sources.listing(d):
            if rel.endswith(".cpp") and rel not in skip:
                out.append(rel)
    return sorted(out)


# ---------------------------------------------------------------------------
# The scratch worktree, its build and its test run.

def run(cmd, **kw):
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, **kw)


class Scratch:
    def __init__(self, root, rev, parent, jobs, log):
        self.root = root
        self.rev = rev
        self.dir = tempfile.mkdtemp(prefix="kor-mutate-", dir=parent)
        os.rmdir(self.dir)
        self.build = os.path.join(self.dir, "build")
        self.jobs = jobs
        self.log = log
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=os.path.join(self.build, "wineprefix"), WINEARCH="win32",
                        WINEDEBUG="-all")
        self.env.setdefault("CCACHE_BASEDIR", os.path.dirname(self.dir))
        self.xvfb = None
        self.objects = {}

    def create(self):
        run(["git", "-C", self.root, "worktree", "add", "--detach", "-q", self.dir, self.rev], check=True)
        self.log(f"scratch worktree {self.dir} at {self.head()}")
        args = ["cmake", "-S", self.dir, "-B", self.build,
                f"-DCMAKE_TOOLCHAIN_FILE={self.dir}/cmake/mingw-i686.cmake", "-DCMAKE_BUILD_TYPE=Release"]
        if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in self.env:
            args += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
        run([os.path.join(self.dir, "bootstrap.sh")], env=self.env, check=True,
            stdout=subprocess.DEVNULL)
        run(args, env=self.env, check=True, stdout=subprocess.DEVNULL)
        ok, out = self.make(3600)
        if not ok:
            sys.stderr.write(out)
            raise SystemExit("the unmutated sources do not build")

    def head(self):
        return run(["git", "-C", self.dir, "rev-parse", "--short", "HEAD"],
                   capture_output=True, text=True).stdout.strip()

    def make(self, limit):
        try:
            p = run(["cmake", "--build", self.build, f"-j{self.jobs}"], env=self.env,
                    capture_output=True, text=True, timeout=limit)
        except subprocess.TimeoutExpired:
            return False, "build timed out"
        return p.returncode == 0, p.stdout + p.stderr

    def object_digests(self, rel):
        """Digests of the object files compiled from one source (none found:
        no mutant of it is ever called same-code)."""
        suffix = os.sep + rel + ".obj"
        found = {}
        for base, _, names in os.walk(os.path.join(self.build, "CMakeFiles")):
            for name in names:
                path = os.path.join(base, name)
                if path.endswith(suffix):
                    with open(path, "rb") as f:
                        found[path] = hashlib.sha256(f.read()).hexdigest()
        return found

    def start_display(self):
        if shutil.which("Xvfb"):
            r, w = os.pipe()
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                                          "-nolisten", "tcp"], pass_fds=(w,), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(w)
            number = b""
            while not number.endswith(b"\n"):
                chunk = os.read(r, 16)
                if not chunk:
                    break
                number += chunk
            os.close(r)
            self.env["DISPLAY"] = ":" + number.decode().strip()
        # A persistent server for the prefix; Wine's services started once
        # here, so they don't hold the output pipes of the first test.
        run(["wineserver", "-p"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        run([os.path.join(self.dir, "cmake", "wine-run"), "cmd.exe", "/c", "exit"], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tests(self, exclude):
        """The ctest entries (name, command, working folder) but the excluded
        (None: the window tests)."""
        gui = {os.path.splitext(n)[0] for n in os.listdir(os.path.join(self.dir, GUI_FOLDER))
               if n.endswith(".cpp")}
        p = run(["ctest", "--show-only=json-v1"], cwd=self.build, env=self.env,
                capture_output=True, text=True, check=True)
        entries = []
        for t in json.loads(p.stdout)["tests"]:
            programs = {os.path.splitext(os.path.basename(a))[0] for a in t["command"]}
            if t["name"] in exclude if exclude is not None else programs & gui:
                continue
            wd = self.build
            for prop in t.get("properties", []):
                if prop["name"] == "WORKING_DIRECTORY":
                    wd = prop["value"]
            entries.append((t["name"], t["command"], wd))
        return entries

    def run_test(self, command, wd, limit):
        """'pass', 'fail' (with the first failure line) or 'timeout'."""
        p = subprocess.Popen(command, cwd=wd, env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            return self.watch(p, limit)
        except BaseException:
            # Interrupted: the entry's processes go with the run.
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            raise

    def watch(self, p, limit):
        deadline = time.monotonic() + limit
        verdict, detail = None, ""
        buf = b""
        os.set_blocking(p.stdout.fileno(), False)
        import selectors
        sel = selectors.DefaultSelector()
        sel.register(p.stdout, selectors.EVENT_READ)
        while verdict is None:
            left = deadline - time.monotonic()
            if left <= 0:
                verdict = "timeout"
                break
            if not sel.select(min(left, 1.0)):
                continue
            chunk = p.stdout.read()
            if not chunk:
                break
            buf += chunk
            *done, buf = buf.split(b"\n")
            for raw in done:
                text = raw.decode(errors="replace").rstrip("\r")
                if FAILURE_LINE.match(text):
                    verdict, detail = "fail", text
                    break
        sel.close()
        if verdict is not None:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
            p.stdout.close()
            return verdict, detail
        p.stdout.close()
        try:
            rc = p.wait(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            return "timeout", ""
        return ("pass", "") if rc == 0 else ("fail", f"exit status {rc}")

    def remove(self):
        if self.xvfb:
            run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.xvfb.terminate()
            self.xvfb.wait()
        run(["git", "-C", self.root, "worktree", "remove", "--force", self.dir],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)
        run(["git", "-C", self.root, "worktree", "prune"])


# ---------------------------------------------------------------------------

def write_report(path, args, head, mutants, limits):
    counts = {}
    for m in mutants:
        if "outcome" in m:
            counts[m["outcome"]] = counts.get(m["outcome"], 0) + 1
    ran = sum(counts.values())
    detected = counts.get("killed", 0) + counts.get("timeout", 0)
    scored = ran - counts.get("build-failed", 0) - counts.get("same-code", 0)
    lines = [
        "# Mutation run", "",
        f"Commit {head}, seed {args.seed}, {len(mutants)} mutants drawn, {ran} run.", "",
        "| outcome | mutants |", "|---|---|",
    ]
    for name in ("killed", "timeout", "survived", "same-code", "build-failed"):
        lines.append(f"| {name} | {counts.get(name, 0)} |")
    if scored:
        lines += ["", f"Detected (killed + timeout) {detected} of {scored} that compiled to new code: "
                  f"{100.0 * detected / scored:.1f}%. Build failures are not counted as killed.", ""]
    lines += ["Time limits per entry (s): " + ", ".join(f"{k} {v:.0f}" for k, v in limits.items()), "",
              "| id | where | operator | outcome | detail |", "|---|---|---|---|---|"]
    for m in mutants:
        if "outcome" in m:
            detail = m.get("detail", "").replace("|", "\\|")
            lines.append(f"| {m['id']} | {m['file']}:{m['line']} | {m['op']} | {m['outcome']} | {detail} |")
    lines += ["", "## Changes", ""]
    for m in mutants:
        if "outcome" in m:
            lines += [f"{m['id']}. `{m['file']}:{m['line']}` {m['op']}, {m['outcome']}", "",
                      "```diff", "- " + m["original"].strip(), "+ " + m["mutated"].strip(), "```", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))
    # The same as data, for --replay.
    with open(os.path.splitext(path)[0] + ".json", "w") as f:
        json.dump({"commit": head, "seed": args.seed, "mutants": mutants}, f, indent=1)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seed", type=int, default=1, help="the sample's random seed (default 1)")
    ap.add_argument("--count", type=int, default=60, help="number of mutants (default 60)")
    ap.add_argument("--dirs", nargs="+", default=["engine", "exec", "builtins"],
                    help="folders whose .cpp files are mutated")
    ap.add_argument("--files", nargs="+", help="mutate these files (paths from the top) instead")
    ap.add_argument("--skip", nargs="*", default=SKIPPED, help="files left out of --dirs (default: %(default)s)")
    ap.add_argument("--rev", default="HEAD", help="the commit to mutate and test (default HEAD)")
    ap.add_argument("--replay", metavar="REPORT.json",
                    help="run the mutants of an earlier report (on today's sources) instead of a new sample")
    ap.add_argument("--only", help="run only these mutant ids of the sample, e.g. 3,17,40")
    ap.add_argument("--jobs", type=int, default=1, help="build jobs (default 1)")
    ap.add_argument("--timeout", type=float, default=0,
                    help="time limit per test entry in seconds (default: 3x its unmutated time, at least 60)")
    ap.add_argument("--exclude", nargs="*",
                    help="ctest entries not run (default: those that run a program of tests/gui/)")
    ap.add_argument("--report", default="mutate-report.md", help="where the report goes")
    ap.add_argument("--scratch-parent", help="folder for the scratch worktree (default: beside the repository)")
    ap.add_argument("--list", action="store_true", help="print the sample and stop")
    ap.add_argument("--keep", action="store_true", help="keep the scratch worktree")
    args = ap.parse_args()

    root = run(["git", "-C", HERE, "rev-parse", "--show-toplevel"], capture_output=True, text=True,
               check=True).stdout.strip()
    sources = Sources(root, args.rev)
    paths = source_files(sources, args.dirs, args.files, set(args.skip))
    if args.replay:
        with open(args.replay) as f:
            earlier = json.load(f)
        args.seed = earlier["seed"]
        mutants = relocate(sources, earlier["mutants"])
    else:
        mutants = sample(sources, paths, args.count, args.seed)
    if args.only:
        wanted = {int(x) for x in args.only.split(",")}
        todo = [m for m in mutants if m["id"] in wanted]
    else:
        todo = mutants
    if args.list:
        for m in todo:
            print(f"{m['id']:3} {m['file']}:{m['line']} {m['op']}\n    - {m['original'].strip()}\n"
                  f"    + {m['mutated'].strip()}")
        return 0

    def log(text):
        print(time.strftime("%H:%M:%S ") + text, flush=True)

    parent = args.scratch_parent or os.path.dirname(root)
    scratch = Scratch(root, sources.rev, parent, args.jobs, log)
    report = os.path.abspath(args.report)

    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    limits = {}
    try:
        scratch.create()
        head = scratch.head()
        scratch.start_display()
        entries = scratch.tests(None if args.exclude is None else set(args.exclude))
        log("baseline: " + ", ".join(e[0] for e in entries))
        for name, command, wd in entries:
            t0 = time.monotonic()
            verdict, detail = scratch.run_test(command, wd, 1800)
            took = time.monotonic() - t0
            if verdict != "pass":
                raise SystemExit(f"the unmutated {name} does not pass: {verdict} {detail}")
            limits[name] = args.timeout or max(60.0, 3 * took)
            log(f"  {name} {took:.0f}s, limit {limits[name]:.0f}s")
        original_objects = {rel: scratch.object_digests(rel) for rel in {m["file"] for m in todo}}
        for m in todo:
            path = os.path.join(scratch.dir, m["file"])
            with open(path, "rb") as f:
                saved = f.read()
            text = saved.decode("utf-8", errors="surrogateescape").split("\n")
            assert text[m["line"] - 1] == m["original"]
            text[m["line"] - 1] = m["mutated"]
            t0 = time.monotonic()
            try:
                with open(path, "wb") as f:
                    f.write("\n".join(text).encode("utf-8", errors="surrogateescape"))
                ok, out = scratch.make(900)
                if not ok:
                    first = next((l for l in out.splitlines() if "error" in l), "")
                    m["outcome"], m["detail"] = "build-failed", first.strip()[:160]
                elif original_objects[m["file"]] and \
                        scratch.object_digests(m["file"]) == original_objects[m["file"]]:
                    m["outcome"], m["detail"] = "same-code", "object code unchanged"
                else:
                    m["outcome"], m["detail"] = "survived", ""
                    for name, command, wd in entries:
                        verdict, detail = scratch.run_test(command, wd, limits[name])
                        if verdict == "fail":
                            m["outcome"], m["detail"] = "killed", f"{name}: {detail}"[:160]
                            break
                        if verdict == "timeout":
                            m["outcome"], m["detail"] = "timeout", f"{name} after {limits[name]:.0f}s"
                            break
            finally:
                with open(path, "wb") as f:
                    f.write(saved)
            log(f"#{m['id']} {m['file']}:{m['line']} {m['op']}: {m['outcome']} "
                f"{m.get('detail', '')} ({time.monotonic() - t0:.0f}s)")
            write_report(report, args, head, todo, limits)
        # Leave the build as it was, so the next run of a kept scratch starts clean.
        scratch.make(900)
    except KeyboardInterrupt:
        log("interrupted")
    finally:
        if "head" in locals():
            write_report(report, args, head, todo, limits)
        if args.keep:
            log(f"kept {scratch.dir}")
        else:
            scratch.remove()
    log(f"report: {report}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
