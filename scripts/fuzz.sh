#!/usr/bin/env bash
# Builds the libFuzzer targets (manifest decoder, BSDIFF40 reader,
# remote-control frame decoder, game descriptor reader) with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer in their own build
# folder, then runs each for a fixed time from its seed corpus. Exit status
# is non-zero on any crash.
#   FUZZ_SECONDS   how long to run each target (default 60)
#   FUZZ_BUILD_DIR build folder (default build-fuzz)
#   FUZZ_TARGETS   which targets (default "manifest_fuzzer bsdiff_fuzzer
#                  frame_fuzzer descriptor_fuzzer bsdiff_differential_fuzzer")
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
RUN_SECONDS=${FUZZ_SECONDS:-60}

if ! command -v clang++ >/dev/null 2>&1 || ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  "$ROOT/scripts/install-deps.sh" clang libclang-rt-dev
fi

FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1 -g"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DNUBRIX_BUILD_FUZZ=ON -DNUBRIX_BUILD_TESTS=OFF -DNUBRIX_BUILD_BENCH=OFF -DNUBRIX_BUILD_GUI=OFF \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" >/dev/null
TARGETS=${FUZZ_TARGETS:-manifest_fuzzer bsdiff_fuzzer bsdiff_differential_fuzzer frame_fuzzer descriptor_fuzzer}
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j2 $(for t in $TARGETS; do printf -- '--target %s ' "$t"; done)

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
for target in $TARGETS; do
  seeds=corpus
  case $target in
    manifest_fuzzer) dir=pack ;;
    bsdiff_fuzzer) dir=bsdiff ;;
    frame_fuzzer | descriptor_fuzzer) dir=json ;;
    bsdiff_differential_fuzzer) dir=bsdiff seeds=differential_corpus ;;
    *) echo "unknown fuzz target $target"; exit 2 ;;
  esac
  mkdir -p "$corpus/$target"
  cp "$ROOT"/fuzz/$dir/$seeds/* "$corpus/$target"/
  echo "--- $target"
  # The manifest decoder's caps keep it far below 256 MiB, whatever the
  # input; so do the nesting limit and the size of one input for the JSON
  # readers.
  rss=2048
  [[ $target == manifest_fuzzer || $dir == json ]] && rss=256
  "$BUILD_DIR/fuzz/$dir/$target" -max_total_time="$RUN_SECONDS" -max_len=65536 -rss_limit_mb=$rss -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$BUILD_DIR/" "$corpus/$target"
done
