#!/usr/bin/env bash
# A chaos run against the agent's liveness (not a CI test): the real agent
# and the reference service, a few small games, and some hundred cycles of
# random remote-control commands (installs, pauses, checks, updates,
# cancels, removes, unknown games), faults on the service (slow or failing
# descriptors and contents, stalled downloads, closed links) and kills of
# the agent (SIGKILL and SIGTERM, then a fresh start). Every few cycles the
# agent must answer on its link within a bound; at the end, with the faults
# cleared, every game must come to rest (no task state left over). Prints
# one line of counts and exits non-zero when a check failed.
#
# Environment: BUILD_DIR (default build), CHAOS_CYCLES (default 300),
# CHAOS_SEED (default: the time), KEEP_CHAOS=1 keeps the folder (the
# agent's log is bin/nubrix-agent.log there). Expects the agent, the
# packer and the reference service built (scripts/build.sh nubrix-agent
# nubrix-devservice nubrix-pack).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
. scripts/lib/local-service.sh

DIR=$(mktemp -d /tmp/nubrix-chaos.XXXXXX)
SERVICE_PID=""
cleanup() {
  local p exe
  for p in /proc/[0-9]*; do  # agents of this run's folder, and no other
    exe=$(readlink "$p/exe" 2>/dev/null || true)
    case "$exe" in "$DIR/bin/"*) kill -9 "${p#/proc/}" 2>/dev/null || true ;; esac
  done
  if [ -n "$SERVICE_PID" ]; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  if [ -n "${KEEP_CHAOS:-}" ]; then echo "chaos folder kept: $DIR"; else rm -rf "$DIR"; fi
}
trap cleanup EXIT

PACK="$BUILD_DIR/tools/pack/nubrix-pack"
GAMES="61 62 63 64"
for pid in $GAMES; do
  for b in 1 2; do
    mkdir -p "$DIR/src/$pid-b$b/data"
    printf '#!/bin/sh\nsleep 1\n' >"$DIR/src/$pid-b$b/play.sh"
    head -c 600000 /dev/urandom >"$DIR/src/$pid-b$b/data/level.bin"
    "$PACK" build "$DIR/src/$pid-b$b" "$DIR/distr/$pid" --id "b$b" --chunk-size 65536 >/dev/null
  done
  "$PACK" patch "$DIR/src/$pid-b1" "$DIR/src/$pid-b2" "$DIR/distr/$pid" --from b1 --to b2 >/dev/null
  mkdir -p "$DIR/distr/$pid/custom"
  for b in 1 2; do
    cat >"$DIR/descriptor-$pid-b$b.json" <<JSON
{"pid":$pid,"titles":{"en_US":"Chaos $pid"},
 "launch":[{"label":"main","default":true,"regions":["*"],"locales":["*"],
            "main":{"path":"play.sh","arguments":null,"elevate":false}}],
 "install":{"id":"b$b","directory":"Chaos$pid"}}
JSON
  done
  cp "$DIR/descriptor-$pid-b1.json" "$DIR/distr/$pid/custom/linux-amd64.json"
done

service_start "$DIR" --distr "$DIR/distr" --ws-ping-ms 2000
agent_prepare "$DIR" "$BUILD_DIR/src/app/nubrix-agent"
AGENT_ENV+=("NUBRIX_RECONNECT_WAIT_MS=500")
printf '%s\0' "${AGENT_ENV[@]}" >"$DIR/agent.env"

ADMIN=$ADMIN CHAOS_DIR=$DIR CHAOS_AGENT=$AGENT CHAOS_GAMES="$GAMES" \
  CHAOS_CYCLES=${CHAOS_CYCLES:-300} CHAOS_SEED=${CHAOS_SEED:-$(date +%s)} \
  python3 scripts/lib/chaos_driver.py
