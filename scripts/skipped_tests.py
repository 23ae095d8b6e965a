#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Says which tests of the last ctest run were skipped, and why.

Reads ctest's own log of the last run (every test's output, passed or not):
a test GoogleTest skipped is listed with the reason it gave, and a passing
test that left out one of its cases says so with a line starting
"skipped (" (the reason in the brackets), listed too. Prints the count of
skipped tests on its last line as "skipped: N". With --ui-log it also lists
the web UI's tests and cases that node's test runner marked "# SKIP", each
with its reason (they are counted from the runner's own summary).

Usage: skipped_tests.py <build folder> [--ui-log <node test output>]
"""
import re
import sys
from pathlib import Path

# "N/M Testing: Name" opens a test's part of the log; its result line follows.
TEST_START = re.compile(r"^\d+/\d+ Testing: (.+)$")
SKIP_MARK = re.compile(r": Skipped$")
CASE_SKIP = re.compile(r"^skipped \((.+)\)(?::\s*(.*))?$")
# A TAP result line that node's runner skipped: "ok 3 - name # SKIP reason".
TAP_SKIP = re.compile(r"^\s*ok \d+ - (.*?) # SKIP(?:\s+(.*))?$")


def parse(log_text):
    """Answers [(test, reason)] for skipped tests and [(test, reason, case)] for skipped cases."""
    skipped, cases = [], []
    name, lines = None, []

    def close():
        if name is None:
            return
        result = next((l for l in reversed(lines) if l.startswith("Test ") and l.endswith(".")), "")
        if "Skipped" in result or any(l.startswith("[  SKIPPED ]") for l in lines):
            reason = ""
            for i, line in enumerate(lines):
                if SKIP_MARK.search(line):
                    reason = " ".join(l.strip() for l in lines[i + 1:i + 3]
                                      if l.strip() and not l.startswith("[")).strip()
                    break
            skipped.append((name, reason or "no reason given"))
        for line in lines:
            match = CASE_SKIP.match(line.strip())
            if match:
                cases.append((name, match.group(1), match.group(2) or ""))

    for line in log_text.splitlines():
        start = TEST_START.match(line)
        if start:
            close()
            name, lines = start.group(1).strip(), []
        elif name is not None:
            lines.append(line)
    close()
    return skipped, cases


def parse_tap(text):
    """Answers [(name, reason)] for every test or case node's runner skipped."""
    found = []
    for line in text.splitlines():
        match = TAP_SKIP.match(line)
        if match:
            found.append((match.group(1).strip(), (match.group(2) or "").strip() or "no reason given"))
    return found


def report(skipped, cases, ui_skipped):
    """The listing's lines: every skipped test and every skipped case, whether or not a whole test skipped."""
    lines = [f"skipped: {test}: {reason}" for test, reason in skipped]
    lines += [f"case skipped in {test}: {case or 'one case'} ({reason})" for test, reason, case in cases]
    lines += [f"web UI skipped: {name} ({reason})" for name, reason in ui_skipped]
    return lines


def main():
    args = sys.argv[1:]
    ui_log = None
    if "--ui-log" in args:
        at = args.index("--ui-log")
        ui_log = Path(args[at + 1])
        del args[at:at + 2]
    build = Path(args[0] if args else "build")
    log = build / "Testing" / "Temporary" / "LastTest.log"
    text = log.read_text(errors="replace") if log.exists() else ""
    skipped, cases = parse(text)
    ui_text = ui_log.read_text(errors="replace") if ui_log and ui_log.exists() else ""
    for line in report(skipped, cases, parse_tap(ui_text)):
        print(line)
    print(f"skipped: {len(skipped)}")


if __name__ == "__main__":
    main()
