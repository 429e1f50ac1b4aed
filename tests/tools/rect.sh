#!/usr/bin/env bash
# pictool rect prints the rectangle both picture controls compute.
set -u
tool="$1"
fail=0
check() {
  local expected="$1"; shift
  local got
  got=$("$tool" rect "$@" 2>/dev/null)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: rect $* gave '$got', expected '$expected'"
    fail=1
  fi
}
check "0 0 399 300" --picture 800x600 --client 404x300 --stretch --proportional
check "100 0 200 200" --picture 100x200 --client 301x200 --center
check "0 50 400 350" --picture 800x600 --client 400x400 --proportional --halign center --valign center
check "600 400 1000 700" --picture 800x600 --client 1000x700 --zoom 50 --proportional --halign right --valign bottom
check "0 0 2 2" --picture 3x3 --client 100x100 --zoom 50
check "0 0 0 0" --picture 49x49 --client 100x100 --zoom 1
check "-1 0 399 10" --picture 400x10 --client 397x100 --halign center
"$tool" rect --picture 800 --client 1x1 >/dev/null 2>&1 && { echo "FAIL: a bad size was accepted"; fail=1; }
[ $fail -eq 0 ] && echo "rect checks passed"
exit $fail
