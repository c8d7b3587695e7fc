#!/usr/bin/env bash
# Polite disk I/O benchmark: a foreground program's latency (a random 4 KiB
# read past the page cache, a 4 KiB write and an fsync) while the agent's
# install (nubrix-install-bench, over loopback) runs back to back, against
# the same program on an idle disk, and against the same install with its
# politeness turned off (normal I/O class, no write-back steps).
#
#   [BUILD_DIR=build] [GAME_MIB=1024] [ROUNDS=5] [PROBE_SECONDS=8] [FLUSH_SECONDS=20]
#   [BEFORE_ARGS="--normal-io 1 --write-behind 0"] [AFTER_ARGS=] [LOOP_FS=1] [IMAGE_DIR=/var/tmp]
#   [BENCH_CPUS=7,8] scripts/bench-io.sh
#
# Both the probe's file and the installed copies live on a file system of
# their own: an ext4 image on the same disk, loop-mounted with direct I/O,
# so that what other programs write to the root file system shares the
# disk but not the journal the probe's fsync waits on (root only;
# LOOP_FS=0 or another user runs on the folder of the work files instead).
#
# Each round has an idle phase and one busy phase per variant, in turns
# (the order flips every round, so that a drift of the machine's own load
# falls on both). A busy phase installs copies one after another for
# PROBE_SECONDS, keeps them, then has the file system write back what is
# still dirty (syncfs, as the kernel's expiry would later) while the probe
# goes on FLUSH_SECONDS more: data the install left behind is counted
# where it is written. Figures are medians over the rounds of each phase's
# p99; "ratio:" is the polite install's p99 over the idle one (goal: at
# most 2). BEFORE_ARGS and AFTER_ARGS go to the install bench;
# BENCH_AGENT=path runs another build for both, BEFORE_AGENT=path another
# build for the "before" phases alone (an older one; BEFORE_ARGS= then).
set -euo pipefail
SECONDS_RUN=${PROBE_SECONDS:-8}
ROUNDS=${ROUNDS:-5}
FLUSH_SECONDS=${FLUSH_SECONDS:-20}
LOOP_FS=${LOOP_FS:-1}
IMAGE_DIR=${IMAGE_DIR:-/var/tmp}
source "$(dirname "$0")/../bench/distribution/bench_common.sh"
PROBE=$ROOT/bench/distribution/io_probe.py
read -r -a BEFORE <<<"${BEFORE_ARGS---normal-io 1 --write-behind 0}"
read -r -a AFTER <<<"${AFTER_ARGS:-}"
BEFORE_BENCH=${BEFORE_AGENT:-$AGENT}
PIN=()
[[ -n ${BENCH_CPUS:-} ]] && PIN=(taskset -c "$BENCH_CPUS")

IMAGE= LOOPDEV= MNT=$WORK/fs
io_cleanup() {
  if [[ -n $LOOPDEV ]]; then
    umount "$MNT" 2>/dev/null || umount -l "$MNT" 2>/dev/null || true
    losetup -d "$LOOPDEV" 2>/dev/null || true
  fi
  [[ -n $IMAGE ]] && rm -f "$IMAGE"
  bench_cleanup
}
trap io_cleanup EXIT
mkdir -p "$MNT"

game_bytes=$(du -sb "$GAME" | cut -f1)
if [[ $LOOP_FS = 1 && $EUID -eq 0 ]]; then
  # Room for the copies one phase keeps, at a few hundred MB/s; a phase
  # that fills it stops installing early. The image is sparse: the disk
  # gives what is written.
  IMAGE=$(mktemp "$IMAGE_DIR/nubrix-bench-io.XXXXXX.img")
  truncate -s $(((SECONDS_RUN + 2) * 512 + (2 * game_bytes >> 20) + 1024))M "$IMAGE"
  # Inode tables and journal written now, not by a lazy thread during the
  # phases.
  mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$IMAGE"
  LOOPDEV=$(losetup --find --show --direct-io=on "$IMAGE")
  # mq-deadline serves requests by I/O class; "none" would ignore it.
  echo mq-deadline > "/sys/block/$(basename "$LOOPDEV")/queue/scheduler" 2>/dev/null || true
  mount -o noatime "$LOOPDEV" "$MNT"
  echo "file system: ext4 on $LOOPDEV ($IMAGE), scheduler: $(cat "/sys/block/$(basename "$LOOPDEV")/queue/scheduler")"
else
  echo "file system: the work folder's ($(df --output=source "$WORK" | tail -1)); LOOP_FS=1 as root for one of its own"
fi
dev=$(df --output=source "$IMAGE_DIR" | tail -1)
sched_file=/sys/block/$(basename "$(readlink -f "$dev")" | sed -E 's/p?[0-9]+$//')/queue/scheduler
echo "disk $dev, scheduler: $(cat "$sched_file" 2>/dev/null || echo unknown); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

probe() { python3 "$PROBE" "$MNT/probe.dat" "$1"; }
field() { awk -v k="$2" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}' <<<"$1"; }
p99() { field "$1" p99_ms; }
probe 1 > /dev/null  # makes the file
sync -f "$MNT"

# Installs one after another while a file names the phase as busy. Each
# copy stays until the phase ends, as an installed game does.
install_loop() {
  local n=0
  local agent=$1
  shift
  while [[ -f $WORK/busy ]]; do
    (($(df -B1 --output=avail "$MNT" | tail -1) > game_bytes * 5 / 4)) || break
    n=$((n + 1))
    "${PIN[@]}" "$agent" "$BASE" "$MNT/dest/$n" "$@" > "$WORK/agent.out" || { echo "install failed: $(cat "$WORK/agent.out")" >&2; break; }
  done
  echo "$n" > "$WORK/installs"
}

busy_phase() {  # <install bench> <its args...>: prints the probe's line and the installs
  mkdir -p "$MNT/dest"
  rm -f "$WORK/installs"
  touch "$WORK/busy"
  install_loop "$@" &
  local loop=$!
  sleep 1
  # Once the last install is through, what it left dirty goes to the disk.
  ( sleep "$SECONDS_RUN"; rm -f "$WORK/busy"
    while [[ ! -f $WORK/installs ]]; do sleep 0.1; done
    sync -f "$MNT" ) &
  local stopper=$!
  local line
  line=$(probe "$((SECONDS_RUN + FLUSH_SECONDS))")
  wait "$loop" || true
  wait "$stopper" || true
  echo "$line installs $(cat "$WORK/installs")"
  rm -rf "$MNT/dest"
  sync -f "$MNT"
}

idle_p99=(); before_p99=(); after_p99=(); idle_max=(); before_max=(); after_max=()
for round in $(seq "$ROUNDS"); do
  sleep 2
  idle=$(probe "$SECONDS_RUN")
  if ((round % 2)); then
    before=$(busy_phase "$BEFORE_BENCH" "${BEFORE[@]}"); after=$(busy_phase "$AGENT" "${AFTER[@]}")
  else
    after=$(busy_phase "$AGENT" "${AFTER[@]}"); before=$(busy_phase "$BEFORE_BENCH" "${BEFORE[@]}")
  fi
  echo "round $round: idle $idle"
  echo "  before: $before"
  echo "  after:  $after"
  idle_p99+=("$(p99 "$idle")"); before_p99+=("$(p99 "$before")"); after_p99+=("$(p99 "$after")")
  idle_max+=("$(field "$idle" max_ms)"); before_max+=("$(field "$before" max_ms)"); after_max+=("$(field "$after" max_ms)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
mi=$(median "${idle_p99[@]}"); mb=$(median "${before_p99[@]}"); ma=$(median "${after_p99[@]}")
echo "game of $game_bytes bytes, $ROUNDS rounds; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "p99 idle: ${idle_p99[*]} ms (median $mi)"
echo "p99 during installs, before ($BEFORE_BENCH ${BEFORE[*]:-defaults}): ${before_p99[*]} ms (median $mb, $(awk -v a="$mb" -v b="$mi" 'BEGIN{printf "%.2f", a / b}')x idle)"
echo "p99 during installs, after (${AFTER[*]:-defaults}): ${after_p99[*]} ms (median $ma, $(awk -v a="$ma" -v b="$mi" 'BEGIN{printf "%.2f", a / b}')x idle)"
echo "median of the longest wait: idle $(median "${idle_max[@]}") ms, before $(median "${before_max[@]}") ms, after $(median "${after_max[@]}") ms"
echo "ratio: $(awk -v a="$ma" -v b="$mi" 'BEGIN{printf "%.3f", a / b}')"
