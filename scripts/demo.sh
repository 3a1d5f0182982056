#!/usr/bin/env bash
# Installs what is missing, builds, and lays out a demo station folder under the checkout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build"
"$root/scripts/build.sh" "$build"
demo="$root/demo-station"
"$build/bin/station-folder" "$demo"
echo "Demo station folder: $demo"
