#!/bin/sh
# Checks the C++ formatting, then builds and runs the whole test suite twice: the Release build,
# then the same suite under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer; then
# the engine and device tests, which render on several threads, under ThreadSanitizer; last, the
# same bytes on aarch64: a cross build run under qemu-aarch64, compared with the Release build.
set -eu
cd "$(dirname "$0")"
./setup.sh build
# The C++ sources follow .clang-format; `clang-format -i` on a file fixes what this reports.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
ctest --test-dir build --output-on-failure -j2
./setup.sh build-sanitize -DSONGSYNTH_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$(pwd)/tests/lsan.supp" \
  ctest --test-dir build-sanitize --output-on-failure -j2
./setup.sh build-tsan -DSONGSYNTH_TSAN=ON
TSAN_OPTIONS=halt_on_error=1 SONGSYNTH_THREADS=3 ctest --test-dir build-tsan --output-on-failure -j2 \
  -E 'ShippedSong|Songc|Realtime|AudioRing|PlayerCli|SimdLevelPlayer|Fuzz|WavWriter'
tests/cross/check-aarch64.sh build build-aarch64
