#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures DIR (the options given are applied to an existing build
# folder as well) and builds the whole project into it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
# The compiler cache keys objects on paths relative to the checkout, so another clone of the tree
# (or a second build folder beside this one) reuses the objects compiled here.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
elif (($#)); then
  cmake -S "$root" -B "$dir" "$@"
fi
cmake --build "$dir" -j"$(nproc)"
