#!/usr/bin/env bash
# Install benchmark: the agent's download task (nubrix-install-bench, the
# real pipeline over the agent's HTTP client) against curl | zstd -d | tee |
# openssl dgst on the same build served over HTTPS on loopback, in the same
# run; the chain's digest is compared with the one the game and its
# manifest give, as the agent compares each chunk's. Prints both times, the
# agent's peak memory, and "ratio: agent/chain".
#
#   BUILD_DIR=build [GAME_MIB=1024] [ROUNDS=3] scripts/bench-install.sh
set -euo pipefail
source "$(dirname "$0")/lib/bench-cpus.sh"
source "$(dirname "$0")/../bench/distribution/bench_common.sh"
ROUNDS=${ROUNDS:-3}

best_agent=; best_chain=; peak=0
run_chain() {
  rm -f "$WORK/chain.out"; sync
  local t0 t1
  t0=$(now)
  sum=$(curl -s --fail --cacert "$SSL_CERT_FILE" "$CONTENTS_URL" | zstd -d -q | tee "$WORK/chain.out" |
        openssl dgst -sha256 -r | cut -d' ' -f1)
  [[ $sum == "$CHAIN_SHA256" ]] || { echo "chain digest $sum differs from the manifest's files"; exit 1; }
  t1=$(now)
  chain=$(calc "$t1 - $t0")
  rm -f "$WORK/chain.out"
}
run_agent() {
  rm -rf "$WORK/dest"; sync
  out=$("$AGENT" "$BASE" "$WORK/dest")
  agent=$(awk '{print $2}' <<<"$out")
  rss=$(awk '{print $4}' <<<"$out")
}
for round in $(seq "$ROUNDS"); do
  # Alternate who goes first, so that neither always meets the other's
  # write-back.
  if (( round % 2 )); then run_chain; run_agent; else run_agent; run_chain; fi
  echo "round $round: agent ${agent}s (peak RSS ${rss} KiB), chain ${chain}s"
  if [[ -z $best_agent ]] || lt "$agent" "$best_agent"; then best_agent=$agent; fi
  if [[ -z $best_chain ]] || lt "$chain" "$best_chain"; then best_chain=$chain; fi
  if (( rss > peak )); then peak=$rss; fi
done
diff -rq "$GAME" "$WORK/dest" > /dev/null || { echo "installed folder differs from the game"; exit 1; }
echo "game: $(du -sb "$GAME" | cut -f1) bytes in $(find "$GAME" -type f | wc -l) files"
echo "agent best ${best_agent}s, chain best ${best_chain}s, agent peak RSS ${peak} KiB ($((peak / 1024)) MiB)"
echo "ratio: $(awk -v a="$best_agent" -v b="$best_chain" 'BEGIN{printf "%.3f", a / b}')"
