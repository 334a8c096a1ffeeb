#!/usr/bin/env bash
# Draws the application's pictures (tool bar and menu icons, logo, searching animation) with
# ImageMagick into app/resources/picture/. The results are committed; run this again only to
# change a picture.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/app/resources/picture"
mkdir -p "$out"

# One look for every icon: a 48x48 rounded tile in a colour of its group, a white glyph on it.
icon() { # name colour draw-commands...
  local name=$1 colour=$2; shift 2
  convert -size 48x48 xc:none -fill "$colour" -draw "roundrectangle 2,2 45,45 8,8" \
    -stroke white -strokewidth 4 -fill none "$@" "$out/$name"
}
blue='#2f7fd8'; green='#3a9d5d'; orange='#e08a2c'; grey='#6b7685'; red='#d04545'

icon scan.png "$blue" -draw "rectangle 10,20 38,34" -draw "line 10,27 38,27"
icon setting.png "$grey" -draw "circle 24,24 24,14" -draw "line 24,6 24,12" -draw "line 24,36 24,42" -draw "line 6,24 12,24" -draw "line 36,24 42,24"
icon PDF.png "$red" -draw "polyline 14,8 30,8 36,14 36,40 14,40 14,8" -strokewidth 3 -draw "line 19,22 31,22" -draw "line 19,30 31,30"
icon save.png "$blue" -draw "rectangle 11,11 37,37" -draw "rectangle 17,11 31,19"
icon undo.png "$grey" -draw "arc 12,14 38,40 180,360" -draw "polyline 8,20 12,28 18,22"
icon redo.png "$grey" -draw "arc 10,14 36,40 180,360" -draw "polyline 40,20 36,28 30,22"
icon wipewhite.png "$orange" -draw "polygon 12,34 26,14 36,22 22,40" -draw "line 10,40 38,40"
icon clearline.png "$orange" -draw "rectangle 10,10 38,38" -strokewidth 2 -draw "rectangle 16,16 32,32"
icon jiupian.png "$orange" -draw "polygon 14,16 34,10 38,32 18,38"
icon leftrotate.png "$green" -draw "arc 12,12 36,36 200,470" -draw "polyline 8,16 12,24 20,20"
icon rightrotate.png "$green" -draw "arc 12,12 36,36 70,340" -draw "polyline 40,16 36,24 28,20"
icon rotate180_1.png "$green" -draw "arc 12,12 36,36 180,360" -draw "polyline 32,20 36,25 41,20" -draw "line 12,30 36,30"
icon move.png "$grey" -draw "line 24,8 24,40" -draw "line 8,24 40,24" -draw "polyline 19,13 24,8 29,13" -draw "polyline 19,35 24,40 29,35"
icon zoomout.png "$blue" -draw "circle 21,21 21,10" -draw "line 29,29 39,39" -draw "line 15,21 27,21" -draw "line 21,15 21,27"
icon zoomin.png "$blue" -draw "circle 21,21 21,10" -draw "line 29,29 39,39" -draw "line 15,21 27,21"
icon autosize.png "$blue" -draw "polyline 10,18 10,10 18,10" -draw "polyline 30,10 38,10 38,18" -draw "polyline 10,30 10,38 18,38" -draw "polyline 30,38 38,38 38,30"
icon 实际大小.png "$blue" -draw "rectangle 12,12 36,36" -strokewidth 3 -draw "line 20,18 20,30" -draw "line 28,18 28,30"
icon addscan.png "$green" -draw "rectangle 10,16 30,36" -draw "line 37,14 37,28" -draw "line 30,21 44,21"
icon insertscan.png "$green" -draw "rectangle 18,16 38,36" -draw "line 11,14 11,28" -draw "line 4,21 18,21"
icon normalscan.png "$green" -draw "rectangle 12,14 36,34" -draw "line 12,24 36,24"
icon saveas.png "$blue" -draw "polyline 14,8 30,8 36,14 36,40 14,40 14,8" -draw "line 25,18 25,32" -draw "polyline 20,27 25,32 30,27"
icon clearimage.png "$red" -draw "rectangle 12,12 36,36" -draw "line 16,16 32,32" -draw "line 32,16 16,32"
icon deleteimage.png "$red" -draw "polyline 14,14 16,40 32,40 34,14" -draw "line 10,14 38,14" -draw "line 20,9 28,9"
icon cancel.png "$red" -draw "line 14,14 34,34" -draw "line 34,14 14,34"
icon tip.png "$orange" -draw "circle 24,24 24,10" -draw "line 24,18 24,28" -draw "point 24,34"
icon scroll_left.png "$grey" -draw "polyline 30,12 18,24 30,36"
icon scroll_right.png "$grey" -draw "polyline 18,12 30,24 18,36"

# The arrow of a drop-down list: a small grey chevron on nothing, to sit in the list's 20-pixel
# drop-down area.
convert -size 10x7 xc:none -stroke "$grey" -strokewidth 2 -fill none -draw "polyline 1,1.5 5,5.5 9,1.5" \
  "$out/down_arrow.png"

# Logo: a page in a scanner frame.
convert -size 96x96 xc:none -fill "$blue" -draw "roundrectangle 4,4 91,91 16,16" \
  -fill white -draw "rectangle 30,18 66,72" -stroke "$blue" -strokewidth 3 -draw "line 36,32 60,32" \
  -draw "line 36,44 60,44" -draw "line 36,56 54,56" -stroke '#ffd34d' -strokewidth 5 -draw "line 20,80 76,80" \
  "$out/logo.png"

# Searching animation: a light beam sweeping over a page, twelve frames.
frames=()
for i in $(seq 0 11); do
  y=$((10 + i * 5))
  f="$(mktemp --suffix=.png)"
  convert -size 64x64 xc:white -fill '#e8eef7' -stroke "$grey" -strokewidth 2 -draw "rectangle 14,6 50,58" \
    -stroke none -fill '#2f7fd880' -draw "rectangle 10,$y 54,$((y + 6))" "$f"
  frames+=("$f")
done
convert -delay 8 -loop 0 "${frames[@]}" "$out/deng.gif"
rm -f "${frames[@]}"
