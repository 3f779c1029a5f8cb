#!/usr/bin/env python3
"""extract_usage.py <header> <output.cpp> <test name>

Writes the usage block of a library header as one GoogleTest case. The block
starts after the line "// Usage:" and ends at the next line that is "//"
alone; each of its lines is "//" and four spaces, then code, its #include
lines first. The includes go to the top of the file and the rest becomes the
body of the test, with #line pointing compiler messages at the header, so a
block that stops compiling fails the build of its test. Exits 1 when the
header has no such block.
"""
import sys

OPENING = "// Usage:"
CLOSING = "//"
INDENT = "//     "


def usage_block(path):
    """Returns the block's lines without their comment prefix, and the header
    line number (from 1) of the first of them."""
    with open(path, encoding="utf-8") as header:
        lines = header.read().splitlines()
    if OPENING not in lines:
        sys.exit(f"{path}: no '{OPENING}' line")
    first = lines.index(OPENING) + 1
    block = []
    for number, line in enumerate(lines[first:], first + 1):
        if line == CLOSING:
            break
        if not line.startswith(INDENT):
            sys.exit(f"{path}:{number}: a usage line starts with '//' and four spaces")
        block.append(line[len(INDENT):])
    else:
        sys.exit(f"{path}: the usage block has no closing '{CLOSING}' line")
    return block, first + 1


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    header, output, name = sys.argv[1:]
    block, first_line = usage_block(header)
    includes = 0
    while includes < len(block) and block[includes].startswith("#include"):
        includes += 1
    body = block[includes:]
    if not body or any(line.startswith("#include") for line in body):
        sys.exit(f"{header}: a usage block is its #include lines, then code")
    text = [f"// Written from {header} by extract_usage.py; edit the header, not this file.",
            *block[:includes],
            "#include <gtest/gtest.h>",
            "",
            f"TEST(Usage, {name}) {{",
            f'#line {first_line + includes} "{header}"',
            *body,
            "}",
            ""]
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(text))


if __name__ == "__main__":
    main()
