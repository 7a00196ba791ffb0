#!/bin/sh
# Redraws the application icons: a brand-blue rounded square with a white "V".
# Drawn large and scaled down so the edges are smooth at every size. The
# outputs are committed; run this only to change the artwork.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 1024x1024 xc:none -fill '#1f66e5' -draw 'roundrectangle 32,32 991,991 216,216' \
  -fill none -stroke white -strokewidth 120 \
  -draw 'stroke-linecap round stroke-linejoin round polyline 264,280 512,776 760,280' \
  PNG32:"$tmp/master.png"

png() {  # size output
  convert "$tmp/master.png" -filter Lanczos -resize "$1x$1" -strip \
    -define png:exclude-chunks=date,time PNG32:"$2"
}
png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png
png 512 icon-512.png.tmp
for s in 16 24 48 64; do png "$s" "$tmp/$s.png"; done

convert "$tmp/16.png" "$tmp/24.png" 32x32.png "$tmp/48.png" "$tmp/64.png" 128x128.png \
  128x128@2x.png icon.ico

# The icns container: "icns", total length, then (type, length, PNG bytes)
# entries; lengths are big-endian and include their 8-byte headers.
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
entries = [(b"ic11", "32x32.png"), (b"ic12", tmp + "/64.png"), (b"ic07", "128x128.png"),
           (b"ic08", "128x128@2x.png"), (b"ic13", "128x128@2x.png"), (b"ic09", "icon-512.png.tmp")]
body = b""
for kind, path in entries:
    data = open(path, "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
rm -f icon-512.png.tmp

# A scalable form for places that draw the mark at any size.
cat > icon.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="8" y="8" width="240" height="240" rx="54" ry="54" fill="#1f66e5"/>
  <path d="M66 70 L128 194 L190 70" fill="none" stroke="#fff" stroke-width="30" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
SVG
