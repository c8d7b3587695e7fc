#!/usr/bin/env bash
# Builds the player's set-up program nubrix-setup-<version>.exe around an
# agent executable and prints its path.
# Usage: scripts/build-installer.sh [--amd64] <nubrix-agent.exe> <out folder>
# The shipped set-up is the 32-bit one around the i686 agent; --amd64 makes
# the 64-bit variant the Wine tests install.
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
setup="$out/nubrix-setup-$version.exe"
makensis -V2 -NOCD "${target[@]}" -DVERSION="$version" -DAGENT_EXE="$agent" -DOUTFILE="$setup" \
  installer/nubrix.nsi >&2
echo "$setup"
