#!/usr/bin/env bash
# quick-tests.sh [ctest options...]: the quick loop. Builds the programs and their tests optimised
# without sanitizers (build-rel/) and runs the tests labelled `unit` (none starts another program);
# `./scripts/test.sh` stays the full run. Options go to ctest, e.g. -j6 or -R test_server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${STATION_QUICK_BUILD:-$root/build-rel}"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATION_SANITIZE=OFF \
  -DSTATION_BUILD_TESTS=ON -DSTATION_BUILD_BENCH=OFF
cd "$build"
QT_QPA_PLATFORM=offscreen ctest -L unit --output-on-failure "$@"
