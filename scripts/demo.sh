#!/usr/bin/env bash
# Builds the agent and runs it in the foreground until Ctrl-C.
#
# The agent runs from a copy in a fresh temporary folder, beside a service
# configuration of its own ("custom" branch: <binary>.json), with its own
# XDG_CONFIG_HOME / XDG_DATA_HOME / XDG_RUNTIME_DIR / HOME, so it never
# touches the user's real settings, registry store or running agent.
#
# Environment: BUILD_DIR (default build), DEMO_DIR (default: a new folder
# under /tmp), DEMO_SERVICE (default http://127.0.0.1:8080, the base of the
# service addresses written to the configuration).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
BUILD_DIR=$BUILD_DIR ./scripts/build.sh nubrix-agent

DEMO_DIR=${DEMO_DIR:-$(mktemp -d /tmp/nubrix-demo.XXXXXX)}
SERVICE=${DEMO_SERVICE:-http://127.0.0.1:8080}
WS_SERVICE=${SERVICE/#http/ws}
mkdir -p "$DEMO_DIR"/{bin,home,config,data,cache,runtime}
chmod 700 "$DEMO_DIR/runtime"
cp "$BUILD_DIR/src/app/nubrix-agent" "$DEMO_DIR/bin/nubrix-agent"
cat > "$DEMO_DIR/bin/nubrix-agent.json" <<JSON
{
  "endpoints": {
    "auth-api": "$SERVICE/v3/api.php",
    "auth-api-failback": "$SERVICE/v3/api.php",
    "korvex-api": "$SERVICE/pellix/json.php"
  },
  "urls": {
    "play": "$SERVICE/accesspoint/?accesspoint=%s&reason=%s",
    "play-pid": "$SERVICE/accesspoint/?accesspoint=%s&pid=%d&reason=%s",
    "error": "$SERVICE/accesspoint/?error=%s",
    "korvex-click": "$SERVICE/?c=%s&k=%s",
    "korvex-image": "$SERVICE/%s"
  },
  "download-url": "$SERVICE/distr",
  "update-url": "$SERVICE/pellix/launcher",
  "metrics-url": "$WS_SERVICE/app?v=%s",
  "log-url": "$SERVICE/log"
}
JSON

export HOME="$DEMO_DIR/home"
export XDG_CONFIG_HOME="$DEMO_DIR/config"
export XDG_DATA_HOME="$DEMO_DIR/data"
export XDG_CACHE_HOME="$DEMO_DIR/cache"
export XDG_RUNTIME_DIR="$DEMO_DIR/runtime"
unset DBUS_SESSION_BUS_ADDRESS

echo "demo folder: $DEMO_DIR (Ctrl-C stops the agent)"
# In the foreground: Ctrl-C reaches the agent, which shuts down in order.
set +e
"$DEMO_DIR/bin/nubrix-agent" -update off -branch custom
code=$?
set -e
echo "agent exited with code $code; log file: $DEMO_DIR/bin/nubrix-agent.log"
exit "$code"
