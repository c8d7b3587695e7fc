#!/usr/bin/env bash
# A soak of the real agent against the reference service (not a CI test):
# a few hundred randomised cycles of install, update along the patch step,
# check (some after damaging a file), remove and restart, with faults of the
# service (500s, dropped connections, wrong lengths, ignored ranges, slow
# answers) and SIGKILLs in the middle of the work, checking after each cycle
# that the agent lives, every task ends, the game folder holds exactly its
# build plus the player's file and nothing of the agent's own, a remove
# leaves only the player's file and nothing beside the game changes
# (scripts/lib/soak_driver.py). Prints one line per cycle and a summary
# with the agent's resident memory.
#
#   SOAK_CYCLES (default 300), SOAK_SEED (default 1), SOAK_DATA_MB (size
#   of the game's two large files, default 2 and 3), SOAK_AGENT_ENV (extra
#   KEY=VALUE words for the agent's environment, e.g. MALLOC_ARENA_MAX=2),
#   SOAK_NO_KILL=1 (one agent for the whole run, to watch its memory),
#   BUILD_DIR (default
#   build; a folder configured with NUBRIX_SANITIZE soaks a sanitized
#   agent), SOAK_SKIP_BUILD=1 uses the build folder as it is, KEEP_SOAK=1
#   keeps the folder (the agent's log is bin/nubrix-agent.log there).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
. scripts/lib/local-service.sh

if [ -z "${SOAK_SKIP_BUILD:-}" ]; then
  BUILD_DIR=$BUILD_DIR ./scripts/build.sh nubrix-agent nubrix-devservice nubrix-pack >/dev/null
fi

SOAK_DIR=$(mktemp -d /tmp/nubrix-soak.XXXXXX)
SERVICE_PID=""
cleanup() {
  local p exe
  for p in /proc/[0-9]*; do  # agents started from the soak's folder, no other
    exe=$(readlink "$p/exe" 2>/dev/null || true)
    case "$exe" in "$SOAK_DIR/bin/"*) kill -9 "${p#/proc/}" 2>/dev/null || true ;; esac
  done
  if [ -n "$SERVICE_PID" ]; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  if [ -n "${KEEP_SOAK:-}" ]; then echo "soak folder kept: $SOAK_DIR"; else rm -rf "$SOAK_DIR"; fi
}
trap cleanup EXIT

# Two builds: b2 changes a level, drops two files and adds one.
src=$SOAK_DIR/src
mkdir -p "$src/b1/data/old" "$src/b2/data"
for b in b1 b2; do
  printf '#!/bin/sh\nexit 0\n' >"$src/$b/play.sh"
  chmod +x "$src/$b/play.sh"
  head -c $((${SOAK_DATA_MB:-2} * 1000000)) /dev/urandom >"$src/$b/data/common.bin.tmp"
done
cp "$src/b1/data/common.bin.tmp" "$src/b1/data/common.bin"
mv "$src/b1/data/common.bin.tmp" "$src/b2/data/common.bin"
rm -f "$src/b2/data/common.bin.tmp"
head -c $((${SOAK_DATA_MB:-3} * 1000000)) /dev/urandom >"$src/b1/data/level.bin"
cp "$src/b1/data/level.bin" "$src/b2/data/level.bin"
printf 'changed in b2' | dd of="$src/b2/data/level.bin" bs=1 seek=1500000 conv=notrunc status=none
head -c 500000 /dev/urandom >"$src/b1/data/old/dropped.bin"
echo "only in b1" >"$src/b1/data/old/notes.txt"
head -c 800000 /dev/urandom >"$src/b2/data/added.bin"
PACK="$BUILD_DIR/tools/pack/nubrix-pack"
for b in b1 b2; do "$PACK" build "$src/$b" "$SOAK_DIR/distr/77" --id "$b" --chunk-size 65536 >/dev/null; done
"$PACK" patch "$src/b1" "$src/b2" "$SOAK_DIR/distr/77" --from b1 --to b2 >/dev/null
"$PACK" patch "$src/b2" "$src/b1" "$SOAK_DIR/distr/77" --from b2 --to b1 >/dev/null
mkdir -p "$SOAK_DIR/distr/77/custom"

service_start "$SOAK_DIR" --distr "$SOAK_DIR/distr" --ws-ping-ms 1000
agent_prepare "$SOAK_DIR" "$BUILD_DIR/src/app/nubrix-agent"
# The agent's environment, for the driver (which starts and kills it).
AGENT_ENV_JSON=$(python3 -c 'import json,sys; print(json.dumps(dict(a.split("=",1) for a in sys.argv[1:])))' \
  "${AGENT_ENV[@]:2}" ${SOAK_AGENT_ENV:-})
ADMIN=$ADMIN SOAK_DIR=$SOAK_DIR AGENT=$AGENT AGENT_ENV_JSON=$AGENT_ENV_JSON \
  SOAK_CYCLES=${SOAK_CYCLES:-300} SOAK_SEED=${SOAK_SEED:-1} SOAK_NO_KILL=${SOAK_NO_KILL:-} python3 scripts/lib/soak_driver.py
