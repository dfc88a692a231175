#!/usr/bin/env bash
# Sets up and builds like setup.sh, then starts the window.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${VARNOCK_BUILD_DIR:-build}
VARNOCK_BUILD_DIR=$build bash scripts/setup.sh
if [ -x "$build/bin/varnock" ]; then
  exec "$build/bin/varnock"
fi
exec "$build/bin/varnock-cli" --help
