#!/usr/bin/env bash
# A picture of the Windows interface for the README: the settings window and
# the tray's menu, put on the screen by tests/platform/wine/gui_win_screens.cc
# under wine64 on a virtual X display.
# Usage: scripts/gui-win-screenshots.sh [output folder, default docs/screenshots]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
OUT=$(realpath -m "${1:-docs/screenshots}")
# Its own folder: $BUILD_DIR-win64 holds the main tree's Windows build.
SHOTS_DIR=$BUILD_DIR-winshots

./scripts/install-deps.sh mingw-w64 wine64 wine googletest xvfb xauth imagemagick
if [ ! -f "$SHOTS_DIR/build.ninja" ]; then
  cmake -S tests/platform/wine -B "$SHOTS_DIR" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-x86_64.cmake" -DNUBRIX_WIN_TESTS=ON
fi
cmake --build "$SHOTS_DIR" --target gui_win_screens
mkdir -p "$OUT"

export WINEPREFIX="$ROOT/$SHOTS_DIR/wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
WINE64=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# The program shows its windows for 20 seconds; the picture is taken once
# they have had time to draw.
timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" \
  env WINE64="$WINE64" WINESERVER="$WINESERVER" EXE="$ROOT/$SHOTS_DIR/gui_win_screens.exe" \
  PNG="$OUT/windows-settings-and-tray-menu.png" bash -c '
    if [ ! -f "$WINEPREFIX/system.reg" ]; then "$WINE64" wineboot -i >/dev/null 2>&1 || true; fi
    # A virtual desktop of its own: Wine draws the frames and the taskbar.
    "$WINE64" explorer /desktop=nubrix,1024x768 "$EXE" & pid=$!
    sleep 12
    import -window root "$PNG"
    wait $pid || true
    "$WINESERVER" -k 2>/dev/null || true'
echo "wrote $OUT/windows-settings-and-tray-menu.png"
