#!/bin/sh
# Builds and runs the whole test suite twice: the Release build, then the same suite under
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")"
./setup.sh build
ctest --test-dir build --output-on-failure -j2
./setup.sh build-sanitize -DSONGSYNTH_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$(pwd)/tests/lsan.supp" \
  ctest --test-dir build-sanitize --output-on-failure -j2
