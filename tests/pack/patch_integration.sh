#!/usr/bin/env bash
# End-to-end checks of patching against steps made by nubrix-pack and served
# over HTTPS by nubrix-devservice on loopback: a chain of three steps, a
# second run, network faults on the patch contents, a damaged patch, a step
# with only removals, and a disk too small for the update.
#
#   BUILD_DIR=build tests/pack/patch_integration.sh
set -euo pipefail
source "$(dirname "$0")/../devservice/integration_env.sh"

BUILD_DIR=$(cd "${BUILD_DIR:-build}" && pwd)
AGENT=$BUILD_DIR/bench/pack/nubrix-patch-bench
PACK=$BUILD_DIR/tools/pack/nubrix-pack
DEV=$BUILD_DIR/tools/devservice/nubrix-devservice
integration_setup nubrix-patch-it "$AGENT" "$PACK" "$DEV"
mkdir -p "$WORK/distr/7"

# Four builds of a small game: each changes some files, adds one, removes one.
python3 - "$WORK" <<'PY'
import os, random, sys
work = sys.argv[1]
rnd = random.Random(10)
files = {}
for i in range(30):
    n = rnd.randint(1000, 300000)
    files["data/d%d/f%02d.bin" % (i % 4, i)] = rnd.randbytes(n) if i % 2 else (b"asset %d;" % i) * (n // 9)
files["bin/game.exe"] = rnd.randbytes(2 << 20)
files["gone-in-b2.txt"] = b"old"
def write(build, files):
    for rel, data in files.items():
        p = os.path.join(work, build, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
write("b1", files)
for b in range(2, 5):
    files = dict(files)
    exe = bytearray(files["bin/game.exe"])
    for _ in range(200):
        exe[rnd.randrange(len(exe))] ^= 0x5A
    files["bin/game.exe"] = bytes(exe[:1 << 20]) + rnd.randbytes(5000) + bytes(exe[1 << 20:])
    for i in range(b, 30, 5):
        k = "data/d%d/f%02d.bin" % (i % 4, i)
        d = bytearray(files[k]); d[len(d) // 2] ^= 1; files[k] = bytes(d)
    files["data/new-b%d.bin" % b] = rnd.randbytes(150000)
    files.pop("gone-in-b2.txt", None)
    write("b%d" % b, files)
PY
for b in b1 b2 b3 b4; do
  "$PACK" build "$WORK/$b" "$WORK/distr/7" --id $b --chunk-size 65536 --os linux --arch amd64 >/dev/null
done
for s in "b1 b2" "b2 b3" "b3 b4"; do
  set -- $s
  "$PACK" patch "$WORK/$1" "$WORK/$2" "$WORK/distr/7" --from $1 --to $2 --os linux --arch amd64 \
    --chunk-size 65536 >/dev/null
done

start_devservice "$WORK/distr"
BASE=https://127.0.0.1:$HTTPS/distr

update() {  # update DEST FROM TO
  timeout 300 "$AGENT" update "$BASE" 7 "$2" "$3" "$1"
}
same_as() { diff -r "$WORK/$1" "$2" >/dev/null || fail "$2 differs from build $1"; }
no_temporaries() {
  [[ -z $(find "$1" -name '*.patched') ]] || fail "temporary files left in $1"
}
requests() {  # paths of the requests logged since the last clear
  curl -sf "$A/log?wait_ms=0" | jq -r '.requests[].path'
}

step "a chain of three steps ends byte-identical to the target build"
cp -a "$WORK/b1" "$WORK/u1"
curl -sf -XDELETE "$A/log" >/dev/null
update "$WORK/u1" b1 b4 >/dev/null || fail "update failed"
same_as b4 "$WORK/u1"
no_temporaries "$WORK/u1"
requests | grep -q 'linux-amd64.contents' && fail "a whole build was fetched"

step "a second run downloads only the step files it must read"
curl -sf -XDELETE "$A/log" >/dev/null
update "$WORK/u1" b3 b4 >/dev/null || fail "second run failed"
same_as b4 "$WORK/u1"
requests | grep -q 'contents' && fail "the second run fetched contents: $(requests | tr '\n' ' ')"

step "faults on the patch contents end byte-identical, with no temporary files"
PPATH=/distr/7/b1/linux-amd64-patch.contents
for knob in '{"status":500,"times":2}' '{"close_after":3000,"times":2}' '{"ignore_range":true,"times":2}' \
            '{"length_delta":-3,"times":1}'; do
  dest=$WORK/f$RANDOM
  cp -a "$WORK/b1" "$dest"
  curl -sf -XPOST "$A/knobs" -d "$(jq -c --arg p "$PPATH" '. + {prefix: $p}' <<<"$knob")" >/dev/null
  update "$dest" b1 b2 >/dev/null || update "$dest" b1 b2 >/dev/null || fail "update under fault $knob failed"
  curl -sf -XDELETE "$A/knobs" >/dev/null
  same_as b2 "$dest"
  no_temporaries "$dest"
done

step "a damaged patch makes the file come whole from the target build"
cp -a "$WORK/distr/7/b1" "$WORK/b1-step.orig"
python3 - "$WORK/distr/7/b1/linux-amd64-patch.contents" <<'PY'
import sys
p = sys.argv[1]
with open(p, "r+b") as f:
    f.seek(40); b = f.read(1); f.seek(40); f.write(bytes([b[0] ^ 0xFF]))
PY
dest=$WORK/d1
cp -a "$WORK/b1" "$dest"
curl -sf -XDELETE "$A/log" >/dev/null
update "$dest" b1 b2 >/dev/null || fail "update with a damaged patch failed"
same_as b2 "$dest"
no_temporaries "$dest"
requests | grep -q '/distr/7/b2/linux-amd64.contents' || fail "nothing was fetched from the target build"
rm -rf "$WORK/distr/7/b1"; mv "$WORK/b1-step.orig" "$WORK/distr/7/b1"

step "a step with only removals downloads no contents"
mkdir -p "$WORK/r1" "$WORK/r2"
cp -a "$WORK/b4/." "$WORK/r1/"; cp -a "$WORK/b4/." "$WORK/r2/"
rm -rf "$WORK/r2/data/d1"
"$PACK" build "$WORK/r1" "$WORK/distr/7" --id r1 --os linux --arch amd64 >/dev/null
"$PACK" patch "$WORK/r1" "$WORK/r2" "$WORK/distr/7" --from r1 --to r2 --os linux --arch amd64 >/dev/null
dest=$WORK/rm
cp -a "$WORK/r1" "$dest"
curl -sf -XDELETE "$A/log" >/dev/null
update "$dest" r1 r2 >/dev/null || fail "removal step failed"
[[ -z $(find "$dest/data/d1" -type f 2>/dev/null) ]] || fail "removed files are still there"
requests | grep -q 'contents' && fail "a removal step fetched contents"

step "an update that cannot fit fails at once and writes nothing"
mkdir -p "$WORK/small"
# Room for build b3 and 1 MiB more: less than the 2 MiB patched game.exe
# and the new file of the step need.
if mount -t tmpfs -o size=$(( $(du -sk "$WORK/b3" | cut -f1) + 1024 ))k tmpfs "$WORK/small" 2>/dev/null; then
  cp -a "$WORK/b3/." "$WORK/small/" || fail "build b3 does not fit the small disk"
  before=$(cd "$WORK/small" && find . -type f -exec sha256sum {} + | sort)
  OUT=$(update "$WORK/small" b3 b4) && fail "update on a full disk succeeded"
  grep -qi "no space" <<<"$OUT" || fail "not the no-space error: $OUT"
  after=$(cd "$WORK/small" && find . -type f -exec sha256sum {} + | sort)
  [[ $before == "$after" ]] || fail "files changed on a disk that could not hold the update"
  no_temporaries "$WORK/small"
  umount "$WORK/small"
else
  echo "    SKIP: mounting a tmpfs is not permitted here"
fi
echo "ok"
