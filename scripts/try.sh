#!/usr/bin/env bash
# Try the agent as a player would: the reference service with the demo's
# sample game and its play page, and the agent with its tray icon, its
# windows and its notifications.
#
# On a desktop (DISPLAY set) the tray shows there and the agent opens the
# play page in the browser. Without one the agent runs on a virtual display
# (Xvfb) with a tray host (trayer) and a notification server (dunst) on a
# session bus of their own, and the script keeps a picture of that display
# up to date (it prints where).
#
# Everything runs from a private folder with its own HOME and XDG_* folders:
# the user's settings, autostart entries, link handler and games stay
# untouched. Ctrl-C stops everything and removes the folder (TRY_KEEP=1
# keeps it). Environment: BUILD_DIR (default build), TRY_SKIP_BUILD=1,
# TRY_XVFB=1 (the virtual display even when DISPLAY is set).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
. scripts/lib/local-service.sh
. scripts/lib/sample-games.sh
. scripts/lib/build-progress.sh

say() { printf '%s\n' "$*"; }

virtual=""
if [ -z "${DISPLAY:-}" ] || [ -n "${TRY_XVFB:-}" ]; then virtual=1; fi

extras=()
if [ -n "$virtual" ]; then extras=(xvfb xauth trayer dunst dbus-x11 fonts-ipafont-gothic imagemagick xdotool); fi
if [ -z "${TRY_SKIP_BUILD:-}" ]; then
  say "== Building the agent, the packer and the reference service (in $BUILD_DIR; the first time takes a few minutes)"
  ./scripts/install-deps.sh "${extras[@]}" >/dev/null
  build_with_progress nubrix-agent nubrix-devservice nubrix-pack
fi

TRY_DIR=$(mktemp -d /tmp/nubrix-try.XXXXXX)
pids=()
SERVICE_PID=""
cleanup() {
  trap - INT TERM EXIT
  say ""
  say "== Stopping the agent, the service and the desktop helpers"
  local p
  for p in "${pids[@]}" $SERVICE_PID; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}" $SERVICE_PID; do wait "$p" 2>/dev/null || true; done
  # A game started from the page outlives the agent that launched it.
  local exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null || true)
    case "$exe" in "$TRY_DIR/"*) kill "${p#/proc/}" 2>/dev/null || true ;; esac
  done
  if [ -n "${TRY_KEEP:-}" ]; then
    say "   folder kept: $TRY_DIR (agent log: $TRY_DIR/bin/nubrix-agent.log)"
  else
    rm -rf "$TRY_DIR"
    say "   removed $TRY_DIR"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "== Making the sample game (Demo Game, pid 42)"
PACK="$BUILD_DIR/tools/pack/nubrix-pack"
sample_games "$TRY_DIR" 20

service_start "$TRY_DIR" --distr "$TRY_DIR/distr" --ws-ping-ms 30000
PAGE="$ADMIN/"
PLAY_BASE=${ADMIN%/}
# The agent as shipped: without debug information.
strip -o "$TRY_DIR/nubrix-agent" "$BUILD_DIR/src/app/nubrix-agent"
agent_prepare "$TRY_DIR" "$TRY_DIR/nubrix-agent"
rm -f "$TRY_DIR/nubrix-agent"

desktop=()
if [ -n "$virtual" ]; then
  say "== Starting a virtual display with a tray host and a notification server"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$TRY_DIR/display" 2>"$TRY_DIR/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$TRY_DIR/display" ] && break; sleep 0.1; done
  [ -s "$TRY_DIR/display" ] || { say "Xvfb did not start: $(tail -3 "$TRY_DIR/xvfb.log")"; exit 1; }
  display=":$(cat "$TRY_DIR/display")"
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$TRY_DIR/runtime/bus" 2>"$TRY_DIR/dbus.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$TRY_DIR/runtime/bus" ] && break; sleep 0.1; done
  bus="unix:path=$TRY_DIR/runtime/bus"
  helper_env=(env "DISPLAY=$display" "DBUS_SESSION_BUS_ADDRESS=$bus" "HOME=$TRY_DIR/home" "XDG_RUNTIME_DIR=$TRY_DIR/runtime"
              "XDG_CONFIG_HOME=$TRY_DIR/config" "XDG_DATA_HOME=$TRY_DIR/data" "XDG_CACHE_HOME=$TRY_DIR/cache")
  "${helper_env[@]}" trayer --edge top --align right --widthtype pixel --width 160 --height 30 --SetDockType true \
    --transparent false --tint 0x303640 >"$TRY_DIR/trayer.log" 2>&1 &
  pids+=($!)
  "${helper_env[@]}" dunst >"$TRY_DIR/dunst.log" 2>&1 &
  pids+=($!)
  desktop=("DISPLAY=$display" "DBUS_SESSION_BUS_ADDRESS=$bus")
  agent_flags=(-silent)
else
  desktop=("DISPLAY=$DISPLAY" "XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}")
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && desktop+=("DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS")
  # A Wayland socket name is looked up in XDG_RUNTIME_DIR, which the agent
  # gets a private one of: hand it the socket's full path.
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    wl=$WAYLAND_DISPLAY
    [[ "$wl" == /* ]] || wl="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$wl"
    desktop+=("WAYLAND_DISPLAY=$wl")
  fi
  [ -n "${XDG_CURRENT_DESKTOP:-}" ] && desktop+=("XDG_CURRENT_DESKTOP=$XDG_CURRENT_DESKTOP")
  # On start the agent opens the play page in the browser.
  agent_flags=()
fi
# The agent's own environment, with the desktop's variables on top of the
# private folders (the last DBUS_SESSION_BUS_ADDRESS wins).
run_agent() {
  (cd "$TRY_DIR" && exec "${AGENT_ENV[@]}" "LANG=${LANG:-C.UTF-8}" "${desktop[@]}" "$AGENT" "$@")
}
run_agent "${agent_flags[@]}" -branch custom >"$TRY_DIR/agent.out" 2>&1 &
AGENT_PID=$!
pids+=($AGENT_PID)
# The agent's link handler is registered in the private folders only, so
# the user's browser does not know it: this hands a link to the agent the
# way the handler does.
{
  printf '#!/usr/bin/env bash\n# Hands a nubrix:link:... address to the agent of this try, as its link handler does.\ncd %q\nexec' "$TRY_DIR"
  printf ' %q' "${AGENT_ENV[@]}" "LANG=${LANG:-C.UTF-8}" "${desktop[@]}" "$AGENT" -uri
  printf ' "$1" >>%q 2>&1\n' "$TRY_DIR/link.out"
} >"$TRY_DIR/link"
chmod +x "$TRY_DIR/link"
wait_for 60 agent_linked || { say "the agent did not connect; its log: $TRY_DIR/bin/nubrix-agent.log"; tail -5 "$TRY_DIR/bin/nubrix-agent.log"; exit 1; }

say ""
say "== Ready"
say "   play page:   $PAGE   (open it in a browser; Install, Play, Check, Update, Remove, Open folder)"
say "   the same page on the service's HTTPS side: $SERVICE/ (its test CA: $SERVICE_CA)"
say "   agent log:   $TRY_DIR/bin/nubrix-agent.log"
say "   its games:   $TRY_DIR/home/Games"
if [ -n "$virtual" ]; then
  mkdir -p "$TRY_DIR/screenshots"
  say "   screenshots: $TRY_DIR/screenshots/desktop.png (the virtual display, every 2 s; the tray icon is top right)"
  (while sleep 2; do
     DISPLAY=$display import -window root "$TRY_DIR/screenshots/desktop.new.png" 2>/dev/null &&
       mv "$TRY_DIR/screenshots/desktop.new.png" "$TRY_DIR/screenshots/desktop.png"
   done) &
  pids+=($!)
  say "   the tray menu: DISPLAY=$display xdotool mousemove 1268 15 click 3 (then look at the screenshot)"
else
  say "   the tray icon is in your desktop's notification area"
fi
say "   an account: copy the page's \"Link this computer\" address and run $TRY_DIR/link '<address>'"
say ""
say "Press Ctrl-C to stop everything and remove $TRY_DIR."
while kill -0 "$AGENT_PID" 2>/dev/null; do sleep 1; done
say "the agent has ended"
