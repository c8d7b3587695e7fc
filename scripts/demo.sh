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

say() { printf '%s\n' "$*"; }

if [ -z "${DEMO_SKIP_BUILD:-}" ]; then
  say "== Building the agent, the packer and the reference service (in $BUILD_DIR)"
  ./scripts/install-deps.sh >/dev/null
  BUILD_DIR=$BUILD_DIR ./scripts/build.sh nubrix-agent nubrix-devservice nubrix-pack >/dev/null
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
# The program stays the same across builds (it reads its build's name from
# build.txt beside it); the builds differ in their data.
cat >"$DEMO_DIR/game.c" <<C
#include <stdio.h>
#include <string.h>
#include <unistd.h>
int main(void) {
  char path[4096] = {0}, build[64] = "unknown";
  if (readlink("/proc/self/exe", path, sizeof path - 16) > 0) strcpy(strrchr(path, '/') + 1, "build.txt");
  FILE* in = fopen(path, "r");
  if (in) { if (!fgets(build, sizeof build, in)) strcpy(build, "unknown"); fclose(in); }
  build[strcspn(build, "\n")] = 0;
  FILE* out = fopen("$DEMO_DIR/played.txt", "w");
  if (out) { fprintf(out, "Demo Game, build %s, played\n", build); fclose(out); }
  sleep(2);
  return 0;
}
C
mkdir -p "$DEMO_DIR/game1/data" "$DEMO_DIR/game2/data"
cc -O2 -o "$DEMO_DIR/game1/demo-game" "$DEMO_DIR/game.c"
cp "$DEMO_DIR/game1/demo-game" "$DEMO_DIR/game2/demo-game"
echo demo1 >"$DEMO_DIR/game1/build.txt"
echo demo2 >"$DEMO_DIR/game2/build.txt"
head -c 4000000 /dev/urandom >"$DEMO_DIR/game1/data/level1.bin"
head -c 3000000 /dev/urandom >"$DEMO_DIR/game1/data/level2.bin"
# The second build changes a part of level 1 and adds a level.
cp "$DEMO_DIR/game1/data/level1.bin" "$DEMO_DIR/game1/data/level2.bin" "$DEMO_DIR/game2/data/"
printf 'changed in demo2' | dd of="$DEMO_DIR/game2/data/level1.bin" bs=1 seek=2000000 conv=notrunc status=none
head -c 1000000 /dev/urandom >"$DEMO_DIR/game2/data/level3.bin"
PACK="$BUILD_DIR/tools/pack/nubrix-pack"
"$PACK" build "$DEMO_DIR/game1" "$DEMO_DIR/distr/42" --id demo1 >/dev/null
"$PACK" build "$DEMO_DIR/game2" "$DEMO_DIR/distr/42" --id demo2 >/dev/null
"$PACK" patch "$DEMO_DIR/game1" "$DEMO_DIR/game2" "$DEMO_DIR/distr/42" --from demo1 --to demo2 >/dev/null
descriptor() {  # <build id>
  cat <<JSON
{"pid":42,"titles":{"en_US":"Demo Game"},
 "launch":[{"label":"default","default":true,"regions":["*"],"locales":["*"],
            "pre":{"path":"","arguments":null,"elevate":false},
            "main":{"path":"demo-game","arguments":null,"elevate":false},
            "track":{"method":"","path":""},
            "post":{"path":"","arguments":null,"elevate":false},
            "setup-copy":"","setup-copy-locale":"","setup-fail-back-locale":""}],
 "install":{"id":"$1","directory":"Demo Game"}}
JSON
}
mkdir -p "$DEMO_DIR/distr/42/custom"
descriptor demo1 >"$DEMO_DIR/distr/42/custom/linux-amd64.json"
descriptor demo2 >"$DEMO_DIR/descriptor-demo2.json"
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
