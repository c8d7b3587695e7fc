#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default build). Extra arguments are
# passed to ninja (targets).
#
# Warnings are errors here, in the tests too (CI builds through this script):
# NUBRIX_WERROR=OFF or NUBRIX_TEST_WEXTRA=OFF in the environment turn them
# off for a local folder. A folder configured with other values (or before
# these options were set here) is configured again, which rebuilds it once.
# NUBRIX_DEBUG_LINES=ON (CI) writes line tables only instead of full debug
# information: cheaper compiles and links, still file and line in a debugger.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
OPTIONS=(NUBRIX_WERROR="${NUBRIX_WERROR:-ON}" NUBRIX_TEST_WEXTRA="${NUBRIX_TEST_WEXTRA:-ON}"
         NUBRIX_DEBUG_LINES="${NUBRIX_DEBUG_LINES:-OFF}")

configured() {
  [ -f "$BUILD_DIR/build.ninja" ] || return 1
  local o
  for o in "${OPTIONS[@]}"; do
    grep -qx "${o%%=*}:BOOL=${o#*=}" "$BUILD_DIR/CMakeCache.txt" || return 1
  done
}

# One build of a folder at a time: CI builds the Linux side while the
# Windows side asks the same folder for the reference service and the agent,
# and two ninjas in one folder rebuild the same files under each other (a
# program copied while it is being linked is cut short). The second waits.
mkdir -p "$BUILD_DIR"
exec 9>"$BUILD_DIR/.build-lock"
flock 9

if ! configured; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    "${OPTIONS[@]/#/-D}" ${CMAKE_ARGS:-}
fi
cmake --build "$BUILD_DIR" -- "$@"
