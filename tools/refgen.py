#!/usr/bin/env python3
"""Function reference, HTML pages and editor grammar from the keyword table.

    tools/refgen.py --check                 every function has a text (fast)
    tools/refgen.py --kor build/kor.exe     writes docs/reference/ (Markdown
                                            and html/) and the grammar of
                                            editors/vscode/, running every
                                            example through kor.exe

The names, kinds, argument types and counts come from
engine/keyword_table.cpp, so the reference cannot fall behind the table.
The texts come from the family pages docs/<family>.md (a heading, a table
row or a paragraph that names the function) and, where those say nothing
or need an example, from docs/reference/src/<family>.md, whose "### Name"
sections are written for the reference. A line "Example: `code`" in a
section is run through kor.exe --batch and its output pasted under it.
"""
import argparse
import html
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "engine", "keyword_table.cpp")
DOCS = os.path.join(ROOT, "docs")
OUT = os.path.join(DOCS, "reference")
SRC = os.path.join(OUT, "src")
HOST = os.path.join(ROOT, "host", "kor.cpp")
GRAMMAR = os.path.join(ROOT, "editors", "vscode", "syntaxes", "kor.tmLanguage.json")

# Functions whose families are being built right now; their pages in docs/
# feed the reference once they land. The check names them, and names those
# of them that have a text by now, to be taken off.
PENDING: set[str] = set()

# Pages of docs/ that describe no family of functions.
NOT_FAMILIES = set()

TYPE_NAMES = {
    "Int": "integer", "Ansi": "string", "Flt": "number", "Arr": "array", "Var": "any value",
    "Wide": "Unicode string", "Str": "string", "NtStr": "string", "WNtStr": "string",
    "Any": "any value",
}
KIND_NAMES = {"FN": "function", "NF": "function of variable names", "CMD": "command"}


class Keyword:
    def __init__(self, kind, ident, name, types=(), required=0, optional=0, raw=False, value=None):
        self.kind, self.id, self.name = kind, ident, name
        self.types, self.required, self.optional, self.raw = list(types), required, optional, raw
        self.value = value
        self.title = name        # mixed case, from the text that describes it
        self.text = None         # Markdown
        self.source = None       # (page, anchor) of the family page it came from
        self.family = None
        self.examples = []       # [code, output]
        self.shared_with = None  # first function of a section several share


def parse_table():
    text = open(TABLE, encoding="utf-8").read()
    rec = re.compile(r'^\s*(FN|NF|CMD|KW|OP|CI|CF|CS|RESERVED)\(\s*(\d+),\s*"((?:[^"\\]|\\.)*)"(.*)$',
                     re.M)
    floats = [float(v) for v in re.findall(
        r'^\s*([-0-9.e+]+),\s*// @', text.split("kw_float_constant")[1].split("}")[0], re.M)]
    strings = {0: "@CR @LF", 1: "TAB", 2: "CR", 3: "LF"}
    words = []
    for kind, ident, name, rest in rec.findall(text):
        k = Keyword(kind, int(ident), name)
        if kind in ("FN", "CMD"):
            m = re.match(r',\s*T\(([^)]*)\),\s*(RAW|C\((\d+),\s*(\d+)\))', rest)
            k.types = [t.strip() for t in m.group(1).split(",") if t.strip()]
            k.raw = m.group(2) == "RAW"
            if not k.raw:
                k.required, k.optional = int(m.group(3)), int(m.group(4))
        elif kind == "NF":
            m = re.match(r',\s*(RAW|C\((\d+),\s*(\d+)\))', rest)
            k.raw = m.group(1) == "RAW"
            if not k.raw:
                k.required, k.optional = int(m.group(2)), int(m.group(3))
            k.types = ["Name"] * (1 if k.raw else k.required + k.optional)
        elif kind == "CI":
            k.value = int(re.match(r',\s*([-0-9xXa-fA-F]+)', rest).group(1), 0)
        elif kind == "CF":
            k.value = floats[int(re.match(r',\s*(\d+)', rest).group(1))]
        elif kind == "CS":
            k.value = {0: "CR LF", 1: "TAB", 2: "CR", 3: "LF"}[int(re.match(r',\s*(\d+)', rest).group(1))]
        words.append(k)
    return words


def functions(words):
    return [k for k in words if k.kind in ("FN", "NF", "CMD") and not k.name.startswith("?")]


# --- Texts -------------------------------------------------------------------

HEADING = re.compile(r"^(#{1,6})\s+(.*)$")


def anchor(title):
    a = re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-")
    return a


def word_re(name):
    return re.compile(r"(?<![A-Za-z0-9_@])(" + re.escape(name) + r")(?![A-Za-z0-9_])", re.I)


def split_sections(lines):
    """(level, title, first line, end line) of every heading."""
    heads = []
    fence = False
    for i, line in enumerate(lines):
        if line.startswith("```"):
            fence = not fence
        m = None if fence else HEADING.match(line)
        if m:
            heads.append([len(m.group(1)), m.group(2).strip(), i, len(lines)])
    for j, h in enumerate(heads):
        for later in heads[j + 1:]:
            if later[0] <= h[0]:
                h[3] = later[2]
                break
    return heads


def enclosing(heads, line_no):
    best = None
    for h in heads:
        if h[2] <= line_no < h[3] and (best is None or h[2] > best[2]):
            best = h
    return best


def paragraphs(lines):
    """(first, end) line ranges of blank-separated blocks outside code fences."""
    out, start, fence = [], None, False
    for i, line in enumerate(lines + [""]):
        if line.startswith("```"):
            fence = not fence
        if not line.strip() and not fence:
            if start is not None:
                out.append((start, i))
            start = None
        elif start is None:
            start = i
    return out


def named(pattern, text):
    """The first match written as a function name is written: capital first, not all capitals
    (`display` is an argument, `PAUSE` a key)."""
    for m in pattern.finditer(text):
        w = m.group(1)
        if w[0].isupper() and not w.isupper():
            return m
    return None


def page_texts(path, names):
    """Texts that one Markdown page gives: {name: (rank, title, text, anchor, section key)}.
    Rank 0 a heading of its own, 1 a table row, 2 a paragraph that shows a call."""
    lines = open(path, encoding="utf-8").read().splitlines()
    heads = split_sections(lines)
    found = {}
    for name in names:
        # a heading names a function when the name stands as a name there:
        # before "(", "," or the end, not as a word of a title ("Version
        # information")
        pat = re.compile(r"(?<![A-Za-z0-9_@])`?(" + re.escape(name) +
                         r")`?(?=\s*[(,]|\s*$|\s+and\s|\s+\()", re.I)
        for h in heads:
            if (h[0] >= 2 or h[1].lower() == name) and named(pat, h[1]):
                body = "\n".join(lines[h[2] + 1:h[3]]).strip()
                title = named(pat, h[1]).group(1)
                found[name] = (0, title, body, anchor(h[1]), (path, h[2]), h[1])
                break
        if name in found:
            continue
        call = re.compile(r"`(" + re.escape(name) + r")\(", re.I)
        for i, line in enumerate(lines):
            cells = line.split("|")
            if line.startswith("|") and len(cells) > 2 and named(re.compile(
                    r"`(" + re.escape(name) + r")[`(]", re.I), cells[1]):
                # the header row and this row, as a small table of their own
                top = i
                while top > 0 and lines[top - 1].startswith("|"):
                    top -= 1
                header = lines[top:top + 2] if top + 1 < i else []
                title = re.search(r"`(" + re.escape(name) + ")", cells[1], re.I).group(1)
                h = enclosing(heads, i)
                found[name] = (1, title, "\n".join(header + [line]),
                               anchor(h[1]) if h else "", (path, i), None)
                break
        if name in found:
            continue
        # a paragraph that shows a call, else one that names it among calls
        for rank, pat2 in ((2, call), (3, re.compile(r"`(" + re.escape(name) + r")`", re.I))):
            for first, end in paragraphs(lines):
                block = "\n".join(lines[first:end])
                m = named(pat2, block)
                if m and not block.startswith("```") and not block.startswith("|") and \
                        (rank == 2 or re.search(r"`[A-Za-z]+\(", block)):
                    h = enclosing(heads, first)
                    found[name] = (rank, m.group(1), block, anchor(h[1]) if h else "",
                                   (path, first), None)
                    break
            if name in found:
                break
    return found


def read_src():
    """The reference's own texts: {name: (family, title, text, examples)}."""
    out = {}
    if not os.path.isdir(SRC):
        return out
    for fn in sorted(os.listdir(SRC)):
        if not fn.endswith(".md"):
            continue
        family = fn[:-3]
        lines = open(os.path.join(SRC, fn), encoding="utf-8").read().splitlines()
        for h in split_sections(lines):
            if h[0] != 3:
                continue
            m = re.match(r"([A-Za-z@?][A-Za-z0-9_]*)", h[1])
            if not m:
                continue
            body, examples = [], []
            part = lines[h[2] + 1:h[3]]
            i = 0
            while i < len(part):
                line = part[i]
                e = re.match(r"^Example:\s*`(.*)`\s*$", line)
                if e:
                    examples.append(e.group(1))
                elif line.strip() == "Example:" and i + 1 < len(part) and part[i + 1].startswith("```"):
                    j = i + 2
                    while j < len(part) and not part[j].startswith("```"):
                        j += 1
                    examples.append("\n".join(part[i + 2:j]))
                    i = j
                else:
                    body.append(line)
                i += 1
            out[m.group(1).lower()] = (family, m.group(1), h[1], "\n".join(body).strip(), examples)
    return out


def family_title(family):
    for path in (os.path.join(DOCS, family + ".md"), os.path.join(SRC, family + ".md")):
        if os.path.exists(path):
            for line in open(path, encoding="utf-8"):
                if line.startswith("# "):
                    return line[2:].strip()
    return family.capitalize()


def section_title(source):
    """The heading of docs/<page> whose anchor is given."""
    page, anc = source
    path = os.path.join(DOCS, page)
    for line in open(path, encoding="utf-8"):
        m = HEADING.match(line)
        if m and anchor(m.group(2)) == anc:
            return m.group(2).replace("`", "")
    return anc


def family_intro(family):
    """The text of the reference's own page of a family before its first function."""
    path = os.path.join(SRC, family + ".md")
    if not os.path.exists(path):
        return ""
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"^# .*\n", "", text)
    return text.split("\n### ")[0].strip()


def attach_texts(fns):
    names = [k.name for k in fns]
    src = read_src()
    pages, mentions = {}, {}
    for fn in sorted(os.listdir(DOCS)):
        if fn.endswith(".md") and fn not in NOT_FAMILIES:
            path = os.path.join(DOCS, fn)
            pages[fn[:-3]] = page_texts(path, names)
            words = re.findall(r"[A-Za-z][A-Za-z0-9]*", open(path, encoding="utf-8").read().lower())
            counts = {}
            for w in words:
                counts[w] = counts.get(w, 0) + 1
            mentions[fn[:-3]] = counts
    sections = {}
    for k in fns:
        s = src.get(k.name)
        best = None
        for family, found in pages.items():
            if k.name not in found:
                continue
            # the best kind of text; of equal ones, the page that names it most
            key = (found[k.name][0], -mentions[family].get(k.name, 0))
            if best is None or key < best[2]:
                best = (family, found[k.name], key)
        if s and s[3]:                      # a text of the reference's own
            k.family, k.title, k.text = s[0], s[1], s[3]
            k.heading = s[2]
            if best and best[1][0] == 0:    # a section of its own there
                k.source = (best[0] + ".md", best[1][3])
        elif best:
            family, (rank, title, text, anc, key, heading), _ = best
            k.family, k.title, k.text, k.source = family, title, text, (family + ".md", anc)
            k.heading = heading
            if key in sections:
                k.shared_with = sections[key]
            else:
                sections[key] = k
        if s:
            k.examples = [[code, None] for code in s[4]]
            if not k.family:
                k.family = s[0]


# --- Signatures ----------------------------------------------------------------

def signature(k):
    """Name(args) from the text's heading where it shows one, else from the record."""
    h = getattr(k, "heading", None) or ""
    m = re.fullmatch(r"\s*((?:`?[A-Za-z0-9]+`?\s*(?:,|\band\b)\s*)+`?[A-Za-z0-9]+`?)\s*(\(.*\))\s*", h)
    if m and word_re(k.title).search(m.group(1)):
        return k.title + m.group(2)      # "BinaryPeek, BinaryPeek2 (h, offset)"
    for place in (h, k.text or ""):
        m = re.search(r"(?<![\w@])" + re.escape(k.title) +
                      r"(\((?:[^()`]|\([^()`]*\))*\))", place, re.I)
        if m and m.group(1) != "(...)":
            return k.title + m.group(1)
    if k.raw:
        return k.title + "(...)"
    return "%s(%s)" % (k.title, typed_args(k))


def typed_args(k):
    """The record's argument list as types: "integer, string [, integer]"."""
    args = [TYPE_NAMES.get(t, "variable name") for t in k.types]
    sig = ", ".join(args[:k.required])
    for a in args[k.required:]:
        sig += (" [, " if sig else "[") + a
    return sig + "]" * (len(args) - k.required)


def record_line(k):
    kind = KIND_NAMES[k.kind]
    if k.raw:
        return "%s; reads its own argument list" % kind
    if not k.types:
        return "%s; no arguments" % kind
    return "%s; arguments: %s" % (kind, typed_args(k))


# --- Examples ------------------------------------------------------------------

# Examples that change what later ones would see run in a process of their own.
ALONE = re.compile(r"(?i)(?<![\w@])(Decimals|IntControl|ErrorMode|ChrSetCodePage|RegOpenFlags|"
                   r"AddExtender|Exit|EnvironSet|#DefineFunction)(?![\w@])")


def kor_run(kor, script_text, folder):
    """Runs a script with kor.exe --batch in `folder`: (exit status, stdout, stderr)."""
    script = os.path.join(folder, "example.kor")
    with open(script, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(script_text + "\n")
    win = "Z:" + script.replace("/", "\\")
    p = subprocess.run([os.path.join(ROOT, "cmake", "wine-run"), kor, "--batch", win], cwd=folder,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return (p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n"),
            p.stderr.decode("utf-8", "replace").strip())


def run_examples(fns, kor):
    """Runs every example, each in an empty folder of its own; its output is
    what the page shows. The examples of a family share one kor.exe run
    (starting Wine is slow) unless they change settings; a run that stops
    on an error is repeated example by example, so the failing one is named."""
    failed = []
    with tempfile.TemporaryDirectory(prefix="korref") as tmp:
        n = [0]

        def folder():
            n[0] += 1
            d = os.path.join(tmp, "ex%d" % n[0])
            os.mkdir(d)
            return d

        def alone(k, ex):
            rc, out, err = kor_run(kor, ex[0], folder())
            ex[1] = out.rstrip("\n")
            if rc != 0:
                failed.append("%s: %s -> %s" % (k.title, ex[0].replace("\n", " | "), err))

        batches = {}
        for k in fns:
            for ex in k.examples:
                if ALONE.search(ex[0]):
                    alone(k, ex)
                else:
                    batches.setdefault(k.family, []).append((k, ex))
        for family, items in batches.items():
            lines = []
            for i, (k, ex) in enumerate(items):
                d = folder()
                lines += ['Echo("@@example %d")' % i, 'DirChange("Z:%s")' % d.replace("/", "\\"),
                          ex[0]]
            rc, out, err = kor_run(kor, "\n".join(lines), tmp)
            if rc != 0:
                for k, ex in items:
                    alone(k, ex)
                continue
            parts = re.split(r"^@@example (\d+)\n", out, flags=re.M)
            got = {int(parts[i]): parts[i + 1] for i in range(1, len(parts) - 1, 2)}
            for i, (k, ex) in enumerate(items):
                ex[1] = got.get(i, "").rstrip("\n")
    return failed


# --- Pages ---------------------------------------------------------------------

def md_entry(k, by_name):
    out = ["### %s" % k.title, "", "`%s` — %s" % (signature(k), record_line(k)), ""]
    if k.shared_with:
        out += ["Described together with [%s](#%s)." % (k.shared_with.title,
                                                        k.shared_with.title.lower()), ""]
    elif k.text:
        out += [demote(k.text), ""]
    for code, output in k.examples:
        out += ["Example:", "", "```", code, "```", ""]
        if output is not None:
            out += ["Output:", "", "```", output if output else "(nothing)", "```", ""]
    if k.source:
        out += ["More: [%s, %s](../%s#%s)" % (family_title(k.source[0][:-3]),
                                               section_title(k.source), k.source[0], k.source[1]), ""]
    return out


def demote(text):
    """Headings inside a function's text sit below the function's own."""
    return re.sub(r"^(#{1,6})(\s)", lambda m: "####" + m.group(2), text, flags=re.M)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def markdown_pages(words, fns):
    families = {}
    for k in fns:
        families.setdefault(k.family or "pending", []).append(k)
    by_name = {k.name: k for k in fns}
    for family, ks in families.items():
        title = "Not yet described" if family == "pending" else family_title(family)
        lines = ["# %s" % title, "",
                 "Generated by tools/refgen.py from the keyword table and the texts of "
                 "docs/; do not edit.", "", "[Index](index.md)", ""]
        intro = family_intro(family)
        if intro:
            lines += [intro, ""]
        if os.path.exists(os.path.join(DOCS, family + ".md")):
            lines += ["The family's own page, with the whole story: [%s](../%s.md)."
                      % (family_title(family), family), ""]
        for k in sorted(ks, key=lambda k: k.name):
            lines += md_entry(k, by_name)
        write(os.path.join(OUT, family + ".md"), "\n".join(lines))
    return families


def constants_page(words):
    lines = ["# Named constants", "", "Generated from the keyword table; do not edit.", "",
             "[Index](index.md)", "", "| constant | value |", "|---|---|"]
    for k in words:
        if k.kind in ("CI", "CF", "CS"):
            v = k.value
            if k.kind == "CI":
                v = "%d" % v if -2**31 <= v < 2**31 and v < 0x80000000 else "0x%08X" % v
            elif k.kind == "CF":
                v = repr(v)
            else:
                v = "the string " + v
            lines.append("| `%s` | %s |" % (k.name.upper(), v))
    write(os.path.join(OUT, "constants.md"), "\n".join(lines) + "\n")


def index_page(fns, words, families):
    entries = [(k.title, k.family or "pending", k.title.lower()) for k in fns]
    entries += [(k.name.upper(), "constants", "") for k in words if k.kind in ("CI", "CF", "CS")]
    entries += [(k.title, "structure", k.title.lower()) for k in words if k.kind == "KW"]
    lines = ["# KOR reference: index", "",
             "Every built-in function, command, structure keyword and named constant, "
             "alphabetically. Generated by tools/refgen.py; do not edit.", "", "Families:", ""]
    for family in sorted(families):
        lines.append("- [%s](%s.md)" % (family_title(family), family))
    lines += ["- [Structure keywords and commands](structure.md)",
              "- [Named constants](constants.md)", "", "| name | page |", "|---|---|"]
    for title, family, anc in sorted(entries, key=lambda e: e[0].lower().lstrip("@")):
        target = "%s.md" % family + ("#" + anc if anc else "")
        lines.append("| [%s](%s) | %s |" % (title, target, family))
    write(os.path.join(OUT, "index.md"), "\n".join(lines) + "\n")


# --- HTML ----------------------------------------------------------------------

STYLE = """body{font-family:Segoe UI,Helvetica,Arial,sans-serif;max-width:60em;margin:1em auto;
padding:0 1em;line-height:1.45;color:#222}code,pre{font-family:Consolas,monospace;
background:#f4f4f4}pre{padding:.5em;overflow:auto}table{border-collapse:collapse}
td,th{border:1px solid #ccc;padding:.2em .5em;vertical-align:top}h3{margin-top:1.6em;
border-top:1px solid #ddd;padding-top:.6em}nav{margin-bottom:1em}"""


def inline(text):
    """Inline Markdown: code spans, links, emphasis."""
    parts = re.split(r"(`[^`]*`)", text)
    out = []
    for part in parts:
        if part.startswith("`") and part.endswith("`") and len(part) > 1:
            out.append("<code>%s</code>" % html.escape(part[1:-1], quote=False))
            continue
        t = html.escape(part, quote=False)
        t = re.sub(r"\[([^\]]+)\]\(([^)\s]+)\)",
                   lambda m: '<a href="%s">%s</a>' % (link(m.group(2)), m.group(1)), t)
        t = re.sub(r"\*\*([^*]+)\*\*", r"<b>\1</b>", t)
        t = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"<i>\1</i>", t)
        out.append(t)
    return "".join(out)


def link(target):
    """A link of the Markdown pages as the HTML pages have it: the reference's
    pages side by side, the family pages of docs/ in guide/."""
    path, _, frag = target.partition("#")
    if path.startswith("../../"):
        path = path[6:]
    if path.startswith("../") and path.endswith(".md"):
        path = "guide/" + path[3:]
    if path.endswith(".md"):
        path = path[:-3] + ".html"
    return path + ("#" + frag if frag else "")


def md_to_html(text):
    lines = text.splitlines()
    out, i = [], 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            out.append("<pre>%s</pre>" % html.escape("\n".join(lines[i + 1:j]), quote=False))
            i = j + 1
            continue
        m = HEADING.match(line)
        if m:
            n = len(m.group(1))
            out.append('<h%d id="%s">%s</h%d>' % (n, anchor(m.group(2)), inline(m.group(2)), n))
            i += 1
            continue
        if line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            out.append("<table>")
            for r, row in enumerate(rows):
                cells = [c.strip() for c in re.split(r"(?<!\\)\|", row.strip())[1:-1]]
                if all(re.fullmatch(r":?-+:?", c) for c in cells if c):
                    continue
                tag = "th" if r == 0 and len(rows) > 1 and re.match(r"\|\s*:?-", rows[1]) else "td"
                out.append("<tr>%s</tr>" % "".join(
                    "<%s>%s</%s>" % (tag, inline(c.replace("\\|", "|")), tag) for c in cells))
            out.append("</table>")
            continue
        if re.match(r"\s*([-*]|\d+\.)\s", line):
            ordered = bool(re.match(r"\s*\d+\.", line))
            items = []
            while i < len(lines) and lines[i].strip():
                if re.match(r"\s*([-*]|\d+\.)\s", lines[i]) and not lines[i].startswith("    "):
                    items.append(re.sub(r"^\s*([-*]|\d+\.)\s+", "", lines[i]))
                else:
                    items[-1] += " " + lines[i].strip()
                i += 1
            tag = "ol" if ordered else "ul"
            out.append("<%s>%s</%s>" % (tag, "".join("<li>%s</li>" % inline(t) for t in items), tag))
            continue
        if not line.strip():
            i += 1
            continue
        para = []
        while i < len(lines) and lines[i].strip() and not lines[i].startswith(("```", "|", "#")):
            para.append(lines[i].strip())
            i += 1
        if para:
            out.append("<p>%s</p>" % inline(" ".join(para)))
        else:
            out.append("<p>%s</p>" % inline(line))
            i += 1
    return "\n".join(out)


def html_page(md_path, html_path, up=""):
    text = open(md_path, encoding="utf-8").read()
    m = re.search(r"^# (.*)$", text, re.M)
    title = m.group(1) if m else "KOR"
    body = md_to_html(text)
    if up:   # a page of guide/: its links lead to its neighbours and back up
        body = body.replace('href="guide/', 'href="').replace('href="reference/', 'href="../')
    page = ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<title>%s</title><style>%s</style></head><body>\n"
            "<nav><a href=\"%sindex.html\">Index</a></nav>\n%s\n</body></html>\n"
            % (html.escape(title), STYLE, up, body))
    write(html_path, page)


def html_pages(families):
    dest = os.path.join(OUT, "html")
    for fn in sorted(os.listdir(OUT)):
        if fn.endswith(".md"):
            html_page(os.path.join(OUT, fn), os.path.join(dest, fn[:-3] + ".html"))
    for fn in sorted(os.listdir(DOCS)):
        if fn.endswith(".md"):
            html_page(os.path.join(DOCS, fn), os.path.join(dest, "guide", fn[:-3] + ".html"), "../")


# --- Editor grammar ----------------------------------------------------------------

def alternation(names):
    # longest first, so that a name is never cut short by its own prefix
    return "|".join(re.escape(n) for n in sorted(set(names), key=lambda n: (-len(n), n)))


def grammar(words):
    fns = [k.name for k in words if k.kind in ("FN", "NF") and not k.name.startswith("?")]
    cmds = [k.name for k in words if k.kind == "CMD"]
    kws = [k.name for k in words if k.kind == "KW"]
    consts = [k.name[1:] for k in words if k.kind in ("CI", "CF", "CS")]
    word_ops = [k.name for k in words if k.kind == "OP" and k.name.isalpha()]
    # the functions that kor.exe adds for its scripts (Echo)
    host = re.findall(r'^\s*\{\d+, 2, [^"]*"(\w+)"\}', open(HOST, encoding="utf-8").read(), re.M)
    edge = r"(?<![\w@])(?i:%s)(?![\w@])"

    def string(quote, kind):
        q = re.escape(quote)
        return {"name": "string.quoted.%s.kor" % kind, "begin": q, "end": q + "(?!" + q + ")|$",
                "beginCaptures": {"0": {"name": "punctuation.definition.string.begin.kor"}},
                "endCaptures": {"0": {"name": "punctuation.definition.string.end.kor"}},
                "patterns": [{"name": "constant.character.escape.kor", "match": q + q},
                             {"include": "#substitution"}]}

    g = {
        "$schema": "https://raw.githubusercontent.com/martinring/tmlanguage/master/tmlanguage.json",
        "name": "KOR",
        "scopeName": "source.kor",
        "fileTypes": ["kor"],
        "comment": "Generated by tools/refgen.py from engine/keyword_table.cpp; do not edit.",
        "patterns": [
            {"include": "#strings"}, {"include": "#comment"}, {"include": "#directive"},
            {"include": "#label"}, {"include": "#substitution"}, {"include": "#number"},
            {"include": "#constant"}, {"include": "#keyword"}, {"include": "#command"},
            {"include": "#function"}, {"include": "#host"}, {"include": "#operator"},
        ],
        "repository": {
            "comment": {"name": "comment.line.semicolon.kor", "match": ";.*$"},
            "strings": {"patterns": [string('"', "double"), string("'", "single"),
                                     string("`", "other")]},
            "substitution": {"patterns": [
                {"name": "constant.character.escape.percent.kor", "match": "%%"},
                {"name": "variable.other.substitution.kor", "match": r"%[\w@]{1,30}%"}]},
            "number": {"name": "constant.numeric.kor",
                       "match": r"(?<![\w@.])(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?(?![\w@])"},
            "constant": {"name": "constant.language.kor",
                         "match": r"(?<![\w@])@(?i:%s)(?![\w@])" % alternation(consts)},
            "keyword": {"patterns": [
                {"name": "keyword.control.kor", "match": edge % alternation(kws)},
                {"name": "keyword.operator.word.kor", "match": edge % alternation(word_ops)}]},
            "command": {"name": "keyword.other.command.kor", "match": edge % alternation(cmds)},
            "function": {"name": "support.function.builtin.kor", "match": edge % alternation(fns)},
            "host": {"name": "support.function.host.kor", "match": edge % alternation(host)},
            "directive": {"match": r"^\s*(#(?i:definefunction|definesubroutine))\s+([\w@]+)",
                          "captures": {"1": {"name": "keyword.control.directive.kor"},
                                       "2": {"name": "entity.name.function.kor"}},
                          "patterns": []},
            "label": {"name": "entity.name.label.kor", "match": r"^\s*:[\w@]+"},
            "operator": {"name": "keyword.operator.kor",
                         "match": r"==|!=|<>|<=|>=|<<|>>|&&|\|\||\*\*|::|[-+*/&|^~!<>=:]"},
        },
    }
    g["repository"]["directive"] = {"patterns": [
        {"match": r"^\s*(#(?i:definefunction|definesubroutine))\s+([\w@]+)",
         "captures": {"1": {"name": "keyword.control.directive.kor"},
                      "2": {"name": "entity.name.function.kor"}}},
        {"name": "keyword.control.directive.kor",
         "match": r"^\s*#(?i:endfunction|endsubroutine|include)(?![\w@])"}]}
    return json.dumps(g, indent=2) + "\n"


# --- Check -------------------------------------------------------------------

def structure_texts(words):
    """The structure keywords with their texts from src/structure.md."""
    src = read_src()
    kws = [k for k in words if k.kind == "KW"]
    for k in kws:
        s = src.get(k.name)
        if s and s[0] == "structure" and s[3]:
            k.title, k.text, k.heading = s[1], s[3], s[2]
    return kws


def structure_page(kws):
    lines = ["# %s" % family_title("structure"), "",
             "Generated by tools/refgen.py from the keyword table and "
             "docs/reference/src/structure.md; do not edit.", "", "[Index](index.md)", ""]
    for k in sorted(kws, key=lambda k: k.name):
        lines += ["### %s" % k.title, "", "structure keyword", "", demote(k.text or ""), ""]
    write(os.path.join(OUT, "structure.md"), "\n".join(lines))


def check(fns, kws=()):
    missing = [k.title for k in fns if not k.text and k.name not in PENDING]
    missing += [k.name for k in kws if not k.text]
    stale = [k.title for k in fns if k.text and k.name in PENDING]
    pending = sorted(k.name for k in fns if k.name in PENDING)
    unknown = sorted(PENDING - {k.name for k in fns})
    ok = True
    if missing:
        ok = False
        print("refgen: no text for %d function(s): %s" % (len(missing), ", ".join(missing)))
    if stale:   # a note, not a failure: the family that lands need not edit this file
        print("refgen: described by now, take off the pending list: %s" % ", ".join(stale))
    if unknown:
        ok = False
        print("refgen: pending names that are not in the keyword table: %s" % ", ".join(unknown))
    if pending:
        print("refgen: pending (%d, their families are being built): %s"
              % (len(pending), ", ".join(pending)))
    print("refgen: %d functions, %d described, %d with examples"
          % (len(fns), sum(1 for k in fns if k.text), sum(1 for k in fns if k.examples)))
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true", help="only check that every function has a text")
    ap.add_argument("--kor", help="kor.exe that runs the examples")
    args = ap.parse_args()
    words = parse_table()
    fns = functions(words)
    attach_texts(fns)
    kws = structure_texts(words)
    ok = check(fns, kws)
    if args.check:
        # what the generator writes must be what is there
        current = open(GRAMMAR, encoding="utf-8").read() if os.path.exists(GRAMMAR) else ""
        if current != grammar(words):
            ok = False
            print("refgen: %s is not what the keyword table gives; run tools/refgen.py"
                  % os.path.relpath(GRAMMAR, ROOT))
        index = os.path.join(OUT, "index.md")
        listed = open(index, encoding="utf-8").read().lower() if os.path.exists(index) else ""
        absent = [k.title for k in fns if "[%s]" % k.title.lower() not in listed]
        if absent:
            ok = False
            print("refgen: the reference lacks %s; run tools/refgen.py" % ", ".join(absent))
        return 0 if ok else 1
    if args.kor:
        failed = run_examples(fns, args.kor)
        for f in failed:
            print("refgen: example stopped: " + f)
        ok = ok and not failed
    # pages of functions that moved or went are not left behind
    for base, _, files in os.walk(OUT):
        if base.startswith(SRC):
            continue
        for fn in files:
            if fn.endswith((".md", ".html")):
                os.remove(os.path.join(base, fn))
    families = markdown_pages(words, fns)
    structure_page(kws)
    constants_page(words)
    index_page(fns, words, families)
    html_pages(families)
    write(GRAMMAR, grammar(words))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
