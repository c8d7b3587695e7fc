#!/usr/bin/env bash
# The Windows side of the agent: installs mingw-w64 and wine64 when missing,
# compiles the 32-bit platform library and every other *_win.cc of the tree
# (the shipped architecture; 32-bit programs cannot run here, so they are only
# compiled), builds the 64-bit platform, launcher and interface tests and
# runs them under wine64 on a virtual X display.
#
# Build folders: $BUILD_DIR-win32 and $BUILD_DIR-win64 (BUILD_DIR defaults to
# build). The wine prefix lives in $BUILD_DIR-win64/wineprefix.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}

./scripts/install-deps.sh mingw-w64 wine64 wine googletest xvfb xauth

WINE64=$(command -v wine64 || true)
if [ -z "$WINE64" ] && [ -x /usr/lib/wine/wine64 ]; then WINE64=/usr/lib/wine/wine64; fi
if [ -z "$WINE64" ]; then
  echo "wine64 not found" >&2
  exit 1
fi

configure() {  # <folder> <toolchain> [cmake args...]
  local dir=$1 toolchain=$2
  shift 2
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S tests/platform/wine -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$toolchain" "$@"
  fi
}

echo "== i686 platform library and every other *_win.cc (compile only)"
configure "$BUILD_DIR-win32" toolchain-mingw-i686.cmake -DNUBRIX_WIN_TESTS=OFF
cmake --build "$BUILD_DIR-win32" --target nubrix_platform_win nubrix_game_win nubrix_gui_win nubrix_win_objects

echo "== x86_64 platform tests"
configure "$BUILD_DIR-win64" toolchain-mingw-x86_64.cmake -DNUBRIX_WIN_TESTS=ON
cmake --build "$BUILD_DIR-win64" --target platform_win_test game_win_test gui_win_test

export WINEPREFIX="$ROOT/$BUILD_DIR-win64/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them and they would wait
# for a click.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
TEST_EXE="$ROOT/$BUILD_DIR-win64/platform_win_test.exe"
GAME_TEST_EXE="$ROOT/$BUILD_DIR-win64/game_win_test.exe"
GUI_TEST_EXE="$ROOT/$BUILD_DIR-win64/gui_win_test.exe"

echo "== running under $WINE64"
# One X server for the prefix set-up and the tests, so both see the same
# display; the wineserver is stopped before the display goes away.
timeout 900 xvfb-run -a -s "-screen 0 1024x768x24" \
  env WINE64="$WINE64" WINESERVER="$WINESERVER" TEST_EXE="$TEST_EXE" GAME_TEST_EXE="$GAME_TEST_EXE" GUI_TEST_EXE="$GUI_TEST_EXE" bash -c '
    if [ ! -f "$WINEPREFIX/system.reg" ]; then "$WINE64" wineboot -i >/dev/null 2>&1 || true; fi
    rc=0
    "$WINE64" "$TEST_EXE" --gtest_color=no || rc=$?
    "$WINE64" "$GAME_TEST_EXE" --gtest_color=no || rc=$?
    "$WINE64" "$GUI_TEST_EXE" --gtest_color=no || rc=$?
    "$WINESERVER" -k 2>/dev/null || true
    exit $rc'
