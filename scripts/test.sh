#!/usr/bin/env bash
# Sets up and builds like setup.sh, checks the formatting, then runs every test: first the
# normal build, then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# then all but the window's built with ThreadSanitizer (the Encrypt job's pool of threads).
# VARNOCK_SKIP_SANITIZE=1 skips the sanitizer runs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

build=${VARNOCK_BUILD_DIR:-build}
VARNOCK_BUILD_DIR=$build bash scripts/setup.sh
bash scripts/check_format.sh
bash scripts/check_peers.sh
ctest --test-dir "$build" --output-on-failure -j "$jobs"

if [ "${VARNOCK_SKIP_SANITIZE:-0}" != 1 ]; then
  VARNOCK_BUILD_DIR=build-sanitize bash scripts/setup.sh -DVARNOCK_SANITIZE=ON -DVARNOCK_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/support/lsan.supp" \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
  # Without the window and the benchmarks it stays a few minutes on two cores.
  VARNOCK_BUILD_DIR=build-tsan bash scripts/setup.sh -DVARNOCK_SANITIZE=thread -DVARNOCK_GUI=OFF \
    -DVARNOCK_BENCH=OFF
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$PWD/tests/support/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs"
fi
