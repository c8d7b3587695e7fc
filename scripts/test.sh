#!/usr/bin/env bash
# Installs what is missing, builds, checks the layers and runs every test
# with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
./scripts/build.sh
./scripts/check-layers.sh
# Tests set their own XDG_*, SSL_CERT_* and DBUS_* variables; start them from
# a neutral environment so this machine's presets do not leak in.
unset SSL_CERT_FILE SSL_CERT_DIR DBUS_SESSION_BUS_ADDRESS
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
