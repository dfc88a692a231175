#!/usr/bin/env bash
# Installs what the build and the tests need (the test peers among them, none started as a
# service), builds everything once (preset "default", a Release build with warnings as errors,
# into build/), checks the formatting and the peers, then runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${VARNOCK_BUILD_DIR:-build}
VARNOCK_PRESET=default bash scripts/setup.sh
bash scripts/check_format.sh
bash scripts/check_peers.sh
# The presets take a fixed number of parallel tests only: here, one for each core.
ctest --preset default --test-dir "$build" -j "$(nproc)"
