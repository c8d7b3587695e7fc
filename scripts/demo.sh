#!/usr/bin/env bash
# Builds the agent and runs it in the foreground until Ctrl-C.
#
# The agent runs from a copy in a fresh temporary folder, beside a service
# configuration of its own ("custom" branch: <binary>.json), with its own
# XDG_CONFIG_HOME / XDG_DATA_HOME / XDG_RUNTIME_DIR / HOME, so it never
# touches the user's real settings, registry store or running agent.
#
# The local reference service (nubrix-devservice) runs beside it on loopback
# with its own test CA, which the agent trusts through SSL_CERT_FILE, and
# serves a small game built with nubrix-pack under /distr/42/demo1/.
#
# Environment: BUILD_DIR (default build), DEMO_DIR (default: a new folder
# under /tmp), DEMO_SERVICE (an external service base URL instead of the
# local reference service).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
BUILD_DIR=$BUILD_DIR ./scripts/build.sh nubrix-agent nubrix-devservice nubrix-pack

DEMO_DIR=${DEMO_DIR:-$(mktemp -d /tmp/nubrix-demo.XXXXXX)}
mkdir -p "$DEMO_DIR"/{bin,home,config,data,cache,runtime,game,distr,service}

SERVICE_PID=""
cleanup() { [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null || true; }
trap cleanup EXIT

if [ -z "${DEMO_SERVICE:-}" ]; then
  # A small game for the reference service to serve.
  for i in 1 2 3; do head -c $((i * 300000)) /dev/urandom > "$DEMO_DIR/game/data$i.bin"; done
  printf 'demo game\n' > "$DEMO_DIR/game/readme.txt"
  "$BUILD_DIR/tools/pack/nubrix-pack" build "$DEMO_DIR/game" "$DEMO_DIR/distr/42" --id demo1 >/dev/null
  "$BUILD_DIR/tools/devservice/nubrix-devservice" --data-dir "$DEMO_DIR/service" \
      --distr "$DEMO_DIR/distr" > "$DEMO_DIR/service/stdout" 2> "$DEMO_DIR/service/stderr" &
  SERVICE_PID=$!
  for _ in $(seq 100); do
    grep -q '^READY ' "$DEMO_DIR/service/stdout" 2>/dev/null && break
    sleep 0.1
  done
  ready=$(grep '^READY ' "$DEMO_DIR/service/stdout") || { echo "reference service did not start" >&2; exit 1; }
  port=$(sed -E 's/.*https=([0-9]+).*/\1/' <<<"$ready")
  ca=$(sed -E 's/.*ca=([^ ]+).*/\1/' <<<"$ready")
  SERVICE="https://127.0.0.1:$port"
  export SSL_CERT_FILE="$ca"
  export SSL_CERT_DIR=/nonexistent
  echo "reference service: $SERVICE (CA $ca); game 42 build demo1 at $SERVICE/distr/42/demo1/"
else
  SERVICE=$DEMO_SERVICE
fi
WS_SERVICE=${SERVICE/#http/ws}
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
