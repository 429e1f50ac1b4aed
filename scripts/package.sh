#!/usr/bin/env bash
# Builds the Debian package orvane-capture_<version>_<arch>.deb from an existing build
# (build/ by default): the build is installed under /usr into a staging folder, stripped,
# and packed by CPack, which takes the dependencies from the binaries (dpkg-shlibdeps).
# Nothing is compiled. Usage: package.sh [BUILD_DIR]   Prints the package's path last.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
[ -f "$build/CPackConfig.cmake" ] || { echo "No configured build in $build: run scripts/test.sh or cmake first" >&2; exit 1; }
for tool in dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/deps.sh test installs it" >&2; exit 1; }
done
stage="$build/package-root"
rm -rf "$stage" "$build/package"
DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >"$build/package.log" 2>&1 \
  || { cat "$build/package.log" >&2; exit 1; }
(cd "$build" && cpack --config CPackConfig.cmake -D "CPACK_INSTALLED_DIRECTORIES=$stage;." >>"$build/package.log" 2>&1) \
  || { cat "$build/package.log" >&2; exit 1; }
ls "$build"/package/*.deb
