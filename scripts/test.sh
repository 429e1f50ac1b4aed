#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless:
#  1. the toolkit's tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#  2. the whole suite (toolkit, offscreen widgets, and X11 tests under Xvfb with openbox);
#  3. the Debian package made from that build, and its checks.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

"$here/scripts/deps.sh" test

echo "== Sanitizer build of the toolkit"
asan="$here/build-asan"
cmake -S "$here" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLKIT_ONLY=ON -DSANITIZE=ON -DBUILD_BENCH=OFF >/dev/null
cmake --build "$asan" -j"$jobs"

echo "== Main build"
build="$here/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs"

# A private X server with a window manager for the tests that need one.
runtime="$(mktemp -d)"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
xvfb_pid=""; wm_pid=""
wayland_state="$runtime/wayland"
cleanup() {
  "$here/scripts/wayland_session.sh" stop "$wayland_state" >/dev/null 2>&1 || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1920x1200x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do
  DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY="$display" openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5
export DISPLAY="$display"

echo "== Sanitizer tests"
# Leaks count as failures, in the tests and in the reader harnesses' replay alike; the
# suppressions name only what the libraries below us keep.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$asan" --output-on-failure -j"$jobs" --timeout 300

echo "== All tests"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 -LE wayland

# The Wayland roads in a headless sway session of their own. Without one (sway cannot
# start here) the tests that need it skip and say why; the portal tests still run.
echo "== Wayland tests"
wayland_env=()
if "$here/scripts/wayland_session.sh" start "$wayland_state"; then
  mapfile -t wayland_env <"$wayland_state/env"
fi
env "${wayland_env[@]}" ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 120 -L wayland
"$here/scripts/wayland_session.sh" stop "$wayland_state"

echo "== Package"
deb=$("$here/scripts/package.sh" "$build" | tail -n1)
bash "$here/packaging/check_package.sh" "$deb"
