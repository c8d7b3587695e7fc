# Shared by the scripts that run Windows programs under wine64 (sourced, not
# run). Expects ROOT (the source tree) and BUILD_DIR. Sets WINE64 and
# WINESERVER and the environment of the prefix in $BUILD_DIR-win64/wineprefix,
# which every Windows test of the tree shares.

WINE64=$(command -v wine64 || true)
if [ -z "$WINE64" ] && [ -x /usr/lib/wine/wine64 ]; then WINE64=/usr/lib/wine/wine64; fi
if [ -z "$WINE64" ]; then
  echo "wine64 not found" >&2
  exit 1
fi
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# Wine turns the command line, the environment and file names from and into
# Unix text with the locale's character set, and picks the prefix's ANSI code
# page from the locale. The names here are outside ASCII on purpose, and CI
# may start with no locale at all (plain ASCII): fix one.
export LC_ALL=C.UTF-8
export WINEPREFIX="$ROOT/$BUILD_DIR-win64/wineprefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installers (nothing needs them and they would wait for a
# click), and no menu entries or file associations written into the Linux
# user's desktop when a program makes a shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# wine_under_xvfb <script> [args...]: re-runs the calling script on a virtual
# X display (once); the caller goes on only inside it.
wine_under_xvfb() {
  if [ -z "${NUBRIX_WINE_XVFB:-}" ]; then
    # Nothing of the user's desktop session: wine gets the virtual display.
    unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
    exec timeout 1200 xvfb-run -a -s "-screen 0 1024x768x24" env NUBRIX_WINE_XVFB=1 bash "$@"
  fi
}

# wine_prefix_ready: makes the prefix on first use.
wine_prefix_ready() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    "$WINE64" wineboot -i >/dev/null 2>&1 || true
    "$WINESERVER" -w
  fi
}

# winpath <unix path>: the same file as a Windows program sees it.
winpath() {
  "$WINE64" winepath -w "$1" 2>/dev/null | tr -d '\r'
}

# unixpath <windows path>
unixpath() {
  "$WINE64" winepath -u "$1" 2>/dev/null | tr -d '\r'
}

# reg_value <key> <value name>: the text value's data from the prefix's
# registry (empty name: the default value), read as UTF-16 (reg query prints
# in the OEM code page); fails when the key or value is absent.
reg_value() {
  python3 "$ROOT/scripts/lib/wine_reg.py" "$WINE64" "$1" "$2"
}

# reg_key_exists <key>
reg_key_exists() {
  "$WINE64" reg query "$1" >/dev/null 2>&1
}

# A failing command says where, also inside a command substitution, where
# set -e alone would end the script without a word.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: failed (exit $?): $BASH_COMMAND" >&2' ERR
