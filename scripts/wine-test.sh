#!/usr/bin/env bash
# The Windows agent, cross-built from the main tree with mingw-w64:
#  - i686 (the shipped build, compiled while the x86_64 tests run): the agent
#    and the publisher tool (the set-up
#    program needs nothing else), then checks that the agent is a 32-bit GUI
#    program that imports system DLLs only, carries the application manifest
#    and is large-address-aware;
#  - x86_64: the agent, the publisher tool and the tests, which then run
#    under wine64 on a virtual X display.
# The static libraries come from scripts/win-deps.sh (cached per version).
#
# Build folders: $BUILD_DIR-win32 and $BUILD_DIR-win64 (BUILD_DIR defaults to
# build). The wine prefix lives in $BUILD_DIR-win64/wineprefix.
# WINE_TEST_SKIP_I686=1 leaves the i686 build out (quicker local runs).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
# The folders are named relative to the source folder here and in the
# scripts this one runs; an absolute one would be looked for inside it.
case $BUILD_DIR in
  /*) echo "BUILD_DIR must be relative to $ROOT (got $BUILD_DIR)" >&2; exit 2 ;;
esac

./scripts/install-deps.sh mingw-w64 wine64 wine googletest xvfb xauth binutils-mingw-w64 file \
  tinyproxy-bin dnsmasq-base osslsigncode

WINE64=$(command -v wine64 || true)
if [ -z "$WINE64" ] && [ -x /usr/lib/wine/wine64 ]; then WINE64=/usr/lib/wine/wine64; fi
if [ -z "$WINE64" ]; then
  echo "wine64 not found" >&2
  exit 1
fi

# Both triples' libraries first: the script builds them side by side, which
# a cold run needs (a warm one finds them in the cache at once).
if [ "${WINE_TEST_SKIP_I686:-0}" != 1 ]; then
  ./scripts/win-deps.sh
else
  ./scripts/win-deps.sh --triple x86_64-w64-mingw32
fi

# Warnings are errors in the cross builds too, as in scripts/build.sh (the
# same environment variables turn them off for a local folder).
WARNING_OPTIONS=(NUBRIX_WERROR="${NUBRIX_WERROR:-ON}" NUBRIX_TEST_WEXTRA="${NUBRIX_TEST_WEXTRA:-ON}")

configure() {  # <triple> <folder> [cmake args...]
  local triple=$1 dir=$2 prefix o fresh=1
  shift 2
  prefix=$(./scripts/win-deps.sh --print-prefix "$triple")
  if [ -f "$dir/build.ninja" ]; then
    fresh=0
    for o in "${WARNING_OPTIONS[@]}"; do
      grep -qx "${o%%=*}:BOOL=${o#*=}" "$dir/CMakeCache.txt" || fresh=1
    done
  fi
  if [ "$fresh" = 1 ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-${triple%%-*}.cmake" \
      -DNUBRIX_WIN_DEPS_PREFIX="$prefix" "${WARNING_OPTIONS[@]/#/-D}" "$@"
  fi
}

# Every DLL a shipped program may import: parts of Windows itself.
SYSTEM_DLLS="kernel32 user32 gdi32 advapi32 shell32 shlwapi ole32 oleaut32 comctl32 comdlg32 ws2_32 mswsock
  crypt32 bcrypt iphlpapi userenv version wtsapi32 msvcrt dbghelp psapi secur32 ntdll winmm uxtheme dwmapi
  propsys shcore wintrust"

# The Authenticode signature of a program, against the certificate its build
# folder signs with (NUBRIX_SIGN_CA_FILE names the roots for a real one).
check_signed() {  # <file> [build folder]
  local file=$1 dir=${2:-} cert
  if [ -z "$dir" ]; then
    dir=$(dirname "$file")
    while [ "$dir" != . ] && [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  fi
  cert=$(sed -n 's/^NUBRIX_SIGN_CERT_IN_USE:INTERNAL=//p' "$dir/CMakeCache.txt")
  if ! osslsigncode verify -CAfile "${NUBRIX_SIGN_CA_FILE:-$cert}" -in "$file" >/dev/null 2>&1; then
    echo "$file: no valid Authenticode signature by $cert" >&2
    return 1
  fi
}

# The file type, the imports and what Windows reads from the file itself:
# the application manifest and, with --large-address-aware, the header flag
# (scripts/lib/pe_check.py).
check_pe() {  # <exe> <expected `file` text> [--large-address-aware]
  local exe=$1 expect=$2 dll bad=0
  if ! file "$exe" | grep -q "$expect"; then
    echo "$exe: expected \"$expect\", got: $(file -b "$exe")" >&2
    return 1
  fi
  python3 scripts/lib/pe_check.py check "$exe" "${@:3}" || bad=1
  check_signed "$exe" || bad=1
  for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    if ! grep -qw "${dll%.dll}" <<<"$SYSTEM_DLLS"; then
      echo "$exe imports $dll, which is not part of Windows" >&2
      bad=1
    fi
  done
  return $bad
}

echo "== x86_64: the agent, the publisher tool and the tests"
configure x86_64-w64-mingw32 "$BUILD_DIR-win64" -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE64"
cmake --build "$BUILD_DIR-win64"
check_pe "$BUILD_DIR-win64/src/app/nubrix-agent.exe" "PE32+ executable (GUI) x86-64"
check_pe "$BUILD_DIR-win64/tools/pack/nubrix-pack.exe" "PE32+ executable (console) x86-64"

# The i686 build compiles while the x86_64 tests run under wine: those mostly
# wait (wine's start-up, the servers they talk to), and the compiles fill the
# idle cores. It runs at a lower priority so the tests' timing is not starved.
i686_pid=""
i686_log=""
stop_i686() {
  if [ -n "$i686_pid" ]; then kill -- -"$i686_pid" 2>/dev/null || true; fi
  if [ -n "$i686_log" ]; then rm -f "$i686_log"; fi
}
trap stop_i686 EXIT
if [ "${WINE_TEST_SKIP_I686:-0}" != 1 ]; then
  configure i686-w64-mingw32 "$BUILD_DIR-win32"
  # The tests run in the x86_64 build; here they would only be compiled
  # again. The Windows twins no program links yet are compiled in both.
  targets=(nubrix-agent nubrix-pack)
  if ninja -C "$BUILD_DIR-win32" -t targets all | grep -q '^nubrix_win_objects:'; then
    targets+=(nubrix_win_objects)
  fi
  i686_log=$(mktemp "${TMPDIR:-/tmp}/nubrix-i686.XXXXXX")
  # Its own process group, so a failing run stops the whole build.
  setsid nice -n 10 cmake --build "$BUILD_DIR-win32" --target "${targets[@]}" >"$i686_log" 2>&1 &
  i686_pid=$!
fi

# The tests name files outside ASCII; wine converts such names with the
# locale's character set, and CI may start with none (see lib/wine-env.sh).
export LC_ALL=C.UTF-8
export WINEPREFIX="$ROOT/$BUILD_DIR-win64/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them and they would wait
# for a click.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# The network tests start the Linux reference service of $BUILD_DIR (and
# dnsmasq, tinyproxy) beside them under wine.
./scripts/build.sh nubrix-devservice >/dev/null

echo "== x86_64 tests under $WINE64"
# One X server for the prefix set-up and the tests, so both see the same
# display; the wineserver is stopped before the display goes away.
timeout 1800 xvfb-run -a -s "-screen 0 1024x768x24" \
  env WINE64="$WINE64" WINESERVER="$WINESERVER" BUILD="$ROOT/$BUILD_DIR-win64" bash -c '
    if [ ! -f "$WINEPREFIX/system.reg" ]; then "$WINE64" wineboot -i >/dev/null 2>&1 || true; fi
    rc=0
    tests=$(find "$BUILD/tests" -name "*_test.exe" | sort)
    if [ -z "$tests" ]; then echo "FAILED: no test programs in $BUILD/tests"; rc=1; fi
    # Each test program straight from the shell rather than through CTest:
    # wine keeps helper processes that inherit the output pipe, and CTest
    # would wait for them.
    for t in $tests; do
      echo "== ${t##*/}"
      timeout 600 "$WINE64" "$t" --gtest_color=no || { echo "FAILED: ${t##*/}"; rc=1; }
    done
    "$WINESERVER" -k 2>/dev/null || true
    exit $rc'

# The x86_64 agent end to end against the Linux reference service, then the
# player's set-up program around it, installed, reinstalled over the running
# agent and removed under wine64.
AGENT64="$BUILD_DIR-win64/src/app/nubrix-agent.exe"
echo "== the x86_64 agent under $WINE64"
./scripts/wine-agent-test.sh "$AGENT64"
echo "== the set-up program under $WINE64"
./scripts/wine-installer-test.sh "$AGENT64"
if [ -n "$i686_pid" ]; then
  echo "== i686: the agent and the publisher tool"
  i686_rc=0
  wait "$i686_pid" || i686_rc=$?
  i686_pid=""
  cat "$i686_log"
  if [ "$i686_rc" != 0 ]; then
    echo "FAILED: the i686 build (exit $i686_rc)" >&2
    exit 1
  fi
  check_pe "$BUILD_DIR-win32/src/app/nubrix-agent.exe" "PE32 executable (GUI) Intel 80386" --large-address-aware
  check_pe "$BUILD_DIR-win32/tools/pack/nubrix-pack.exe" "PE32 executable (console) Intel 80386" --large-address-aware
  echo "i686 agent: $(file -b "$BUILD_DIR-win32/src/app/nubrix-agent.exe")"
  echo "== the shipped set-up program around the i686 agent"
  setup32=$(./scripts/build-installer.sh "$BUILD_DIR-win32/src/app/nubrix-agent.exe" "$BUILD_DIR-win32")
  file "$setup32"
  check_signed "$setup32" "$BUILD_DIR-win32"
fi
