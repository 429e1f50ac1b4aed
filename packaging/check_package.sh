#!/usr/bin/env bash
# Checks a built package: lintian finds no error, it holds the files of
# installed-files.txt, and unpacked into a temporary root its programs run: pictool
# reads a picture, and Orvane Capture (on the X display in DISPLAY) shows a picture given
# on its command line and finds its readme in the unpacked share folder.
# Usage: check_package.sh PACKAGE.deb
set -u
deb="$1"
here="$(cd "$(dirname "$0")" && pwd)"
fail=0
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
note() { echo "FAIL: $*"; fail=1; }

if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$deb" || note "lintian reports errors"
else
  note "lintian is not installed (scripts/deps.sh test)"
fi

want=$(grep -v '^#' "$here/installed-files.txt" | sort)
got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort)
[ "$want" = "$got" ] || { note "package contents differ from installed-files.txt"; diff <(echo "$want") <(echo "$got"); }

root="$work/root"
dpkg-deb -x "$deb" "$root" || note "dpkg-deb -x"
bin="$root/usr/bin"
python3 - "$work/pic.png" <<'PY'
import struct, sys, zlib
w, h = 64, 48
rows = b"".join(b"\0" + bytes((200, 40, 40)) * w for _ in range(h))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
out=$(env -u DISPLAY "$bin/pictool" info "$work/pic.png" 2>&1)
[ "$out" = "TPNGObject 64 48 1" ] || note "unpacked pictool info said '$out'"

if [ -z "${DISPLAY:-}" ] || ! command -v xdotool >/dev/null; then
  note "no X display or no xdotool: the programs were not started"
  exit 1
fi
export QT_QPA_PLATFORM=xcb
# The window of a started program; its id, or nothing after 20 s.
window_of() {
  local pid=$1 id
  for _ in $(seq 1 200); do
    id=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
}
# Share of dark pixels (text) in the window's middle, in thousandths.
dark_share() {
  import -window "$1" png:- 2>/dev/null | convert png:- -gravity center -crop 60%x60%+0+0 +repage \
    -colorspace gray -threshold 50% -format '%[fx:int(1000*(1-mean))]' info: 2>/dev/null
}

# With a picture on the command line: shown, with its size and path in the caption.
"$bin/orvanecapture" "$work/pic.png" >"$work/run1.log" 2>&1 &
pid=$!; pids+=("$pid")
id=$(window_of "$pid")
if [ -z "$id" ]; then
  note "orvanecapture with a file showed no window"; cat "$work/run1.log"
else
  caption=""
  for _ in $(seq 1 50); do
    caption=$(xdotool getwindowname "$id" 2>/dev/null)
    case "$caption" in *"[64 x 48]"*"$work/pic.png") break ;; esac
    sleep 0.1
  done
  case "$caption" in *"[64 x 48]"*"$work/pic.png") ;; *) note "caption '$caption' names no 64 x 48 picture $work/pic.png" ;; esac
fi
kill "$pid" 2>/dev/null

# Without an argument the readme from share/orvanecapture covers the window: text shows,
# and none with the readme taken away.
readme_text() {
  "$bin/orvanecapture" >/dev/null 2>&1 &
  local p=$!
  pids+=("$p")
  local w
  w=$(window_of "$p")
  sleep 1
  [ -n "$w" ] && dark_share "$w"
  kill "$p" 2>/dev/null
}
with=$(readme_text)
echo "dark share of the window with the readme: $with/1000"
mv "$root/usr/share/orvanecapture/orvanecapture.rtf" "$work/"
without=$(readme_text)
if [ -z "$with" ] || [ -z "$without" ] || [ "$with" -le 5 ] || [ "$without" -ge "$with" ]; then
  note "the readme was not found in share/orvanecapture (dark share $with with it, $without without)"
fi

[ $fail -eq 0 ] && echo "package checks passed: $(basename "$deb")"
exit $fail
