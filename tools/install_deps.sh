#!/usr/bin/env bash
# Installs every Debian package the project builds, tests or runs with.
# Idempotent: when all packages are present it changes nothing and touches no network.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache python3
  libsdl2-dev libimgui-dev libtoml11-dev libfmt-dev libstb-dev
  zlib1g-dev liblzma-dev libzstd-dev libflac-dev
  libvulkan-dev glslc vulkan-validationlayers libgl-dev libegl-dev libx11-dev mesa-vulkan-drivers libgl1-mesa-dri
  xvfb xauth xdotool x11-utils mame-tools xdelta3 zip zenity
  pulseaudio pulseaudio-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  fonts-lato fonts-noto-core fonts-vlgothic
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install_deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
