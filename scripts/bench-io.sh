#!/usr/bin/env bash
# Polite disk I/O benchmark: a foreground program's latency (a random 4 KiB
# read past the page cache, a 4 KiB write and an fsync, on the disk the game
# is installed to) while the agent's install (nubrix-install-bench, over
# loopback) runs back to back, against the same program on an idle disk.
# Prints both p99 figures and "ratio: <p99 during installs / p99 idle>"
# (goal: at most 2).
#
#   BUILD_DIR=build [GAME_MIB=1024] [PROBE_SECONDS=15] [AGENT_ARGS=] scripts/bench-io.sh
#
# AGENT_ARGS go to the install bench (e.g. "--normal-io 1"). The disk's I/O
# scheduler decides what the idle I/O class is worth ("none" ignores it):
# the script prints it.
set -euo pipefail
SECONDS_RUN=${PROBE_SECONDS:-15}
source "$(dirname "$0")/../bench/distribution/bench_common.sh"
PROBE=$ROOT/bench/distribution/io_probe.py
read -r -a EXTRA <<<"${AGENT_ARGS:-}"
dev=$(df --output=source "$WORK" | tail -1)
sched_file=/sys/block/$(basename "$(readlink -f "$dev")" | sed -E 's/p?[0-9]+$//')/queue/scheduler
echo "disk $dev, scheduler: $(cat "$sched_file" 2>/dev/null || echo unknown)"

probe() { python3 "$PROBE" "$WORK/probe.dat" "$1"; }
probe 1 > /dev/null  # makes the file
sync
idle=$(probe "$SECONDS_RUN")
echo "idle:            $idle"

# Installs one after another for as long as the probe runs.
rm -f "$WORK/stop"
(
  n=0
  while [[ ! -f $WORK/stop ]]; do
    rm -rf "$WORK/dest"
    "$AGENT" "$BASE" "$WORK/dest" "${EXTRA[@]}" > "$WORK/agent.out" || { echo "install failed: $(cat "$WORK/agent.out")"; break; }
    n=$((n + 1))
  done
  echo "$n" > "$WORK/installs"
) &
LOOP=$!
sleep 1
busy=$(probe "$SECONDS_RUN")
touch "$WORK/stop"
wait "$LOOP" || true
echo "during installs: $busy ($(cat "$WORK/installs" 2>/dev/null || echo 0) installs of $(du -sb "$GAME" | cut -f1) bytes)"
rm -rf "$WORK/dest"
p99() { awk '{for (i = 1; i < NF; i++) if ($i == "p99_ms") print $(i + 1)}' <<<"$1"; }
echo "ratio: $(awk -v a="$(p99 "$busy")" -v b="$(p99 "$idle")" 'BEGIN{printf "%.3f", a / b}')"
