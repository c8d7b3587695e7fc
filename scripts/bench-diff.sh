#!/usr/bin/env bash
# Diff benchmark: making the patch of a 64 MiB pair with nubrix-pack patch
# (the whole step: hashing, diffing, the patch manifest) and with bsdiff (or
# xdelta3, PEER=xdelta3), in the same run, alternating which goes first.
# Both patches are checked by applying them (bspatch, xdelta3 -d). With
# MEMORY set, nubrix-pack runs with --memory MEMORY and the bench says
# whether its peak stayed within it. Prints the best times, both peak
# memories, both patch sizes and "ratio: nubrix-pack/peer".
#
#   BUILD_DIR=build [PAIR_MIB=64] [ROUNDS=2] [PEER=bsdiff|xdelta3] [MEMORY=512M] scripts/bench-diff.sh
set -euo pipefail
source "$(dirname "$0")/lib/bench-cpus.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-build}
[[ $BUILD_DIR = /* ]] || BUILD_DIR=$ROOT/$BUILD_DIR
PAIR_MIB=${PAIR_MIB:-64}
ROUNDS=${ROUNDS:-2}
PEER=${PEER:-bsdiff}
MEMORY=${MEMORY:-}
for tool in "$PEER" bspatch python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh bsdiff $PEER time"; exit 1; }
done
if [[ ! -f $BUILD_DIR/build.ninja && ! -f $BUILD_DIR/Makefile ]]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target nubrix-pack >/dev/null
# BENCH_PACK: another build of nubrix-pack (a "before" to compare).
PACK=${BENCH_PACK:-$BUILD_DIR/tools/pack/nubrix-pack}

CACHE=/tmp/nubrix-bench-diff-$PAIR_MIB
if [[ ! -f $CACHE/.complete ]]; then
  rm -rf "$CACHE"; mkdir -p "$CACHE/v1" "$CACHE/v2"
  echo "generating a ${PAIR_MIB} MiB pair in $CACHE"
  python3 "$ROOT/bench/pack/make_pair.py" "$CACHE/v1/data.pak" "$CACHE/v2/data.pak" "$PAIR_MIB"
  touch "$CACHE/.complete"
fi
WORK=$(mktemp -d /tmp/nubrix-bench-diff.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cat "$CACHE"/v1/data.pak "$CACHE"/v2/data.pak > /dev/null

lt() { awk -v a="$1" -v b="$2" 'BEGIN{exit !(a < b)}'; }
run_peer() {
  rm -f "$WORK/ref.patch"
  if [[ $PEER == xdelta3 ]]; then
    /usr/bin/time -f "%e %M" -o "$WORK/time" xdelta3 -e -f -s "$CACHE/v1/data.pak" "$CACHE/v2/data.pak" "$WORK/ref.patch"
    xdelta3 -d -f -s "$CACHE/v1/data.pak" "$WORK/ref.patch" "$WORK/ref.out"
  else
    /usr/bin/time -f "%e %M" -o "$WORK/time" bsdiff "$CACHE/v1/data.pak" "$CACHE/v2/data.pak" "$WORK/ref.patch"
    bspatch "$CACHE/v1/data.pak" "$WORK/ref.out" "$WORK/ref.patch"
  fi
  read -r ref ref_rss < "$WORK/time"
  ref_size=$(stat -c %s "$WORK/ref.patch")
  cmp -s "$WORK/ref.out" "$CACHE/v2/data.pak" || { echo "$PEER patch does not apply"; exit 1; }
  rm -f "$WORK/ref.out"
}
run_pack() {
  rm -rf "$WORK/out"
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$PACK" patch "$CACHE/v1" "$CACHE/v2" "$WORK/out" --from a --to b \
    --os linux --arch amd64 ${MEMORY:+--memory "$MEMORY"} > "$WORK/pack.log"
  read -r agent agent_rss < "$WORK/time"
  # The step holds exactly one patch (the one changed file): its size is
  # the contents file's, and it must apply with bspatch.
  agent_size=$(stat -c %s "$WORK/out/a/linux-amd64-patch.contents")
  bspatch "$CACHE/v1/data.pak" "$WORK/pack.out" "$WORK/out/a/linux-amd64-patch.contents"
  cmp -s "$WORK/pack.out" "$CACHE/v2/data.pak" || { echo "nubrix-pack patch does not apply"; exit 1; }
  rm -f "$WORK/pack.out"
}
best_agent=; best_ref=; peak_agent=0; peak_ref=0
for round in $(seq "$ROUNDS"); do
  if (( round % 2 )); then run_pack; run_peer; else run_peer; run_pack; fi
  echo "round $round: nubrix-pack ${agent}s (peak RSS ${agent_rss} KiB, ${agent_size} bytes)," \
       "$PEER ${ref}s (peak RSS ${ref_rss} KiB, ${ref_size} bytes)"
  if [[ -z $best_agent ]] || lt "$agent" "$best_agent"; then best_agent=$agent; fi
  if [[ -z $best_ref ]] || lt "$ref" "$best_ref"; then best_ref=$ref; fi
  (( agent_rss > peak_agent )) && peak_agent=$agent_rss
  (( ref_rss > peak_ref )) && peak_ref=$ref_rss
done
cat "$WORK/pack.log"
echo "nubrix-pack best ${best_agent}s peak ${peak_agent} KiB, $PEER best ${best_ref}s peak ${peak_ref} KiB"
if [[ -n $MEMORY ]]; then
  limit=$(numfmt --from=iec "$MEMORY")
  echo "memory limit $MEMORY: nubrix-pack peak $((peak_agent * 1024)) bytes," \
       "$( ((peak_agent * 1024 <= limit)) && echo within || echo OVER) the limit"
fi
echo "patch size: nubrix-pack ${agent_size} bytes, $PEER ${ref_size} bytes," \
     "size ratio $(awk -v a="$agent_size" -v b="$ref_size" 'BEGIN{printf "%.3f", a / b}')"
echo "ratio: $(awk -v a="$best_agent" -v b="$best_ref" 'BEGIN{printf "%.3f", a / b}')"
