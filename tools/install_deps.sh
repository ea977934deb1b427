#!/usr/bin/env bash
# Installs every Debian package the project builds, tests or runs with.
# Idempotent: when all packages are present it changes nothing and touches no network.
# Every package an install adds (those asked for and those apt-get pulls in for them) is appended to
# /var/log/psx-runtime-packages.log, one a line, so that the README's removal can purge exactly
# those and no package that was on the machine before. The list is written from apt-get's plan
# before anything is installed, so that an install stopped half-way is in it whole.
# A stop (SIGINT, SIGTERM, SIGHUP, to the process group or to this script alone) reaches apt-get as
# the interrupt it ends cleanly on; the next run finishes what a stopped install left.
set -euo pipefail
record="${PSX_PACKAGES_RECORD:-/var/log/psx-runtime-packages.log}"
dpkg_admin="${DPKG_ADMINDIR:-/var/lib/dpkg}"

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

# dpkg ended in the middle of its work (an install stopped while dpkg ran): apt-get refuses to run
# until `dpkg --configure -a` has finished it.
dpkg_interrupted() { compgen -G "$dpkg_admin/updates/[0-9]*" >/dev/null; }

if [ ${#missing[@]} -eq 0 ] && ! dpkg_interrupted; then
  exit 0
fi

# apt-get installs as the superuser: run as root, or through sudo. A user who has neither is told
# what is missing and the one command to run as root, this script itself, so that the install is
# listed as any other; nothing is half-installed.
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
    echo "install_deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install_deps: installing them needs root, and sudo is not installed. Run this (it asks for root's password)," >&2
    echo "then this command again:" >&2
    echo "  su -c $(printf '%q' "$(printf '%q' "$self")")" >&2
    exit 1
  fi
  SUDO=(sudo -n)
fi

# Each step runs in the background, where a stop does not wait for it to end (bash runs a trap only
# once the program in the foreground has ended). The steps as root run in a process group of their
# own: a stop sent to the group (Ctrl+C, a closed terminal, kill -TERM -PGID) then reaches apt-get
# only as passed on below, as the interrupt, never as a SIGTERM or SIGHUP that would end it in the
# middle of dpkg's work. sudo passes on a signal only from outside its own process group.
# A program started in the background ignores SIGINT; perl gives it back.
step_pid="" step_name=""
run_step() {  # own-group|same-group command...
  step_name=$2
  [ "$step_name" != sudo ] || step_name=${4:-sudo}
  if [ "$1" = own-group ]; then
    shift
    perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; setpgrp(0, 0);
             exec { $ARGV[0] } @ARGV or die "install_deps: $ARGV[0]: $!\n"' "$@" &
  else
    shift
    env --default-signal=INT,QUIT "$@" &
  fi
  step_pid=$!
  local status=0
  wait "$step_pid" || status=$?
  step_pid=""
  return "$status"
}
now_ms() { local t=${EPOCHREALTIME//[!0-9]/}; echo $((t / 1000)); }
gone_within() {  # pid, seconds: true once the process has ended, false if it is still there then
  local end=$(($(now_ms) + $2 * 1000))
  while kill -0 "$1" 2>/dev/null; do
    [ "$(now_ms)" -lt "$end" ] || return 1
    sleep 0.1
  done
}
# apt-get ends on the interrupt once the dpkg run under way has ended: one that unpacks many
# packages may take longer than a stop should. It is then ended (SIGTERM, and SIGKILL 5 s later),
# and dpkg with it; the next run finishes dpkg's work (dpkg --configure -a) before it installs.
# PSX_APT_STOP_WAIT sets the seconds it is given (20 by default).
stop_wait=20
case "${PSX_APT_STOP_WAIT:-}" in ''|*[!0-9]*) ;; *) [ "$PSX_APT_STOP_WAIT" -lt 1 ] || stop_wait=$PSX_APT_STOP_WAIT ;; esac
stopped() {  # signal name, signal number
  trap '' INT TERM HUP
  local how=""
  if [ -n "$step_pid" ]; then
    kill -s INT "$step_pid" 2>/dev/null || true
    if ! gone_within "$step_pid" "$stop_wait"; then
      how=" ($step_name had not ended $stop_wait s after the interrupt and was ended)"
      kill -s TERM "$step_pid" 2>/dev/null || true
      gone_within "$step_pid" 5 || kill -s KILL "$step_pid" 2>/dev/null || true
    fi
  fi
  printf '\ninstall_deps: the install was stopped by %s%s; the next tools/run.sh or tools/test.sh finishes it\n' \
         "$1" "$how" >&2
  exit $((128 + $2))
}
trap 'stopped SIGINT 2' INT
trap 'stopped SIGTERM 15' TERM
trap 'stopped SIGHUP 1' HUP

# The packages on the machine now, in any state but gone: one only unpacked by a stopped install is
# there too, and was added by it.
present_packages() {
  local line
  dpkg-query -W -f='${db:Status-Abbrev}${binary:Package}\n' 2>/dev/null | while IFS= read -r line; do
    case "${line:1:1}" in [HUFWti]) echo "${line:3}" ;; esac
  done || true
}
declare -A before=() recorded=()
while IFS= read -r p; do before["$p"]=1; done < <(present_packages)
if [ -r "$record" ]; then
  while IFS= read -r p; do [ -z "$p" ] || recorded["${p%%:*}"]=1; done < "$record"
fi
add_to_record() {  # package...: those not listed yet
  local new=() p
  for p in "$@"; do
    [ -n "${recorded[${p%%:*}]:-}" ] && continue
    recorded["${p%%:*}"]=1
    new+=("$p")
  done
  [ ${#new[@]} -eq 0 ] && return 0
  printf '%s\n' "${new[@]}" | "${SUDO[@]}" tee -a "$record" >/dev/null
}
plan=""
# Whatever the plan missed and the install added even so (in any state) goes into the list too.
finish() {
  local status=$? added=() p
  [ -z "$plan" ] || rm -f "$plan"
  if [ -n "${planned:-}" ]; then
    while IFS= read -r p; do [ -n "${before[$p]:-}" ] || added+=("$p"); done < <(present_packages)
    add_to_record "${added[@]}" || true
    echo "install_deps: the packages it added are listed in $record"
  fi
  return "$status"
}
trap finish EXIT

[ ${#missing[@]} -eq 0 ] || echo "install_deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# sudo asks for the password here, on the terminal, in the foreground group; the steps after it
# use the time it grants.
if [ ${#SUDO[@]} -gt 0 ]; then
  run_step same-group sudo -v || true
fi
if dpkg_interrupted; then
  echo "install_deps: dpkg was interrupted: finishing its work (dpkg --configure -a) first"
  run_step own-group "${SUDO[@]}" dpkg --configure -a ||
    echo "install_deps: dpkg could not configure every package yet; the install below completes them"
fi
[ ${#missing[@]} -gt 0 ] || exit 0
run_step own-group "${SUDO[@]}" apt-get update -q

# Packages a stopped install left unpacked or half-configured lack what it had yet to install:
# apt-get completes them only when asked to mend them (-f).
options=(-y -q --no-install-recommends)
for p in $(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' 2>/dev/null | sed -n 's/^.[UFHWt].//p' || true); do
  if [ -n "${recorded[$p]:-}" ]; then options+=(--fix-broken); break; fi
done

plan=$(mktemp)
run_step same-group apt-get install -s "${options[@]}" "${missing[@]}" > "$plan"
planned=1
add_to_record $(sed -n 's/^Inst \([^ ]*\) [^[].*/\1/p' "$plan")
run_step own-group "${SUDO[@]}" apt-get install "${options[@]}" "${missing[@]}"
