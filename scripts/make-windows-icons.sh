#!/bin/sh
# Draws the icons of maintd.exe (src/win32_view/res/*.ico) with ImageMagick:
# the same picture as the Qt window's icon (a green check on a brown rounded
# square) and the two health badges of the notification area (amber for a
# stale plan, red for a failed one). Run once after changing the picture;
# the .ico files are committed.
set -eu
cd "$(dirname "$0")/.."
OUT=src/win32_view/res
CONVERT=/usr/bin/convert
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# picture SIZE BADGE_COLOUR|none FILE
picture() {
  s=$1
  badge=$2
  out=$3
  r=$(echo "$s / 6" | bc -l)
  w=$(echo "$s / 7" | bc -l)
  check="$(echo "$s*0.22" | bc -l),$(echo "$s*0.52" | bc -l) $(echo "$s*0.42" | bc -l),$(echo "$s*0.72" | bc -l) $(echo "$s*0.78" | bc -l),$(echo "$s*0.28" | bc -l)"
  set -- "$CONVERT" -size "${s}x${s}" xc:none \
    -fill '#804000' -stroke none -draw "roundrectangle 0,0 $((s - 1)),$((s - 1)) $r,$r" \
    -fill none -stroke '#00FF00' -strokewidth "$w" -draw "stroke-linecap round stroke-linejoin round polyline $check"
  if [ "$badge" != none ]; then
    d=$(echo "$s * 0.62" | bc -l)
    x0=$(echo "$s - $d + 0.5" | bc -l)
    c=$(echo "$s - $d / 2" | bc -l)
    e=$(echo "$s - 0.5" | bc -l)
    ring=$(echo "if ($s / 16 > 1) $s / 16 else 1" | bc -l)
    mark=$(echo "if ($s / 10 > 1.5) $s / 10 else 1.5" | bc -l)
    top=$(echo "$s - $d + $d * 0.22" | bc -l)
    mid=$(echo "$s - $d + $d * 0.56" | bc -l)
    dot=$(echo "$s - $d + $d * 0.76" | bc -l)
    set -- "$@" -fill "$badge" -stroke white -strokewidth "$ring" -draw "ellipse $c,$c $(echo "($e - $x0) / 2" | bc -l),$(echo "($e - $x0) / 2" | bc -l) 0,360" \
      -stroke white -strokewidth "$mark" -draw "stroke-linecap round line $c,$top $c,$mid" \
      -fill white -stroke none -draw "circle $c,$dot $(echo "$c + $mark / 2" | bc -l),$dot"
  fi
  "$@" "$out"
}

for name in maintd:none health_stale:'#F09000' health_failed:'#E00000'; do
  file=${name%%:*}
  badge=${name#*:}
  pngs=""
  for size in 16 20 24 32 40 48 64 256; do
    picture "$size" "$badge" "$TMP/$file-$size.png"
    pngs="$pngs $TMP/$file-$size.png"
  done
  # shellcheck disable=SC2086
  "$CONVERT" $pngs "$OUT/$file.ico"
done
ls -l "$OUT"
