#!/bin/sh
# Installs the Debian packages this project needs that the machine lacks, then configures and
# builds it in Release. Usage: ./setup.sh [build-dir [cmake options...]]
set -eu
# pulseaudio: the real-time output tests play into a null sink; graphviz: the routing-graph test
# renders songc's dot file when dot is there; time: a memory test reads GNU time's peak; midicsv:
# the MIDI reader's tests compare what it reads with midicsv's listing of the same files.
# lv2-dev, liblilv-dev: the LV2 plugin bundle and its small host; libsord-dev: songc reads presets
# a plugin host saved; lilv-utils (lv2apply, lv2info, lv2ls), serdi and sordi (under
# lv2_validate): the plugin tests check the bundle with them.
packages="cmake g++ pkg-config clang-format libgtest-dev libgsm1-dev libsdl2-dev libsleef-dev
  libyaml-cpp-dev libsndfile1-dev libsamplerate0-dev libcli11-dev pulseaudio pulseaudio-utils
  graphviz time midicsv lv2-dev liblilv-dev libsord-dev lilv-utils serdi sordi"
# A cross build for aarch64 (cmake/aarch64-linux-gnu.cmake among the options) needs the cross
# compiler, qemu-user to run its programs, and the arm64 builds of the player's libraries.
case " $* " in
*aarch64-linux-gnu.cmake*)
  packages="$packages g++-aarch64-linux-gnu qemu-user libsleef-dev:arm64 libgsm1-dev:arm64
    libsdl2-dev:arm64 libgtest-dev:arm64"
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  ;;
esac
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
fi
build=${1:-build}
[ $# -gt 0 ] && shift
cmake -S "$(dirname "$0")" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
