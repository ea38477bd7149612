#!/usr/bin/env bash
# Sets the machine up if needed, then configures, builds and runs every test.
#   scripts/test.sh            the dev preset (debug, warnings as errors)
#   scripts/test.sh asan       the same suite under AddressSanitizer + UBSan
#   scripts/test.sh tsan       ... under ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}

bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
