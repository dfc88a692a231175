#!/usr/bin/env bash
# Sets up and builds like setup.sh, checks the formatting, then runs the tests with the presets
# of CMakePresets.json: every test of the normal build; the same built with AddressSanitizer
# and UndefinedBehaviorSanitizer (asan); those that run threads (ctest label "threads") built
# with ThreadSanitizer (tsan); then each fuzzer for a few seconds (fuzz).
# VARNOCK_SKIP_SANITIZE=1 skips the sanitizer and fuzzer runs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The presets take a fixed number of parallel tests only: here, one for each core.
jobs=$(nproc)

build=${VARNOCK_BUILD_DIR:-build}
VARNOCK_PRESET=default bash scripts/setup.sh
bash scripts/check_format.sh
bash scripts/check_peers.sh
ctest --preset default --test-dir "$build" -j "$jobs"

if [ "${VARNOCK_SKIP_SANITIZE:-0}" != 1 ]; then
  for preset in asan tsan fuzz; do
    VARNOCK_BUILD_DIR='' VARNOCK_PRESET=$preset bash scripts/setup.sh
    ctest --preset "$preset" -j "$jobs"
  done
fi
