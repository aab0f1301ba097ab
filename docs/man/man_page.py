#!/usr/bin/env python3
"""Turns Besedka's manual page sources into roff pages and --help texts.

    man_page.py man SOURCE.md OUT.gz VERSION
        the manual page, gzipped the way Debian installs them (no name or
        time stamp in the gzip header, so the same source gives the same bytes)
    man_page.py help OUT.cpp VERSION PROGRAM=SOURCE.md...
        a C++ file defining kBesedkaVersion and, per program, its --help
        text: the SYNOPSIS and OPTIONS sections of its page, as plain text
    man_page.py help-windows OUT.cpp VERSION PROGRAM=SOURCE.md...
        the same for Windows: its paths, and the HTML manual instead of man
    man_page.py html SOURCE.md OUT.html VERSION
        the manual page as a web page, for systems without man

The source is a small subset of Markdown, so it reads well as it stands:

    # besedka-bot(1)            the page's name and section (first line)
    ## NAME                     a section; ### Name a subsection
    text ...                    a paragraph; a blank line ends it
    | line                      a line kept as it stands (synopses)
    - item                      a bulleted item; lines indented by two go on
    `--opt` *ARG*               a term followed by its definition, which
    : definition                begins with ": " and goes on in lines
                                indented by two
    ```                         a block shown as it stands
    `code` **bold** *italic*    inline marks
"""

import gzip
import html
import re
import sys
import textwrap

HELP_SECTIONS = ("SYNOPSIS", "OPTIONS")
WIDTH = 79


# --- Reading the source into blocks ----------------------------------------

def parse(text):
    """Returns (name, section, [(section title, [block])]); a block is a
    tuple whose first item names its kind."""
    lines = text.split("\n")
    title = re.fullmatch(r"# (\S+)\((\d)\)", lines[0])
    if not title:
        raise SystemExit("first line must be '# NAME(SECTION)'")
    sections = []
    i = 1
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif line.startswith("## "):
            sections.append((line[3:].strip(), []))
            i += 1
        elif not sections:
            raise SystemExit(f"line {i + 1}: text before the first section")
        else:
            block, i = read_block(lines, i)
            sections[-1][1].append(block)
    return title.group(1), title.group(2), sections


def read_block(lines, i):
    line = lines[i]
    if line.startswith("### "):
        return ("sub", line[4:].strip()), i + 1
    if line.startswith("```"):
        end = i + 1
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        return ("code", lines[i + 1:end]), end + 1
    if line.startswith("|"):
        end = i
        while end < len(lines) and lines[end].startswith("|"):
            end += 1
        return ("lines", [l[2:] for l in lines[i:end]]), end
    if line.startswith("- "):
        text, end = gather(lines, i + 1, [line[2:]])
        return ("item", text), end
    if i + 1 < len(lines) and lines[i + 1].startswith(": "):
        text, end = gather(lines, i + 2, [lines[i + 1][2:]])
        return ("term", line, text), end
    end = i
    while end < len(lines) and lines[end].strip() and not is_block_start(lines[end]):
        end += 1
    return ("para", " ".join(l.strip() for l in lines[i:end])), end


def is_block_start(line):
    return line.startswith(("## ", "### ", "```", "|", "- "))


def gather(lines, i, first):
    """The lines of an item or a definition: the first, then those indented."""
    words = list(first)
    while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
        words.append(lines[i].strip())
        i += 1
    return " ".join(words), i


# --- roff --------------------------------------------------------------------

def roff_escape(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def roff_inline(text):
    out = []
    for token in re.split(r"(`[^`]*`|\*\*[^*]+\*\*|\*[^*]+\*)", text):
        if token.startswith("`") and len(token) > 1:
            out.append("\\fB" + roff_escape(token[1:-1]) + "\\fR")
        elif token.startswith("**"):
            out.append("\\fB" + roff_escape(token[2:-2]) + "\\fR")
        elif token.startswith("*") and len(token) > 1:
            out.append("\\fI" + roff_escape(token[1:-1]) + "\\fR")
        else:
            out.append(roff_escape(token))
    return "".join(out)


def roff_line(text):
    """A line of roff text: one that begins with a control character would
    be read as a request."""
    return "\\&" + text if text.startswith((".", "'")) else text


def to_roff(name, section, sections, version):
    out = [f'.TH "{name.upper()}" "{section}" "" "Besedka {version}" "Besedka"']
    for title, blocks in sections:
        out.append(".SH " + roff_escape(title))
        for block in blocks:
            kind = block[0]
            if kind == "sub":
                out.append(".SS " + roff_inline(block[1]))
            elif kind == "para":
                # A heading starts a paragraph of its own.
                if not out[-1].startswith((".SH", ".SS")):
                    out.append(".PP")
                out.append(roff_line(roff_inline(block[1])))
            elif kind == "lines":
                out.append(".nf")
                out += [roff_line(roff_inline(l)) for l in block[1]]
                out.append(".fi")
            elif kind == "code":
                out += [".PP", ".RS 4", ".nf"]
                out += [roff_line(roff_escape(l)) for l in block[1]]
                out += [".fi", ".RE"]
            elif kind == "item":
                out += [".IP \\(bu 2", roff_line(roff_inline(block[1]))]
            elif kind == "term":
                out += [".TP", roff_line(roff_inline(block[1])), roff_line(roff_inline(block[2]))]
    return "\n".join(out) + "\n"


# --- plain text ----------------------------------------------------------------

def plain_inline(text):
    return re.sub(r"`([^`]*)`|\*\*([^*]+)\*\*|\*([^*]+)\*",
                  lambda m: next(g for g in m.groups() if g is not None), text)


def wrap(text, indent, first_indent=None):
    return textwrap.wrap(plain_inline(text), WIDTH, initial_indent=first_indent or indent,
                         subsequent_indent=indent, break_on_hyphens=False,
                         break_long_words=False) or [""]


# Where a --help text for Windows says otherwise than the page.
WINDOWS_WORDS = (("~/ChatLog.txt", "%USERPROFILE%\\ChatLog.txt"),)


def windows_words(text):
    for linux, windows in WINDOWS_WORDS:
        text = text.replace(linux, windows)
    return text


def to_help(name, sections, windows=False):
    if windows:
        sections = [(title, [tuple(windows_words(part) if isinstance(part, str) else
                                   [windows_words(l) for l in part] for part in block)
                             for block in blocks])
                    for title, blocks in sections]
    out = []
    for title, blocks in sections:
        if title not in HELP_SECTIONS:
            continue
        if out:
            out.append("")
        out.append("Usage:" if title == "SYNOPSIS" else title.capitalize() + ":")
        for block in blocks:
            kind = block[0]
            if kind == "lines":
                out += ["  " + plain_inline(l) for l in block[1]]
            elif kind == "code":
                out += ["    " + l for l in block[1]]
            elif kind == "term":
                out.append("  " + plain_inline(block[1]))
                out += wrap(block[2], "      ")
            elif kind == "item":
                out += wrap(block[1], "    ", "  - ")
            elif kind == "sub":
                out += ["", " " + plain_inline(block[1]) + ":"]
            elif kind == "para":
                out += wrap(block[1], "  ")
    if windows:
        out += ["", f"The manual tells more: doc\\{name}.html in Besedka's folder"]
    else:
        out += ["", f"The manual page tells more: man {name}"]
    return "\n".join(out) + "\n"


# --- HTML ----------------------------------------------------------------------

def html_inline(text):
    out = []
    for token in re.split(r"(`[^`]*`|\*\*[^*]+\*\*|\*[^*]+\*)", text):
        if token.startswith("`") and len(token) > 1:
            out.append("<b><code>" + html.escape(token[1:-1]) + "</code></b>")
        elif token.startswith("**"):
            out.append("<b>" + html.escape(token[2:-2]) + "</b>")
        elif token.startswith("*") and len(token) > 1:
            out.append("<i>" + html.escape(token[1:-1]) + "</i>")
        else:
            out.append(html.escape(token))
    return "".join(out)


def to_html(name, section, sections, version):
    title = html.escape(f"{name}({section})")
    out = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
           f"<title>{title} — Besedka {html.escape(version)}</title>",
           "<style>body{font-family:sans-serif;max-width:50em;margin:1em auto;padding:0 1em}"
           "pre{background:#f4f4f4;padding:.5em}dt{margin-top:.6em}</style>",
           "</head>", "<body>", f"<h1>{title}</h1>"]
    for title_text, blocks in sections:
        out.append(f"<h2>{html.escape(title_text)}</h2>")
        in_list = None
        for block in blocks:
            kind = block[0]
            wanted = {"item": "ul", "term": "dl"}.get(kind)
            if in_list and in_list != wanted:
                out.append(f"</{in_list}>")
                in_list = None
            if wanted and not in_list:
                out.append(f"<{wanted}>")
                in_list = wanted
            if kind == "sub":
                out.append(f"<h3>{html_inline(block[1])}</h3>")
            elif kind == "para":
                out.append(f"<p>{html_inline(block[1])}</p>")
            elif kind == "lines":
                out.append("<pre>" + "\n".join(html_inline(l) for l in block[1]) + "</pre>")
            elif kind == "code":
                out.append("<pre>" + "\n".join(html.escape(l) for l in block[1]) + "</pre>")
            elif kind == "item":
                out.append(f"<li>{html_inline(block[1])}</li>")
            elif kind == "term":
                out.append(f"<dt>{html_inline(block[1])}</dt><dd>{html_inline(block[2])}</dd>")
        if in_list:
            out.append(f"</{in_list}>")
    out += ["</body>", "</html>"]
    return "\n".join(out) + "\n"


def cpp_string(text):
    lines = text.split("\n")[:-1]
    quoted = ['    "' + l.replace("\\", "\\\\").replace('"', '\\"') + '\\n"' for l in lines]
    return "\n".join(quoted)


def symbol(program):
    return "k" + "".join(part.capitalize() for part in program.split("-")) + "Help"


# --- commands ------------------------------------------------------------------

def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main(argv):
    if len(argv) == 5 and argv[1] == "man":
        name, section, sections = parse(read(argv[2]))
        data = to_roff(name, section, sections, argv[4]).encode("utf-8")
        with open(argv[3], "wb") as raw:
            with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as f:
                f.write(data)
        return 0
    if len(argv) == 5 and argv[1] == "html":
        name, section, sections = parse(read(argv[2]))
        with open(argv[3], "w", encoding="utf-8", newline="\r\n") as f:
            f.write(to_html(name, section, sections, argv[4]))
        return 0
    if len(argv) >= 4 and argv[1] in ("help", "help-windows"):
        windows = argv[1] == "help-windows"
        version = argv[3]
        parts = ["// Made by docs/man/man_page.py from the manual page sources.",
                 '#include "docs/man/help_text.h"', "",
                 f'const char kBesedkaVersion[] = "{version}";']
        for pair in argv[4:]:
            program, path = pair.split("=", 1)
            name, _, sections = parse(read(path))
            parts += ["", f"const char {symbol(program)}[] =", cpp_string(to_help(name, sections, windows)) + ";"]
        with open(argv[2], "w", encoding="utf-8") as f:
            f.write("\n".join(parts) + "\n")
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
