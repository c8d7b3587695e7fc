#!/usr/bin/env bash
# Hashes one large file with the agent's Sha256file and with sha256sum, in
# the same run on the same (cached) file; checks that the digests agree.
# Prints the time of each and, last, "ratio: <agent time / sha256sum time>".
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

best() {  # best of three wall-clock runs, in seconds
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >"$work/out"
    t1=$(date +%s.%N)
    best=$(awk -v a="$best" -v t0="$t0" -v t1="$t1" 'BEGIN { d = t1 - t0; if (a == "" || d < a) print d; else print a }')
  done
  echo "$best"
}

ours=$(best "$tool" "$work/data")
ours_digest=$(cut -d' ' -f1 "$work/out")
theirs=$(best sha256sum "$work/data")
theirs_digest=$(cut -d' ' -f1 "$work/out")
if [ "$ours_digest" != "$theirs_digest" ]; then
  echo "digests differ: $ours_digest vs $theirs_digest" >&2
  exit 1
fi
echo "file: ${SIZE_MB} MiB"
echo "nubrix-sha256: ${ours} s"
echo "sha256sum: ${theirs} s"
echo "ratio: $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')"
