#!/usr/bin/env bash
# What one large remote-control frame costs the agent in memory. The agent
# runs against the reference service with its log file, linked; the service
# then pushes one text frame of FRAME_MB MiB (default 32; a "get_info"
# whose data holds one long text, FRAME_SHAPE=text, or a long list of small
# numbers, FRAME_SHAPE=list) and a "get_version" after it. Measured: the
# agent's peak resident memory (VmHWM) before the frame and once the
# "get_version" behind it is answered, and the log file's growth.
# Last line: "ratio: <peak growth / frame size>" (goal: about 2 or less).
# BUILD_DIR names the build folder (default build); BENCH_CPUS pins the
# agent to that many cores.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
FRAME_MB=${FRAME_MB:-32}
FRAME_SHAPE=${FRAME_SHAPE:-text}
. scripts/lib/local-service.sh

if [ ! -x "$BUILD_DIR/src/app/nubrix-agent" ] || [ ! -x "$BUILD_DIR/tools/devservice/nubrix-devservice" ]; then
  BUILD_DIR=$BUILD_DIR ./scripts/build.sh nubrix-agent nubrix-devservice >/dev/null
fi

work=$(mktemp -d /tmp/nubrix-bench-frame.XXXXXX)
AGENT_PID="" SERVICE_PID=""
cleanup() {
  for p in $AGENT_PID $SERVICE_PID; do kill "$p" 2>/dev/null || true; done
  for p in $AGENT_PID $SERVICE_PID; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

service_start "$work"
agent_prepare "$work" "$BUILD_DIR/src/app/nubrix-agent"
pin=()
if [ -n "${BENCH_CPUS:-}" ]; then pin=(taskset -c "0-$((BENCH_CPUS - 1))"); fi
"${pin[@]}" "${AGENT_ENV[@]}" "$AGENT" -silent -update off -branch custom >"$work/agent.out" 2>&1 &
AGENT_PID=$!
wait_for 60 agent_linked || { echo "the agent did not link to the service" >&2; tail -20 "$work/agent.out" >&2; exit 1; }

answered() { admin GET "/rc/replies?path=/ws" | grep -q "\"id\":$1,"; }
admin POST /rc '{"action":"get_version","id":1}' >/dev/null
wait_for 30 answered 1 || { echo "no answer before the frame" >&2; exit 1; }
sleep 1

hwm_kb() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$AGENT_PID/status"; }
before=$(hwm_kb)
log="$work/bin/nubrix-agent.log"
log_before=$(stat -c %s "$log")

bytes=$((FRAME_MB * 1024 * 1024))
python3 - "$bytes" "$FRAME_SHAPE" >"$work/push.json" <<'PY'
import json, sys
size, shape = int(sys.argv[1]), sys.argv[2]
head = '{"Action":"receivedData","From":0,"Data":{"action":"get_info","id":2,"data":{"pid":1,"pad":'
tail = '}}}'
room = size - len(head) - len(tail)
pad = '"' + 'p' * (room - 2) + '"' if shape == "text" else '[' + ','.join(['0'] * ((room - 1) // 2)) + ']'
frame = head + pad + tail
json.dump({"path": "/ws", "text": frame}, sys.stdout)
PY
curl -sS --max-time 120 -X POST "$ADMIN/ws/push" --data-binary @"$work/push.json" >/dev/null
admin POST /rc '{"action":"get_version","id":3}' >/dev/null
wait_for 120 answered 3 || { echo "no answer after the frame" >&2; exit 1; }
kill -0 "$AGENT_PID" || { echo "the agent ended" >&2; exit 1; }
after=$(hwm_kb)
log_after=$(stat -c %s "$log")

echo "frame: $FRAME_MB MiB ($FRAME_SHAPE)"
echo "peak resident memory: $((before / 1024)) MiB before, $((after / 1024)) MiB after"
echo "log file grew by $((log_after - log_before)) bytes"
echo "ratio: $(awk -v a="$after" -v b="$before" -v f="$bytes" 'BEGIN { printf "%.2f", (a - b) * 1024 / f }')"
