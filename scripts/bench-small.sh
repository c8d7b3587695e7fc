#!/usr/bin/env bash
# Small-files benchmark: a game of 100 000 files of 1 to 4 KiB. The agent's
# install (nubrix-install-bench into an empty folder) against tar c | tar x
# of the same tree, and the agent's check of the installed tree against two
# openssl dgst -sha256 processes side by side, each on half of the files, in
# the same run, alternating which side goes first. The chain of
# bench-install.sh is timed too, for reference. Prints the times, the
# agent's peak memory, "install ratio: agent/tar", "check ratio:
# agent/two openssl" and, last, "ratio:" the larger of the two.
#
#   BUILD_DIR=build [SMALL_FILES=100000] [ROUNDS=3] scripts/bench-small.sh
set -euo pipefail
source "$(dirname "$0")/lib/bench-cpus.sh"
export SMALL_FILES=${SMALL_FILES:-100000}
source "$(dirname "$0")/../bench/distribution/bench_common.sh"
ROUNDS=${ROUNDS:-3}

run_tar() {
  rm -rf "$WORK/tar"; sync; mkdir -p "$WORK/tar"
  local t0 t1
  t0=$(now)
  tar -C "$GAME" -cf - . | tar -C "$WORK/tar" -xf -
  t1=$(now)
  tar_s=$(calc "$t1 - $t0")
}
run_install() {
  rm -rf "$WORK/dest"; sync
  out=$("$AGENT" "$BASE" "$WORK/dest")
  install_s=$(awk '{print $2}' <<<"$out")
  rss=$(awk '{print $4}' <<<"$out")
}
run_chain() {
  local t0 t1 sum
  t0=$(now)
  sum=$(curl -s --fail --cacert "$SSL_CERT_FILE" "$CONTENTS_URL" | zstd -d -q | tee "$WORK/chain.out" |
        openssl dgst -sha256 -r | cut -d' ' -f1)
  [[ $sum == "$CHAIN_SHA256" ]] || { echo "chain digest $sum differs from the manifest's files"; exit 1; }
  t1=$(now)
  chain_s=$(calc "$t1 - $t0")
  rm -f "$WORK/chain.out"
}
run_check() {
  out=$("$AGENT" "$BASE" "$WORK/dest")
  check_s=$(awk '{print $2}' <<<"$out")
  check_rss=$(awk '{print $4}' <<<"$out")
}

best() {  # best <name> <value>: keeps the smallest value in best_<name>
  local var=best_$1
  if [[ -z ${!var:-} ]] || lt "$2" "${!var}"; then printf -v "$var" %s "$2"; fi
}
peak=0
for round in $(seq "$ROUNDS"); do
  if (( round % 2 )); then run_tar; run_install; else run_install; run_tar; fi
  diff -rq "$GAME" "$WORK/dest" > /dev/null || { echo "installed folder differs from the game"; exit 1; }
  rm -rf "$WORK/tar"
  split_halves "$WORK/dest" "$WORK"
  cat "$WORK/all" | (cd "$WORK/dest" && xargs -0 cat > /dev/null)  # both checks read from the page cache
  if (( round % 2 )); then two=$(two_openssl "$WORK/dest" "$WORK"); run_check
  else run_check; two=$(two_openssl "$WORK/dest" "$WORK"); fi
  run_chain
  echo "round $round: install ${install_s}s (peak RSS ${rss} KiB), tar ${tar_s}s, chain ${chain_s}s;" \
       "check ${check_s}s (peak RSS ${check_rss} KiB), two openssl ${two}s"
  best install "$install_s"; best tar "$tar_s"; best chain "$chain_s"; best check "$check_s"; best two "$two"
  (( rss > peak )) && peak=$rss
  (( check_rss > peak )) && peak=$check_rss
done
echo "game: $(du -sb "$GAME" | cut -f1) bytes in $(find "$GAME" -type f | wc -l) files"
echo "install best ${best_install}s, tar best ${best_tar}s, chain best ${best_chain}s;" \
     "check best ${best_check}s, two openssl best ${best_two}s; agent peak RSS ${peak} KiB"
install_ratio=$(awk -v a="$best_install" -v b="$best_tar" 'BEGIN{printf "%.3f", a / b}')
check_ratio=$(awk -v a="$best_check" -v b="$best_two" 'BEGIN{printf "%.3f", a / b}')
echo "install ratio against the chain: $(awk -v a="$best_install" -v b="$best_chain" 'BEGIN{printf "%.3f", a / b}')"
echo "install ratio: $install_ratio"
echo "check ratio: $check_ratio"
echo "ratio: $(awk -v a="$install_ratio" -v b="$check_ratio" 'BEGIN{printf "%.3f", (a > b ? a : b)}')"
