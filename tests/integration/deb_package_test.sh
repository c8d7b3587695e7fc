#!/usr/bin/env bash
# The Debian package end to end: scripts/package-deb.sh builds it, lintian
# finds no error or warning, dpkg installs it, the agent starts from
# /usr/bin headless against the reference service (its log in the user's
# state folder, nothing written beside the executable), and a purge leaves
# nothing of it in /usr. Needs root (dpkg); skipped otherwise, and when a
# nubrix-agent package is installed already (a real one is not disturbed).
# Environment: BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
. scripts/lib/local-service.sh

if [ "$(id -u)" != 0 ] || ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "SKIP: installing a package needs root, dpkg-deb and dpkg-shlibdeps"
  exit 77
fi
if dpkg-query -W -f='${Status}' nubrix-agent 2>/dev/null | grep -q 'installed'; then
  echo "SKIP: a nubrix-agent package is installed on this machine; it is left alone"
  exit 77
fi

DIR=$(mktemp -d /tmp/nubrix-deb-test.XXXXXX)
SERVICE_PID=""
AGENT_PID=""
installed=""
# dpkg waits for nobody: another package manager run (CI's Windows side may
# fetch sources) holds its lock for a moment.
dpkg_retry() {
  local i
  for i in $(seq 60); do
    if dpkg "$@" >"$DIR/dpkg.log" 2>&1; then return 0; fi
    grep -q 'lock' "$DIR/dpkg.log" || { cat "$DIR/dpkg.log"; return 1; }
    sleep 1
  done
  cat "$DIR/dpkg.log"
  return 1
}
cleanup() {
  if [ -n "$AGENT_PID" ]; then kill "$AGENT_PID" 2>/dev/null || true; wait "$AGENT_PID" 2>/dev/null || true; fi
  if [ -n "$SERVICE_PID" ]; then kill "$SERVICE_PID" 2>/dev/null || true; wait "$SERVICE_PID" 2>/dev/null || true; fi
  rm -f /usr/bin/nubrix-agent.json
  if [ -n "$installed" ]; then dpkg_retry --purge nubrix-agent || true; fi
  rm -rf "$DIR"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

before=$(find /usr -xdev -name '*nubrix*' 2>/dev/null | sort)
DEB=$(PACKAGE_SKIP_BUILD=1 BUILD_DIR=$BUILD_DIR ./scripts/package-deb.sh "$DIR")
echo "built $(basename "$DEB"): $(du -h "$DEB" | cut -f1)"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$DEB" >"$DIR/lintian.log" 2>&1 ||
    { grep -v 'running with root privileges' "$DIR/lintian.log"; fail "lintian reports errors or warnings"; }
  echo "lintian: no error or warning"
fi

installed=1
dpkg_retry -i "$DEB" || fail "dpkg -i"
for f in /usr/bin/nubrix-agent /usr/share/applications/nubrix-agent.desktop \
         /usr/share/applications/nubrix-agent-link.desktop /usr/share/icons/hicolor/48x48/apps/nubrix-agent.png; do
  [ -e "$f" ] || fail "$f is not installed"
done
grep -qx 'MimeType=x-scheme-handler/nubrix;' /usr/share/applications/nubrix-agent-link.desktop ||
  fail "the link handler's entry names no nubrix: scheme"
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' nubrix-agent)"

# The packaged agent against the reference service: its "custom" branch
# file beside the executable, its user's folders private.
service_start "$DIR" --distr "$DIR"
agent_prepare "$DIR" /usr/bin/nubrix-agent
cp "$DIR/bin/nubrix-agent.json" /usr/bin/nubrix-agent.json
(cd "$DIR" && exec "${AGENT_ENV[@]}" "XDG_STATE_HOME=$DIR/state" /usr/bin/nubrix-agent -silent -update off -branch custom \
  >"$DIR/agent.out" 2>&1) &
AGENT_PID=$!
wait_for 60 agent_linked || { tail -20 "$DIR/agent.out"; fail "the packaged agent did not connect"; }
echo "the agent from /usr/bin connected to the service"
[ -s "$DIR/state/nubrix/nubrix-agent.log" ] || fail "no log in \$XDG_STATE_HOME/nubrix"
[ "$(stat -c %a "$DIR/state/nubrix")" = 700 ] || fail "the state folder is not private"
[ ! -e /usr/bin/nubrix-agent.log ] || fail "the packaged agent wrote its log beside itself"
echo "its log: \$XDG_STATE_HOME/nubrix/nubrix-agent.log"
kill "$AGENT_PID"
wait "$AGENT_PID" 2>/dev/null || true
AGENT_PID=""
rm -f /usr/bin/nubrix-agent.json

dpkg_retry --purge nubrix-agent || fail "dpkg --purge"
installed=""
after=$(find /usr -xdev -name '*nubrix*' 2>/dev/null | sort)
[ "$before" = "$after" ] || fail "left in /usr after the purge: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
echo "purged: nothing of it left in /usr"
echo "1 passed, 0 failed"
