#!/usr/bin/env bash
# Builds the manifest decoder's libFuzzer target with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in its own build folder, then runs it for a
# fixed time from the seed corpus. Exit status is non-zero on any crash.
#   FUZZ_SECONDS   how long to run (default 60)
#   FUZZ_BUILD_DIR build folder (default build-fuzz)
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
cmake --build "$BUILD_DIR" --target manifest_fuzzer -j2

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$ROOT"/fuzz/pack/corpus/* "$corpus"/
cd "$BUILD_DIR"
./fuzz/pack/manifest_fuzzer -max_total_time="$RUN_SECONDS" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 "$corpus"
