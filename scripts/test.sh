#!/usr/bin/env bash
# Installs what is missing, builds the programs and their tests with the address and
# undefined-behaviour sanitizers and runs every test. The benchmarks are built and run by
# scripts/bench.sh instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
start=$(date +%s)
"$root/scripts/install-deps.sh"
"$root/scripts/check-layers.sh"
build="${STATION_TEST_BUILD:-$root/build-test}"
"$root/scripts/build.sh" "$build" -DSTATION_SANITIZE=ON -DSTATION_BUILD_TESTS=ON -DSTATION_BUILD_BENCH=OFF
built=$(date +%s)
export QT_QPA_PLATFORM=offscreen
# A smaller quarantine of freed blocks than the default 256 MB: the tests reuse memory instead of
# faulting in fresh pages for every allocation, which halves their time; freed blocks are still held
# back long enough to catch a use after free.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:quarantine_size_mb=32}"
cd "$build"
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 300 || status=$?
end=$(date +%s)
echo "test.sh: build $((built - start)) s, tests $((end - built)) s, total $((end - start)) s on $(nproc) cores"
exit $status
