#!/usr/bin/env bash
# Signs a Windows program in place with Authenticode (osslsigncode, SHA-256).
# Usage: scripts/lib/sign-pe.sh <certificate.pem> <key.pem> <file.exe> [timestamp URL]
# The certificate file may hold the chain (signer first). Used by the cross
# builds (cmake/WindowsBuild.cmake) and by makensis for the set-up program
# and its uninstaller (installer/nubrix.nsi).
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 <certificate.pem> <key.pem> <file.exe> [timestamp URL]" >&2
  exit 2
fi
cert=$1 key=$2 file=$3 ts=${4:-}
stamp=()
if [ -n "$ts" ]; then stamp=(-ts "$ts"); fi
tmp="$file.signing"
rm -f "$tmp"
# A program signed before (a relink leaves none, makensis might) is signed
# afresh: the old signature goes first.
src=$file
if osslsigncode extract-signature -in "$file" -out /dev/null >/dev/null 2>&1; then
  osslsigncode remove-signature -in "$file" -out "$tmp.unsigned" >/dev/null
  src="$tmp.unsigned"
fi
if ! osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Nubrix" "${stamp[@]}" \
     -in "$src" -out "$tmp" >"$tmp.log" 2>&1; then
  cat "$tmp.log" >&2
  rm -f "$tmp" "$tmp.log" "$tmp.unsigned"
  exit 1
fi
rm -f "$tmp.log" "$tmp.unsigned"
mv -f "$tmp" "$file"
