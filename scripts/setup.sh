#!/usr/bin/env bash
# Installs the Debian packages vexil builds, tests and runs with.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev ccache pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libtomlplusplus-dev zlib1g-dev liblzma-dev libzstd-dev libflac-dev
  libsdl2-dev libvulkan-dev glslc mesa-vulkan-drivers
  qemu-user gcc-sh4-linux-gnu binutils-sh4-linux-gnu
  gcc-arm-none-eabi binutils-arm-none-eabi
  xorriso mame-tools sox xvfb xauth xdotool
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev googletest wine wine64
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
