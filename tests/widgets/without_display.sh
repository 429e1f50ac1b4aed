#!/bin/bash
# Both programs without a display: they say so and exit 1 instead of Qt's abort, while
# --help, --version and the offscreen platform need none.
# Usage: without_display.sh ORVANECAPTURE PAVISK
set -u
fail=0
note() { echo "FAIL: $*" >&2; fail=1; }

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
# No display of any kind: no X server, and a runtime folder without a Wayland socket.
bare=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE XDG_RUNTIME_DIR="$runtime")

for program in "$@"; do
  name=$(basename "$program")
  while read -r what prefix; do
    out=$("${bare[@]}" $prefix timeout 20 "$program" 2>&1); rc=$?
    [ "$rc" = 1 ] || note "$name $what: exit $rc, not 1"
    grep -q "^$name: no display" <<<"$out" || note "$name $what said: $out"
    grep -q "Reinstalling" <<<"$out" && note "$name $what fell through to Qt's abort"
  done <<EOT
unset
an-unreachable-X-display DISPLAY=:1999
a-Wayland-session-without-compositor XDG_SESSION_TYPE=wayland
QT_QPA_PLATFORM=xcb QT_QPA_PLATFORM=xcb
QT_QPA_PLATFORM=wayland QT_QPA_PLATFORM=wayland
EOT

  for option in --help --version; do
    out=$("${bare[@]}" timeout 20 "$program" "$option" 2>&1); rc=$?
    [ "$rc" = 0 ] || note "$name $option without a display: exit $rc"
    grep -q "$name" <<<"$out" || note "$name $option printed: $out"
  done

  # The offscreen platform needs no display: the program runs until it is stopped.
  offscreen() {
    local how=$1; shift
    out=$("$@" 2>&1); rc=$?
    [ "$rc" = 124 ] || note "$name offscreen ($how): exit $rc, not still running: $out"
    grep -q "no display" <<<"$out" && note "$name offscreen ($how) said there is no display"
  }
  offscreen QT_QPA_PLATFORM "${bare[@]}" QT_QPA_PLATFORM=offscreen timeout 3 "$program"
  offscreen -platform "${bare[@]}" timeout 3 "$program" -platform offscreen
done
[ "$fail" = 0 ] && echo "both programs: no display said plainly, help, version and offscreen work"
exit "$fail"
