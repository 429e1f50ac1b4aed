#!/usr/bin/env bash
# pictool's kind, info, decode, lookup and mask answers on files made here.
set -u
tool="$1"
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expect() { # expected-output description command...
  local want="$1" what="$2"; shift 2
  local got
  got=$("$@" 2>/dev/null)
  if [ "$got" != "$want" ]; then echo "FAIL: $what: got '$got', expected '$want'"; fail=1; fi
}
expect_error() { # exit-code expected-stderr description command...
  local code="$1" want="$2" what="$3"; shift 3
  local err rc
  err=$("$@" 2>&1 >/dev/null); rc=$?
  if [ "$rc" != "$code" ] || [ "$err" != "$want" ]; then echo "FAIL: $what: exit $rc, '$err'"; fail=1; fi
}

expect "TJPEGImage" "kind of PHOTO.JPG" "$tool" kind PHOTO.JPG
expect "none" "kind of photo.jpe" "$tool" kind photo.jpe
expect "none" "kind of archive.png.bak" "$tool" kind archive.png.bak
expect "TIcon" "kind of icon.ICO" "$tool" kind icon.ICO
expect "TGIFImage" "lookup gif in the viewer" "$tool" lookup --program orvanecapture GIF
expect "TGIFGraphic" "lookup gif on the desktop" "$tool" lookup --program pavisk gif
expect "TPSDGraphic" "lookup psd" "$tool" lookup psd
expect_error 1 "Unknown picture file extension (.txt)" "lookup txt" "$tool" lookup txt
mask=$("$tool" mask --program orvanecapture)
case "$mask" in "*.jpc;*.j2k;*.jp2;*.png;*.gif;*.jxl;*.heif;*.heic;*.avif;*.webp;*.ged;*.png;*.tub;"*"*.jfif;*.emf;*.wmf;*.ico;*.bmp") ;; *) echo "FAIL: viewer mask '$mask'"; fail=1;; esac
mask=$("$tool" mask --program pavisk)
case "$mask" in "*.png;*.jpc;*.j2k;*.jp2;*.jxl;*.heif;*.heic;*.avif;*.webp;*.ged;*.png;"*"*.emf;*.wmf;*.ico;*.bmp;*.gif") ;; *) echo "FAIL: desktop mask '$mask'"; fail=1;; esac

if command -v convert >/dev/null 2>&1; then
  convert -size 40x30 gradient:red-blue "$work/a.bmp"
  convert -size 40x30 gradient:red-blue "$work/a.psd"
  cp "$work/a.bmp" "$work/noext"
  expect "TBitmap 40 30 1" "info of a BMP" "$tool" info "$work/a.bmp"
  expect "TPSDGraphic 40 30 1" "info of a PSD through the registry" "$tool" info "$work/a.psd"
  expect "TOleGraphic 40 30 1" "info of a BMP without an extension" "$tool" info "$work/noext"
  "$tool" decode "$work/a.bmp" "$work/out.png" || { echo "FAIL: decode"; fail=1; }
  [ "$(identify -format '%w %h' "$work/out.png" 2>/dev/null)" = "40 30" ] || { echo "FAIL: decoded size"; fail=1; }
  # A JPEG cut short reads its header but not its pixels: an error, and no output file.
  convert -size 64x48 plasma:fractal -quality 90 "$work/photo.jpg"
  head -c "$(( $(stat -c %s "$work/photo.jpg") / 2 ))" "$work/photo.jpg" > "$work/cut.jpg"
  err=$("$tool" decode "$work/cut.jpg" "$work/cut.png" 2>&1 >/dev/null); rc=$?
  case "$rc:$err" in 1:"JPEG error: "*) ;; *) echo "FAIL: decode of a cut JPEG: exit $rc, '$err'"; fail=1;; esac
  [ -e "$work/cut.png" ] && { echo "FAIL: decode of a cut JPEG wrote a file"; fail=1; }
  # A 32-bit BMP with the plain header draws opaque whatever its fourth byte holds.
  python3 - "$work/padded.bmp" <<'PY'
import struct, sys
w, h = 4, 2
pixels = b''.join(struct.pack('<4B', 40 * x, 200, 10 * y, 0) for y in range(h) for x in range(w))
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
head = b'BM' + struct.pack('<IHHI', 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
open(sys.argv[1], 'wb').write(head + info + pixels)
PY
  "$tool" decode "$work/padded.bmp" "$work/padded.png" || { echo "FAIL: decode of a padded 32-bit BMP"; fail=1; }
  got=$(identify -format '%[opaque] %[pixel:p{1,1}]' "$work/padded.png" 2>/dev/null)
  [ "${got,,}" = "true srgb(0,200,40)" ] || { echo "FAIL: padded 32-bit BMP decoded as '$got'"; fail=1; }
  # Nothing but the answer, even without a desktop session.
  err=$(env -u XDG_RUNTIME_DIR -u DISPLAY "$tool" info "$work/a.bmp" 2>&1 >/dev/null)
  [ -z "$err" ] || { echo "FAIL: info printed '$err' on standard error"; fail=1; }
  head -c 200 "$work/a.bmp" > "$work/cut.bmp"
  expect_error 1 "Bitmap image is not valid (pixel data beyond the end of the file)" "cut-short BMP" "$tool" info "$work/cut.bmp"
  printf 'not a picture' > "$work/bad.png"
  "$tool" info "$work/bad.png" >/dev/null 2>&1 && { echo "FAIL: a broken PNG was accepted"; fail=1; }
else
  echo "ImageMagick not installed: file checks skipped"
fi
# The phone and web formats through the registry: kind, size and frames, and a decode
# equal to the pixels (lossless files) or to the format's own decoder (HEIC).
if command -v convert >/dev/null 2>&1 && command -v cwebp >/dev/null 2>&1 && command -v img2webp >/dev/null 2>&1 &&
   command -v avifenc >/dev/null 2>&1 && command -v heif-enc >/dev/null 2>&1 && command -v cjxl >/dev/null 2>&1; then
  convert -size 40x30 gradient:red-blue -fill white -draw "rectangle 4,4 12,10" -depth 8 "PNG24:$work/g.png"
  convert "$work/g.png" -negate "PNG24:$work/n.png"
  cwebp -quiet -lossless "$work/g.png" -o "$work/g.webp"
  img2webp -lossless -d 100 "$work/g.png" "$work/n.png" -o "$work/anim.webp" >/dev/null 2>&1
  avifenc -l "$work/g.png" "$work/g.avif" >/dev/null 2>&1
  heif-enc -q 90 "$work/g.png" -o "$work/g.heic" >/dev/null 2>&1
  cjxl -d 0 "$work/g.png" "$work/g.jxl" >/dev/null 2>&1
  heif-convert "$work/g.heic" "$work/g.heic.ref.png" >/dev/null 2>&1
  expect "TWebPGraphic 40 30 2" "info of an animated WebP" "$tool" info "$work/anim.webp"
  for pair in webp:TWebPGraphic avif:TAVIFGraphic heic:THEIFGraphic jxl:TJXLGraphic; do
    ext="${pair%%:*}"
    for program in orvanecapture pavisk; do
      expect "${pair#*:} 40 30 1" "info of a .$ext in $program" "$tool" info --program "$program" "$work/g.$ext"
    done
    ref="$work/g.png"
    [ "$ext" = heic ] && ref="$work/g.heic.ref.png"
    "$tool" decode "$work/g.$ext" "$work/out-$ext.png" || { echo "FAIL: decode of .$ext"; fail=1; continue; }
    diff=$(compare -metric AE "$ref" "$work/out-$ext.png" null: 2>&1)
    [ "$diff" = 0 ] || { echo "FAIL: decode of .$ext differs from its reference in $diff pixels"; fail=1; }
  done
  head -c 300 "$work/g.heic" > "$work/cut.heic"
  err=$("$tool" decode "$work/cut.heic" "$work/cut-heic.png" 2>&1 >/dev/null); rc=$?
  case "$rc:$err" in 1:"HEIF: "*) ;; *) echo "FAIL: decode of a cut HEIC: exit $rc, '$err'"; fail=1;; esac
  [ -e "$work/cut-heic.png" ] && { echo "FAIL: decode of a cut HEIC wrote a file"; fail=1; }
else
  echo "WebP, AVIF, HEIF or JPEG XL encoders not installed: their checks skipped"
fi
expect_error 1 "Cannot open file \"$work/missing.bmp\". No such file or directory" "missing file" "$tool" info "$work/missing.bmp"
expect_error 2 "$(printf "pictool: unknown command 'nope'\nTry 'pictool --help' for more information.")" \
  "unknown command" "$tool" nope
expect_error 2 "usage: pictool kind NAME" "kind without a name" "$tool" kind
"$tool" --help | grep -q "^  2  wrong usage" || { echo "FAIL: --help names no exit codes"; fail=1; }
[ $fail -eq 0 ] && echo "info checks passed"
exit $fail
