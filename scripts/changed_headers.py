#!/usr/bin/env python3
"""The headers a change can have left unable to compile alone.

    scripts/changed_headers.py [--base REV]

Prints, one a line, the headers of the tree (paths from the root) that
scripts/check compiles alone: every header whose text changed since REV, and
every header that includes (directly or through other headers of the tree) a
header whose preprocessor lines (its includes, and the conditions and
definitions around them) changed, since what a header gets from those it
includes is what changed there. A header that compiled alone at REV and is
in neither set still does, whatever else changed (but a new compiler or
library, which scripts/check's TICKPUMP_HEADERS=all covers).

REV defaults to TICKPUMP_HEADERS_BASE, else to where the checkout left main
(origin/main when there is no main): its merge base with HEAD, or HEAD's
first parent on main itself, so that a run on main checks what its last
commit (a merge) brought. The working tree counts as it is, uncommitted and
new files with it. Prints "all" when no such revision is found.
"""

import argparse
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def git(*args, check=True):
    done = subprocess.run(["git", *args], capture_output=True, text=True, check=False)
    if check and done.returncode != 0:
        raise RuntimeError(f"git {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout if done.returncode == 0 else None


def default_base():
    head = git("rev-parse", "HEAD").strip()
    for ref in ("main", "origin/main"):
        tip = git("rev-parse", "--verify", "--quiet", ref, check=False)
        if not tip:
            continue
        base = git("merge-base", "HEAD", ref, check=False)
        if not base:
            continue
        base = base.strip()
        if base == head:
            parent = git("rev-parse", "--verify", "--quiet", "HEAD^1", check=False)
            return parent.strip() if parent else None
        return base
    return None


def directives(text):
    """The preprocessor lines of `text`, each with its continuation lines."""
    joined = re.sub(r"\\\n", " ", text)
    return [line.strip() for line in joined.splitlines() if line.lstrip().startswith("#")]


def includes(path, text, headers):
    """The headers of the tree that `path` includes by name."""
    found = []
    for line in text.splitlines():
        match = INCLUDE.match(line)
        if not match:
            continue
        name = match.group(1)
        beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
        if name in headers:
            found.append(name)
        elif beside in headers:
            found.append(beside)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", default=os.environ.get("TICKPUMP_HEADERS_BASE") or None)
    args = parser.parse_args()
    os.chdir(git("rev-parse", "--show-toplevel").strip())

    base = args.base or default_base()
    if not base:
        print("all")
        return 0
    listed = git("ls-files", "--cached", "--others", "--exclude-standard", "--", "*.h").splitlines()
    headers = {h for h in listed if os.path.isfile(h)}
    changed = set(git("diff", "--name-only", base, "--").splitlines())
    changed |= set(git("ls-files", "--others", "--exclude-standard").splitlines())
    changed_headers = {h for h in changed if h in headers}

    texts = {}
    for header in headers:
        with open(header, encoding="utf-8", errors="replace") as f:
            texts[header] = f.read()
    reshaped = set()
    for header in changed_headers:
        before = git("show", f"{base}:{header}", check=False)
        if before is None or directives(before) != directives(texts[header]):
            reshaped.add(header)

    included = {h: includes(h, texts[h], headers) for h in headers}
    reaches = {}

    def reaches_reshaped(header, path=()):
        if header in reaches:
            return reaches[header]
        if header in path:
            return False
        result = header in reshaped or any(reaches_reshaped(i, path + (header,)) for i in included[header])
        reaches[header] = result
        return result

    for header in sorted(headers):
        if header in changed_headers or reaches_reshaped(header):
            print(header)
    return 0


if __name__ == "__main__":
    sys.exit(main())
