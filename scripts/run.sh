#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts a program:
#   scripts/run.sh            Orvane Capture
#   scripts/run.sh pavisk     Screen Vellisk
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-orvanecapture}"
case "$program" in
  orvanecapture|pavisk) ;;
  *) echo "usage: scripts/run.sh [orvanecapture|pavisk]" >&2; exit 2 ;;
esac

build="$here/build-release"
# Before minutes of installing and building, not after.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run it inside a desktop session, or under a virtual X server:" >&2
  echo "  xvfb-run -a -s '-screen 0 1920x1200x24' scripts/run.sh $program" >&2
  exit 1
fi

"$here/scripts/deps.sh" build
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$program"

exec "$build/$program"
