#!/usr/bin/env bash
# Pictures of the user interface for the README: a virtual X display with a
# tray host (trayer) and a notification server (dunst) on a session bus of
# its own, then tests/gui/screenshots.cc draws and saves each window.
# Usage: scripts/gui-screenshots.sh [output folder, default docs/screenshots]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
OUT=$(realpath -m "${1:-docs/screenshots}")

./scripts/install-deps.sh xvfb xauth trayer dunst dbus-x11 fonts-ipafont-gothic
./scripts/build.sh gui_screenshots >/dev/null
mkdir -p "$OUT"

TMP=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp 3>"$TMP/display" 2>"$TMP/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$TMP/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$TMP/display")"

mkdir -m 700 "$TMP/run"
export XDG_RUNTIME_DIR="$TMP/run" XDG_CONFIG_HOME="$TMP/config" XDG_DATA_HOME="$TMP/data"
export XDG_CACHE_HOME="$TMP/cache" HOME="$TMP"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
dbus-daemon --session --nofork --nopidfile --address="unix:path=$TMP/bus" 2>"$TMP/dbus.log" &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$TMP/bus"
for _ in $(seq 100); do [ -S "$TMP/bus" ] && break; sleep 0.1; done

# A dark desktop, a tray host in the top right corner and a notification
# server.
trayer --edge top --align right --widthtype pixel --width 160 --height 30 --SetDockType true \
  --transparent false --tint 0x303640 >"$TMP/trayer.log" 2>&1 &
pids+=($!)
dunst >"$TMP/dunst.log" 2>&1 &
pids+=($!)
sleep 1

"$BUILD_DIR/tests/gui/gui_screenshots" "$OUT"
