#!/usr/bin/env bash
# Update benchmark: pairs of builds made by nubrix-pack from the generated
# game (a fifth of the files renamed; one file in twenty, the largest among
# them, changed in place; a folder moved), each brought from the first build
# to the second with no patch step, by the check that stands in for a failed
# update. For each pair:
# the bytes fetched (the reference service's request log), the bytes whose
# content really changed, the compressed bytes of the chunks the old build
# does not hold (the least any chunked fetch can take), the preflight's
# figure, and rsync's literal data for the same pair. Prints a table and
# "ratio: fetched/rsync literal data" over all pairs.
#
#   BUILD_DIR=build [GAME_MIB=1024] [BENCH_CPUS=0,1] scripts/bench-update.sh
set -euo pipefail
source "$(dirname "$0")/../bench/distribution/bench_common.sh"
command -v rsync >/dev/null || { echo "missing rsync: run scripts/install-deps.sh"; exit 1; }
cmake --build "$BUILD_DIR" --target nubrix-update-bench >/dev/null
UPDATE=$BUILD_DIR/bench/distribution/nubrix-update-bench
PIN=()
[[ -n ${BENCH_CPUS:-} ]] && PIN=(taskset -c "$BENCH_CPUS")
A=http://127.0.0.1:$(sed -E 's/.*admin=([0-9]+).*/\1/' <<<"$READY")
DIST=https://127.0.0.1:$HTTPS/distr

fetched_from() {  # bytes served from the contents of build $1 since the log was cleared
  curl -sf "$A/log?wait_ms=0&prefix=/distr/1/$1/linux-amd64.contents" | jq '[.requests[].bytes_sent] | add // 0'
}

# Compressed bytes of the chunks of build $2 whose digest build $1 lacks.
new_chunks() {
  jq -n --slurpfile a <("$PACK" inspect "$CACHE/builds/1/$1/linux-amd64.meta") \
        --slurpfile b <("$PACK" inspect "$CACHE/builds/1/$2/linux-amd64.meta") '
    (reduce ($a[0].Entries[].Chunks[]?.Hash) as $h ({}; .[$h] = true)) as $old
    | [$b[0].Entries[].Chunks[]? | select($old[.Hash] | not) | .SizeCompressed] | add // 0'
}

printf "%-8s %12s %12s %12s %12s %12s %14s\n" pair size fetched changed new_chunks preflight rsync_literal
total_fetched=0 total_literal=0
for kind in rename inplace move; do
  next=$WORK/$kind
  changed=$(python3 "$ROOT/bench/distribution/make_update_pair.py" "$GAME" "$next" "$kind")
  "$PACK" build "$next" "$CACHE/builds/1" --id "$kind" --os linux --arch amd64 >/dev/null
  dest=$WORK/dest-$kind
  cp -a "$GAME" "$dest"
  curl -sf -X DELETE "$A/log" >/dev/null
  out=$("${PIN[@]}" "$UPDATE" "$DIST" 1 b1 "$kind" "$dest") || { echo "$out"; exit 1; }
  diff -r "$next" "$dest" >/dev/null || { echo "$kind: the folder differs from the build"; exit 1; }
  fetched=$(fetched_from "$kind")
  preflight=$(awk '/^preflight/{print $3}' <<<"$out")
  size=$(stat -c %s "$CACHE/builds/1/$kind/linux-amd64.contents")
  fresh=$(new_chunks b1 "$kind")
  rs=$WORK/rsync-$kind
  cp -a "$GAME" "$rs"
  literal=$(rsync -a --no-whole-file --stats "$next/" "$rs/" | awk -F': ' '/^Literal data/{gsub(/[^0-9]/, "", $2); print $2}')
  rm -rf "$CACHE/builds/1/$kind" "$next" "$dest" "$rs"
  printf "%-8s %12d %12d %12d %12d %12d %14d\n" "$kind" "$size" "$fetched" "$changed" "$fresh" "$preflight" "$literal"
  total_fetched=$((total_fetched + fetched)) total_literal=$((total_literal + literal))
done
echo "ratio: $(awk -v a="$total_fetched" -v b="$total_literal" 'BEGIN{printf "%.4f", b ? a / b : 0}')"
