#!/usr/bin/env bash
# Check benchmark: the agent's check of an intact install (the same task
# with nothing to fetch: every chunk read and hashed) against
# openssl dgst -sha256 over the same files, in the same run: one openssl
# process over all files, and two side by side, each on half the bytes (the
# yardstick on two cores). Prints the times and "ratio: agent/two openssl".
#
#   BUILD_DIR=build [GAME_MIB=1024] [ROUNDS=3] scripts/bench-check.sh
set -euo pipefail
source "$(dirname "$0")/lib/bench-cpus.sh"
source "$(dirname "$0")/../bench/distribution/bench_common.sh"
ROUNDS=${ROUNDS:-3}

"$AGENT" "$BASE" "$WORK/dest" > /dev/null
split_halves "$WORK/dest" "$WORK"
best_agent=; best_ref=; best_two=
for round in $(seq "$ROUNDS"); do
  t0=$(now)
  (cd "$WORK/dest" && xargs -0 openssl dgst -sha256 < "$WORK/all" > /dev/null)
  t1=$(now)
  ref=$(calc "$t1 - $t0")
  two=$(two_openssl "$WORK/dest" "$WORK")
  out=$("$AGENT" "$BASE" "$WORK/dest")
  agent=$(awk '{print $2}' <<<"$out")
  echo "round $round: agent check ${agent}s (peak RSS $(awk '{print $4}' <<<"$out") KiB)," \
       "one openssl ${ref}s, two openssl ${two}s"
  if [[ -z $best_agent ]] || lt "$agent" "$best_agent"; then best_agent=$agent; fi
  if [[ -z $best_ref ]] || lt "$ref" "$best_ref"; then best_ref=$ref; fi
  if [[ -z $best_two ]] || lt "$two" "$best_two"; then best_two=$two; fi
done
echo "agent best ${best_agent}s, one openssl best ${best_ref}s, two openssl best ${best_two}s"
echo "ratio against one openssl: $(awk -v a="$best_agent" -v b="$best_ref" 'BEGIN{printf "%.3f", a / b}')"
echo "ratio: $(awk -v a="$best_agent" -v b="$best_two" 'BEGIN{printf "%.3f", a / b}')"
