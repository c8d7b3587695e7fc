#!/usr/bin/env bash
# The play page in a real browser: the reference service serves Demo Game
# and its page, a headless agent is linked to it, and Debian's chromium
# (driven through chromium-driver) clicks Install, sees the progress reach
# "installed", clicks Play and sees "running", then the game end.
# PLAY_PAGE_SCREENSHOT=<file.png> keeps a picture of the page.
# Environment: BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
. scripts/lib/local-service.sh
. scripts/lib/sample-games.sh

if ! command -v chromedriver >/dev/null || ! { command -v chromium >/dev/null || command -v chromium-browser >/dev/null; }; then
  echo "SKIP: chromium and chromium-driver are not installed (scripts/install-deps.sh installs them)"
  exit 77
fi

DIR=$(mktemp -d /tmp/nubrix-play-page.XXXXXX)
SERVICE_PID=""
AGENT_PID=""
cleanup() {
  if [ -n "$AGENT_PID" ]; then kill "$AGENT_PID" 2>/dev/null || true; wait "$AGENT_PID" 2>/dev/null || true; fi
  if [ -n "$SERVICE_PID" ]; then kill "$SERVICE_PID" 2>/dev/null || true; wait "$SERVICE_PID" 2>/dev/null || true; fi
  if [ "${code:-1}" != 0 ]; then
    echo "--- agent log (last lines)"; tail -20 "$DIR/bin/nubrix-agent.log" 2>/dev/null | cut -c1-200 || true
    echo "--- chromedriver log (last lines)"; tail -20 "$DIR/chromedriver.log" 2>/dev/null | cut -c1-200 || true
  fi
  rm -rf "$DIR"
}
trap cleanup EXIT

PACK="$BUILD_DIR/tools/pack/nubrix-pack"
# A play that lasts long enough for the page's poll to see it running.
sample_games "$DIR" 6
service_start "$DIR" --distr "$DIR/distr"
agent_prepare "$DIR" "$BUILD_DIR/src/app/nubrix-agent"
(cd "$DIR" && exec "${AGENT_ENV[@]}" "$AGENT" -silent -branch custom >"$DIR/agent.out" 2>&1) &
AGENT_PID=$!

code=0
SERVICE=$SERVICE DIR=$DIR PYTHONPATH=scripts/lib python3 tests/integration/play_page_browser.py || code=$?
exit "$code"
