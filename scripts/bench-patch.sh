#!/usr/bin/env bash
# Patch benchmark: applying the same BSDIFF40 patch (made once by bsdiff) of
# a 64 MiB pair with the agent's reader and with bspatch, in the same run,
# alternating which goes first. Both results are compared with the new file.
# Prints the best times, both peak memories and "ratio: agent/bspatch".
#
#   BUILD_DIR=build [PAIR_MIB=64] [ROUNDS=3] scripts/bench-patch.sh
set -euo pipefail
source "$(dirname "$0")/lib/bench-cpus.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-build}
[[ $BUILD_DIR = /* ]] || BUILD_DIR=$ROOT/$BUILD_DIR
PAIR_MIB=${PAIR_MIB:-64}
ROUNDS=${ROUNDS:-3}
for tool in bsdiff bspatch python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh bsdiff time"; exit 1; }
done
if [[ ! -f $BUILD_DIR/build.ninja && ! -f $BUILD_DIR/Makefile ]]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target nubrix-patch-bench >/dev/null
AGENT=$BUILD_DIR/bench/pack/nubrix-patch-bench

CACHE=/tmp/nubrix-bench-patch-$PAIR_MIB
if [[ ! -f $CACHE/.complete ]]; then
  rm -rf "$CACHE"; mkdir -p "$CACHE"
  echo "generating a ${PAIR_MIB} MiB pair and its bsdiff patch in $CACHE"
  python3 "$ROOT/bench/pack/make_pair.py" "$CACHE/old" "$CACHE/new" "$PAIR_MIB"
  bsdiff "$CACHE/old" "$CACHE/new" "$CACHE/patch"
  touch "$CACHE/.complete"
fi
WORK=$(mktemp -d /tmp/nubrix-bench-patch.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cat "$CACHE/old" "$CACHE/patch" > /dev/null  # both sides read from the page cache

lt() { awk -v a="$1" -v b="$2" 'BEGIN{exit !(a < b)}'; }
run_bspatch() {
  /usr/bin/time -f "%e %M" -o "$WORK/time" bspatch "$CACHE/old" "$WORK/out-ref" "$CACHE/patch"
  cmp -s "$WORK/out-ref" "$CACHE/new" || { echo "bspatch result differs"; exit 1; }
  read -r ref ref_rss < "$WORK/time"
  rm -f "$WORK/out-ref"
}
run_agent() {
  out=$("$AGENT" apply "$CACHE/old" "$WORK/out-agent" "$CACHE/patch") || { echo "$out"; exit 1; }
  cmp -s "$WORK/out-agent" "$CACHE/new" || { echo "agent result differs"; exit 1; }
  agent=$(awk '/^seconds/{print $2}' <<<"$out"); agent_rss=$(awk '/^seconds/{print $4}' <<<"$out")
  rm -f "$WORK/out-agent"
}
best_agent=; best_ref=; peak_agent=0; peak_ref=0
for round in $(seq "$ROUNDS"); do
  if (( round % 2 )); then run_agent; run_bspatch; else run_bspatch; run_agent; fi
  echo "round $round: agent ${agent}s (peak RSS ${agent_rss} KiB), bspatch ${ref}s (peak RSS ${ref_rss} KiB)"
  if [[ -z $best_agent ]] || lt "$agent" "$best_agent"; then best_agent=$agent; fi
  if [[ -z $best_ref ]] || lt "$ref" "$best_ref"; then best_ref=$ref; fi
  (( agent_rss > peak_agent )) && peak_agent=$agent_rss
  (( ref_rss > peak_ref )) && peak_ref=$ref_rss
done
echo "patch $(stat -c %s "$CACHE/patch") bytes for a $(stat -c %s "$CACHE/new")-byte file"
echo "agent best ${best_agent}s peak ${peak_agent} KiB, bspatch best ${best_ref}s peak ${peak_ref} KiB"
echo "ratio: $(awk -v a="$best_agent" -v b="$best_ref" 'BEGIN{printf "%.3f", a / b}')"
