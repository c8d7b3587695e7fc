#!/usr/bin/env bash
# Fails on an #include that runs up the layers: every file may include only
# headers of its own library and of the libraries its CMake target links
# (see scripts/check_layers.py for the rules). Configures BUILD_DIR (default
# build) when it has not been configured yet; builds nothing.
#   scripts/check-layers.sh            check
#   scripts/check-layers.sh --diagram  print the layer diagram for the README
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# The map is written at configure time: configure again when a CMake file is
# newer than it.
if [ ! -f "$BUILD_DIR/layer_map.tsv" ] ||
   [ -n "$(find . -path "./$BUILD_DIR*" -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \) \
           -newer "$BUILD_DIR/layer_map.tsv" -print -quit)" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${CMAKE_ARGS:-} >/dev/null
fi
exec python3 scripts/check_layers.py . "$BUILD_DIR" "$@"
