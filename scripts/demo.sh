#!/usr/bin/env bash
# The agent end to end, as a newcomer should first see it: builds the agent,
# the packer and the local reference service; makes a small game (a real
# program, two builds and the patch between them); starts the service and
# the agent against it; then plays the website's part over the
# remote-control link: get_version, get_info, install with live progress,
# play, update through the patch, a check that repairs a damaged file,
# remove, and a self-update of the agent through its three relaunch steps.
#
# The agent runs headless, from a copy in a private folder with its own
# HOME / XDG_* folders and a "custom" branch configuration beside it, so it
# never touches the user's real settings or a running agent. Everything is
# stopped and the folder removed at the end (KEEP_DEMO=1 keeps the folder
# to look at: the agent's log is bin/nubrix-agent.log there).
#
# Environment: BUILD_DIR (default build), KEEP_DEMO; DEMO_SKIP_BUILD=1 uses
# the build folder as it is (CTest runs the demo that way).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
. scripts/lib/local-service.sh
. scripts/lib/sample-games.sh
. scripts/lib/build-progress.sh

say() { printf '%s\n' "$*"; }

if [ -z "${DEMO_SKIP_BUILD:-}" ]; then
  say "== Building the agent, the packer and the reference service (in $BUILD_DIR)"
  ./scripts/install-deps.sh >/dev/null
  build_with_progress nubrix-agent nubrix-devservice nubrix-pack
fi

DEMO_DIR=$(mktemp -d /tmp/nubrix-demo.XXXXXX)
SERVICE_PID=""
stop_agents() {  # agents running from the demo's folder, and no other
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null || true)
    case "$exe" in "$DEMO_DIR/bin/"*) kill "${p#/proc/}" 2>/dev/null || true ;; esac
  done
  for _ in $(seq 100); do
    local left=0
    for p in /proc/[0-9]*; do
      exe=$(readlink "$p/exe" 2>/dev/null || true)
      case "$exe" in "$DEMO_DIR/bin/"*) left=1 ;; esac
    done
    [ "$left" = 0 ] && return 0
    sleep 0.1
  done
}
cleanup() {
  stop_agents
  if [ -n "$SERVICE_PID" ]; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  if [ -n "${KEEP_DEMO:-}" ]; then
    say "demo folder kept: $DEMO_DIR"
  else
    rm -rf "$DEMO_DIR"
  fi
}
trap cleanup EXIT

say ""
say "== Making Demo Game: a small program with data, build demo1 and build demo2"
PACK="$BUILD_DIR/tools/pack/nubrix-pack"
sample_games "$DEMO_DIR"
say "   packed: $(du -sh "$DEMO_DIR/distr/42/demo1" | cut -f1) for demo1, patch to demo2: $(du -ch "$DEMO_DIR"/distr/42/demo1/*-patch.* | tail -1 | cut -f1)"

say ""
say "== Starting the reference service and the agent (headless)"
service_start "$DEMO_DIR" --distr "$DEMO_DIR/distr" --ws-ping-ms 30000
say "   service: $SERVICE"
# The shipped program carries no debug information; the next release is the
# same program stamped with version 5.2.4.
strip -o "$DEMO_DIR/agent-5.2.3" "$BUILD_DIR/src/app/nubrix-agent"
sed 's/5\.2\.3/5.2.4/g' "$DEMO_DIR/agent-5.2.3" >"$DEMO_DIR/agent-5.2.4"
agent_prepare "$DEMO_DIR" "$DEMO_DIR/agent-5.2.3"
# The release the agent runs is the one the service publishes as current.
admin POST /update "{\"branch\":\"custom\",\"id\":\"b523\",\"file\":\"$DEMO_DIR/agent-5.2.3\"}" >/dev/null
(cd "$DEMO_DIR" && exec "${AGENT_ENV[@]}" "$AGENT" -silent -branch custom >"$DEMO_DIR/agent.out" 2>&1) &
say "   agent: $AGENT (log: bin/nubrix-agent.log)"

set +e
ADMIN=$ADMIN DEMO_DIR=$DEMO_DIR python3 scripts/lib/demo_driver.py
code=$?
set -e
if [ "$code" != 0 ]; then
  say ""
  say "The demo stopped early. The agent's last log lines:"
  tail -25 "$DEMO_DIR/bin/nubrix-agent.log" 2>/dev/null | cut -c1-200
fi
say ""
say "== Stopping the agent and the service; removing the demo folder"
exit "$code"
