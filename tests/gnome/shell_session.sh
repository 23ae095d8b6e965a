#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A headless GNOME Shell (Wayland, with Xwayland) for the extension's tests.
# Run inside a private mount namespace (unshare -m): it covers the machine's
# logind seat folder and system bus folder with empty ones, so the shell takes
# its no-logind path and its power and login proxies meet a private system
# bus instead of the machine's. Nothing outside the namespace changes.
# Usage: shell_session.sh <home>. <home>/session-bus is the session bus the
# shell, the app and the test share; <home>/bus-address appears once it listens.
set -euo pipefail
home=$1

for folder in /run/systemd /run/dbus; do
  [[ -d $folder ]] || mkdir -p "$folder"
  mount -t tmpfs -o mode=0755 none "$folder"
done

cat >"$home/system-bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$home/system-bus.conf" --nofork --nopidfile &

export HOME=$home
export XDG_RUNTIME_DIR=$home/runtime XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config
export XDG_CACHE_HOME=$home/.cache XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
unset DISPLAY WAYLAND_DISPLAY
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

dbus-daemon --session --address="unix:path=$home/session-bus" --nofork --nopidfile &
for _ in $(seq 100); do
  [[ -S $home/session-bus ]] && break
  sleep 0.1
done
export DBUS_SESSION_BUS_ADDRESS=unix:path=$home/session-bus
echo "$DBUS_SESSION_BUS_ADDRESS" >"$home/bus-address"

exec gnome-shell --headless --wayland --unsafe-mode --virtual-monitor 1280x800 --wayland-display=wayland-qf
