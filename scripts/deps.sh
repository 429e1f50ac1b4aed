#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing. Usage: deps.sh build|test|fuzz
set -euo pipefail

BUILD_PACKAGES=(cmake g++ make pkg-config ccache qt6-base-dev libqt6opengl6-dev libjpeg62-turbo-dev libpng-dev libgif-dev
  libtiff-dev libopenjp2-7-dev zlib1g-dev libdeflate-dev libxcb1-dev libxcb-shape0-dev libxcb-shm0-dev libgtest-dev
  libbenchmark-dev fonts-dejavu-core help2man libwebp-dev libavif-dev libheif-dev libde265-dev libjxl-dev liblcms2-dev libwayland-dev)
TEST_PACKAGES=(xvfb xauth openbox xcompmgr xdotool x11-utils x11-xserver-utils xclip imagemagick
  python3 python3-pil netpbm libopenjp2-tools tk tkdnd webp libavif-bin libheif-examples libjxl-tools
  colord-data icc-profiles-free libgs-common liblcms2-2
  sway xwayland dbus xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk pipewire qt6-wayland
  grim swaybg wl-clipboard
  dpkg-dev file lintian desktop-file-utils appstream)
# The reader fuzzers (scripts/fuzz.sh): clang with the fuzzer and sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

packages=("${BUILD_PACKAGES[@]}")
if [ "${1:-build}" = test ]; then
  packages+=("${TEST_PACKAGES[@]}")
elif [ "${1:-build}" = fuzz ]; then
  packages+=("${FUZZ_PACKAGES[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "These packages are missing and there is no root access to install them: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
