#!/bin/sh
# Same bytes on aarch64: cross-builds the player and the engine and device tests for 64-bit ARM,
# runs them under qemu-aarch64, and compares the aarch64 exports byte for byte with the native
# build's: the song with every device kind, and the shipped song's first ten seconds, under each
# SONGSYNTH_SIMD level the aarch64 build offers.
# Usage: tests/cross/check-aarch64.sh [native-build-dir [cross-build-dir]]; the native build must
# be configured and built already (its songc compiles the songs the cross build embeds).
set -eu
cd "$(dirname "$0")/../.."
native=$(cd "${1:-build}" && pwd)
cross=${2:-build-aarch64}
emulator=qemu-aarch64

started=$(date +%s)
./setup.sh "$cross" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DSONGSYNTH_HOST_SONGC="$native/songc/songc"
cmake --build "$native" --target songsynth_every_kind songsynth_first_seconds -j"$(nproc)"
built=$(date +%s)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The levels come from the aarch64 player itself: an unknown level is refused with the list.
levels=$(SONGSYNTH_SIMD=? $emulator "$cross/songsynth" 2>&1 >/dev/null |
  sed -n 's/.*(use \(.*\))$/\1/p' | sed 's/,//g; s/ or / /')
[ -n "$levels" ] || { echo "check-aarch64: the aarch64 player names no instruction sets" >&2; exit 1; }

failed=0
for player in songsynth_every_kind songsynth_first_seconds; do
  "$native/tests/$player" -w "$out/$player-native.wav" >/dev/null
  for level in $levels; do
    SONGSYNTH_SIMD=$level $emulator "$cross/tests/$player" -w "$out/$player-$level.wav" >/dev/null
    if cmp -s "$out/$player-native.wav" "$out/$player-$level.wav"; then
      echo "check-aarch64: $player, $level: same bytes as $(uname -m)"
    else
      echo "check-aarch64: $player, $level: differs from $(uname -m): $(cmp "$out/$player-native.wav" "$out/$player-$level.wav" 2>&1 | head -1)" >&2
      failed=1
    fi
  done
done
compared=$(date +%s)

# The engine, device and I/O tests under emulation. Left to the native build: the tests that run
# other programs (the player, songc) or a sound server, and the longest renders, which take minutes
# each under qemu; the exports above compare every kind at every level instead.
ctest --test-dir "$cross" --output-on-failure -j"$(nproc)" -E "$(printf '%s|' \
  'ShippedSong' 'Songc' 'Realtime' 'AudioRing' 'PlayerCli' 'SimdLevel' 'Fuzz' \
  'DeviceKindSimdTest.*Synth_' 'OrderStress' \
  'OutputFile[.](PlayerExport|SongcBuild|DumpRecordings|StopSignals|ConcurrentBuilds)' | sed 's/|$//')"
finished=$(date +%s)
echo "check-aarch64: build $((built - started)) s, exports $((compared - built)) s, tests $((finished - compared)) s"
exit $failed
