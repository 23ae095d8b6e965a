#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Says which tests of the last ctest run were skipped, and why.

Reads ctest's own log of the last run (every test's output, passed or not):
a test GoogleTest skipped is listed with the reason it gave, and a passing
test that left out one of its cases says so with a line starting
"skipped (" (the reason in the brackets), listed too. Prints the count of
skipped tests on its last line as "skipped: N".

Usage: skipped_tests.py <build folder>
"""
import re
import sys
from pathlib import Path

# "N/M Testing: Name" opens a test's part of the log; its result line follows.
TEST_START = re.compile(r"^\d+/\d+ Testing: (.+)$")
SKIP_MARK = re.compile(r": Skipped$")
CASE_SKIP = re.compile(r"^skipped \((.+)\)(?::\s*(.*))?$")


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


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    log = build / "Testing" / "Temporary" / "LastTest.log"
    text = log.read_text(errors="replace") if log.exists() else ""
    skipped, cases = parse(text)
    for test, reason in skipped:
        print(f"skipped: {test}: {reason}")
    for test, reason, case in cases:
        print(f"case skipped in {test}: {case or 'one case'} ({reason})")
    print(f"skipped: {len(skipped)}")


if __name__ == "__main__":
    main()
