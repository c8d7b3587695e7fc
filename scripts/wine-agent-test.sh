#!/usr/bin/env bash
# The x86_64 Windows agent end to end under wine64, against the Linux
# reference service over loopback HTTPS: start, the second start that hands
# its request (-launch_game 7) to the first, the values in HKCU, the log
# beside the executable, an install of a game byte for byte, a check that
# repairs a damaged file, a play of the installed game and a clean exit on
# the quit request. Then the same install by the Linux agent of this tree,
# for the install-time figures. Everything a Windows player's names may
# touch is named outside any ANSI code page: the agent's folder (so its log,
# its configuration and the paths it registers), its certificate file, the
# games folder, the game's folder and the game's files; the Windows build of
# the game is made and checked by the x86_64 nubrix-pack.exe from and into
# such folders too.
#
# Usage: scripts/wine-agent-test.sh [x86_64 nubrix-agent.exe [nubrix-pack.exe]]
# (default $BUILD_DIR-win64/src/app/nubrix-agent.exe and the nubrix-pack.exe
# of the same build folder). Builds the Linux
# service, packer and agent in $BUILD_DIR; everything it makes is in
# $BUILD_DIR-win64/agent-test and removed at the end (KEEP_WINE_TEST=1 keeps
# it); the agent is a fresh player: its HKCU keys are cleared first.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
. scripts/lib/wine-env.sh
. scripts/lib/local-service.sh
AGENT_EXE=$(realpath "${1:-$BUILD_DIR-win64/src/app/nubrix-agent.exe}")
PACK_EXE=$(realpath "${2:-$(dirname "$AGENT_EXE")/../../tools/pack/nubrix-pack.exe}")

if [ -z "${NUBRIX_WINE_XVFB:-}" ]; then
  ./scripts/install-deps.sh mingw-w64 wine64 wine xvfb xauth >/dev/null
  ./scripts/build.sh nubrix-devservice nubrix-pack nubrix-agent >/dev/null
fi
wine_under_xvfb "$0" "$AGENT_EXE" "$PACK_EXE"

WORK="$ROOT/$BUILD_DIR-win64/agent-test"
rm -rf "$WORK"
mkdir -p "$WORK"
# A player whose name is outside the ANSI code page: wine names the profile
# (C:\users\<name>, its application data and desktop) after USER. A prefix
# made for another user gets the new profile's application data on first
# use, its desktop here.
export USER="Zoë 李"
PROFILE="$WINEPREFIX/drive_c/users/$USER"
rm -rf "$PROFILE"
mkdir -p "$PROFILE/Desktop"
SERVICE_PID=""
cleanup() {
  "$WINESERVER" -k 2>/dev/null || true
  local p exe
  for p in /proc/[0-9]*; do  # a Linux agent the driver could not stop
    exe=$(readlink "$p/exe" 2>/dev/null || true)
    case "$exe" in "$WORK/linux/bin/"*) kill "${p#/proc/}" 2>/dev/null || true ;; esac
  done
  if [ -n "$SERVICE_PID" ]; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  if [ -z "${KEEP_WINE_TEST:-}" ]; then rm -rf "$WORK" "$PROFILE"; else echo "kept: $WORK"; fi
}
trap cleanup EXIT

# The quit request comes from a small program of the kind the service's
# other programs are. The game's program tells where it was started.
x86_64-w64-mingw32-gcc -O2 -o "$WORK/ap_message.exe" tests/app/wine/ap_message.c
x86_64-w64-mingw32-gcc -O2 -municode -o "$WORK/played_game.exe" tests/app/wine/played_game.c

# The game: data that compresses and data that does not, an empty file, and
# folder and file names a Windows program must carry as wide text (the
# game's own folder too, for the Windows publisher tool).
GAME="$WORK/jeu été 游戏"
mkdir -p "$GAME/data" "$GAME/données/carte ü"
head -c 12000000 /dev/urandom >"$GAME/data/level1.bin"
head -c 3000000 /dev/urandom | base64 >"$GAME/data/text.txt"
head -c 1000000 /dev/urandom >"$GAME/données/carte ü/Éte 北.bin"
: >"$GAME/data/empty.dat"
cp "$WORK/played_game.exe" "$GAME/game.exe"
# The game asks for a desktop shortcut.
mkdir -p "$GAME/nbrx-cfg/setup"
printf '{"link-names":{"en_US":"Jeu 游戏"}}' >"$GAME/nbrx-cfg/setup/setup.json"
cp src/gui/art/main.ico "$GAME/nbrx-cfg/setup/MainIcon.ico"
PACK="$BUILD_DIR/tools/pack/nubrix-pack"
DISTR="$WORK/distr"
"$PACK" build "$GAME" "$DISTR/42" --id w1 >/dev/null
wine_prefix_ready

# The Windows build comes from the Windows publisher tool, which must read
# and write every name above intact; its own verify and inspect read it back
# (the agent's install below then checks it byte for byte).
pack_exe() { "$WINE64" "$PACK_EXE" "$@" 2>&1 | tr -d '\r'; }
pack_expect() {  # <what> <expected line> <output>
  if grep -qxF -- "$2" <<<"$3"; then echo "ok   $1"; else
    echo "FAIL $1: no line \"$2\" in:"; sed 's/^/    /' <<<"$3"; exit 1
  fi
}
WOUT="$WORK/sortie ü 北"
WMETA=$(winpath "$WOUT/w1/windows-386.meta")
out=$(pack_exe build "$(winpath "$GAME")" "$(winpath "$WOUT")" --id w1 --os windows --arch 386)
pack_expect "nubrix-pack.exe builds from and into non-ANSI folders" "  $WMETA" "$out"
out=$(pack_exe verify "$WMETA" "$(winpath "$GAME")")
pack_expect "nubrix-pack.exe verifies the folder it packed" "7 files checked, 0 bad" "$out"
out=$(pack_exe inspect "$WMETA")
pack_expect "nubrix-pack.exe inspect shows the wide names as UTF-8" \
  '      "Path": "données/carte ü/Éte 北.bin",' "$out"
cp -a "$GAME" "$WORK/damaged 北"
printf 'x' | dd of="$WORK/damaged 北/données/carte ü/Éte 北.bin" bs=1 seek=5 conv=notrunc status=none
out=$(pack_exe verify "$WMETA" "$(winpath "$WORK/damaged 北")" || true)
pack_expect "nubrix-pack.exe verify names a damaged wide-named file" \
  "bad données/carte ü/Éte 北.bin: chunk 0 damaged (file offset 0)" "$out"
rm -rf "$WORK/damaged 北"
mkdir -p "$DISTR/42/w1"
mv "$WOUT/w1/"windows-386.* "$DISTR/42/w1/"
mkdir -p "$DISTR/42/custom"
GAME_DIR="Wine 游戏"
for platform in windows-386 linux-amd64; do
  cat >"$DISTR/42/custom/$platform.json" <<JSON
{"pid":42,"titles":{"en_US":"Wine Game"},
 "launch":[{"label":"default","default":true,"regions":["*"],"locales":["*"],
            "pre":{"path":"","arguments":null,"elevate":false},
            "main":{"path":"game.exe","arguments":null,"elevate":false},
            "track":{"method":"","path":""},
            "post":{"path":"","arguments":null,"elevate":false},
            "setup-copy":"","setup-copy-locale":"","setup-fail-back-locale":""}],
 "install":{"id":"w1","directory":"$GAME_DIR"}}
JSON
done

service_start "$WORK" --distr "$DISTR"

# The Windows agent: the same private layout as the Linux one, its games
# folder set in the registry so that nothing lands outside $WORK.
WIN_HOME="$WORK/win 代理 Zoë"
WIN_GAMES="$WIN_HOME/游戏 games"
agent_prepare "$WIN_HOME" "$AGENT_EXE"
WIN_AGENT=$AGENT
mkdir -p "$WIN_GAMES"
cp "$SERVICE_CA" "$WIN_HOME/证书 ca.pem"
for key in 'HKCU\Software\Nubrix' 'HKCU\Software\Classes\nubrix'; do
  "$WINE64" reg delete "$key" /f >/dev/null 2>&1 || true
done
"$WINE64" reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v "Nubrix AccessPoint" /f >/dev/null 2>&1 || true
"$WINE64" reg add 'HKCU\Software\Nubrix\Access point' /v cfgGamesDir /t REG_SZ \
  /d "$(winpath "$WIN_GAMES")" /f >/dev/null

agent_prepare "$WORK/linux" "$BUILD_DIR/src/app/nubrix-agent"
LINUX_AGENT=$AGENT

set +e
ADMIN=$ADMIN WORK=$WORK GAME="$GAME" WINE64="$WINE64" \
  WIN_AGENT="$WIN_AGENT" WIN_AGENT_W="$(winpath "$WIN_AGENT")" WIN_GAMES="$WIN_GAMES" \
  WIN_GAMES_W="$(winpath "$WIN_GAMES")" GAME_DIR="$GAME_DIR" \
  SSL_CERT_FILE_W="$(winpath "$WIN_HOME/证书 ca.pem")" AP_MESSAGE="$WORK/ap_message.exe" \
  LINUX_AGENT="$LINUX_AGENT" LINUX_GAMES="$WORK/linux/home/Games" PROFILE="$PROFILE" \
  python3 scripts/lib/wine_agent_driver.py "${AGENT_ENV[@]}"
code=$?
set -e
if [ "$code" != 0 ]; then
  echo "The Windows agent's last log lines:"
  tail -30 "$WIN_HOME/bin/nubrix-agent.log" 2>/dev/null | cut -c1-220
  if [ -f "$WORK/linux/bin/nubrix-agent.log" ]; then
    echo "The Linux agent's last log lines:"
    tail -40 "$WORK/linux/bin/nubrix-agent.log" | cut -c1-220
  fi
fi
exit "$code"
