#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test command: installs what is missing, builds everything, runs every
# suite (C++ unit, host protocol and Xvfb integration tests through ctest, the
# web UI tests through npm) and ends with one line "N passed, N failed,
# N skipped"; the tests skipped are listed above it with the reason each gave.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build"
# QF_JOBS: parallel build and test jobs (default: all cores).
jobs=${QF_JOBS:-$(nproc 2>/dev/null || echo 2)}

bash scripts/deps.sh --test || { echo "deps failed"; echo "0 passed, 1 failed"; exit 1; }

if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQF_WERROR=ON >"$build.configure.log" 2>&1; then
  cat "$build.configure.log"; echo "0 passed, 1 failed"; exit 1
fi
if ! cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1; then
  tail -n 200 "$build.build.log"; echo "build failed"; echo "0 passed, 1 failed"; exit 1
fi

passed=0
failed=0
skipped=0

# The shell's layers: no include runs upward.
if python3 scripts/check_layers.py; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

# ctest: C++ suites. Integration tests start their own Xvfb, so they run too.
ctest_log="$build/ctest.log"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600) 2>&1 | tee "$ctest_log"
line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -n 1)
if [[ -n "$line" ]]; then
  c_failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
  c_total=$(sed -E 's/.*failed out of ([0-9]+).*/\1/' <<<"$line")
  # A test that skipped itself (no GNOME Shell here, no root) did not pass.
  skip_report=$(python3 scripts/skipped_tests.py "$build")
  c_skipped=$(tail -n 1 <<<"$skip_report" | sed -E 's/^skipped: //')
  [[ "$c_skipped" =~ ^[0-9]+$ ]] || c_skipped=0
  passed=$((passed + c_total - c_failed - c_skipped))
  failed=$((failed + c_failed))
  skipped=$((skipped + c_skipped))
else
  echo "ctest printed no summary"; failed=$((failed + 1))
fi

# The web UI: type-check and node's test runner.
ui_log="$build/ui-test.log"
(cd ui && npm test --silent) 2>&1 | tee "$ui_log"
ui_status=${PIPESTATUS[0]}
u_pass=$(grep -E '^# pass [0-9]+' "$ui_log" | tail -n 1 | awk '{print $3}')
u_fail=$(grep -E '^# fail [0-9]+' "$ui_log" | tail -n 1 | awk '{print $3}')
u_skip=$(grep -E '^# skipped [0-9]+' "$ui_log" | tail -n 1 | awk '{print $3}')
passed=$((passed + ${u_pass:-0}))
failed=$((failed + ${u_fail:-0}))
skipped=$((skipped + ${u_skip:-0}))
if [[ $ui_status -ne 0 && ${u_fail:-0} -eq 0 ]]; then failed=$((failed + 1)); fi

# Every skipped test and case with its reason, also when no whole test
# skipped (a passing test may leave out a case it cannot run here).
listing=$(python3 scripts/skipped_tests.py "$build" --ui-log "$ui_log" | head -n -1)
if [[ -n "$listing" ]]; then
  echo "Skipped, and why:"
  sed 's/^/  /' <<<"$listing"
fi
echo "$passed passed, $failed failed, $skipped skipped"
[[ $failed -eq 0 ]]
