# Shared by scripts/bench-install.sh and scripts/bench-check.sh: builds the
# programs, generates and packs the game once (cached under /tmp), and
# starts the reference service. Sets AGENT, BASE, CONTENTS_URL, GAME, WORK.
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
cmake --build "$BUILD_DIR" --target nubrix-install-bench nubrix-pack nubrix-devservice >/dev/null
AGENT=$BUILD_DIR/bench/distribution/nubrix-install-bench
PACK=$BUILD_DIR/tools/pack/nubrix-pack
DEV=$BUILD_DIR/tools/devservice/nubrix-devservice

GAME_MIB=${GAME_MIB:-1024}
CACHE=/tmp/nubrix-bench-game-$GAME_MIB
if [[ ! -f $CACHE/.complete ]]; then
  rm -rf "$CACHE"
  echo "generating a ${GAME_MIB} MiB game in $CACHE"
  python3 "$ROOT/bench/distribution/make_game.py" "$CACHE/game" "$GAME_MIB"
  "$PACK" build "$CACHE/game" "$CACHE/builds/1" --id b1 --os linux --arch amd64 >/dev/null
  touch "$CACHE/.complete"
fi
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
