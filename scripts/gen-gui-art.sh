#!/usr/bin/env bash
# Draws the tray icons (connected and disconnected, six sizes each, in one
# ICO file) and the 712x400 banner placeholder into src/gui/art. The results
# are committed; run this only to change the pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=src/gui/art
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# One 256-pixel master per icon, scaled down; a rounded tile with a white
# play triangle inside an "N"-like pair of bars.
master() {  # <file> <tile colour> <mark colour>
  convert -size 256x256 xc:none \
    -fill "$2" -draw "roundrectangle 12,12 244,244 52,52" \
    -fill "$3" -draw "rectangle 62,62 92,194" -draw "rectangle 164,62 194,194" \
    -draw "polygon 92,62 120,62 164,160 164,194 136,194 92,96" \
    "$1"
}
master "$TMP/main.png" "#1976d2" "#ffffff"
master "$TMP/off.png" "#8a8f98" "#e9ebee"
# The disconnected tile carries a red bar across its corner.
convert "$TMP/off.png" -fill "#d32f2f" -stroke "#ffffff" -strokewidth 10 \
  -draw "circle 196,196 196,250" -fill "#ffffff" -stroke none -draw "rectangle 166,188 226,204" \
  "$TMP/off.png"

for name in main off; do
  files=()
  for s in 16 22 32 48 64 128; do
    convert "$TMP/$name.png" -filter Lanczos -resize ${s}x${s} -define png:color-type=6 "$TMP/$name-$s.png"
    files+=("$TMP/$name-$s.png")
  done
  # BMP entries with an alpha channel (32 bits per pixel) for every size.
  convert "${files[@]}" -compress None "$TMP/$name.ico"
done
cp "$TMP/main.ico" "$OUT/main.ico"
cp "$TMP/off.ico" "$OUT/disconnected.ico"

# The placeholder: a dark gradient with the tile and the product's name.
convert -size 712x400 gradient:"#0d47a1"-"#102030" \
  \( "$TMP/main.png" -resize 120x120 \) -gravity center -geometry +0-40 -composite \
  -fill "#ffffff" -font DejaVu-Sans-Bold -pointsize 40 -gravity center -annotate +0+70 "Nubrix" \
  -fill "#b0c4de" -font DejaVu-Sans -pointsize 18 -annotate +0+110 "Loading..." \
  -depth 8 -define png:color-type=2 "$OUT/banner_placeholder.png"
