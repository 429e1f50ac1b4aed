#!/usr/bin/env bash
# Installs the build into a temporary prefix and compares what landed with
# installed-files.txt; the installed programs must answer --version.
# Usage: check_install.sh BUILD_DIR
set -u
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
if ! cmake --install "$build" --prefix "$root/usr" >"$root.log" 2>&1; then
  cat "$root.log"; rm -f "$root.log"
  echo "FAIL: cmake --install"; exit 1
fi
rm -f "$root.log"
want=$(grep -v '^#' "$here/installed-files.txt" | sort)
got=$(cd "$root/usr" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$want" != "$got" ]; then
  echo "FAIL: the installed files differ from installed-files.txt (< expected, > installed):"
  diff <(echo "$want") <(echo "$got")
  exit 1
fi
fail=0
for program in orvanecapture pavisk pictool; do
  out=$("$root/usr/bin/$program" --version 2>&1) || { echo "FAIL: $program --version exited $?"; fail=1; }
  case "$out" in "$program "[0-9]*) ;; *) echo "FAIL: $program --version said '$out'"; fail=1 ;; esac
done
# Wrong usage is an error on standard error with exit status 2, display or not.
for program in orvanecapture pavisk pictool; do
  err=$(env -u DISPLAY "$root/usr/bin/$program" --no-such-option 2>&1 >/dev/null); rc=$?
  case "$rc:$err" in "2:$program: unknown "*"'--no-such-option'"*) ;; *) echo "FAIL: $program --no-such-option: exit $rc, '$err'"; fail=1 ;; esac
done
[ $fail -eq 0 ] && echo "install tree matches ($(echo "$want" | wc -l) files)"
exit $fail
