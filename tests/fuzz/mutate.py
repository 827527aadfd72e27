"""Mutation of scripts of our own corpus: the tests' scripts, the examples and
the benchmark workloads, each changed in one to four random ways.

Every choice comes from the random generator handed in, so that a case is
the same for the same seed."""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# Corpus folders, and what is left out of them: scripts that fault on
# purpose (the containment tests, the test extender's xtFault) or call
# arbitrary library functions (DllCall with a mutated type list may break
# memory in ways no interpreter can prevent: not an engine fault).
CORPUS_DIRS = ["tests/scripts", "examples", "bench/workloads"]
EXCLUDED_WORDS = [b"dllcall", b"xtfault", b"dllcallback"]

TOKENS = [
    # operators and punctuation
    b"+", b"-", b"*", b"/", b"**", b" mod ", b"&", b"|", b"^", b"<<", b">>", b"==", b"!=",
    b"<>", b"<", b">", b"<=", b">=", b"!", b"~", b"&&", b"||", b"=", b":", b",", b".",
    b"[", b"]", b"(", b")", b"{", b"}", b"@", b"&x", b"*x", b";",
    # quotes and substitution
    b'"', b"'", b"`", b'""', b"%", b"%x%", b"%%", b"%undefined%", b"%param1%",
    # preprocessor lines and definitions
    b"\n#include \"nothere.kor\"\n", b"\n#include \"case.kor\"\n", b"\n#include\n",
    b"\n#DefineFunction f(a)\n", b"\n#DefineSubroutine s(a)\n", b"\n#EndFunction\n",
    b"\n#EndSubroutine\n", b"\n#DefineFunction f(a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q)\n",
    # structure keywords
    b"\nIf 1\n", b"\nElse\n", b"\nElseIf 0\n", b"\nEndIf\n", b"\nWhile 1\n", b"\nEndWhile\n",
    b"\nFor i = 1 To 3\n", b"\nNext\n", b"\nForEach e In x\n", b"\nSwitch 1\n",
    b"\nCase 1\n", b"\nEndSwitch\n", b"\nBreak\n", b"\nContinue\n", b"\nReturn\n",
    b"\nGoSub lbl\n", b"\nGoTo lbl\n", b"\n:lbl\n", b"\nExit\n", b"\nExecute x = 1\n",
    b" Then ", b" To ", b" By -1",
    # numbers at the edges
    b"99999999999999999999", b"2147483647", b"-2147483648", b"2147483648", b"1e308",
    b"1e309", b"-1e-320", b"0.0", b"1/0", b"0x7FFFFFFF", b"00000000000001", b"1.7976931348623157e308",
    # names and constants
    b"@TRUE", b"@CRLF", b"@PI", b"@nonsuch", b"param0", b"param999", b"kverrorhandler",
    b"Param1", b"LastError()", b"IntControl(73, 0, 0, 0, 0)",
    # control characters
    b"\x00", b"\x1a", b"\x0b", b"\r", b"\x0c", b"\t", b"\xff", b"\x81", b"\xe9",
]


def corpus():
    """The corpus files (paths relative to the repository), in a fixed order."""
    files = []
    for d in CORPUS_DIRS:
        for base, dirs, names in os.walk(os.path.join(ROOT, d)):
            dirs.sort()
            for n in sorted(names):
                if not n.endswith(".kor"):
                    continue
                path = os.path.join(base, n)
                with open(path, "rb") as f:
                    text = f.read().lower()
                if any(w in text for w in EXCLUDED_WORDS):
                    continue
                files.append(os.path.relpath(path, ROOT))
    return files


def _lines(data):
    return data.split(b"\n")


def flip(rng, data, others):
    if not data:
        return data
    b = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        i = rng.randrange(len(b))
        b[i] ^= 1 << rng.randrange(8)
    return bytes(b)


def truncate(rng, data, others):
    return data[: rng.randrange(len(data) + 1)]


def delete_lines(rng, data, others):
    lines = _lines(data)
    i = rng.randrange(len(lines))
    del lines[i : i + rng.randint(1, 3)]
    return b"\n".join(lines)


def duplicate_lines(rng, data, others):
    lines = _lines(data)
    i = rng.randrange(len(lines))
    n = rng.randint(1, 4)
    block = lines[i : i + n]
    at = rng.randrange(len(lines) + 1)
    lines[at:at] = block * rng.randint(1, 3)
    return b"\n".join(lines)


def insert_token(rng, data, others):
    at = rng.randrange(len(data) + 1)
    return data[:at] + rng.choice(TOKENS) + data[at:]


def splice(rng, data, others):
    """Lines of another corpus script, put somewhere in this one."""
    other = _lines(rng.choice(others))
    i = rng.randrange(len(other))
    block = other[i : i + rng.randint(1, 8)]
    lines = _lines(data)
    at = rng.randrange(len(lines) + 1)
    lines[at:at] = block
    return b"\n".join(lines)


def huge(rng, data, others):
    """A long name, a long line, a long string or deep nesting."""
    n = rng.choice([31, 32, 255, 256, 2048, 2049, 4096, 9000, 70000])
    kind = rng.randrange(5)
    if kind == 0:
        piece = b"\nv" + b"n" * n + b" = 1\n"
    elif kind == 1:
        piece = b"\nx = \"" + b"s" * n + b"\"\n"
    elif kind == 2:
        d = min(n, 3000)
        piece = b"\nx = " + b"(" * d + b"1" + b")" * d + b"\n"
    elif kind == 3:
        d = min(n, 400)
        piece = b"\n" + b"If 1\n" * d + b"x = 1\n" + b"EndIf\n" * d
    else:
        piece = b"\nx = StrFix(\"a\", \"b\", " + str(n * 1000).encode() + b")\n"
    lines = _lines(data)
    at = rng.randrange(len(lines) + 1)
    lines[at:at] = [piece]
    return b"\n".join(lines)


def as_utf16(rng, data, others):
    """The text in UTF-16 (with or without its mark), then broken: an odd
    byte count, a lone surrogate, a mark and nothing else."""
    text = data.decode("cp1252", "replace").encode("utf-16-le")
    kind = rng.randrange(5)
    if kind == 0:
        return b"\xff\xfe" + text
    if kind == 1:
        return b"\xff\xfe" + text[:-1] if text else b"\xff\xfe\x00"
    if kind == 2:
        at = rng.randrange(len(text) // 2 + 1) * 2
        return b"\xff\xfe" + text[:at] + rng.choice([b"\x00\xd8", b"\x00\xdc", b"\xff\xff"]) + text[at:]
    if kind == 3:
        return b"\xff\xfe"
    return b"\xfe\xff" + data.decode("cp1252", "replace").encode("utf-16-be")


OPERATORS = [flip, truncate, delete_lines, duplicate_lines, insert_token, insert_token, splice,
             huge, as_utf16]


def mutate(rng, data, others):
    """One case from one corpus text: one to four operators in a row (the
    UTF-16 form only as the last one, since the others work on lines)."""
    names = []
    count = rng.randint(1, 4)
    for k in range(count):
        op = rng.choice(OPERATORS)
        if op is as_utf16 and k != count - 1:
            op = insert_token
        data = op(rng, data, others)
        names.append(op.__name__)
    return data, names
