#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing. Quiet
# unless it fails: the package manager's output goes to a temporary log that
# is shown (and kept) only on failure.
# Usage: scripts/install-deps.sh [extra-package ...]
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libssl-dev openssl ca-certificates
  libzstd-dev zstd libbz2-dev libc-ares-dev nlohmann-json3-dev libsqlite3-dev libdivsufsort-dev libdbus-1-dev
  qt6-base-dev libxcb1-dev dbus-daemon
  curl tinyproxy-bin dnsmasq-base xvfb xauth xdg-utils procps
  jq python3 nsis
  # the reference patch programs the tests and benches compare with
  # (xdelta3: scripts/bench-diff.sh with PEER=xdelta3)
  bsdiff xdelta3
  # the play page's browser test and the Debian package's checks
  chromium chromium-driver lintian
  # the emulated wide-area link of the network benches and its peer
  aria2 vde-switch vde-wirefilter iproute2
  # what scripts/bench-update.sh compares the bytes an update fetches with
  rsync
)
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp "${TMPDIR:-/tmp}/nubrix-install-deps.XXXXXX")
if $SUDO apt-get update -q >"$log" 2>&1 &&
   $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
  rm -f "$log"
else
  rc=$?
  cat "$log" >&2
  echo "install-deps: the package manager failed (exit $rc); its output is above and in $log" >&2
  exit "$rc"
fi
