#!/usr/bin/env bash
# Hashes one large file with the agent's Sha256file and with
# openssl dgst -sha256 (which uses the CPU's SHA extensions, as the agent
# does; sha256sum may not), in the same run on the same (cached) file,
# alternating which goes first; checks that the digests agree. Prints the
# time of each and, last, "ratio: <agent time / openssl time>".
set -euo pipefail
source "$(dirname "$0")/lib/bench-cpus.sh"
BUILD_DIR=${BUILD_DIR:-build}
SIZE_MB=${SIZE_MB:-512}
tool="$BUILD_DIR/bench/sha256/nubrix-sha256"
[ -x "$tool" ] || cmake --build "$BUILD_DIR" --target nubrix-sha256 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((SIZE_MB * 1024 * 1024)) /dev/urandom >"$work/data"
cat "$work/data" >/dev/null  # both read from the page cache

timed() {  # timed <out> <command...>: wall-clock seconds of one run
  local out=$1 t0 t1
  shift
  t0=$(date +%s.%N)
  "$@" >"$out"
  t1=$(date +%s.%N)
  awk -v t0="$t0" -v t1="$t1" 'BEGIN { print t1 - t0 }'
}
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

ours=""; theirs=""
for round in 1 2 3; do
  if (( round % 2 )); then
    o=$(timed "$work/ours" "$tool" "$work/data"); t=$(timed "$work/theirs" openssl dgst -sha256 -r "$work/data")
  else
    t=$(timed "$work/theirs" openssl dgst -sha256 -r "$work/data"); o=$(timed "$work/ours" "$tool" "$work/data")
  fi
  echo "round $round: nubrix-sha256 $o s, openssl $t s"
  ours=$(smaller "$ours" "$o"); theirs=$(smaller "$theirs" "$t")
done
ours_digest=$(cut -d' ' -f1 "$work/ours")
theirs_digest=$(cut -d' ' -f1 "$work/theirs")
if [ "$ours_digest" != "$theirs_digest" ]; then
  echo "digests differ: $ours_digest vs $theirs_digest" >&2
  exit 1
fi
echo "file: ${SIZE_MB} MiB"
echo "nubrix-sha256: ${ours} s"
echo "openssl dgst -sha256: ${theirs} s"
echo "ratio: $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')"
