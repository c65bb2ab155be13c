#!/bin/sh
# Draws every application icon (window, tray, taskbar, installer) from the one mark that the
# interface shows too, config/icons/mascot.svg. Debian's Chromium renders the drawing (ImageMagick
# here has no SVG reader); ImageMagick scales it and writes the PNG, ICO and raw RGBA files.
# Run it after changing the drawing, then commit the files it writes.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
icons="$root/config/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/page.html" <<HTML
<html><body style="margin:0;background:transparent"><img src="file://$icons/mascot.svg" width="512" height="512"></body></html>
HTML
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --default-background-color=00000000 \
  --window-size=512,512 --screenshot="$work/512.png" "file://$work/page.html" >/dev/null 2>&1

size() { convert "$work/512.png" -filter Lanczos -resize "$1x$1" -depth 8 "PNG32:$2"; }
size 32 "$icons/32x32.png"
size 64 "$icons/64x64.png"
size 128 "$icons/128x128.png"
size 256 "$icons/128x128@2x.png"
for s in 16 24 48 256; do size "$s" "$work/$s.png"; done
convert "$icons/32x32.png" "$work/16.png" "$work/24.png" "$work/48.png" "$icons/64x64.png" "$work/256.png" "$icons/icon.ico"
# The 32 x 32 image decoded, as the shell embeds it for the window and the tray.
convert "$icons/32x32.png" -depth 8 "rgba:$icons/32x32.rgba"
