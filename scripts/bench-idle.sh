#!/usr/bin/env bash
# The idle agent: started against the reference service, linked (remote
# control and telemetry WebSockets, the service pinging every 30 s), then
# left alone. Beside it, in the same run, a `sleep` process as the floor of
# what any idle process costs. Measured over IDLE_SECONDS (default 60):
#   - resident memory (VmRSS; goal: under 20 MB),
#   - wake-ups per minute: context switches of all threads (voluntary and
#     not), the closest count of wake-ups /proc offers (goal: nothing beyond
#     the 60-second tick and the pings).
# Last line: "ratio: <agent RSS / 20 MB goal>" (under 1 meets the goal).
# BUILD_DIR names the build folder (default build).
set -euo pipefail
source "$(dirname "$0")/lib/bench-cpus.sh"
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
IDLE_SECONDS=${IDLE_SECONDS:-60}
SETTLE_SECONDS=${SETTLE_SECONDS:-10}
GOAL_KB=$((20 * 1024))
. scripts/lib/local-service.sh

if [ ! -x "$BUILD_DIR/src/app/nubrix-agent" ] || [ ! -x "$BUILD_DIR/tools/devservice/nubrix-devservice" ]; then
  BUILD_DIR=$BUILD_DIR ./scripts/build.sh nubrix-agent nubrix-devservice >/dev/null
fi

work=$(mktemp -d /tmp/nubrix-bench-idle.XXXXXX)
AGENT_PID="" SLEEP_PID="" SERVICE_PID=""
cleanup() {
  for p in $AGENT_PID $SLEEP_PID $SERVICE_PID; do kill "$p" 2>/dev/null || true; done
  for p in $AGENT_PID $SLEEP_PID $SERVICE_PID; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

service_start "$work" --ws-ping-ms 30000
# The size a user runs: the shipped program carries no debug information.
strip -o "$work/agent" "$BUILD_DIR/src/app/nubrix-agent" 2>/dev/null || cp "$BUILD_DIR/src/app/nubrix-agent" "$work/agent"
agent_prepare "$work" "$work/agent"
"${AGENT_ENV[@]}" "$AGENT" -silent -update off -branch custom -no-log-file >"$work/agent.out" 2>&1 &
AGENT_PID=$!
wait_for 60 agent_linked || { echo "the agent did not link to the service" >&2; tail -20 "$work/agent.out" >&2; exit 1; }
sleep 1000 &
SLEEP_PID=$!
sleep "$SETTLE_SECONDS"

rss_kb() { awk -v k="${2:-VmRSS}:" '$1 == k { print $2 }' "/proc/$1/status"; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
switches() {  # all threads' context switches so far
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
threads() { ls /proc/"$1"/task | wc -l; }

a0=$(switches "$AGENT_PID"); s0=$(switches "$SLEEP_PID")
[ -n "${BENCH_DEBUG:-}" ] && echo "switches at start: agent $a0, sleep $s0" >&2
sleep "$IDLE_SECONDS"
a1=$(switches "$AGENT_PID"); s1=$(switches "$SLEEP_PID")
kill -0 "$AGENT_PID" || { echo "the agent ended while idle" >&2; exit 1; }
agent_rss=$(rss_kb "$AGENT_PID")
per_min() { awk -v d="$1" -v s="$IDLE_SECONDS" 'BEGIN { printf "%.1f", d * 60 / s }'; }

echo "idle window: ${IDLE_SECONDS} s after ${SETTLE_SECONDS} s of settling; service pings every 30 s"
# Anonymous memory is the process's own; file pages are mostly the shared
# libraries' code, counted in every process that maps them.
for who in agent sleep; do
  pid=$AGENT_PID; [ "$who" = sleep ] && pid=$SLEEP_PID
  d=$((a1 - a0)); [ "$who" = sleep ] && d=$((s1 - s0))
  echo "$who: rss $(mb "$(rss_kb "$pid")") MB (anonymous $(mb "$(rss_kb "$pid" RssAnon)") MB, files $(mb "$(rss_kb "$pid" RssFile)") MB), threads $(threads "$pid"), wake-ups/min $(per_min "$d")"
done
echo "goal: rss < 20 MB; wake-ups only from the 60 s tick and the service's pings (each wakes the reading, bus and answering threads)"
echo "ratio: $(awk -v a="$agent_rss" -v g="$GOAL_KB" 'BEGIN { printf "%.3f", a / g }')"
