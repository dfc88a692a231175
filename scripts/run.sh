#!/usr/bin/env bash
# Installs what building and running the programs needs (no test peer, no server), builds the
# programs alone (preset "programs", into build/), then starts the window.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${VARNOCK_BUILD_DIR:-build}
VARNOCK_PACKAGES=run VARNOCK_PRESET=programs VARNOCK_BUILD_DIR=$build bash scripts/setup.sh
if [ -x "$build/bin/varnock" ]; then
  exec "$build/bin/varnock"
fi
exec "$build/bin/varnock-cli" --help
