#!/usr/bin/env python3
"""Writes a manual page from a Markdown reference, so that the two are one text.

    markdown_to_man.py INPUT.md OUTPUT NAME SECTION VERSION "SUMMARY"

It reads the small Markdown the reference is written in: '#' and '##' headings, paragraphs,
fenced code blocks, '-' lists, tables (each row becomes a tagged paragraph), `code`, **bold**
and [links](target), whose text is kept.
"""
import re
import sys


def escape(text):
    """Plain text for groff: backslashes, and every character outside ASCII by its code point."""
    text = text.replace("\\", "\\e")
    return "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in text)


def inline(text):
    """Markdown spans of one line to groff fonts."""
    out = []
    for i, part in enumerate(re.split(r"`([^`]*)`", text)):
        if i % 2:  # code: bold, with real minus signs
            out.append("\\fB" + escape(part).replace("-", "\\-") + "\\fR")
            continue
        part = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", part)
        part = escape(part)
        part = re.sub(r"\*\*([^*]*)\*\*", r"\\fB\1\\fR", part)
        out.append(part)
    return "".join(out)


def line_start(text):
    """A line of groff input that starts with '.' or "'" would be a request."""
    return "\\&" + text if text[:1] in (".", "'") else text


def table_cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def convert(lines, name, section, version, summary):
    out = ['.TH %s %s "%s" "zumq %s" "File Formats"' % (name.upper(), section, "2027", version),
           ".SH NAME", "%s \\- %s" % (name, escape(summary))]
    paragraph = []
    table_header = None

    def flush():
        if paragraph:
            out.append(".PP")
            out.append(line_start(inline(" ".join(paragraph))))  # a code span may cross a line end
            paragraph.clear()

    i = 0
    while i < len(lines):
        line = lines[i].rstrip("\n")
        if line.startswith("```"):
            flush()
            out += [".PP", ".RS 4", ".nf"]
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                out.append(line_start(escape(lines[i].rstrip("\n"))))
                i += 1
            out += [".fi", ".RE"]
        elif line.startswith("## "):
            flush()
            out.append(".SH " + inline(line[3:]).upper())
        elif line.startswith("# "):
            flush()
            out.append(".SH DESCRIPTION")
        elif line.startswith("|"):
            flush()
            cells = table_cells(line)
            # Each row a tagged paragraph, its other cells joined by dashes; the header row first, in
            # bold, as the legend.
            if all(re.fullmatch(r":?-+:?", c) for c in cells):
                pass
            elif table_header is None:
                table_header = cells
                out += [".TP", "\\fB" + inline(cells[0]) + "\\fR",
                        line_start("\\fB" + " \\(em ".join(inline(c) for c in cells[1:]) + "\\fR")]
            else:
                out += [".TP", inline(cells[0]), line_start(" \\(em ".join(inline(c) for c in cells[1:]))]
        elif line.startswith("- "):
            flush()
            item = [line[2:]]
            while i + 1 < len(lines) and lines[i + 1].startswith("  ") and lines[i + 1].strip():
                i += 1
                item.append(lines[i].strip())
            out += [".IP \\(bu 2", line_start(inline(" ".join(item)))]
        elif not line.strip():
            flush()
            table_header = None
        else:
            paragraph.append(line.strip())
        i += 1
    flush()
    return "\n".join(out) + "\n"


def main():
    source, target, name, section, version, summary = sys.argv[1:7]
    with open(source, encoding="utf-8") as f:
        lines = f.readlines()
    page = convert(lines, name, section, version, summary)
    with open(target, "w", encoding="ascii") as f:
        f.write(page)


if __name__ == "__main__":
    main()
