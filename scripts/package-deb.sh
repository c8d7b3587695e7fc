#!/usr/bin/env bash
# Builds the Debian package of the agent, nubrix-agent_<version>_<arch>.deb,
# with dpkg-deb: the agent in /usr/bin (without debug information), a menu
# entry and the nubrix: link handler as desktop entries, the icon in the
# hicolor theme, a manual page, and the dependencies dpkg-shlibdeps finds
# for the agent and for the interface module it carries (loaded only with a
# display); a CJK font is recommended, without which Japanese and Chinese
# texts show as boxes.
# Usage: scripts/package-deb.sh [output folder, default $BUILD_DIR]
# Environment: BUILD_DIR (default build), PACKAGE_SKIP_BUILD=1 packs the
# build folder as it is; LINTIAN=1 runs lintian on the result.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
OUT=$(realpath -m "${1:-$BUILD_DIR}")
if [ -z "${PACKAGE_SKIP_BUILD:-}" ]; then
  ./scripts/install-deps.sh
  BUILD_DIR=$BUILD_DIR ./scripts/build.sh nubrix-agent >/dev/null
fi
AGENT="$BUILD_DIR/src/app/nubrix-agent"
MODULE=$(realpath -m "$BUILD_DIR/src/gui/libnubrix_gui.so")
[ -x "$AGENT" ] || { echo "no agent at $AGENT (build it first)" >&2; exit 1; }

VERSION=$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' src/base/build_info.h)
ARCH=$(dpkg --print-architecture)
NAME=nubrix-agent
DEB="$OUT/${NAME}_${VERSION}_${ARCH}.deb"

STAGE=$(mktemp -d "${TMPDIR:-/tmp}/nubrix-deb.XXXXXX")
trap 'rm -rf "$STAGE"' EXIT
ROOT="$STAGE/root"
DOC="$ROOT/usr/share/doc/$NAME"
install -d -m 0755 "$ROOT/DEBIAN" "$ROOT/usr/bin" "$ROOT/usr/share/applications" "$DOC" \
  "$ROOT/usr/share/man/man1" "$ROOT/usr/share/lintian/overrides"

install -m 0755 "$AGENT" "$ROOT/usr/bin/$NAME"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$ROOT/usr/bin/$NAME"
install -m 0644 packaging/deb/nubrix-agent.desktop packaging/deb/nubrix-agent-link.desktop "$ROOT/usr/share/applications/"
python3 scripts/lib/ico_to_png.py src/gui/art/main.ico "$STAGE/icons"
for png in "$STAGE"/icons/*.png; do
  size=$(basename "$png" .png)
  install -D -m 0644 "$png" "$ROOT/usr/share/icons/hicolor/$size/apps/$NAME.png"
done
gzip -9n -c packaging/deb/nubrix-agent.1 >"$ROOT/usr/share/man/man1/$NAME.1.gz"
install -m 0644 packaging/deb/copyright "$DOC/copyright"
cat LICENSE >>"$DOC/copyright"
# A native package's change log: one entry for the version packed.
cat >"$STAGE/changelog" <<EOF
$NAME ($VERSION) stable; urgency=medium

  * Release $VERSION of the agent.

 -- Nubrix developers <dev@nubrix.invalid>  $(date -R -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")
EOF
gzip -9n -c "$STAGE/changelog" >"$DOC/changelog.gz"
install -m 0644 packaging/deb/lintian-overrides "$ROOT/usr/share/lintian/overrides/$NAME"
chmod 0644 "$DOC/changelog.gz" "$ROOT/usr/share/man/man1/$NAME.1.gz"

# Dependencies of the agent and of the interface module inside it: the
# module is never on disk in the package, so shlibdeps reads the build's
# copy (its symbols from the agent itself are no library's).
mkdir -p "$STAGE/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$NAME" "$NAME" >"$STAGE/debian/control"
modules=("$ROOT/usr/bin/$NAME")
[ -f "$MODULE" ] && modules+=("$MODULE")
depends=$(cd "$STAGE" && dpkg-shlibdeps -O --warnings=0 "${modules[@]/#/-e}" 2>"$STAGE/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { cat "$STAGE/shlibdeps.log" >&2; echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }
rm -rf "$STAGE/debian"

size=$(du -sk --exclude=DEBIAN "$ROOT" | cut -f1)
cat >"$ROOT/DEBIAN/control" <<EOF
Package: $NAME
Version: $VERSION
Architecture: $ARCH
Maintainer: Nubrix developers <dev@nubrix.invalid>
Installed-Size: $size
Depends: $depends
Recommends: fonts-noto-cjk | fonts-wqy-microhei | fonts-ipafont-gothic, xdg-utils, xdg-user-dirs
Section: utils
Priority: optional
Description: desktop agent of the Nubrix game-distribution service
 The agent runs in the background with an icon in the notification area.
 The service's website remote-controls it over a WebSocket link: it
 installs, checks, repairs and updates games from the service's package
 format (chunked, Zstandard-compressed, SHA-256-verified, fetched with HTTP
 range requests), starts and removes them, and links service accounts to
 this computer.
EOF
(cd "$ROOT" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' | xargs md5sum) >"$ROOT/DEBIAN/md5sums"
chmod 0644 "$ROOT/DEBIAN/control" "$ROOT/DEBIAN/md5sums"
find "$ROOT" -type d -exec chmod 0755 {} +

mkdir -p "$OUT"
dpkg-deb --root-owner-group -Zxz --build "$ROOT" "$DEB" >/dev/null
echo "$DEB"
if [ -n "${LINTIAN:-}" ]; then
  lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$DEB"
fi
