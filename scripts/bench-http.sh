#!/usr/bin/env bash
# Downloads a 1 GiB file from the local reference service over loopback HTTPS
# with the agent's HTTP client (nubrix-http-get) and with curl, in the same
# run, alternating which goes first, and prints both times and their ratio
# (agent/curl; lower is better).
#
#   BUILD_DIR=build scripts/bench-http.sh [runs]
set -euo pipefail
source "$(dirname "$0")/lib/bench-cpus.sh"

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
RUNS="${1:-3}"
SERVICE="$BUILD_DIR/tools/devservice/nubrix-devservice"
GET="$BUILD_DIR/bench/http/nubrix-http-get"
for bin in "$SERVICE" "$GET"; do
  [ -x "$bin" ] || { echo "missing $bin (cmake --build $BUILD_DIR --target nubrix-devservice nubrix-http-get)" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/nubrix-bench-http-XXXXXX)"
SVC_PID=""
cleanup() {
  if [ -n "$SVC_PID" ]; then kill "$SVC_PID" 2>/dev/null || true; wait "$SVC_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/files"
truncate -s 1G "$WORK/files/big.bin"

"$SERVICE" --data-dir "$WORK/svc" --static "/bench/=$WORK/files" > "$WORK/service.out" 2>"$WORK/service.err" &
SVC_PID=$!
for _ in $(seq 1 600); do
  grep -q '^READY' "$WORK/service.out" 2>/dev/null && break
  sleep 0.1
done
READY="$(grep '^READY' "$WORK/service.out" || true)"
[ -n "$READY" ] || { echo "service did not start" >&2; cat "$WORK/service.err" >&2; exit 1; }
PORT="$(sed -E 's/.*https=([0-9]+).*/\1/' <<<"$READY")"
CA="$(sed -E 's/.*ca=([^ ]+).*/\1/' <<<"$READY")"
URL="https://127.0.0.1:$PORT/bench/big.bin"

# Only the service's CA is trusted, by both programs; no proxy.
export SSL_CERT_FILE="$CA" SSL_CERT_DIR="$WORK/no-certs"
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy NO_PROXY no_proxy ALL_PROXY all_proxy || true

now() { date +%s.%N; }
best_agent=""
best_curl=""
run_agent() {
  t0=$(now); "$GET" "$URL" > "$WORK/agent.out"; t1=$(now)
  grep -q "bytes 1073741824 " "$WORK/agent.out" || { echo "agent download incomplete: $(cat "$WORK/agent.out")" >&2; exit 1; }
}
run_curl() { t2=$(now); curl -sS --fail --cacert "$CA" -o /dev/null "$URL"; t3=$(now); }
for i in $(seq 1 "$RUNS"); do
  # Neither side always meets the other's left-overs (a warm or a busy
  # service, the page cache).
  if (( i % 2 )); then run_agent; run_curl; else run_curl; run_agent; fi
  a=$(awk -v x="$t0" -v y="$t1" 'BEGIN{print y-x}'); c=$(awk -v x="$t2" -v y="$t3" 'BEGIN{print y-x}')
  printf 'run %d: agent %.3f s, curl %.3f s\n' "$i" "$a" "$c"
  best_agent=$(awk -v b="${best_agent:-1e9}" -v x="$a" 'BEGIN{print (x<b)?x:b}')
  best_curl=$(awk -v b="${best_curl:-1e9}" -v x="$c" 'BEGIN{print (x<b)?x:b}')
done
printf 'agent: %.3f s\ncurl: %.3f s\n' "$best_agent" "$best_curl"
awk -v a="$best_agent" -v c="$best_curl" 'BEGIN{printf "ratio: %.3f\n", a/c}'
