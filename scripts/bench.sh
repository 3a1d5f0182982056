#!/usr/bin/env bash
# bench.sh [NAME...]: builds the benchmarks in an optimised build without sanitizers (build-bench)
# and runs each of them once (or only those named), with their default sizes.
# bench_burst starts the server program of the same build. bench_burst and bench_process_event run
# twice: with the disk as it is, then under the slow-disk library built beside them
# (libbench_slow_fsync.so through LD_PRELOAD: every fsync/fdatasync 3 ms slower, and counted).
# The benchmarks that take --postgres run a second time on PostgreSQL (each on a throwaway durable
# cluster of its own, from Debian's server binaries); STATION_BENCH_POSTGRES=0 leaves those runs out.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${STATION_BENCH_BUILD:-$root/build-bench}"
"$root/scripts/build.sh" "$build" -DSTATION_SANITIZE=OFF -DSTATION_BUILD_TESTS=OFF -DSTATION_BUILD_BENCH=ON
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
names=("$@")
if ((${#names[@]} == 0)); then
  for b in "$build"/bin/bench_*; do names+=("$(basename "$b")"); done
fi
failed=0
for n in "${names[@]}"; do
  echo "== $n"
  if ! timeout "${STATION_BENCH_TIMEOUT:-900}" "$build/bin/$n"; then
    echo "bench.sh: $n failed" >&2
    failed=$((failed + 1))
  fi
done
runs=${#names[@]}
if [ "${STATION_BENCH_POSTGRES:-1}" != 0 ]; then
  for n in bench_db_append bench_process_event bench_workstation_poll bench_server_start; do
    [[ " ${names[*]} " == *" $n "* ]] || continue
    echo "== $n --postgres"
    runs=$((runs + 1))
    if ! timeout "${STATION_BENCH_TIMEOUT:-900}" "$build/bin/$n" --postgres; then
      echo "bench.sh: $n --postgres failed" >&2
      failed=$((failed + 1))
    fi
  done
fi
echo "bench.sh: $runs benchmark runs, $failed failed"
exit $((failed > 0))
