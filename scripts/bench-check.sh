#!/usr/bin/env bash
# Check benchmark: the agent's check of an intact install (the same task
# with nothing to fetch: every chunk read and hashed) against
# openssl dgst -sha256 over the same files, in the same run. Prints both
# times and "ratio: agent/openssl".
#
#   BUILD_DIR=build [GAME_MIB=1024] [ROUNDS=3] scripts/bench-check.sh
set -euo pipefail
source "$(dirname "$0")/../bench/distribution/bench_common.sh"
ROUNDS=${ROUNDS:-3}

"$AGENT" "$BASE" "$WORK/dest" > /dev/null
best_agent=; best_ref=
for round in $(seq "$ROUNDS"); do
  t0=$(now)
  (cd "$WORK/dest" && find . -type f -print0 | xargs -0 openssl dgst -sha256 > /dev/null)
  t1=$(now)
  ref=$(calc "$t1 - $t0")
  out=$("$AGENT" "$BASE" "$WORK/dest")
  agent=$(awk '{print $2}' <<<"$out")
  echo "round $round: agent check ${agent}s (peak RSS $(awk '{print $4}' <<<"$out") KiB), openssl ${ref}s"
  if [[ -z $best_agent ]] || lt "$agent" "$best_agent"; then best_agent=$agent; fi
  if [[ -z $best_ref ]] || lt "$ref" "$best_ref"; then best_ref=$ref; fi
done
echo "agent best ${best_agent}s, openssl best ${best_ref}s"
echo "ratio: $(awk -v a="$best_agent" -v b="$best_ref" 'BEGIN{printf "%.3f", a / b}')"
