#!/usr/bin/env bash
# Installs every Debian package the project builds, tests or runs with.
# Idempotent: when all packages are present it changes nothing and touches no network.
# Every package an install adds (those asked for and those apt-get pulls in for them) is appended to
# /var/log/psx-runtime-packages.log, one a line, so that the README's removal can purge exactly
# those and no package that was on the machine before.
set -euo pipefail
record="${PSX_PACKAGES_RECORD:-/var/log/psx-runtime-packages.log}"

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache python3
  libsdl2-dev libasound2-dev libimgui-dev libtoml11-dev libfmt-dev libstb-dev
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

# apt-get installs as the superuser: run as root, or through sudo. A user who has neither is told
# what is missing and the one command to run as root; nothing is half-installed.
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install_deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install_deps: installing them needs root, and sudo is not installed. Run this (it asks for root's password)," >&2
    echo "then this command again:" >&2
    echo "  su -c 'apt-get update && apt-get install -y --no-install-recommends ${missing[*]}'" >&2
    exit 1
  fi
  SUDO=(sudo)
fi
# The packages installed now, with their architecture where dpkg names it.
installed_packages() {
  local line
  dpkg-query -W -f='${db:Status-Abbrev}${binary:Package}\n' 2>/dev/null | while IFS= read -r line; do
    case "$line" in "ii "*) echo "${line#ii }" ;; esac
  done || true
}
declare -A before=()
while IFS= read -r p; do before["$p"]=1; done < <(installed_packages)

echo "install_deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
# Recorded even when the install stops half-way: what it added by then stays on the machine.
record_added() {
  local added=() p
  while IFS= read -r p; do [ -n "${before[$p]:-}" ] || added+=("$p"); done < <(installed_packages)
  [ ${#added[@]} -eq 0 ] && return 0
  printf '%s\n' "${added[@]}" | "${SUDO[@]}" tee -a "$record" >/dev/null
  echo "install_deps: the packages it added are listed in $record"
}
trap record_added EXIT
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
