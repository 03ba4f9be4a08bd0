#!/usr/bin/env python3
"""The README's commands against the tree, one line per finding.

Every command the README gives in backticks or a fenced block is read as a
newcomer would run it from the top of the tree:

- a script (`scripts/NAME`, `.ci/NAME`) exists and may be run;
- a program below `build/` is a target of the folder it names, and a folder
  below `build/` is one of the tree;
- the targets after `--target` are targets of the tree;
- `ctest` and `scripts/test` name a label of the tests (`-L`) and, with `-R`,
  tests that exist under it; a bare `ctest` command also builds, before it,
  the test programs that hold the tests it names (nothing else builds them:
  `scripts/demo` builds only the programs it runs);
- an `sqlite3` query names tables and columns of the node store's schema
  (`foundation/store/CStorage.cpp`).

Besides the commands:

- a link to a heading (`[text](#anchor)`) names a heading of the README;
- a default the README gives a script's variable (`NAME`, default N) is the
  one a script sets (`${NAME:-N}`);
- the roads of `scripts/flood` are those its README entry lists, as many as
  the count it and the script's usage give ("all eleven").

Exits 1 on any finding.
"""
import pathlib
import re
import shlex
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def commands(readme):
    """The README's commands: each line of a fenced block and each code span
    (its line breaks as blanks), with the line of the README it starts on."""
    found = []
    fence = re.compile(r"^```[^\n]*\n(.*?)^```", re.S | re.M)
    for match in fence.finditer(readme):
        first = readme.count("\n", 0, match.start(1)) + 1
        for offset, line in enumerate(match.group(1).splitlines()):
            line = line.split("#", 1)[0].strip()
            if line:
                found.append((first + offset, line))
    rest = fence.sub(lambda m: "\n" * m.group(0).count("\n"), readme)
    for match in re.finditer(r"`([^`]+)`", rest):
        line = readme.count("\n", 0, match.start()) + 1
        found.append((line, " ".join(match.group(1).split())))
    return found


def cmake_files():
    return [p for p in ROOT.rglob("CMakeLists.txt") if not p.relative_to(ROOT).parts[0].startswith("build")]


def targets_and_tests():
    """Every target name, each folder's programs, and each test program's
    label and source folder."""
    targets = {"all", "foundation"}
    programs = {}  # folder (relative) -> program names
    tests = {}  # program -> (label, folder)
    for path in cmake_files():
        folder = path.parent.relative_to(ROOT).as_posix()
        text = path.read_text(encoding="utf-8")
        for name in re.findall(r"\badd_executable\(\s*([\w.-]+)", text):
            targets.add(name)
            programs.setdefault(folder, set()).add(name)
        targets.update(re.findall(r"\b(?:add_library|add_custom_target)\(\s*([\w.-]+)", text))
        for name in re.findall(r"\btp_add_library\(\s*NAME\s+(\w+)", text):
            targets.add(name)
        for name, label in re.findall(r"\btp_add_tests\(\s*NAME\s+(\w+)\s+LABEL\s+(\w+)", text):
            targets.add(name)
            programs.setdefault(folder, set()).add(name)
            tests[name] = (label, folder)
    return targets, programs, tests


def test_names(folder):
    """"Suite.Name" of every test in the folder's tests/ (as gtest names them)."""
    names = []
    for source in sorted((ROOT / folder / "tests").glob("*.cpp")):
        text = source.read_text(encoding="utf-8", errors="replace")
        for suite, name in re.findall(r"\b(?:TEST|TEST_F|TEST_P)\(\s*(\w+)\s*,\s*(\w+)\s*\)", text):
            names.append(f"{suite}.{name}")
        for prefix, suite in re.findall(r"\bINSTANTIATE_TEST_SUITE_P\(\s*(\w*)\s*,\s*(\w+)", text):
            names.append(f"{prefix}/{suite}." if prefix else f"{suite}.")
    return names


def store_schema():
    """Table -> columns of the node store's schema."""
    text = (ROOT / "foundation/store/CStorage.cpp").read_text(encoding="utf-8")
    schema = "".join(re.findall(r'"([^"]*)"', text[text.find("kSchema") :].split(";\n", 1)[0]))
    tables = {}
    for table, body in re.findall(r"CREATE TABLE IF NOT EXISTS (\w+)\((.*?)\);", schema):
        tables[table] = {column.split()[0] for column in body.split(",") if column.strip()}
    return tables


def option_values(words, option):
    values = []
    for i, word in enumerate(words):
        if word == option and i + 1 < len(words):
            values.append(words[i + 1])
        elif word.startswith(option) and len(word) > len(option) and option.startswith("-"):
            values.append(word[len(option) :].lstrip("="))
    return values


def line_of(text, at):
    return text.count("\n", 0, at) + 1


def heading_anchors(readme):
    """The anchors of the README's headings, as a Markdown renderer makes them:
    lower case, punctuation left out, blanks as hyphens, "-1", "-2"… after
    a repeated one."""
    anchors = set()
    seen = {}
    fence = re.compile(r"^```.*?^```", re.S | re.M)
    for title in re.findall(r"^#{1,6}\s+(.+?)\s*#*$", fence.sub("", readme), re.M):
        slug = re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        anchors.add(slug if count == 0 else f"{slug}-{count}")
    return anchors


def link_findings(readme):
    anchors = heading_anchors(readme)
    for match in re.finditer(r"\]\(#([^)\s]+)\)", readme):
        if match.group(1) not in anchors:
            yield line_of(readme, match.start()), f"the link #{match.group(1)} names no heading"


def script_defaults():
    """Each variable a script gives a default (`${NAME:-N}`) -> its numeric defaults."""
    defaults = {}
    for script in sorted((ROOT / "scripts").iterdir()) + sorted((ROOT / ".ci").glob("*")):
        if not script.is_file() or script.suffix in (".supp", ".md"):
            continue
        text = script.read_text(encoding="utf-8", errors="replace")
        for name, value in re.findall(r"\$\{([A-Z][A-Z0-9_]*):-([^}]*)\}", text):
            if re.fullmatch(r"\d+", value):
                defaults.setdefault(name, set()).add(int(value))
    return defaults


def default_findings(readme):
    defaults = script_defaults()
    pattern = re.compile(r"`([A-Z][A-Z0-9_]*)(?:=\w+)?`([^`]{0,60}?)\bdefault:?\s+(\d[\d,]*)\b")
    for match in pattern.finditer(readme):
        name, between, value = match.groups()
        if name not in defaults or re.search(r"[.;]\s", between):
            continue
        if int(value.replace(",", "")) not in defaults[name]:
            shown = ", ".join(str(v) for v in sorted(defaults[name]))
            yield line_of(readme, match.start()), f"{name}: default {value}, the scripts' is {shown}"


NUMBER_WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
                "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
                "twenty"]


def flood_findings(readme):
    """scripts/flood's roads (its case list) against its README entry and both counts."""
    script = (ROOT / "scripts/flood").read_text(encoding="utf-8")
    case = re.search(r"^\s*((?:[a-z]+\s*\|\s*)+[a-z]+)\)\s*\n\s*\"run_\$", script, re.M)
    entry = re.search(r"^- `scripts/flood[ `].*?(?=^\S|\Z)", readme, re.M | re.S)
    if not case or not entry:
        yield 1, "scripts/flood: its case list of roads or its README entry (- `scripts/flood ...`) is not found"
        return
    roads = [road.strip() for road in case.group(1).split("|")]
    at = line_of(readme, entry.start())
    listed = []
    for lead in re.findall(r"^\s+- ((?:`[a-z]+`(?:,\s*|\s+and\s+)?)+):", entry.group(0), re.M):
        listed += re.findall(r"`([a-z]+)`", lead)
    for road in sorted(set(roads) - set(listed)):
        yield at, f"scripts/flood: the road {road} is not listed"
    for road in sorted(set(listed) - set(roads)):
        yield at, f"scripts/flood: the road {road} is listed, but the script has none"
    count = NUMBER_WORDS[len(roads)] if len(roads) < len(NUMBER_WORDS) else str(len(roads))
    for where, text in (("the README", entry.group(0)), ("its usage", script)):
        said = re.search(r"\ball (\w+)\)", text)
        if said and said.group(1) != count:
            yield at, f"scripts/flood: {where} says all {said.group(1)} roads, the script has {count}"


def main():
    readme_path = ROOT / "README.md"
    readme = readme_path.read_text(encoding="utf-8")
    targets, programs, tests = targets_and_tests()
    labels = {label for label, _ in tests.values()}
    schema = store_schema()
    findings = []

    def report(line, command, text):
        findings.append(f"README.md:{line}: `{command}`: {text}")

    for line, command in commands(readme):
        try:
            lexer = shlex.shlex(command, posix=True, punctuation_chars=True)
            lexer.whitespace_split = True
            words = list(lexer)
        except ValueError:
            words = command.split()
        # Every script the command runs.
        for word in words:
            if re.fullmatch(r"(scripts|\.ci)/[\w.-]+", word) and not word.endswith((".supp", ".py")):
                script = ROOT / word
                if not script.is_file():
                    report(line, command, f"{word} does not exist")
                elif not script.stat().st_mode & 0o111:
                    report(line, command, f"{word} may not be run")
            elif word.startswith("build/"):
                path = pathlib.PurePosixPath(word[len("build/") :])
                if word.endswith("/"):
                    if not (ROOT / path).is_dir():
                        report(line, command, f"{word}: the tree has no folder {path}")
                elif path.name not in programs.get(path.parent.as_posix(), set()):
                    report(line, command, f"{word}: {path.parent} builds no program {path.name}")
        built = set()
        for i, word in enumerate(words):
            if word == "--target":
                for name in words[i + 1 :]:
                    if name.startswith("-") or not re.fullmatch(r"[\w.-]+", name):
                        break
                    built.add(name)
                    if name not in targets:
                        report(line, command, f"--target {name}: no such target")
        builds_all = "scripts/test" in words or ("scripts/build" in words and not built)
        # The tests it names.
        if "ctest" in words or "scripts/test" in words:
            chosen = option_values(words, "-L")
            if not chosen and "ctest" in words and len(words) == 1:
                continue  # the word, not a command
            for label in chosen:
                if label not in labels:
                    report(line, command, f"-L {label}: no tests carry that label")
            pattern = option_values(words, "-R")
            programs_of = [p for p, (label, _) in tests.items() if not chosen or label in chosen]
            holding = set()
            for regex in pattern:
                for program in programs_of:
                    if any(re.search(regex, name) for name in test_names(tests[program][1])):
                        holding.add(program)
                if not holding:
                    report(line, command, f"-R {regex}: no test of {', '.join(chosen) or 'the tree'} matches")
            if "ctest" in words and not builds_all:
                needed = holding if pattern else set(programs_of)
                missing = sorted(needed - built)
                if missing:
                    report(line, command, f"runs tests that it does not build first (--target {' '.join(missing)})")
        # The store's tables and columns.
        if words and words[0] == "sqlite3":
            for query in words[2:]:
                match = re.match(r"\s*select\s+(.*?)\s+from\s+(\w+)", query, re.I | re.S)
                if not match:
                    continue
                columns, table = match.groups()
                if table not in schema:
                    report(line, command, f"the store has no table {table} ({', '.join(sorted(schema))})")
                    continue
                for column in re.findall(r"\b([a-z_]+)\b", columns):
                    if column not in schema[table] and column.lower() not in {
                        "as", "sum", "count", "length", "max", "min", "distinct", "hex", "substr", "total",
                    }:
                        report(line, command, f"the table {table} has no column {column}")
    for line, text in [*link_findings(readme), *default_findings(readme), *flood_findings(readme)]:
        findings.append(f"README.md:{line}: {text}")
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
