#!/usr/bin/env bash
# Installs what is missing, builds with the address and undefined-behaviour sanitizers and runs
# every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/check-layers.sh"
build="${STATION_TEST_BUILD:-$root/build-test}"
"$root/scripts/build.sh" "$build" -DSTATION_SANITIZE=ON
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
