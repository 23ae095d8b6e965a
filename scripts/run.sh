#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The run command: installs what is missing, builds, and starts Quillfern.
# Without a DISPLAY it starts a private Xvfb first, so capture and the
# command line still work on a machine with no screen.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

if [[ -z "${DISPLAY:-}" ]]; then
  number=99
  while [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]]; do number=$((number + 1)); done
  Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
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

# Not exec: the private Xvfb above is stopped when the app ends, and a TERM
# or INT sent to this script ends the app and the Xvfb with it.
app_pid=""
stop_children() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null
  return 0
}
trap stop_children EXIT
trap 'exit 143' TERM INT
# Standard input passed on explicitly: a background job would get /dev/null,
# and the command-line client reads piped text for some verbs.
"${exec_prefix[@]}" build/bin/quillfern "$@" <&0 &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=""
exit "$status"
