#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The run command: installs what is missing, builds what the app needs to run
# (the shell, its libraries and pages, the host and its network helper; not the
# tests or benchmarks), and starts Quillfern. Without a DISPLAY it starts a
# private Xvfb first, so capture and the command line still work on a machine
# with no screen.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target app

# The app and the Xvfb each run in a session (so a process group) of their
# own: the app, the session bus started for it and whatever they start there
# are ended together. Ctrl+C reaches this script, which ends them.
xvfb_pid=""
app_pid=""
# Ends a process group: TERM first, then KILL for what is still there after
# the grace time (the app saves and ends its host when TERMed).
end_group() {
  local group=$1
  kill -TERM -- "-$group" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 -- "-$group" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$group" 2>/dev/null
  return 0
}
stop_children() {
  [[ -n "$app_pid" ]] && end_group "$app_pid"
  [[ -n "$xvfb_pid" ]] && end_group "$xvfb_pid"
  return 0
}
trap stop_children EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

if [[ -z "${DISPLAY:-}" ]]; then
  number=99
  while [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]]; do number=$((number + 1)); done
  setsid Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$number ]] && break; sleep 0.1; done
  [[ -e /tmp/.X11-unix/X$number ]] || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=":$number"
  echo "run: no DISPLAY, started a private Xvfb on $DISPLAY"
fi
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null; then
  exec_prefix=(dbus-run-session --)
else
  exec_prefix=()
fi

# Standard input passed on explicitly: a background job would get /dev/null,
# and the command-line client reads piped text for some verbs.
setsid "${exec_prefix[@]}" build/bin/quillfern "$@" <&0 &
app_pid=$!
status=0
wait "$app_pid" || status=$?
# The app ended by itself: whatever it left in its group goes with it.
end_group "$app_pid"
app_pid=""
exit "$status"
