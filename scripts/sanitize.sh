#!/usr/bin/env bash
# The developers' checks beyond the test command (CI runs both): the tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer (asan), those that run threads (ctest label
# "threads") built with ThreadSanitizer (tsan), then each fuzzer for a few seconds (fuzz).
# Run scripts/test.sh first: it installs what these builds need.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=$(nproc)
for preset in asan tsan fuzz; do
  VARNOCK_BUILD_DIR='' VARNOCK_PRESET=$preset bash scripts/setup.sh
  ctest --preset "$preset" -j "$jobs"
done
