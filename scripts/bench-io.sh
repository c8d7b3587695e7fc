#!/usr/bin/env bash
# Polite disk I/O benchmark: a foreground program's latency (a random 4 KiB
# read past the page cache, a 4 KiB write and an fsync, on the disk the game
# is installed to) while the agent's install (nubrix-install-bench, over
# loopback) runs back to back, against the same program on an idle disk.
# Prints both p99 figures and "ratio: <p99 during installs / p99 idle>"
# (goal: at most 2).
#
#   BUILD_DIR=build [GAME_MIB=1024] [PROBE_SECONDS=8] [FLUSH_SECONDS=35] [ROUNDS=3] [AGENT_ARGS=] scripts/bench-io.sh
#
# AGENT_ARGS go to the install bench (e.g. "--normal-io 1"). The disk's I/O
# scheduler decides what the idle I/O class is worth ("none" ignores it):
# the script prints it.
set -euo pipefail
SECONDS_RUN=${PROBE_SECONDS:-8}
ROUNDS=${ROUNDS:-3}
FLUSH_SECONDS=${FLUSH_SECONDS:-35}
source "$(dirname "$0")/../bench/distribution/bench_common.sh"
PROBE=$ROOT/bench/distribution/io_probe.py
read -r -a EXTRA <<<"${AGENT_ARGS:-}"
PIN=()
[[ -n ${BENCH_CPUS:-} ]] && PIN=(taskset -c "$BENCH_CPUS")
dev=$(df --output=source "$WORK" | tail -1)
sched_file=/sys/block/$(basename "$(readlink -f "$dev")" | sed -E 's/p?[0-9]+$//')/queue/scheduler
echo "disk $dev, scheduler: $(cat "$sched_file" 2>/dev/null || echo unknown)"

probe() { python3 "$PROBE" "$WORK/probe.dat" "$1"; }
p99() { awk '{for (i = 1; i < NF; i++) if ($i == "p99_ms") print $(i + 1)}' <<<"$1"; }
probe 1 > /dev/null  # makes the file

# Installs one after another while a file names the phase as busy. Each
# copy stays until the round ends, as an installed game does: what the
# kernel has not written yet is still to be written, and the probe goes on
# FLUSH_SECONDS after the installs to see that too.
install_loop() {
  local n=0
  while [[ -f $WORK/busy ]]; do
    n=$((n + 1))
    "${PIN[@]}" "$AGENT" "$BASE" "$WORK/dest/$n" "${EXTRA[@]}" > "$WORK/agent.out" || { echo "install failed: $(cat "$WORK/agent.out")"; break; }
  done
  echo "$n" > "$WORK/installs"
}

# Idle and busy phases alternate, so that what else the machine's disk is
# doing meanwhile falls on both alike; the ratio is that of the medians.
idle_p99=(); busy_p99=()
for round in $(seq "$ROUNDS"); do
  sync; sleep 1
  idle=$(probe "$SECONDS_RUN")
  mkdir -p "$WORK/dest"
  touch "$WORK/busy"
  install_loop &
  LOOP=$!
  sleep 1
  ( sleep "$SECONDS_RUN"; rm -f "$WORK/busy" ) &
  busy=$(probe "$((SECONDS_RUN + FLUSH_SECONDS))")
  wait "$LOOP" || true
  rm -rf "$WORK/dest"
  echo "round $round: idle $idle; during $(cat "$WORK/installs") installs: $busy"
  idle_p99+=("$(p99 "$idle")"); busy_p99+=("$(p99 "$busy")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
mi=$(median "${idle_p99[@]}"); mb=$(median "${busy_p99[@]}")
echo "p99 idle ${mi} ms, during installs ${mb} ms (medians of $ROUNDS rounds; game of $(du -sb "$GAME" | cut -f1) bytes)"
echo "ratio: $(awk -v a="$mb" -v b="$mi" 'BEGIN{printf "%.3f", a / b}')"
