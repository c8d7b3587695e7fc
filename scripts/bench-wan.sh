#!/usr/bin/env bash
# WAN benchmark: the agent's install (nubrix-install-bench: manifest, then
# the content pipeline with decoding, hashing and writing) over an emulated
# link with delay and jitter, against two peers fetching the same contents
# file over the same link in the same run: aria2c -x8 -s8 and curl, each
# followed by the same decoding and hashing (zstd -d | openssl dgst).
#
# Three network namespaces made here: the reference service in one, the
# clients in another, and between them a link namespace where a hub-mode
# vde_switch and a wirefilter delay every packet in both directions (this
# kernel has no netem). Addresses exist only inside these namespaces.
#
#   sudo BUILD_DIR=build [GAME_MIB=256] [FILES=100000] [ROUNDS=1] [BENCH_AGENT=path]
#        [CASES="big:40 many:40 many:150:1.5"] [LINK_KBIT=0] scripts/bench-wan.sh
#
# A case is GAME:RTT_MS[:JITTER_MS]; "big" is make_game.py's game of
# GAME_MIB MiB (256 by default, not 1 GiB, so a run takes minutes), "many"
# FILES small files. LINK_KBIT > 0 also caps the link's rate. Per case it
# prints each side's time, the agent's requests and connections, and the
# agent's time over the faster peer's (transfer plus decoding and hashing);
# the last line is "ratio: <worst case>". Every command is bounded by
# STEP_TIMEOUT seconds (default 900); everything is removed on exit.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-build}
[[ $BUILD_DIR = /* ]] || BUILD_DIR=$ROOT/$BUILD_DIR
GAME_MIB=${GAME_MIB:-256}
FILES=${FILES:-100000}
ROUNDS=${ROUNDS:-1}
CASES=${CASES:-big:40 many:40 many:150:1.5}
LINK_KBIT=${LINK_KBIT:-0}
STEP_TIMEOUT=${STEP_TIMEOUT:-900}

[[ $(id -u) = 0 ]] || { echo "bench-wan.sh makes network namespaces: run it as root"; exit 1; }
for tool in ip vde_switch wirefilter aria2c curl zstd openssl python3 jq; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh"; exit 1; }
done
if [[ ! -f $BUILD_DIR/build.ninja && ! -f $BUILD_DIR/Makefile ]]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target nubrix-install-bench nubrix-pack nubrix-devservice >/dev/null
# BENCH_AGENT: another build of the agent's side (a "before" to compare).
AGENT=${BENCH_AGENT:-$BUILD_DIR/bench/distribution/nubrix-install-bench}
PACK=$BUILD_DIR/tools/pack/nubrix-pack
DEV=$BUILD_DIR/tools/devservice/nubrix-devservice
PIN=()
[[ -n ${BENCH_CPUS:-} ]] && PIN=(taskset -c "$BENCH_CPUS")

# The two games, generated and packed once (cached under /tmp).
BIG=/tmp/nubrix-bench-game-$GAME_MIB
if [[ ! -f $BIG/.complete ]]; then
  rm -rf "$BIG"
  echo "generating a ${GAME_MIB} MiB game in $BIG"
  python3 "$ROOT/bench/distribution/make_game.py" "$BIG/game" "$GAME_MIB"
  "$PACK" build "$BIG/game" "$BIG/builds/1" --id b1 --os linux --arch amd64 >/dev/null
  touch "$BIG/.complete"
fi
MANY=/tmp/nubrix-bench-many-$FILES
if [[ ! -f $MANY/.complete ]]; then
  rm -rf "$MANY"
  echo "generating a game of $FILES files in $MANY"
  python3 "$ROOT/bench/distribution/make_many_files.py" "$MANY/game" "$FILES"
  "$PACK" build "$MANY/game" "$MANY/builds/1" --id b1 --os linux --arch amd64 >/dev/null
  touch "$MANY/.complete"
fi

ID=$$
NS_S=nbx-wan-s-$ID NS_C=nbx-wan-c-$ID NS_L=nbx-wan-l-$ID
SRV_IP=10.213.27.1 CLI_IP=10.213.27.2
WORK=$(mktemp -d /tmp/nubrix-bench-wan.XXXXXX)
DEV_PID=
cleanup() {
  set +e
  [[ -n $DEV_PID ]] && kill "$DEV_PID" 2>/dev/null && wait "$DEV_PID" 2>/dev/null
  stop_filter
  [[ -f $WORK/switch.pid ]] && kill "$(cat "$WORK/switch.pid")" 2>/dev/null
  for ns in "$NS_C" "$NS_S" "$NS_L"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$WORK"
}
stop_filter() {
  if [[ -f $WORK/filter.pid ]]; then
    # The filter's shell leads a session of its own: its group is the
    # shell, the sleep feeding it and wirefilter.
    kill -- "-$(cat "$WORK/filter.pid")" 2>/dev/null
    rm -f "$WORK/filter.pid"
    sleep 0.2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
export XDG_CACHE_HOME=$WORK/home/.cache XDG_RUNTIME_DIR=$WORK/run DBUS_SESSION_BUS_ADDRESS=disabled:
export SSL_CERT_DIR=$WORK/no-certs NO_PROXY=127.0.0.1,localhost,$SRV_IP no_proxy=127.0.0.1,localhost,$SRV_IP
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$SSL_CERT_DIR"

# server s0 <-> s1 [brs] tapa -- vde_switch -- wirefilter -- tapb [brc] c1 <-> c0 client
for ns in "$NS_S" "$NS_C" "$NS_L"; do ip netns add "$ns"; ip -n "$ns" link set lo up; done
ip link add s0 netns "$NS_S" type veth peer name s1 netns "$NS_L"
ip link add c0 netns "$NS_C" type veth peer name c1 netns "$NS_L"
ip -n "$NS_S" addr add "$SRV_IP/24" dev s0
ip -n "$NS_C" addr add "$CLI_IP/24" dev c0
for side in s c; do
  ip -n "$NS_L" link add "br$side" type bridge
  ip -n "$NS_L" tuntap add dev "tap$side" mode tap
  ip -n "$NS_L" link set "${side}1" master "br$side"
  ip -n "$NS_L" link set "tap$side" master "br$side"
  for dev in "br$side" "${side}1" "tap$side"; do ip -n "$NS_L" link set "$dev" up; done
done
ip -n "$NS_S" link set s0 up
ip -n "$NS_C" link set c0 up
ip netns exec "$NS_L" vde_switch --daemon --hub --tap taps --sock "$WORK/switch" \
  --pidfile "$WORK/switch.pid" </dev/null >"$WORK/switch.log" 2>&1
for _ in $(seq 50); do [[ -f $WORK/switch.pid ]] && break; sleep 0.1; done

# Delay per direction: half the round trip; jitter likewise.
start_filter() {
  local rtt=$1 jitter=${2:-0}
  stop_filter
  local delay
  delay=$(awk -v r="$rtt" -v j="$jitter" 'BEGIN{ if (j > 0) printf "%g+%g", r / 2, j / 2; else printf "%g", r / 2 }')
  local rate=()
  (( LINK_KBIT > 0 )) && rate=(-b "$((LINK_KBIT * 1000 / 8))")  # bytes per second
  ip netns exec "$NS_L" setsid -f sh -c "echo \$\$ > '$WORK/filter.pid'; sleep infinity | wirefilter -v '$WORK/switch:tap://tapc' -d $delay ${rate[*]}" \
    </dev/null >"$WORK/filter.log" 2>&1
  for _ in $(seq 50); do [[ -f $WORK/filter.pid ]] && break; sleep 0.1; done
  sleep 0.5
}

ip netns exec "$NS_S" "$DEV" --bind "$SRV_IP" --cert-name "$SRV_IP" --data-dir "$WORK/dev" \
  --static "/big/=$BIG/builds" --static "/many/=$MANY/builds" > "$WORK/dev.out" 2>"$WORK/dev.err" &
DEV_PID=$!
for _ in $(seq 600); do grep -q '^READY' "$WORK/dev.out" 2>/dev/null && break; sleep 0.1; done
READY=$(grep '^READY' "$WORK/dev.out") || { echo "devservice did not start"; cat "$WORK/dev.err"; exit 1; }
HTTPS=$(sed -E 's/.*https=([0-9]+).*/\1/' <<<"$READY")
ADMIN=$(sed -E 's/.*admin=([0-9]+).*/\1/' <<<"$READY")
export SSL_CERT_FILE=$(sed -E 's/.*ca=([^ ]+).*/\1/' <<<"$READY")
cat "$BIG/builds/1/b1/"* "$MANY/builds/1/b1/"* > /dev/null

now() { date +%s.%N; }
calc() { awk "BEGIN{printf \"%.3f\", $*}"; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN{exit !(a < b)}'; }
in_client() { ip netns exec "$NS_C" timeout "$STEP_TIMEOUT" "${PIN[@]}" "$@"; }
admin() { ip netns exec "$NS_S" curl -s "http://127.0.0.1:$ADMIN$1" "${@:2}"; }
active_opens() { ip netns exec "$NS_C" awk '/^Tcp:/ { if (n++) print $6 }' /proc/net/snmp; }

# Decoding and hashing of a fetched contents file, the peers' share of
# the agent's work.
decode_hash() {
  local t0 t1
  t0=$(now)
  "${PIN[@]}" zstd -d -q -c "$1" | "${PIN[@]}" openssl dgst -sha256 > /dev/null
  t1=$(now)
  calc "$t1 - $t0"
}

worst=
for case in $CASES; do
  IFS=: read -r game rtt jitter <<<"$case"
  case $game in
    big) src=$BIG; prefix=big ;;
    many) src=$MANY; prefix=many ;;
    *) echo "unknown game $game in CASES"; exit 1 ;;
  esac
  start_filter "$rtt" "${jitter:-0}"
  base=https://$SRV_IP:$HTTPS/$prefix/1/b1
  url=$base/linux-amd64.contents
  # The second connect: the first also waits for the neighbours' ARP.
  in_client curl -s --cacert "$SSL_CERT_FILE" -o /dev/null "$base/linux-amd64.meta"
  measured=$(in_client curl -s --cacert "$SSL_CERT_FILE" -o /dev/null -w '%{time_connect}' "$base/linux-amd64.meta")
  label="$game ${rtt}ms${jitter:+ ±${jitter}ms}"
  echo "case $label: $(find "$src/game" -type f | wc -l) files, $(du -sb "$src/game" | cut -f1) bytes," \
       "contents $(stat -c %s "$src/builds/1/b1/linux-amd64.contents") bytes; TCP connect took ${measured}s"
  best_agent=; best_peer=; best_peer_raw=
  for round in $(seq "$ROUNDS"); do
    rm -rf "$WORK/dest" "$WORK/aria" "$WORK/curl.out"; sync
    admin /log -X DELETE > /dev/null
    opens0=$(active_opens)
    out=$(in_client "$AGENT" "$base" "$WORK/dest") || { echo "agent failed: $out"; exit 1; }
    opens1=$(active_opens)
    agent=$(awk '{print $2}' <<<"$out")
    requests=$(admin "/log?prefix=/$prefix/&wait_ms=0" | jq '[.requests[] | select(.path | endswith(".contents"))] | length')
    diff -rq "$src/game" "$WORK/dest" > /dev/null || { echo "installed folder differs from the game"; exit 1; }
    rm -rf "$WORK/dest"; sync

    t0=$(now)
    in_client aria2c -q -x8 -s8 -k1M --file-allocation=none --allow-overwrite=true \
      --ca-certificate="$SSL_CERT_FILE" -d "$WORK/aria" -o contents "$url"
    t1=$(now)
    aria_raw=$(calc "$t1 - $t0")
    aria=$(calc "$aria_raw + $(decode_hash "$WORK/aria/contents")")
    rm -rf "$WORK/aria"; sync

    t0=$(now)
    in_client curl -s --fail --cacert "$SSL_CERT_FILE" -o "$WORK/curl.out" "$url"
    t1=$(now)
    curl_raw=$(calc "$t1 - $t0")
    curl_total=$(calc "$curl_raw + $(decode_hash "$WORK/curl.out")")
    rm -f "$WORK/curl.out"

    echo "  round $round: agent ${agent}s ($requests range requests, $((opens1 - opens0)) connections);" \
         "aria2c ${aria}s (transfer ${aria_raw}s); curl ${curl_total}s (transfer ${curl_raw}s)"
    peer=$aria; peer_raw=$aria_raw
    if lt "$curl_total" "$aria"; then peer=$curl_total; peer_raw=$curl_raw; fi
    if [[ -z $best_agent ]] || lt "$agent" "$best_agent"; then best_agent=$agent; fi
    if [[ -z $best_peer ]] || lt "$peer" "$best_peer"; then best_peer=$peer; best_peer_raw=$peer_raw; fi
  done
  r=$(awk -v a="$best_agent" -v b="$best_peer" 'BEGIN{printf "%.3f", a / b}')
  r_raw=$(awk -v a="$best_agent" -v b="$best_peer_raw" 'BEGIN{printf "%.3f", a / b}')
  echo "  $label: agent best ${best_agent}s, faster peer ${best_peer}s (its transfer alone ${best_peer_raw}s):" \
       "agent/peer $r, agent/peer's transfer $r_raw"
  if [[ -z $worst ]] || lt "$worst" "$r"; then worst=$r; fi
done
echo "ratio: $worst"
