#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything with a sanitizer and runs the C++ suites under it
# (docs/sanitizers.md):
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   scripts/sanitize.sh thread    ThreadSanitizer, in build-tsan/
# Extra arguments go to ctest (-R <pattern> to run some tests only). Every
# program the tests start writes its reports into <build>/sanitizer-reports/;
# the run fails when a test fails or any report was written, and prints them.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
kind=${1:-}
shift || true
# Tests that measure what a sanitizer changes are left out by name; each is
# named with its reason in docs/sanitizers.md.
case "$kind" in
  address)
    build="$root/build-asan"
    excluded='^(EndToEnd\.TokenLessFloodLeavesTheAppsMemoryAloneAndAClientIsAnswered|PictureCodec\.EncodingHoldsLittleBesideThePictureAndItsFile|Capture\.ACopyTooLargeToKeepIsLoggedAndCostsTheAppLittle|X11ClipboardTest\.ACopyPastItsCapIsRefusedWithoutBeingReadWhole)$'
    ;;
  thread)
    build="$root/build-tsan"
    excluded='^(EndToEnd\.TokenLessFloodLeavesTheAppsMemoryAloneAndAClientIsAnswered|PictureCodec\.EncodingHoldsLittleBesideThePictureAndItsFile|Capture\.ACopyTooLargeToKeepIsLoggedAndCostsTheAppLittle|X11ClipboardTest\.ACopyPastItsCapIsRefusedWithoutBeingReadWhole)$'
    ;;
  *) echo "usage: scripts/sanitize.sh address|thread [ctest arguments]"; exit 2 ;;
esac
jobs=${QF_JOBS:-$(nproc 2>/dev/null || echo 2)}

bash scripts/deps.sh || exit 1
# A sanitized tree shares nothing with build/, so a rebuild leans on ccache
# where it is installed.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQF_WERROR=ON -DQF_SANITIZE="$kind" "${launcher[@]}" >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
supp="$root/scripts/sanitizers"
# Reports go to files, one per process, so none is lost with a program's
# output; the app ends with _Exit, which skips the checks made at exit.
export ASAN_OPTIONS="log_path=$reports/asan:log_exe_name=1:suppressions=$supp/asan.supp:detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="log_path=$reports/ubsan:log_exe_name=1:suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="log_path=$reports/tsan:log_exe_name=1:suppressions=$supp/tsan.supp:second_deadlock_stack=1:halt_on_error=0"

(cd "$build" && ctest --output-on-failure -j "${QF_TEST_JOBS:-2}" --timeout 900 ${excluded:+-E "$excluded"} "$@")
status=$?
# With AddressSanitizer linked too, GCC's UBSan runtime ignores log_path and
# writes to the program's standard error (and stops it): look for its reports
# in every test's output as well.
if grep -q "runtime error:" "$build/Testing/Temporary/LastTest.log" 2>/dev/null; then
  grep -B2 -A20 "runtime error:" "$build/Testing/Temporary/LastTest.log"
  echo "undefined behaviour was reported in a test's output"
  status=1
fi
if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "==== $report"
    cat "$report"
  done
  echo "sanitizer reports were written"
  status=1
fi
exit $status
