# Shared by scripts/bench-install.sh, scripts/bench-check.sh and
# scripts/bench-small.sh: builds the programs, generates and packs the game
# once (cached under /tmp), and starts the reference service. Sets AGENT,
# BASE, CONTENTS_URL, GAME, WORK, and CHAIN_SHA256: the digest of every
# file's bytes in the order of the contents file, taken from the game and
# the manifest once, which the peer chain's digest must equal.
# SMALL_FILES=N makes a game of N files of 1 to 4 KiB instead;
# BENCH_AGENT=path runs another nubrix-install-bench (an older build).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-build}
[[ $BUILD_DIR = /* ]] || BUILD_DIR=$ROOT/$BUILD_DIR
for tool in curl zstd openssl python3 jq; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh"; exit 1; }
done
if [[ ! -f $BUILD_DIR/build.ninja && ! -f $BUILD_DIR/Makefile ]]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target nubrix-install-bench nubrix-pack nubrix-devservice -- -j3 >/dev/null
# BENCH_AGENT: another build of the agent's side (a "before" to compare).
AGENT=${BENCH_AGENT:-$BUILD_DIR/bench/distribution/nubrix-install-bench}
PACK=$BUILD_DIR/tools/pack/nubrix-pack
DEV=$BUILD_DIR/tools/devservice/nubrix-devservice

GAME_MIB=${GAME_MIB:-1024}
if [[ -n ${SMALL_FILES:-} ]]; then
  CACHE=/tmp/nubrix-bench-small-$SMALL_FILES
  GAME_ARGS=(--small "$SMALL_FILES")
else
  CACHE=/tmp/nubrix-bench-game-$GAME_MIB
  GAME_ARGS=("$GAME_MIB")
fi
if [[ ! -f $CACHE/.complete ]]; then
  rm -rf "$CACHE"
  echo "generating the game ${GAME_ARGS[*]} in $CACHE"
  python3 "$ROOT/bench/distribution/make_game.py" "$CACHE/game" "${GAME_ARGS[@]}"
  "$PACK" build "$CACHE/game" "$CACHE/builds/1" --id b1 --os linux --arch amd64 >/dev/null
  touch "$CACHE/.complete"
fi
if [[ ! -f $CACHE/chain.sha256 ]]; then
  "$PACK" inspect "$CACHE/builds/1/b1/linux-amd64.meta" |
    jq -r '.Entries[] | select(.Chunks | length > 0) | "\(.Chunks[0].PackOffset)\t\(.Path)"' |
    sort -n | cut -f2- | (cd "$CACHE/game" && tr '\n' '\0' | xargs -0 cat) |
    openssl dgst -sha256 -r | cut -d' ' -f1 > "$CACHE/chain.sha256"
fi
CHAIN_SHA256=$(cat "$CACHE/chain.sha256")
GAME=$CACHE/game

WORK=$(mktemp -d /tmp/nubrix-bench.XXXXXX)
DEV_PID=
bench_cleanup() {
  [[ -n $DEV_PID ]] && kill "$DEV_PID" 2>/dev/null && wait "$DEV_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap bench_cleanup EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
export XDG_CACHE_HOME=$WORK/home/.cache XDG_RUNTIME_DIR=$WORK/run DBUS_SESSION_BUS_ADDRESS=disabled:
export SSL_CERT_DIR=$WORK/no-certs NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$SSL_CERT_DIR"

"$DEV" --distr "$CACHE/builds" --data-dir "$WORK/dev" > "$WORK/dev.out" 2>"$WORK/dev.err" &
DEV_PID=$!
for _ in $(seq 600); do grep -q '^READY' "$WORK/dev.out" 2>/dev/null && break; sleep 0.1; done
READY=$(grep '^READY' "$WORK/dev.out") || { echo "devservice did not start"; exit 1; }
HTTPS=$(sed -E 's/.*https=([0-9]+).*/\1/' <<<"$READY")
export SSL_CERT_FILE=$(sed -E 's/.*ca=([^ ]+).*/\1/' <<<"$READY")
BASE=https://127.0.0.1:$HTTPS/distr/1/b1
CONTENTS_URL=$BASE/linux-amd64.contents
# Both sides read the served files from the page cache.
cat "$CACHE/builds/1/b1/"* > /dev/null

now() { date +%s.%N; }
calc() { awk "BEGIN{printf \"%.3f\", $*}"; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN{exit !(a < b)}'; }

# Lists the files below $1 into $2/all, and into $2/half0 and $2/half1 with
# about half the bytes each (dealt largest first), NUL-separated.
split_halves() {
  (cd "$1" && find . -type f -printf '%s %p\0') | sort -z -rn |
    awk -v RS='\0' -v ORS='\0' -v out="$2" '{
      n = $1; sub(/^[0-9]+ /, ""); print > (out "/all")
      h = (b0 <= b1) ? 0 : 1; if (h) b1 += n; else b0 += n; print > (out "/half" h) }'
}
# Seconds two openssl processes take side by side, each on a half of
# split_halves $1 $2.
two_openssl() {
  local t0 t1
  t0=$(now)
  (cd "$1" && xargs -0 openssl dgst -sha256 < "$2/half0" > /dev/null) &
  (cd "$1" && xargs -0 openssl dgst -sha256 < "$2/half1" > /dev/null) &
  wait
  t1=$(now)
  calc "$t1 - $t0"
}
