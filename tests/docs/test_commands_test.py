#!/usr/bin/env python3
"""Every ctest command that README.md, tests/README.md and docs/*.md give, listed with -N
against a build: each must select at least one test.

    test_commands_test.py SOURCE_DIR BUILD_DIR CTEST

The documents name the build folder `build`; a command's --test-dir is replaced by BUILD_DIR.
Whatever stands before `ctest` (xvfb-run and its options) is left out: listing needs no display.
"""
import pathlib
import re
import shlex
import subprocess
import sys

FENCED_BLOCK = re.compile(r"^```[^\n]*\n(.*?)^```", re.M | re.S)
CODE_SPAN = re.compile(r"`([^`]+)`")
TOTAL = re.compile(r"^Total Tests: (\d+)$", re.M)


def documents(source):
    yield source / "README.md"
    yield source / "tests" / "README.md"
    yield from sorted((source / "docs").glob("*.md"))


def ctest_commands(text):
    """(as written, ctest's arguments) for each ctest command with arguments in a Markdown text:
    the lines of its fenced blocks and its code spans, which may wrap across lines."""
    pieces = [line for block in FENCED_BLOCK.findall(text) for line in block.splitlines()]
    pieces += [span.replace("\n", " ") for span in CODE_SPAN.findall(FENCED_BLOCK.sub("", text))]
    for piece in pieces:
        try:
            words = shlex.split(piece, comments=True)
        except ValueError:
            continue
        if "ctest" in words[:-1]:
            yield piece, words[words.index("ctest") + 1 :]


def against_build(args, build):
    args = list(args)
    for i, arg in enumerate(args):
        if arg == "--test-dir" and i + 1 < len(args):
            args[i + 1] = build
            return args + ["-N"]
        if arg.startswith("--test-dir="):
            args[i] = "--test-dir=" + build
            return args + ["-N"]
    return ["--test-dir", build] + args + ["-N"]


def main():
    source, build, ctest = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    found = 0
    faults = []
    for document in documents(source):
        name = document.relative_to(source)
        for written, args in ctest_commands(document.read_text(encoding="utf-8")):
            found += 1
            run = subprocess.run([ctest] + against_build(args, build), capture_output=True,
                                 text=True, timeout=60)
            total = TOTAL.search(run.stdout)
            selected = int(total.group(1)) if total else 0
            print(f"{name}: {written}: {selected} tests")
            if run.returncode != 0 or selected == 0:
                faults.append(f"{name}: `{written}` selects no test (ctest status "
                              f"{run.returncode})\n{run.stdout}{run.stderr}")
    if found == 0:
        faults.append("no ctest command found in the documents: the search for them is broken")
    for fault in faults:
        print("FAIL: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
