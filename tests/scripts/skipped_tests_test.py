#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The test command's report of skipped tests, read from a ctest log made of
the three kinds of entry it meets: a test GoogleTest skipped, a passing test
that left a case out, and plain passes and failures."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import skipped_tests  # noqa: E402

LOG = """Start testing: Dec 16 10:10 UTC
----------------------------------------------------------
1/4 Testing: Suite.Passes
1/4 Test: Suite.Passes
Output:
----------------------------------------------------------
[ RUN      ] Suite.Passes
[       OK ] Suite.Passes (1 ms)
<end of output>
Test Passed.
----------------------------------------------------------
2/4 Testing: RealGnomeShell.Commands
2/4 Test: RealGnomeShell.Commands
Output:
----------------------------------------------------------
[ RUN      ] RealGnomeShell.Commands
../../tests/integration/gnome_shell_test.cpp:86: Skipped
gnome-shell is not installed (the test command's set-up installs it)

[  SKIPPED ] RealGnomeShell.Commands (0 ms)
<end of output>
Test Pass Reason:
Skip regular expression found in output. Regex=[\\[  SKIPPED \\]]
----------------------------------------------------------
3/4 Testing: CliServer.Strangers
3/4 Test: CliServer.Strangers
Output:
----------------------------------------------------------
[ RUN      ] CliServer.Strangers
skipped (needs root to run a stranger as another user): another user's endpoint
[       OK ] CliServer.Strangers (5 ms)
<end of output>
Test Passed.
----------------------------------------------------------
4/4 Testing: Suite.Fails
4/4 Test: Suite.Fails
Output:
----------------------------------------------------------
[ RUN      ] Suite.Fails
x.cpp:1: Failure
[  FAILED  ] Suite.Fails (1 ms)
<end of output>
Test Failed.
----------------------------------------------------------
End testing: Dec 16 10:10 UTC
"""


class SkippedReport(unittest.TestCase):
    def test_lists_skipped_tests_and_cases_with_their_reasons(self):
        skipped, cases = skipped_tests.parse(LOG)
        self.assertEqual(skipped, [("RealGnomeShell.Commands",
                                    "gnome-shell is not installed (the test command's set-up installs it)")])
        self.assertEqual(cases, [("CliServer.Strangers", "needs root to run a stranger as another user",
                                  "another user's endpoint")])

    def test_a_skipped_case_is_listed_when_no_whole_test_skipped(self):
        only_cases = LOG.replace("[  SKIPPED ]", "[       OK ]").replace(": Skipped", ": x")
        skipped, cases = skipped_tests.parse(only_cases)
        self.assertEqual(skipped, [])
        ui = "ok 1 - loads\n    ok 2 - ja layout # SKIP no CJK font here\nok 3 - whole file # SKIP\n"
        self.assertEqual(skipped_tests.report(skipped, cases, skipped_tests.parse_tap(ui)), [
            "case skipped in CliServer.Strangers: another user's endpoint (needs root to run a stranger as another user)",
            "web UI skipped: ja layout (no CJK font here)",
            "web UI skipped: whole file (no reason given)",
        ])

    def test_a_log_with_no_skips_reports_none(self):
        self.assertEqual(skipped_tests.parse(LOG.replace("SKIPPED", "OK").replace(": Skipped", ": x")
                                             .replace("skipped (", "done (")), ([], []))


if __name__ == "__main__":
    unittest.main()
