#!/usr/bin/env bash
# End-to-end checks of the content pipeline against real builds made by
# nubrix-pack and served over HTTPS by nubrix-devservice on loopback:
# install, repair (asserting the bytes served), network faults, a killed
# install followed by a check, a full disk, broken manifests, and a table
# of things planted in the install folder by a local attacker.
#
#   BUILD_DIR=build tests/distribution/integration.sh
set -euo pipefail
source "$(dirname "$0")/../devservice/integration_env.sh"

BUILD_DIR=$(cd "${BUILD_DIR:-build}" && pwd)
AGENT=$BUILD_DIR/bench/distribution/nubrix-install-bench
PACK=$BUILD_DIR/tools/pack/nubrix-pack
DEV=$BUILD_DIR/tools/devservice/nubrix-devservice
integration_setup nubrix-dist-it "$AGENT" "$PACK" "$DEV"
mkdir -p "$WORK/builds/7"

# A small game: nested small files, multi-chunk files half text, half noise,
# and an empty file.
python3 - "$WORK/game" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
def put(rel, data):
    p = os.path.join(root, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
for i in range(60):
    n = rnd.randint(1, 40000)
    data = rnd.randbytes(n) if i % 2 else (b"level %d " % i) * (n // 9 + 1)
    put("data/d%02d/f%03d.bin" % (i % 7, i), data[:n])
for i in range(12):
    n = rnd.randint(300000, 900000)
    data = rnd.randbytes(n) if i % 2 else (b"texture row %d;" % i) * (n // 14 + 1)
    put("big/b%02d.pak" % i, data[:n])
put("empty.txt", b"")
PY
"$PACK" build "$WORK/game" "$WORK/builds/7" --id b1 --chunk-size 65536 --os linux --arch amd64 >/dev/null
META=$WORK/builds/7/b1/linux-amd64.meta
"$PACK" inspect "$META" > "$WORK/meta.json"
CONTENTS_SIZE=$(stat -c %s "$WORK/builds/7/b1/linux-amd64.contents")

start_devservice "$WORK/builds"
BASE=https://127.0.0.1:$HTTPS/distr/7/b1
CPATH=/distr/7/b1/linux-amd64.contents

install() {  # install DEST [extra args] -> prints the agent's output
  timeout 300 "$AGENT" "$BASE" "$@" --retry-cap-ms 50
}
same_as_game() { diff -r "$WORK/game" "$1" >/dev/null || fail "$1 differs from the build"; }
served_ranges() {  # the contents requests in the log as "begin end bytes_sent" lines
  curl -sf "$A/log?prefix=$CPATH&wait_ms=5000" |
    jq -r '.requests[] | "\(.range) \(.bytes_sent)"' | sed -E 's/bytes=([0-9]+)-([0-9]+)/\1 \2/'
}

step "install is byte-identical"
install "$WORK/i1" >/dev/null || fail "install failed"
same_as_game "$WORK/i1"
"$PACK" verify "$META" "$WORK/i1" >/dev/null || fail "nubrix-pack verify disagrees"

step "repair fetches each damaged file from its damaged chunk to its end"
cp -a "$WORK/i1" "$WORK/i2"
python3 - "$WORK/i2" "$WORK/meta.json" > "$WORK/expected-ranges" <<'PY'
import json, sys
root, meta = sys.argv[1], json.load(open(sys.argv[2]))
multi = [e for e in meta["Entries"] if len(e["Chunks"]) >= 3][:10]
assert len(multi) == 10, len(multi)
for i, e in enumerate(multi):
    k = 1 + i % (len(e["Chunks"]) - 1)          # never the first chunk
    off = sum(c["SizeUncompressed"] for c in e["Chunks"][:k]) + 17
    with open(f"{root}/{e['Path']}", "r+b") as f:
        f.seek(off); b = f.read(1); f.seek(off); f.write(bytes([b[0] ^ 0x5A]))
    last = e["Chunks"][-1]
    print(e["Chunks"][k]["PackOffset"], last["PackOffset"] + last["SizeCompressed"] - 1)
PY
curl -sf -XDELETE "$A/log" >/dev/null
install "$WORK/i2" >/dev/null || fail "check failed"
same_as_game "$WORK/i2"
served_ranges | awk '{print $1, $2}' | sort > "$WORK/got-ranges"
sort "$WORK/expected-ranges" > "$WORK/want-ranges"
diff "$WORK/want-ranges" "$WORK/got-ranges" || fail "repair fetched other ranges than the damaged tails"
WANT_BYTES=$(awk '{s += $2 - $1 + 1} END {print s}' "$WORK/want-ranges")
GOT_BYTES=$(served_ranges | awk '{s += $3} END {print s}')
[[ $GOT_BYTES == "$WANT_BYTES" ]] || fail "repair was served $GOT_BYTES bytes, wanted $WANT_BYTES"

step "network faults still end byte-identical"
for knob in '{"status":500,"times":3}' '{"close_after":20000,"times":3}' \
            '{"ignore_range":true,"times":3}' '{"length_delta":7,"times":3}' \
            '{"length_delta":-5,"times":2}'; do
  dest=$WORK/f$RANDOM
  cp -a "$WORK/i1" "$dest"
  rm -rf "$dest/big" "$dest/data/d03"   # partial ranges, so ignored ranges show
  curl -sf -XPOST "$A/knobs" -d "$(jq -c --arg p "$CPATH" '. + {prefix: $p}' <<<"$knob")" >/dev/null
  install "$dest" >/dev/null || fail "install under fault $knob failed"
  curl -sf -XDELETE "$A/knobs" >/dev/null
  same_as_game "$dest"
done

step "a killed install followed by a check fetches only what is missing"
curl -sf -XDELETE "$A/log" >/dev/null
curl -sf -XPOST "$A/knobs" -d "[{\"prefix\":\"$CPATH\",\"close_after\":$((CONTENTS_SIZE / 2)),\"times\":1},
                                {\"prefix\":\"$CPATH\",\"stall\":true}]" >/dev/null
"$AGENT" "$BASE" "$WORK/k" > "$WORK/killed.out" 2>&1 &
AGENT_PID=$!
for _ in $(seq 600); do
  [[ $(curl -sf "$A/log?prefix=$CPATH&wait_ms=0" | jq '.requests | length') -ge 2 ]] && break
  sleep 0.1
done
kill -9 "$AGENT_PID"; wait "$AGENT_PID" 2>/dev/null || true; AGENT_PID=
curl -sf -XDELETE "$A/knobs" >/dev/null
"$PACK" verify "$META" "$WORK/k" > "$WORK/verify.out" 2>&1 || true
BAD_BYTES=$(python3 -c '
import json, sys
meta = json.load(open(sys.argv[1]))
size = {e["Path"]: e["SizeCompressed"] for e in meta["Entries"]}
bad = [l.strip() for l in sys.stdin if l.strip()]
print(sum(v for p, v in size.items() if any(p in l for l in bad)))' "$WORK/meta.json" < "$WORK/verify.out")
[[ $BAD_BYTES -gt 0 && $BAD_BYTES -lt $CONTENTS_SIZE ]] || fail "kill did not land mid-install ($BAD_BYTES)"
curl -sf -XDELETE "$A/log" >/dev/null
install "$WORK/k" >/dev/null || fail "check after kill failed"
same_as_game "$WORK/k"
GOT_BYTES=$(served_ranges | awk '{s += $3} END {print s + 0}')
[[ $GOT_BYTES -le $BAD_BYTES ]] || fail "check after kill fetched $GOT_BYTES bytes, more than the $BAD_BYTES missing"
echo "    missing $BAD_BYTES compressed bytes, fetched $GOT_BYTES"

step "a full disk ends the task with the no-space error"
mkdir -p "$WORK/small"
if mount -t tmpfs -o size=1m tmpfs "$WORK/small" 2>/dev/null; then
  set +e
  OUT=$(install "$WORK/small/game")
  RC=$?
  set -e
  umount "$WORK/small"
  [[ $RC == 1 ]] || fail "install into a full disk ended with $RC: $OUT"
  grep -qi "No space left on device" <<<"$OUT" || fail "not the no-space error: $OUT"
else
  echo "    SKIP: mounting a tmpfs is not permitted here"
fi

step "broken manifests fail before any file is touched"
mkdir -p "$WORK/builds/7/bad1" "$WORK/builds/7/bad2"
head -c 100 "$META" > "$WORK/builds/7/bad1/linux-amd64.meta"
printf 'not a manifest' > "$WORK/builds/7/bad2/linux-amd64.meta"
for b in bad1 bad2 missing; do
  set +e
  OUT=$(timeout 60 "$AGENT" "https://127.0.0.1:$HTTPS/distr/7/$b" "$WORK/m-$b")
  RC=$?
  set -e
  [[ $RC == 1 ]] || fail "manifest $b: exit $RC: $OUT"
  [[ ! -e $WORK/m-$b ]] || fail "manifest $b: the install folder was created"
done

step "attacks planted in the install folder: nothing outside changes, the task ends at once or succeeds"
# Each case: a setup on a copy of a good install ($1 = game folder,
# $2 = a folder outside it), then the expected outcome: "ok" (installed
# byte-identical anyway) or the text of the error that ends the task.
OUTSIDE=$WORK/outside
BIG=$(jq -r '[.Entries[] | select(.Path | startswith("big/"))][0].Path' "$WORK/meta.json")
SMALL=$(jq -r '[.Entries[] | select(.Path | startswith("data/d03/"))][0].Path' "$WORK/meta.json")
attack() {  # name expected setup-function
  local name=$1 want=$2 setup=$3 dest=$WORK/a$RANDOM
  rm -rf "$OUTSIDE"; mkdir -p "$OUTSIDE/dir"
  echo "outside, keep" > "$OUTSIDE/victim"; echo "outside, keep" > "$OUTSIDE/dir/$(basename "$BIG")"
  cp -a "$WORK/i1" "$dest"
  $setup "$dest" "$OUTSIDE"
  local before; before=$(cd "$OUTSIDE" && find . -printf '%p %s %T@\n' | sort | md5sum)
  local t0=$(date +%s%N) out rc
  set +e
  out=$(timeout 20 "$AGENT" "$BASE" "$dest" --retry-cap-ms 50 2>&1)
  rc=$?
  set -e
  local ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  local after; after=$(cd "$OUTSIDE" && find . -printf '%p %s %T@\n' | sort | md5sum)
  [[ $before == "$after" ]] || fail "$name: something outside the folder changed"
  if [[ $want == ok ]]; then
    [[ $rc == 0 ]] || fail "$name: install failed ($rc): $out"
    same_as_game "$dest"
  else
    [[ $rc == 1 ]] || fail "$name: exit $rc, wanted a clear failure: $out"
    grep -qi -- "$want" <<<"$out" || fail "$name: not the expected error '$want': $out"
  fi
  echo "    $name: $( [[ $want == ok ]] && echo installed || echo "failed: $want" ) in ${ms} ms"
}
plant_file_link() { rm -f "$1/$BIG"; ln -s "$2/victim" "$1/$BIG"; }
plant_hard_link() { rm -f "$1/$BIG"; ln "$2/victim" "$1/$BIG"; }
plant_pipe() { rm -f "$1/$BIG"; mkfifo "$1/$BIG"; }
plant_dangling() { rm -f "$1/$SMALL"; ln -s "$2/nothing-here" "$1/$SMALL"; }
plant_folder_link() { rm -rf "$1/big"; ln -s "$2/dir" "$1/big"; }
plant_folder_for_file() { rm -f "$1/$BIG"; mkdir -p "$1/$BIG/inner"; }
plant_file_for_folder() { rm -rf "$1/data/d03"; echo x > "$1/data/d03"; }
attack "a file that is a link to a file outside" ok plant_file_link
attack "a file that is a hard link to a file outside" ok plant_hard_link
attack "a file that is a named pipe" ok plant_pipe
attack "a small file that is a dangling link" ok plant_dangling
attack "a folder that is a link to a folder outside" "too many levels of symbolic links" plant_folder_link
attack "a folder where the build has a file" "is a directory" plant_folder_for_file
attack "a file where the build has a folder" "not a directory" plant_file_for_folder

echo "PASS"
