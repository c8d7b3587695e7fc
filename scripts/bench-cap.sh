#!/usr/bin/env bash
# Download cap benchmark: the agent's install (nubrix-install-bench with
# --limit, many ranges in flight) against the reference service, both in a
# network namespace of their own, so that its loopback device carries this
# traffic alone. For each cap it samples the bytes the device received
# every second and prints the average over 10 seconds, after a start of
# WARMUP seconds (4): every range in flight begins with the sender filling
# its connection's receive buffer (about 60 ms of the cap each) ahead of
# the reader, and the first ranges begin one after another. The last line is "ratio: <average/cap>" of the cap
# furthest from its mark (goal: 0.95 to 1.05).
#
#   sudo BUILD_DIR=build [CAPS="1 5 20"] [RANGES=8] [WINDOW=10] [WARMUP=4] [GAME_MIB=1024] scripts/bench-cap.sh
#
# MB are 10^6 bytes, as in the settings window. The game must hold more
# than (WARMUP + WINDOW) seconds of the largest cap; the install is stopped once
# the window is measured.
set -euo pipefail
CAPS=${CAPS:-1 5 20}
RANGES=${RANGES:-8}
WINDOW=${WINDOW:-10}
WARMUP=${WARMUP:-4}
[[ $(id -u) = 0 ]] || { echo "bench-cap.sh makes a network namespace: run it as root"; exit 1; }
source "$(dirname "$0")/../bench/distribution/bench_common.sh"
# bench_common.sh started a service on the host's loopback; this one runs
# in the namespace.
kill "$DEV_PID" 2>/dev/null && wait "$DEV_PID" 2>/dev/null || true
DEV_PID=
NS=nbx-cap-$$
AGENT_PID=
cap_cleanup() {
  set +e
  [[ -n $AGENT_PID ]] && kill "$AGENT_PID" 2>/dev/null && wait "$AGENT_PID" 2>/dev/null
  [[ -n $NS_DEV_PID ]] && kill "$NS_DEV_PID" 2>/dev/null && wait "$NS_DEV_PID" 2>/dev/null
  ip netns del "$NS" 2>/dev/null
  bench_cleanup
}
NS_DEV_PID=
trap cap_cleanup EXIT
trap 'exit 130' INT TERM
ip netns add "$NS"
ip -n "$NS" link set lo up
ip netns exec "$NS" "$DEV" --distr "$CACHE/builds" --data-dir "$WORK/nsdev" > "$WORK/nsdev.out" 2>"$WORK/nsdev.err" &
NS_DEV_PID=$!
for _ in $(seq 600); do grep -q '^READY' "$WORK/nsdev.out" 2>/dev/null && break; sleep 0.1; done
READY=$(grep '^READY' "$WORK/nsdev.out") || { echo "devservice did not start"; exit 1; }
HTTPS=$(sed -E 's/.*https=([0-9]+).*/\1/' <<<"$READY")
export SSL_CERT_FILE=$(sed -E 's/.*ca=([^ ]+).*/\1/' <<<"$READY")
NS_BASE=https://127.0.0.1:$HTTPS/distr/1/b1
PIN=()
[[ -n ${BENCH_CPUS:-} ]] && PIN=(taskset -c "$BENCH_CPUS")
rx() { ip netns exec "$NS" awk '$1 == "lo:" { print $2 }' /proc/net/dev; }

worst=1
for cap in $CAPS; do
  rm -rf "$WORK/dest"
  ip netns exec "$NS" "${PIN[@]}" "$AGENT" "$NS_BASE" "$WORK/dest" --ranges "$RANGES" --limit "$cap" \
    > "$WORK/agent.out" 2>&1 &
  AGENT_PID=$!
  sleep "$WARMUP"
  samples=()
  t0=$(date +%s.%N); b0=$(rx)
  for _ in $(seq "$WINDOW"); do
    sleep 1
    samples+=("$(rx)")
  done
  t1=$(date +%s.%N); b1=$(rx)
  if ! kill -0 "$AGENT_PID" 2>/dev/null; then
    echo "the install ended inside the window: use a larger GAME_MIB"; cat "$WORK/agent.out"; exit 1
  fi
  kill "$AGENT_PID"; wait "$AGENT_PID" 2>/dev/null || true; AGENT_PID=
  per_s=(); prev=$b0
  for s in "${samples[@]}"; do per_s+=("$(awk -v a="$s" -v b="$prev" 'BEGIN{printf "%.2f", (a - b) / 1e6}')"); prev=$s; done
  avg=$(awk -v b="$((b1 - b0))" -v t0="$t0" -v t1="$t1" 'BEGIN{printf "%.3f", b / (t1 - t0) / 1e6}')
  r=$(awk -v a="$avg" -v c="$cap" 'BEGIN{printf "%.3f", a / c}')
  echo "cap ${cap} MB/s, $RANGES ranges in flight: ${WINDOW}-second average ${avg} MB/s (${r} of the cap); per second: ${per_s[*]}"
  if awk -v r="$r" -v w="$worst" 'BEGIN{d=r-1; if (d<0) d=-d; e=w-1; if (e<0) e=-e; exit !(d > e)}'; then worst=$r; fi
done
echo "ratio: $worst"
