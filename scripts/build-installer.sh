#!/usr/bin/env bash
# Builds the player's set-up program nubrix-setup-<version>.exe around an
# agent executable and prints its path.
# Usage: scripts/build-installer.sh [--amd64] <nubrix-agent.exe> <out folder>
# The shipped set-up is the 32-bit one around the i686 agent; --amd64 makes
# the 64-bit variant the Wine tests install. The set-up and its uninstaller
# are signed (Authenticode) with NUBRIX_SIGN_CERT / NUBRIX_SIGN_KEY, else with
# what the agent's build folder signs with (cmake/WindowsBuild.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
target=()
if [ "${1:-}" = "--amd64" ]; then
  target=(-DTARGET_AMD64)
  shift
fi
if [ $# -ne 2 ]; then
  echo "usage: $0 [--amd64] <nubrix-agent.exe> <out folder>" >&2
  exit 2
fi
agent=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")
./scripts/install-deps.sh nsis
version=$(sed -n -E 's/.*kVersion = "([0-9.]+)".*/\1/p' src/base/build_info.h)
if [ -z "$version" ]; then
  echo "no version in src/base/build_info.h" >&2
  exit 1
fi
sign_cert=${NUBRIX_SIGN_CERT:-}
sign_key=${NUBRIX_SIGN_KEY:-}
if [ -z "$sign_cert" ]; then
  build=$(dirname "$agent")
  while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
  if [ -f "$build/CMakeCache.txt" ]; then
    sign_cert=$(sed -n 's/^NUBRIX_SIGN_CERT_IN_USE:INTERNAL=//p' "$build/CMakeCache.txt")
    sign_key=$(sed -n 's/^NUBRIX_SIGN_KEY_IN_USE:INTERNAL=//p' "$build/CMakeCache.txt")
  fi
fi
sign=()
if [ -n "$sign_cert" ] && [ -f "$sign_cert" ]; then
  ./scripts/install-deps.sh osslsigncode
  sign=(-DSIGN_SCRIPT="$PWD/scripts/lib/sign-pe.sh" -DSIGN_CERT="$sign_cert" -DSIGN_KEY="$sign_key")
fi
setup="$out/nubrix-setup-$version.exe"
makensis -V2 -NOCD "${target[@]}" "${sign[@]}" -DVERSION="$version" -DAGENT_EXE="$agent" -DOUTFILE="$setup" \
  installer/nubrix.nsi >&2
echo "$setup"
