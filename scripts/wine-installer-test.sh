#!/usr/bin/env bash
# The player's set-up program under wine64, installed and removed silently
# (/S) the way an administrator or a support script would: builds the 64-bit
# variant around the x86_64 agent, installs it, starts the installed agent
# (which registers the link protocol and its start-up entry), installs again
# over the running agent (an upgrade: the set-up must stop it first; before
# that the player logs off, which the agent quits on), then
# uninstalls while the agent runs, and checks that files, the Start-menu
# shortcut and every key (the toasts' application id among them) appear and
# vanish: the silent install itself registers the link protocol and the
# start-up entry, and the uninstaller removes the games folder the agent
# made while it is still empty. The player's name is outside the
# ANSI code page, and so is every folder of the install.
#
# Usage: scripts/wine-installer-test.sh [x86_64 nubrix-agent.exe]
# (default $BUILD_DIR-win64/src/app/nubrix-agent.exe). Uses the prefix of
# scripts/lib/wine-env.sh and leaves nothing running.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
. scripts/lib/wine-env.sh
AGENT_EXE=$(realpath "${1:-$BUILD_DIR-win64/src/app/nubrix-agent.exe}")
wine_under_xvfb "$0" "$AGENT_EXE"

WORK="$ROOT/$BUILD_DIR-win64/installer-test"
rm -rf "$WORK"
mkdir -p "$WORK"
# Wine names the profile after USER and makes it on first use.
export USER="Zoë 李"
PROFILE="$WINEPREFIX/drive_c/users/$USER"
rm -rf "$PROFILE"
SETUP=$(./scripts/build-installer.sh --amd64 "$AGENT_EXE" "$WORK")

passes=0
failures=0
check() {  # <what> <command...>
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
    passes=$((passes + 1))
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}
absent() { ! "$@"; }
# wait_until <seconds> <command...>
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Nubrix'
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
URI_KEY='HKCU\Software\Classes\nubrix'
SETTINGS_KEY='HKCU\Software\Nubrix\Access point'
TOAST_APP_KEY='HKCU\Software\Classes\AppUserModelId\Nubrix.Launcher'

AGENT_PID=""
cleanup() {
  if [ -n "$AGENT_PID" ]; then kill "$AGENT_PID" 2>/dev/null || true; fi
  "$WINE64" reg delete "$SETTINGS_KEY" /v cfgGamesDir /f >/dev/null 2>&1 || true
  "$WINESERVER" -k 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK" "$PROFILE"
}
trap cleanup EXIT

wine_prefix_ready
# The profile's folders as the set-up finds them (cmd would print them in
# the OEM code page).
LOCAL_APPDATA="C:\\users\\$USER\\AppData\\Local"
PROGRAMS="C:\\users\\$USER\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
INSTDIR_WIN="$LOCAL_APPDATA\\Nubrix"
INSTDIR="$PROFILE/AppData/Local/Nubrix"
SHORTCUT="$PROFILE/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Nubrix.lnk"
AGENT_WIN="$INSTDIR_WIN\\nubrix-agent.exe"

# A clean slate: an earlier run that stopped half-way may have left these.
rm -rf "$INSTDIR" "$SHORTCUT"
"$WINE64" reg delete "$UNINSTALL_KEY" /f >/dev/null 2>&1 || true
"$WINE64" reg delete "$URI_KEY" /f >/dev/null 2>&1 || true
"$WINE64" reg delete "$RUN_KEY" /v "Nubrix AccessPoint" /f >/dev/null 2>&1 || true
"$WINE64" reg delete "$TOAST_APP_KEY" /f >/dev/null 2>&1 || true
# The games folder the agent makes at its first start.
GAMES_WIN="C:\\users\\$USER\\Games 游戏"
GAMES="$PROFILE/Games 游戏"
"$WINE64" reg add "$SETTINGS_KEY" /v cfgGamesDir /d "$GAMES_WIN" /f >/dev/null

# start_agent: runs the installed agent on a configuration that keeps it on
# loopback (a port where nothing listens), until it has registered itself.
start_agent() {
  local dead="https://127.0.0.1:9"
  cat >"$INSTDIR/nubrix-agent.json" <<JSON
{"endpoints": {"auth-api": "$dead/auth", "auth-api-failback": "$dead/auth", "korvex-api": "$dead/korvex"},
 "urls": {"play": "$dead/?a=%s&r=%s", "play-pid": "$dead/?a=%s&p=%d&r=%s", "error": "$dead/?e=%s",
          "korvex-click": "$dead/?c=%s&k=%s", "korvex-image": "$dead/%s"},
 "download-url": "$dead/distr", "update-url": "$dead/update",
 "metrics-url": "wss://127.0.0.1:9/metrics?v=%s", "log-url": "$dead/log-api"}
JSON
  # Up means: it has written its start-up entry and then the link protocol,
  # which it does after taking its mutex and making its message window.
  "$WINE64" reg delete "$URI_KEY" /f >/dev/null 2>&1 || true
  "$WINE64" reg delete "$RUN_KEY" /v "Nubrix AccessPoint" /f >/dev/null 2>&1 || true
  "$WINE64" "$AGENT_WIN" -silent -branch custom -update off >"$WORK/agent.out" 2>&1 &
  AGENT_PID=$!
  wait_until 60 reg_value "$URI_KEY\shell\open\command" "" >/dev/null
  # The set-up never installed this file, so its uninstaller leaves it.
  rm -f "$INSTDIR/nubrix-agent.json"
}

# agent_stopped: the agent that start_agent began has ended with code 0.
agent_stopped() {
  local end=$((SECONDS + 30)) rc=0
  while kill -0 "$AGENT_PID" 2>/dev/null; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
  wait "$AGENT_PID" || rc=$?
  AGENT_PID=""
  [ "$rc" = 0 ] || echo "     the agent ended with $rc"
  [ "$rc" = 0 ]
}

echo "== install ($(basename "$SETUP"), $(du -h "$SETUP" | cut -f1))"
check "set-up /S ends with 0" "$WINE64" "$SETUP" /S
check "agent installed byte for byte" cmp -s "$AGENT_EXE" "$INSTDIR/nubrix-agent.exe"
check "uninstaller installed" test -f "$INSTDIR/uninstall.exe"
# Against the certificate the agent's build folder signs with.
SIGN_CERT=$(sed -n 's/^NUBRIX_SIGN_CERT_IN_USE:INTERNAL=//p' "$(dirname "$AGENT_EXE")/../../CMakeCache.txt" 2>/dev/null || true)
signed() { osslsigncode verify -CAfile "${NUBRIX_SIGN_CA_FILE:-$SIGN_CERT}" -in "$1" >/dev/null 2>&1; }
check "set-up program signed" signed "$SETUP"
check "uninstaller signed" signed "$INSTDIR/uninstall.exe"
check "installed agent signed" signed "$INSTDIR/nubrix-agent.exe"
check "Start-menu shortcut made" test -f "$SHORTCUT"
check "shortcut points at the agent" grep -aqi 'Nubrix.nubrix-agent\.exe' <(strings -a "$SHORTCUT"; strings -a -el "$SHORTCUT")
check "listed for removal with its uninstaller" \
  test "$(reg_value "$UNINSTALL_KEY" UninstallString)" = "\"$INSTDIR_WIN\\uninstall.exe\""
version=$(sed -n -E 's/.*kVersion = "([0-9.]+)".*/\1/p' src/base/build_info.h)
check "listed with its version" test "$(reg_value "$UNINSTALL_KEY" DisplayVersion)" = "$version"
check "link protocol registered by the set-up itself" \
  test "$(reg_value "$URI_KEY\\shell\\open\\command" "")" = "\"$AGENT_WIN\" -uri \"%1\""
check "link protocol's icon is the agent's first" test "$(reg_value "$URI_KEY\\DefaultIcon" "")" = "$AGENT_WIN,0"
check "start-up entry registered by the set-up itself" \
  test "$(reg_value "$RUN_KEY" "Nubrix AccessPoint")" = "\"$AGENT_WIN\" -silent"
check "toasts' application id registered" test "$(reg_value "$TOAST_APP_KEY" DisplayName)" = "Nubrix Launcher"
# The shortcut's own copy of the id is not checked: wine's shell link takes
# the property (every call answers S_OK) but does not store it.

echo "== first start of the installed agent"
start_agent
check "start-up entry names the installed agent" \
  test "$(reg_value "$RUN_KEY" "Nubrix AccessPoint")" = "\"$AGENT_WIN\" -silent"
check "link protocol opens the installed agent" \
  test "$(reg_value "$URI_KEY\\shell\\open\\command" "")" = "\"$AGENT_WIN\" -uri \"%1\""
check "log beside the executable" test -s "$INSTDIR/nubrix-agent.log"
check "games folder made" test -d "$GAMES"

echo "== the player logs off"
# wineboot announces the session's end to every window and ends the
# programs once they have answered, as Windows does.
LOG="$INSTDIR/nubrix-agent.log"
# Wine's next start runs the start-up entries, as the next logon does; the
# test starts the agent itself.
"$WINE64" reg delete "$RUN_KEY" /v "Nubrix AccessPoint" /f >/dev/null 2>&1 || true
check "session's end announced" "$WINE64" wineboot --end-session
check "agent ended" wait_until 30 absent kill -0 "$AGENT_PID"
wait "$AGENT_PID" 2>/dev/null || true
AGENT_PID=""
check "it quit on the session's end" grep -aq "\[INFO\] Session ends (.*): quit" "$LOG"
check "and shut down before it was ended" grep -aq "\[DEBUG\] Exit$" <(tr -d '\r' <"$LOG")
start_agent

echo "== install again over the running agent"
check "set-up /S ends with 0" "$WINE64" "$SETUP" /S
check "running agent asked to quit, ended with 0" agent_stopped
check "agent still installed byte for byte" cmp -s "$AGENT_EXE" "$INSTDIR/nubrix-agent.exe"

echo "== uninstall while the agent runs"
start_agent
# The uninstaller copies itself away and returns at once; it is done when
# its own listing is gone (its last step).
check "uninstaller /S starts" "$WINE64" "$INSTDIR_WIN\\uninstall.exe" /S
check "uninstaller finishes" wait_until 60 absent reg_key_exists "$UNINSTALL_KEY"
check "running agent asked to quit, ended with 0" agent_stopped
check "install folder removed" absent test -e "$INSTDIR"
check "Start-menu shortcut removed" absent test -e "$SHORTCUT"
check "link protocol removed" absent reg_key_exists "$URI_KEY"
check "start-up entry removed" absent reg_value "$RUN_KEY" "Nubrix AccessPoint"
check "toasts' application id removed" absent reg_key_exists "$TOAST_APP_KEY"
check "empty games folder removed" absent test -e "$GAMES"
check "player's settings kept" test "$(reg_value "$SETTINGS_KEY" branch)" = custom

echo "installer: $passes passed, $failures failed"
[ "$failures" = 0 ]
